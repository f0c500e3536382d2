"""Time of `replay` over traces whose events bring entities, and of single long trace lines.

Run against an installed or built module (`PYTHONPATH=build/tests/vestrin-py`):

    /usr/bin/python3 vestrin-py/benches/replay_trace.py

Three figures, each the median of several repeats of the process's CPU time (on a busy machine
the wall clock mostly measures the wait for a core), in milliseconds or microseconds:
  - `replay` of 400 lines, each event bringing a principal in a three-level group chain and a
    document with four attributes, beside the decisions' rule set;
  - the same call on an empty trace (the rule set's lowering and the authorizer's building, which
    every call pays) so the per-line cost can be read off;
  - a trace line of about 1,000 and of about 10,000 characters, for several shapes of line (long
    string, many set items, many record fields, many entities, deep nesting, trailing white
    space): a trace of that line repeated, less the empty replay, per line, with the ratio of the
    two lengths' costs, and the page faults per line a repeated call takes (memory that a call
    returns to the system and the next one touches afresh costs a fault per page, which counts as
    the process's time though no instruction count shows it).

With `--instructions` the same figures are also counted in instructions by callgrind (a run
making the call minus one making none), which a busy machine does not disturb.
"""

import argparse
import os
import resource
import statistics
import sys
import time

from vestrin import _vestrin_native as native

import callgrind_count

POLICY_SCHEMA = """
entity Group in [Group];
entity User in [Group];
entity Document { owner: String, department: String, classification: Long, title: String };

action read appliesTo {
  principal: [User],
  resource: [Document],
  context: { input: { } }
};

action edit appliesTo {
  principal: [User],
  resource: [Document],
  context: { input: { } }
};
"""

POLICIES = """
permit(principal in Group::"staff", action == Action::"read", resource)
when { resource.classification <= 3 };

permit(principal, action == Action::"edit", resource)
when { resource.owner == "u-1" && resource.department == "sales" };

forbid(principal in Group::"suspended", action, resource);
"""


def event_line(i):
    """One decided event whose principal sits in a three-level group chain."""
    user = f'User::"u-{i % 7}"'
    doc = f'Document::"d-{i}"'
    action = "read" if i % 3 else "edit"
    entities = (
        f'{user}: {{}} in [Group::"team-{i % 5}"], '
        f'Group::"team-{i % 5}": {{}} in [Group::"dept-{i % 2}"], '
        f'Group::"dept-{i % 2}": {{}} in [Group::"staff"], '
        f'Group::"staff": {{}}, '
        f'{doc}: {{owner: "u-{i % 4}", department: "{"sales" if i % 2 else "legal"}", '
        f'classification: {i % 6}, title: "Quarterly report {i}"}}'
    )
    return (
        f"@{i + 1} scope(principal: {user}, resource: {doc}) entities({entities}) "
        f"request_context(input: {{}}) "
        f'Action::"{action}"::request(callerPrincipal: {user})'
    )


