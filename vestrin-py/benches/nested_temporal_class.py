"""Build time and peak memory of a NativeAuthorizer over nested temporal joins and counts: each
level is an `exists` join (its binder's predicate first in the window, the past binder first, the
current binder first, or a `since` whose anchor binds it) or a count of a window's positions,
nested in the one before it, around a balanced `&&` body of `leaves` predicates. Every level asks
the checks and the compiler about everything below it, so a pass that walks a level's whole body
at each level shows as time or memory growing with the depth at the same size.

Each row runs in a child process of its own (its peak is that build's alone, the interpreter
included) and shows the least build CPU of `--runs` runs. Depths past the written-nesting limit
are refused by the reader (the row says so). Run it on a build without sanitizers:

    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/nested_temporal_class.py
    ... nested_temporal_class.py --shape count --depth 40 --leaves 30000
"""

import argparse
import resource
import subprocess
import sys
import time

SCHEMA = ('entity User; entity Account; action view, edit appliesTo { principal: [User], resource: [Account], '
          'context: { input: { tag: String } } };')
V = 'Action::"view"::request'
E = 'Action::"edit"::request'
SHAPES = {
    "join": lambda x, inner: f'exists ({x}: String). formerly within 1h ({V} {{ input.tag: {x} }} && {E} {{}} && ({inner}))',
    "past-first": lambda x, inner: (f'exists ({x}: String). formerly within 1h ({V} {{ input.tag: {x} }}) '
                                    f'&& {E} {{ input.tag: {x} }} && ({inner})'),
    "now-first": lambda x, inner: (f'exists ({x}: String). {E} {{ input.tag: {x} }} '
                                   f'&& formerly within 1h ({V} {{ input.tag: {x} }} && ({inner}))'),
    "since": lambda x, inner: (f'exists ({x}: String). ({E} {{}}) since within 1h '
                               f'({V} {{ input.tag: {x} }} && {E} {{}} && ({inner}))'),
    "count": lambda x, inner: f'(count for ({x}: Timepoint). where formerly within 1h (({inner}) && tp({x}))) >= 1',
}
# The goal of every 1 MB temporal text, in every entry point.
GOAL_SECONDS = 1.0
GOAL_MB = 200


def balanced(leaves):
    return f"{V} {{}}" if leaves == 1 else "(" + balanced(leaves // 2) + ") && (" + balanced(leaves - leaves // 2) + ")"


def policy(shape, depth, leaves):
    inner = balanced(leaves)
    for level in range(depth):
        inner = SHAPES[shape](f"x{level}", inner)
    return "forbid(principal, action, resource) when temporal { " + inner + " };"


def child(shape, depth, leaves):
    from vestrin import _vestrin_native as native
    text = policy(shape, depth, leaves)
    start = time.process_time()
    try:
        authorizer = native.NativeAuthorizer(text, SCHEMA)
        built = time.process_time() - start
        answer = str(authorizer.authorize_request("Action::view", 'User::"u"', 'Account::"a"', '{"tag": "t"}'))[:20]
    except Exception as error:  # a refusal is a row too
        built = time.process_time() - start
        answer = "refused: " + str(error).splitlines()[0][:60]
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{len(text)}\t{built:.3f}\t{peak:.0f}\t{answer}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--shape", action="append", choices=list(SHAPES))
    parser.add_argument("--depth", type=int, action="append")
    parser.add_argument("--leaves", type=int, action="append")
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], int(args.child[1]), int(args.child[2]))
        return
    flagged = 0
    print("| shape | depth | leaves | bytes | build s | max RSS MB | answer |")
    print("|---|---|---|---|---|---|---|")
    for shape in args.shape or list(SHAPES):
        for depth in args.depth or [1, 10, 40, 80]:
            for leaves in args.leaves or [30000, 3000]:
                best = None
                for _ in range(args.runs):
                    out = subprocess.run([sys.executable, __file__, "--child", shape, str(depth), str(leaves)],
                                         capture_output=True, text=True, timeout=120).stdout.strip()
                    row = out.split("\t") if out else ["?", "99", "0", "crashed"]
                    if best is None or float(row[1]) < float(best[1]):
                        best = row
                over = float(best[1]) > GOAL_SECONDS or float(best[2]) > GOAL_MB or best[3] == "crashed"
                flagged += over
                print(f"| {shape} | {depth} | {leaves} | {best[0]} | {best[1]} | {best[2]} | {best[3]}"
                      f"{' FLAGGED' if over else ''} |", flush=True)
    sys.exit(1 if flagged else 0)


main()
