"""Cost of one `NativeAuthorizer.authorize_request` call as the traffic names more principals and
resources: the twenty-rule model of `authorize_model.py` over request mixes naming 15, 200, 1,600
and 100,000 distinct (principal, resource) pairs, each pair named as often as the others, in a
fixed shuffled order, the actions going round beside them; and a mix where every call names a new
principal and a new resource (`new`), as a service with many users sees.

For each mix: the median time per call, and with `--instructions` the instructions per call
counted by callgrind (a run making the calls minus one making none, over the calls). Then the
heap a `NativeAuthorizer` holds (glibc `mallinfo2`, bytes in use) after a warm-up, and its growth
over the 100,000-pair mix, which should stay under a fixed bound whatever the number of pairs.

    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/request_mix.py
    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/request_mix.py --instructions

Figures (release build; instructions by callgrind, times pinned to one core of a shared machine):
15 / 200 / 1,600 / 100,000 pairs and new names 15,176 / 15,190 / 15,167 / 15,286 / 15,889
instructions per call (the new names' extra 700 are their two texts' misses: the mark looked up,
the uid of each remade from a spare, its id checked, copied and hashed), 1.67-1.72 us; heap growth
over 100,000 calls 112 KiB (100,000 pairs) and 1 KiB (new names).
"""

import argparse
import ctypes
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import callgrind_count  # noqa: E402
from authorize_model import ACTIONS, INPUT_JSON, POLICIES, POLICY_SCHEMA  # noqa: E402

# Distinct pairs per mix, with the users and documents they are made of (users x documents >= pairs).
MIXES = {15: (5, 3), 200: (20, 10), 1600: (40, 40), 100000: (400, 250)}
NEW = 0  # the mix naming a new principal and a new resource on every call


def mix(pairs, calls):
    """`calls` requests naming `pairs` distinct pairs, each about as often as the others; for `NEW`,
    a new user and a new document on every call."""
    if pairs == NEW:
        return [(f"Action::{ACTIONS[i % len(ACTIONS)]}", f'User::"u-{i}"', f'Document::"doc-{i}"', INPUT_JSON)
                for i in range(calls)]
    users, documents = MIXES[pairs]
    order = list(range(pairs))
    random.Random(pairs).shuffle(order)
    out = []
    for i in range(calls):
        k = order[i % pairs]
        out.append((f"Action::{ACTIONS[i % len(ACTIONS)]}", f'User::"u-{k % users}"',
                    f'Document::"doc-{k // users}"', INPUT_JSON))
    return out


def calls_for(pairs, calls):
    return max(calls, pairs)


def mix_name(pairs):
    return "new names" if pairs == NEW else f"{pairs:>6} pairs"


def worker(pairs, calls, made):
    from vestrin import _vestrin_native as native
    requests = mix(pairs, made)
    authorizer = native.NativeAuthorizer(POLICIES, POLICY_SCHEMA)
    call = authorizer.authorize_request
    for i in range(calls):
        call(*requests[i])


def instructions(pairs, calls):
    made = calls_for(pairs, calls)
    return callgrind_count.per_call(
        lambda n: [sys.executable, os.path.abspath(__file__), "--worker", str(pairs), str(n), str(made)], made)


def median_time(pairs, calls, repeat):
    from vestrin import _vestrin_native as native
    requests = mix(pairs, calls_for(pairs, calls))
    samples = []
    for _ in range(repeat):
        authorizer = native.NativeAuthorizer(POLICIES, POLICY_SCHEMA)
        call = authorizer.authorize_request
        start = time.perf_counter_ns()
        for r in requests:
            call(*r)
        samples.append((time.perf_counter_ns() - start) / len(requests) / 1000)
    return statistics.median(samples)


def heap_in_use():
    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                     "fordblks", "keepcost")]
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def memory(pairs):
    """Heap held after a 15-pair warm-up, and its growth over 50,000 and 100,000 calls of a mix."""
    from vestrin import _vestrin_native as native
    warm = mix(15, 2000)
    wide = mix(pairs, 100000)
    authorizer = native.NativeAuthorizer(POLICIES, POLICY_SCHEMA)
    call = authorizer.authorize_request
    for r in warm:
        call(*r)
    before = heap_in_use()
    for r in wide[:50000]:
        call(*r)
    middle = heap_in_use()
    for r in wide[50000:]:
        call(*r)
    after = heap_in_use()
    return before, middle - before, after - before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=20000, help="calls per mix (at least its pairs)")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--mixes", type=int, nargs="*", default=[*MIXES, NEW], help="pairs per mix, 0 for new names")
    parser.add_argument("--instructions", action="store_true", help="also count instructions with callgrind")
    parser.add_argument("--worker", type=int, nargs=3, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker is not None:
        worker(*args.worker)
        return
    for pairs in args.mixes:
        line = f"{mix_name(pairs)}: {median_time(pairs, args.calls, args.repeat):.2f} us per call"
        if args.instructions:
            line += f", {instructions(pairs, args.calls):.0f} instructions per call"
        print(line, flush=True)
    for pairs, what in [(100000, "calls of the 100,000-pair mix"), (NEW, "calls naming new names")]:
        before, half, whole = memory(pairs)
        print(f"heap after warm-up {before / 1024:.0f} KiB; growth over 50,000 {what} {half / 1024:.0f} KiB, "
              f"over 100,000 {whole / 1024:.0f} KiB")


if __name__ == "__main__":
    main()