def long_line(shape, size):
    """One trace line of about `size` characters whose length sits in the given shape."""
    head = '@1 scope(principal: User::"u-1", resource: Document::"d") '
    tail = 'Action::"read"::request(callerPrincipal: User::"u-1")'
    room = max(0, size - len(head) - len(tail) - 40)
    if shape == "long string":
        return head + "request_context(input: {}) " + tail[:-1] + f', note: "{"é" * room}")'
    if shape == "set items":
        items = ", ".join(str(n % 10) for n in range(room // 3))
        return head + "request_context(input: {}) " + tail[:-1] + f", tags: [{items}])"
    if shape == "record fields":
        count = room // 12
        fields = ", ".join(f"k{count - n:05}: {n % 10}" for n in range(count))
        return head + "request_context(input: {}) " + tail[:-1] + f", data: {{{fields}}})"
    if shape == "entities":
        count = room // 24
        entities = ", ".join(f'Group::"g{n:05}": {{}}' for n in range(count))
        return head + f"entities({entities}) request_context(input: {{}}) " + tail
    if shape == "nested":
        depth = 100
        items = ", ".join("1" for _ in range(max(1, (room - 2 * depth) // 3)))
        return head + "request_context(input: {}) " + tail[:-1] + f", deep: {'[' * depth}{items}{']' * depth})"
    if shape == "trailing space":
        pieces = ", ".join(f"a{n}: 1 \u3000\u00a0 " for n in range(room // 16))
        return head + "request_context(input: {}) " + tail[:-1] + f", {pieces})" + " \u2028" * 4
    raise ValueError(shape)


SHAPES = ["long string", "set items", "record fields", "entities", "nested", "trailing space"]


def median_seconds(call, repeat, inner=1):
    times = []
    for _ in range(repeat):
        start = time.process_time()
        for _ in range(inner):
            call()
        times.append((time.process_time() - start) / inner)
    return statistics.median(times)


def faults_per_call(call, repeat):
    """Minor page faults of one call, over `repeat` calls after a first one."""
    call()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    for _ in range(repeat):
        call()
    return (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / repeat


def job_trace(job, args):
    """The trace text of a counted job: "lines", "empty" or "{shape}@{size}"."""
    if job == "lines":
        return "\n".join(event_line(i) for i in range(args.lines))
    if job == "empty":
        return ""
    shape, size = job.rsplit("@", 1)
    return "\n".join([long_line(shape, int(size))] * args.copies)


def worker(job, calls, args):
    trace = job_trace(job, args)
    for _ in range(calls):
        native.replay(POLICIES, POLICY_SCHEMA, trace)


def instructions(job, calls, args):
    """Instructions of one replay of the job's trace: a run making `calls` calls minus one making none."""
    return callgrind_count.per_call(
        lambda n: [sys.executable, os.path.abspath(__file__), "--lines", str(args.lines), "--copies",
                   str(args.copies), "--worker", job, str(n)], calls)


def count_instructions(args):
    empty = instructions("empty", 5, args)
    whole = instructions("lines", 1, args)
    print(f"instructions: replay of {args.lines} lines with entities: {whole / 1e6:.2f} M "
          f"({(whole - empty) / args.lines / 1e3:.1f} k per line past the empty replay of {empty / 1e6:.2f} M)")
    for shape in SHAPES:
        per_line = {}
        for size in (1000, 10000):
            per_line[size] = max(instructions(f"{shape}@{size}", 1, args) - empty, 1) / args.copies
        print(f"instructions: one line, {shape}: {per_line[1000] / 1e3:.0f} k at 1000, "
              f"{per_line[10000] / 1e3:.0f} k at 10000: {per_line[10000] / per_line[1000]:.1f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=400)
    parser.add_argument("--repeat", type=int, default=21)
    parser.add_argument("--copies", type=int, default=40, help="copies of each long line per trace")
    parser.add_argument("--instructions", action="store_true", help="also count instructions with callgrind")
    parser.add_argument("--worker", nargs=2, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker is not None:
        worker(args.worker[0], int(args.worker[1]), args)
        return

    trace = "\n".join(event_line(i) for i in range(args.lines))
    out = native.replay(POLICIES, POLICY_SCHEMA, trace).split("\n")
    allowed = sum(line.endswith("true") for line in out)
    assert len(out) == args.lines and 0 < allowed < args.lines, (len(out), allowed)

    empty = median_seconds(lambda: native.replay(POLICIES, POLICY_SCHEMA, ""), args.repeat, inner=20)
    whole = median_seconds(lambda: native.replay(POLICIES, POLICY_SCHEMA, trace), args.repeat)
    print(f"replay of {args.lines} lines with entities: {whole * 1e3:.2f} ms median "
          f"({(whole - empty) / args.lines * 1e6:.2f} us per line past the empty replay of {empty * 1e6:.0f} us; "
          f"{allowed} allowed, {len(trace)} characters)")

    empty_faults = faults_per_call(lambda: native.replay(POLICIES, POLICY_SCHEMA, ""), args.repeat)
    for shape in SHAPES:
        costs, lengths, faults = {}, {}, {}
        for size in (1000, 10000):
            line = long_line(shape, size)
            lines = "\n".join([line] * args.copies)
            assert len(native.replay(POLICIES, POLICY_SCHEMA, lines).split("\n")) == args.copies
            taken = median_seconds(lambda: native.replay(POLICIES, POLICY_SCHEMA, lines), args.repeat) - empty
            costs[size] = max(taken / args.copies, 1e-9)
            lengths[size] = len(line)
            faults[size] = (faults_per_call(lambda: native.replay(POLICIES, POLICY_SCHEMA, lines), args.repeat)
                            - empty_faults) / args.copies
        ratio = costs[10000] / costs[1000]
        print(f"one line, {shape}: {costs[1000] * 1e6:.1f} us at {lengths[1000]} characters, "
              f"{costs[10000] * 1e6:.1f} us at {lengths[10000]}: {ratio:.1f}x; "
              f"page faults per line {faults[1000]:.1f} and {faults[10000]:.1f}")

    if args.instructions:
        count_instructions(args)


if __name__ == "__main__":
    main()
