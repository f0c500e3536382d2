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

A target marked `wrap` may have a file compiled inside a namespace of its own (`batch_member_N`)
when all it declares is its own (see hoisted_includes): the headers it includes are read first,
at global scope, so its includes inside the namespace read nothing. Its names then reach no other
file, so it joins any batch, ahead of the files that are not wrapped.

Arguments: the manifest, one line per target (`target<TAB>batch size<TAB>file;file;...`, absolute
paths, and `<TAB>wrap` to allow wrapping); the output folder; the source root. The compiler named
by $CXX (else `c++`) tells where system headers are. Writes `<out>/<target>_<n>.cpp` for each
batch of two or more files, including its members by their path from the source root (only when its text changes,
so unchanged batches keep their compiler-cache entries), removes batches of an earlier plan, and
writes `<out>/plan.cmake`, which sets `VESTRIN_BATCHED_<target>` to the files the target compiles.
"""
import os
import re
import subprocess
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\S")
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "consteval", "constexpr", "constinit", "decltype",
    "double", "enum", "explicit", "extern", "float", "friend", "inline", "int", "long", "mutable", "noexcept",
    "operator", "requires", "short", "signed", "static", "struct", "template", "thread_local", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "namespace", "typedef",
}


def strip(text):
    """The code without comments, literals and preprocessor lines; the macros it defines; and its
    preprocessor lines, each with where it stood in the code."""
    macros = set()
    directives = []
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
            directives.append((sum(map(len, out)), text[i:j]))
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
    return "".join(out), macros, directives


def without_template_head(tokens):
    """A declaration's tokens without its leading `template <...>` parameter list."""
    t = list(tokens)
    if t and t[0] == "template":
        depth, k = 0, 1
        while k < len(t):
            depth += {"<": 1, ">": -1}.get(t[k], 0)
            k += 1
            if depth == 0:
                break
        t = t[k:]
    return t


def qualified(tokens):
    """Whether a namespace-scope declaration names something of another scope (`void A::f()`,
    `template <> struct std::hash<X>`): it must stay where that scope is."""
    t = without_template_head(tokens)
    if not t or t[0] in ("using", "namespace", "static_assert"):
        return False
    for k, tok in enumerate(t):
        if tok in ("struct", "class", "union", "enum"):
            rest = [x for x in t[k + 1:] if x not in ("class", "struct")]
            return len(rest) > 1 and rest[1] == "::"
        if tok in ("(", "=", "[", "{", ";", ":"):
            break
    end = next((k for k, tok in enumerate(t) if tok in ("(", "=", "[", "{")), len(t))
    prefix = t[:end]
    if "operator" in prefix:
        k = prefix.index("operator")
        return k > 0 and prefix[k - 1] == "::"
    return len(prefix) > 1 and prefix[-2] == "::"


