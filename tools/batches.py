#!/usr/bin/env python3
"""Plans the batches of cmake/VestrinBatches.cmake: which source files of a target compile together.

A batch is one translation unit that includes its members one after another, so whatever a member
declares at namespace scope for itself (anything in an unnamed namespace, `static` or constant
declarations, class definitions, aliases, using-declarations and using-directives, macros) is
seen by the members after it. A batch therefore takes a file only when
- neither file uses a name that the other declares file-locally, or makes an alias or
  using-declaration for, unless both make it the same way;
- the file makes at least every using-directive of the files before it (files with fewer come
  first), so no directive reaches a file that does not make it itself;
and a file that defines macros or file-local operators compiles on its own. Names are read from the text: comments,
literals and preprocessor lines are dropped, braces are followed, and each declaration at namespace
scope gives the name it declares. Reading too many names only makes batches smaller.

Arguments: the manifest, one line per target (`target<TAB>batch size<TAB>file;file;...`, absolute
paths); the output folder; the source root. Writes `<out>/<target>_<n>.cpp` for each batch of two or
more files, including its members by their path from the source root (only when its text changes,
so unchanged batches keep their compiler-cache entries), removes batches of an earlier plan, and
writes `<out>/plan.cmake`, which sets `VESTRIN_BATCHED_<target>` to the files the target compiles.
"""
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\S")
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "consteval", "constexpr", "constinit", "decltype",
    "double", "enum", "explicit", "extern", "float", "friend", "inline", "int", "long", "mutable", "noexcept",
    "operator", "requires", "short", "signed", "static", "struct", "template", "thread_local", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "namespace", "typedef",
}


def strip(text):
    """The code without comments, literals and preprocessor lines; and the macros it defines."""
    macros = set()
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            m = re.match(r"#\s*define\s+(\w+)", text[i:j])
            if m:
                macros.add(m.group(1))
            out.append("\n")
            i = j + 1
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append(' "" ')
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(' "" ')
            continue
        out.append(c)
        i += 1
    return "".join(out), macros


def declared_name(tokens, local_scope, opens_block):
    """The name a namespace-scope declaration gives, if it is file-local; else None. Aliases and
    class definitions count in any namespace: two files may not give one name two meanings."""
    if not tokens:
        return None
    t = list(tokens)
    if t[0] == "template":  # drop the parameter list
        depth, k = 0, 1
        while k < len(t):
            depth += {"<": 1, ">": -1}.get(t[k], 0)
            k += 1
            if depth == 0:
                break
        t = t[k:]
    if not t or t[:2] == ["using", "namespace"]:
        return None
    if t[0] == "namespace":  # an alias: kept with the using-declarations
        return None
    if t[0] == "using":  # a type alias declares its name; a using-declaration is kept apart
        return t[1] if len(t) > 2 and t[2] == "=" else None
    if t[0] == "typedef":
        return t[-1]
    if re.match(r"(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|MATCHER|GTEST_|ACTION)", t[0]):
        return None  # a test framework macro
    for k, tok in enumerate(t):
        if tok in ("struct", "class", "union", "enum"):
            rest = [x for x in t[k + 1:] if x not in ("class", "struct")]
            if not (local_scope or opens_block):
                return None
            return rest[0] if rest and re.match(r"[A-Za-z_]", rest[0]) else None
        if tok in ("(", "=", "[", "{", ";", ":"):
            break
    static = "static" in t[:3] or t[0] in ("const", "constexpr") and "extern" not in t
    if not (local_scope or static):
        return None
    last = None
    for tok in t:
        if tok in ("(", "=", "[", "{", ";"):
            break
        if tok == "operator":
            return "operator"
        if re.match(r"[A-Za-z_]", tok) and tok not in KEYWORDS:
            last = tok
    return last


