#!/usr/bin/env python3
"""Checks the map and the area pages against the tree, printing every fault; exit 1 on any.

- ARCHITECTURE.md: at most 200 lines, and every backticked path, file name or code name in it
  resolves (a path from the root or from a library's `src/`, `include/<library>/`, `tests/` or
  `benches/` folder; a bare file name anywhere in the tree; each part of a code name written in
  the tree's code or build files).
- Each area page (`src/<area>/README.md`): its public headers are exactly those of
  `include/<library>/<area>/`, its private headers those of `src/<area>/`,
  its dependencies those its `vestrin_area(...)` call and its `target_link_libraries` name, and
  it counts no files (a count goes stale with the next file added).

Run from anywhere: `python3 tools/check_docs.py`.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LIBRARIES = ["orvane-policy-core", "orvane-policy", "vestrin-language", "vestrin-py"]
MAX_MAP_LINES = 200
# Names the map gives that belong to tools outside the tree.
EXTERNAL_NAMES = {"CCACHE_DIR"}


def tracked_files():
    skip = {"build", ".git", "__pycache__"}
    for path in ROOT.rglob("*"):
        if path.is_file() and not skip.intersection(path.relative_to(ROOT).parts):
            yield path.relative_to(ROOT)


def area_calls():
    """Area folder (relative to the root) -> (target, set of dependencies)."""
    out = {}
    for library in LIBRARIES:
        text = (ROOT / library / "CMakeLists.txt").read_text()
        for call in re.finditer(r"vestrin_area\(([^)]*)\)", text):
            words = call.group(1).split()
            target = words[0]
            folder = words[words.index("DIR") + 1]
            deps = set(words[words.index("DEPS") + 1:]) if "DEPS" in words else set()
            # Libraries linked beside the call (`target_link_libraries(<target> PRIVATE ...)`).
            for link in re.finditer(r"target_link_libraries\(" + re.escape(target) + r"\s+(?:PUBLIC|PRIVATE|INTERFACE)\s+([^)]*)\)", text):
                deps |= {w for w in link.group(1).split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE")}
            out[pathlib.PurePosixPath(library, "src", folder)] = (target, deps)
    return out


def backticked(text):
    return re.findall(r"`([^`\n]+)`", text)


def source_words(files):
    """Every identifier written in the tree's code and build files."""
    words = set()
    for f in files:
        if f.suffix in (".h", ".cpp", ".cmake", ".py", ".sh", ".grammar") or f.name == "CMakeLists.txt":
            words.update(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", (ROOT / f).read_text(errors="replace")))
    return words


def check_map(files, faults):
    text = (ROOT / "ARCHITECTURE.md").read_text()
    words = source_words(files)
    lines = text.count("\n")
    if lines > MAX_MAP_LINES:
        faults.append(f"ARCHITECTURE.md: {lines} lines, more than {MAX_MAP_LINES}")
    paths = {str(f) for f in files}
    dirs = {str(p) for f in files for p in f.parents}
    names = {f.name for f in files}
    roots = [""]
    for library in LIBRARIES:
        roots += [f"{library}/", f"{library}/src/", f"{library}/tests/", f"{library}/benches/"]
        include = ROOT / library / "include"
        if include.is_dir():
            roots += [f"{library}/include/{sub.name}/" for sub in include.iterdir()]
    for token in backticked(text):
        token = token.strip()
        # A name of the code (`Authorizer::observe`, `VESTRIN_BATCH`, `api::Kept`): each part is
        # written somewhere in the tree.
        if re.fullmatch(r"(::)?[A-Za-z_][A-Za-z_0-9]*(::[A-Za-z_][A-Za-z_0-9]*)*(\(\.\.\.\))?", token):
            for part in re.findall(r"[A-Za-z_][A-Za-z_0-9]*", token):
                if part not in words and token not in EXTERNAL_NAMES:
                    faults.append(f"ARCHITECTURE.md: `{token}` names `{part}`, written nowhere in the tree")
            continue
        # Paths and file names: a slash or a known extension, no spaces, calls or placeholders.
        if any(c in token for c in " (=<") or token.startswith(("build/", "/")):
            continue
        if "/" not in token and not re.search(r"\.(h|cpp|py|md|cmake|sh|txt|grammar)$", token):
            continue
        candidate = token.rstrip("/")
        pattern = re.compile("^(" + "|".join(map(re.escape, roots)) + ")" +
                             re.escape(candidate).replace(r"\*", "[^/]+") + "$")
        wanted = dirs if token.endswith("/") else paths | dirs
        if "/" in token and any(pattern.match(p) for p in wanted):
            continue
        if "/" not in token and candidate in names:
            continue
        faults.append(f"ARCHITECTURE.md: `{token}` resolves nowhere")


def listed(page, label):
    """The backticked names of the bullet that starts with `label`, up to the next bullet."""
    match = re.search(r"^- " + re.escape(label) + r"(.*?)(?=^- |\Z)", page, re.S | re.M)
    return None if match is None else match.group(1)


def check_areas(faults):
    for folder, (target, deps) in sorted(area_calls().items()):
        readme = ROOT / folder / "README.md"
        if not readme.is_file():
            faults.append(f"{folder}: no README.md")
            continue
        page = readme.read_text()
        library = folder.parts[0]
        area = pathlib.PurePosixPath(*folder.parts[2:])
        include_root = ROOT / library / "include"
        header_dirs = [d / area for d in include_root.iterdir()] if include_root.is_dir() else []
        headers = {h.name for d in header_dirs if d.is_dir() for h in d.glob("*.h")}
        public = listed(page, "Public headers")
        named = set(re.findall(r"`([\w.]+\.h)`", public or ""))
        if headers and public is None:
            faults.append(f"{readme.relative_to(ROOT)}: lists no public headers ({len(headers)} held)")
        for missing in sorted(headers - named):
            faults.append(f"{readme.relative_to(ROOT)}: public header `{missing}` not listed")
        for extra in sorted(named - headers):
            faults.append(f"{readme.relative_to(ROOT)}: lists `{extra}`, which is not a public header")
        held = {h.name for h in (ROOT / folder).glob("*.h")}
        named_private = set(re.findall(r"`([\w.]+\.h)`", listed(page, "Private headers") or ""))
        for name in sorted(held ^ named_private):
            faults.append(f"{readme.relative_to(ROOT)}: private header `{name}` listed or held, not both")
        depends = listed(page, "Depends on")
        if depends is None:
            faults.append(f"{readme.relative_to(ROOT)}: states no dependencies")
        else:
            stated = set(re.findall(r"`([\w:.]+)`", depends))
            for name in sorted(deps - stated):
                faults.append(f"{readme.relative_to(ROOT)}: dependency `{name}` not stated")
            for name in sorted(stated - deps):
                if not re.search(r"link|also|besides", depends):
                    faults.append(f"{readme.relative_to(ROOT)}: states `{name}`, which its area call does not name")
        # A count of files goes stale with the next file added: the folder is named instead.
        if re.search(r"\(\d+ files?\)", page):
            faults.append(f"{readme.relative_to(ROOT)}: counts files")


def main():
    faults = []
    files = list(tracked_files())
    check_map(files, faults)
    check_areas(faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