def declared_name(tokens, local_scope, opens_block):
    """The name a namespace-scope declaration gives, if it is file-local; else None. Aliases and
    class definitions count in any namespace: two files may not give one name two meanings."""
    if not tokens:
        return None
    t = without_template_head(tokens)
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
    it is made in), the macros it defines, its preprocessor lines, and whether all it declares is
    its own: nothing in a named namespace, of another scope, `extern` or `main`."""
    with open(path, encoding="utf-8") as f:
        text, macros, directives = strip(f.read())
    own = True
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
                own = own and j == i + 1
                stack.append("ns" if j > i + 1 else "anon")
                context.append("".join(tokens[i + 1:j]))
                i = j + 1
                continue
        if tok == "{":
            own = own and "namespace" not in statement and not foreign(statement, not stack)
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
                own = own and not foreign(statement, not stack)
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
    return names, idents, frozenset(usings), aliases, macros, directives, own


def foreign(statement, at_global_scope):
    """Whether a namespace-scope declaration may reach beyond the file: `extern`, `main`, a name
    of another scope, or, outside unnamed namespaces, a function or variable other files may
    declare (a header's function defined here must keep its namespace)."""
    t = [x for x in statement if x != "__after_block__"]
    end = next((k for k, tok in enumerate(t) if tok in ("(", "=", "[", "{")), len(t))
    if "extern" in t or "asm" in t or "main" in t[end - 1:end] or qualified(t):
        return True
    if not at_global_scope or not t:
        return False
    if t[0] in ("using", "namespace", "typedef", "static_assert", "static", "constexpr", "template",
                "inline", "struct", "class", "union", "enum"):
        return False
    if re.match(r"[A-Z][A-Z0-9_]*$", t[0]) and t[1:2] == ["("]:  # a test framework macro
        return False
    return not (t[0] == "const" and "extern" not in t)


def system_dirs():
    """The folders the compiler searches for `<...>` headers after the project's own."""
    global _SYSTEM_DIRS
    if _SYSTEM_DIRS is None:
        dirs = []
        try:
            out = subprocess.run([os.environ.get("CXX") or "c++", "-xc++", "-E", "-v", "-"], input="",
                                 capture_output=True, text=True, check=False).stderr
            inside = False
            for line in out.splitlines():
                if line.startswith("#include <...> search starts here"):
                    inside = True
                elif line.startswith("End of search list"):
                    inside = False
                elif inside:
                    dirs.append(line.strip())
        except OSError:
            pass  # no compiler: no system header is known, so no file is wrapped
        _SYSTEM_DIRS = tuple(dirs)
    return _SYSTEM_DIRS


_SYSTEM_DIRS = None


def project_dirs(root):
    """The folders a project file's headers may come from: every area's include/, src/ and
    tests/, and the root."""
    dirs = [root]
    for area in sorted(os.listdir(root)):
        if area.startswith(".") or area == "build":
            continue
        dirs += [os.path.join(root, area, sub) for sub in ("include", "src", "tests")
                 if os.path.isdir(os.path.join(root, area, sub))]
    return dirs


def guarded(path):
    """Whether a header reads as nothing the second time: `#pragma once`, or all of it inside
    `#ifndef X` / `#define X` ... `#endif`."""
    with open(path, encoding="utf-8", errors="replace") as f:
        code, _, directives = strip(f.read())
    lines = [line for _, line in directives]
    if not lines or code[:directives[0][0]].strip():
        return False
    if re.match(r"#\s*pragma\s+once\b", lines[0]):
        return True
    m = re.match(r"#\s*ifndef\s+(\w+)", lines[0])
    if not m or len(lines) < 2 or not re.match(r"#\s*define\s+" + m.group(1) + r"\b", lines[1]):
        return False
    depth = 0
    for k, line in enumerate(lines):
        if re.match(r"#\s*if", line):
            depth += 1
        elif re.match(r"#\s*endif\b", line):
            depth -= 1
            if depth == 0:  # the guard's #endif: nothing may follow it
                return k == len(lines) - 1 and not code[directives[k][0]:].strip()
    return False


def resolve(spelling, quoted, including, root):
    """The header an #include names from `including`, or None when it is missing or the name
    fits more than one project header (the planner cannot tell which one the compiler takes)."""
    if quoted:
        here = os.path.join(os.path.dirname(including), spelling)
        if os.path.isfile(here):
            return os.path.normpath(here)
    found = {os.path.realpath(os.path.join(d, spelling)) for d in project_dirs(root)
             if os.path.isfile(os.path.join(d, spelling))}
    if len(found) > 1:
        return None
    if found:
        return found.pop()
    for d in system_dirs():
        if os.path.isfile(os.path.join(d, spelling)):
            return os.path.join(d, spelling)
    return None


def hoisted_includes(path, read, root):
    """The includes to make at global scope before `path` is compiled inside a namespace of its
    own, or None when it cannot be: it declares anything that is not its own (a named namespace,
    another scope's name, `extern`, `main`, a function or variable other files may declare), has
    preprocessor lines other than includes, or includes a header that might read differently the
    second time."""
    _, _, _, _, macros, directives, own = read
    if macros or not own:
        return None
    lines = []
    for _, line in directives:
        m = re.match(r'#\s*include\s*([<"])([^>"]+)[>"]\s*$', line)
        if not m:
            return None
        header = resolve(m.group(2), m.group(1) == '"', path, root)
        if header is None or not guarded(header):
            return None
        # A header beside the file is named by its path from the root (the batch lies elsewhere);
        # one from the search path keeps its name.
        beside = m.group(1) == '"' and header == os.path.normpath(os.path.join(os.path.dirname(path), m.group(2)))
        if beside:
            lines.append(f'#include "{os.path.relpath(header, root)}"')
        elif m.group(1) == "<":
            lines.append(f"#include <{m.group(2)}>")
        else:
            lines.append(f'#include "{m.group(2)}"')
    return lines


def plan(files, size, root=None, wrap=False):
    """Batches (lists of files, in the order they are included) of at most `size` files.

    A file is wrapped (compiled inside a namespace of its own) when `wrap` is set and
    hoisted_includes() allows it: its names then reach no other file, so it joins any batch,
    before the files that are not wrapped, whose names would otherwise reach it. The others
    share a batch only when no file uses a name another declares file-locally, and every file
    makes at least the using-directives, using-declarations and aliases of the files before it,
    so none changes what a later one sees."""
    read = {path: local_names(path) for path in files}
    root = root or os.path.commonpath([os.path.dirname(p) for p in files])
    hoisted = {path: hoisted_includes(path, read[path], root) if wrap else None for path in files}

    def clash(a, b):
        names_a, idents_a, _, aliases_a = read[a][:4]
        names_b, idents_b, _, aliases_b = read[b][:4]
        if names_a & idents_b or names_b & idents_a:
            return True
        # An alias or using-declaration that the other file does not make the same way.
        return any(name in idents_b for name, text in aliases_a - aliases_b) or \
            any(name in idents_a for name, text in aliases_b - aliases_a)

    batches = []
    for path in sorted((p for p in files if hoisted[p] is None), key=lambda p: (len(read[p][2]), p)):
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
            batches.append({"files": [path], "open": True, "usings": usings, "wrapped": 0})
    for path in sorted(p for p in files if hoisted[p] is not None):
        for batch in batches:
            if batch["open"] and len(batch["files"]) < size:
                break
        else:
            batch = {"files": [], "open": True, "usings": frozenset(), "wrapped": 0}
            batches.append(batch)
        batch["files"].insert(batch["wrapped"], path)
        batch["wrapped"] += 1
    return [b["files"] for b in batches], {p for p in files if hoisted[p] is not None}, hoisted


def batch_text(target, batch, wrapped, hoisted, root):
    """The text of one batch: the wrapped files' includes, each wrapped file in a namespace of its
    own, then the other files."""
    text = f"// Generated by tools/batches.py: one batch of {target}'s source files.\n"
    made = []
    for path in batch:
        for line in hoisted[path] or ():
            if line not in made:
                made.append(line)
    text += "".join(line + "\n" for line in made)
    for number, path in enumerate(batch, 1):
        include = f'#include "{os.path.relpath(path, root)}"\n'
        if path in wrapped:
            text += f"namespace batch_member_{number} {{\n{include}}}  // namespace batch_member_{number}\n"
        else:
            text += include
    return text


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
        target, size, files, *options = line.split("\t")
        planned, wrapped, hoisted = plan(files.split(";"), int(size), root, "wrap" in options)
        sources = []
        for number, batch in enumerate(planned, 1):
            if len(batch) == 1:
                sources.append(batch[0])
                continue
            path = os.path.join(out_dir, f"{target}_{number}.cpp")
            text = batch_text(target, batch, wrapped, hoisted, root)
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