def local_names(path):
    """The file-local names a file declares, the identifiers it uses, the using-directives,
    using-declarations and namespace aliases it makes at namespace scope (each with the namespaces
    it is made in) and the macros it defines."""
    with open(path, encoding="utf-8") as f:
        text, macros = strip(f.read())
    names = set()
    usings = set()
    aliases = set()
    context = []  # the namespaces open, by name ("" for an unnamed one)
    stack = []  # per open brace: "ns" (named), "anon" or "block"
    statement = []
    tokens = TOKEN.findall(text)
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        at_namespace_scope = all(s != "block" for s in stack)
        if tok == "}":
            if stack:
                if stack.pop() != "block":
                    context.pop()
            statement = []
            i += 1
            continue
        if not at_namespace_scope:
            if tok == "{":
                stack.append("block")
            i += 1
            continue
        if tok == "namespace" and not statement:
            j = i + 1
            while j < len(tokens) and tokens[j] not in ("{", ";", "="):
                j += 1
            if j < len(tokens) and tokens[j] == "{":
                stack.append("ns" if j > i + 1 else "anon")
                context.append("".join(tokens[i + 1:j]))
                i = j + 1
                continue
        if tok == "{":
            name = declared_name(statement, "anon" in stack, True)
            if name:
                names.add(name)
            stack.append("block")
            # A class or initializer goes on to its `;`; a function body ends at its `}`.
            statement = ["__after_block__"]
            i += 1
            continue
        if tok == ";":
            made_in = "::".join(context) + " "
            if statement[:2] == ["using", "namespace"]:
                usings.add(made_in + " ".join(statement))
            elif statement[:1] == ["using"] and "=" not in statement or statement[:1] == ["namespace"]:
                # A using-declaration or a namespace alias: a name with a meaning of its own.
                name = statement[1] if statement[0] == "namespace" else statement[-1]
                aliases.add((name, made_in + " ".join(statement)))
            if statement and statement[0] != "__after_block__":
                name = declared_name(statement, "anon" in stack, False)
                if name:
                    names.add(name)
            statement = []
            i += 1
            continue
        if statement == ["__after_block__"] and tok not in (";",):
            statement = []
        statement.append(tok)
        i += 1
    # Names looked up where they stand; a member's or a qualified name's last part is not.
    idents = {t for k, t in enumerate(tokens)
              if re.match(r"[A-Za-z_]", t) and not (k and tokens[k - 1] in (".", "->", "::"))}
    return names, idents, frozenset(usings), aliases, macros


def plan(files, size):
    """Batches (lists of files, in order) of at most `size` files where no file uses a name
    another declares file-locally, and every file makes at least the using-directives,
    using-declarations and aliases of the files before it, so none changes what a later one sees."""
    read = {path: local_names(path) for path in files}

    def clash(a, b):
        names_a, idents_a, _, aliases_a, _ = read[a]
        names_b, idents_b, _, aliases_b, _ = read[b]
        if names_a & idents_b or names_b & idents_a:
            return True
        # An alias or using-declaration that the other file does not make the same way.
        return any(name in idents_b for name, text in aliases_a - aliases_b) or \
            any(name in idents_a for name, text in aliases_b - aliases_a)

    batches = []
    for path in sorted(files, key=lambda p: (len(read[p][2]), p)):
        usings, macros = read[path][2], read[path][4]
        if macros or "operator" in read[path][0]:  # an operator is found without its name
            batches.append({"files": [path], "open": False})
            continue
        for batch in batches:
            if (batch["open"] and len(batch["files"]) < size and batch["usings"] <= usings
                    and not any(clash(path, other) for other in batch["files"])):
                batch["files"].append(path)
                batch["usings"] = usings
                break
        else:
            batches.append({"files": [path], "open": True, "usings": usings})
    return [b["files"] for b in batches]


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    manifest, out_dir, root = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    cmake = []
    written = set()
    with open(manifest, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        if not line.strip():
            continue
        target, size, files = line.split("\t")
        sources = []
        for number, batch in enumerate(plan(files.split(";"), int(size)), 1):
            if len(batch) == 1:
                sources.append(batch[0])
                continue
            path = os.path.join(out_dir, f"{target}_{number}.cpp")
            text = f"// Generated by tools/batches.py: one batch of {target}'s source files.\n"
            text += "".join(f'#include "{os.path.relpath(f, root)}"\n' for f in batch)
            write_if_changed(path, text)
            written.add(path)
            sources.append(path)
        cmake.append(f'set(VESTRIN_BATCHED_{target} "{";".join(sources)}")\n')
    write_if_changed(os.path.join(out_dir, "plan.cmake"), "".join(cmake))
    for name in os.listdir(out_dir):  # batches of an earlier plan
        if name.endswith(".cpp") and os.path.join(out_dir, name) not in written:
            os.remove(os.path.join(out_dir, name))


if __name__ == "__main__":
    main()
