"""Whether a `NativeAuthorizer`'s decision stays flat as its history grows when its temporal rule's
window holds the whole history, as every window does for requests made from Python (their
events all carry time 0).

Run against the release module (`PYTHONPATH=build/tests/vestrin-py`):

    /usr/bin/python3 vestrin-py/benches/temporal_whole_window.py [--calls 100000]

For each rule (a value test, an `exists` naming a value, a sum, a distinct count, and the plain
count as the control) one authorizer takes `--calls` `authorize_request` calls of `withdraw`,
amounts `n % 100`, one account per call. The time of the first and of the last thousand calls is
reported in microseconds per call (the median call of each thousand, so that a busy machine's
stalls do not decide), with their ratio (the goal: at most 2), the slowest single call and the
call it was (the goal: at most 10 ms; this thread's CPU time, never more than the wall time, with
Python's collector off while calls are timed, so neither a busy machine's stalls nor a
collection are counted as the call's), and the resident memory gained per call after the first
thousand (the goal: at most 300 bytes; run one `--rule` per process for a figure not lowered by
memory an earlier rule's authorizer gave back). The exit status is 1 when a ratio exceeds 2 or a
call takes over 10 ms.
"""

import argparse
import gc
import os
import statistics
import sys
import time

from vestrin import _vestrin_native as native

SCHEMA = (
    "entity User; entity Account; "
    "action withdraw appliesTo { principal: [User], resource: [Account], context: { input: { amount: Long } } };"
)

REQUEST = 'Action::"withdraw"::request'
RULES = {
    "count": f"count_within(1h, {REQUEST} {{}}) > 1000000000",
    "value": f"formerly within 1h {REQUEST} {{ input.amount: 999999 }}",
    "exists": f"exists (x: Long). (formerly within 1h {REQUEST} {{ input.amount: x }} && x == 999999)",
    "sum": f"sum_within(a, 1h, {REQUEST} {{ input.amount: a }}) > 1000000000000",
    "distinct": f"count_distinct_within(k, 1h, {REQUEST} {{ callerResource: k }}) > 1000000000",
}


def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run(condition, calls, block):
    policies = (
        'forbid(principal, action == Action::"withdraw", resource) when temporal { %s }; '
        "permit(principal, action, resource);" % condition
    )
    authorizer = native.NativeAuthorizer(policies, SCHEMA)
    times = []
    grown_from = None
    slowest, slowest_at = 0.0, 0
    gc.disable()
    for n in range(calls):
        if n == block:
            grown_from = resident()
        amount = '{"amount": %d}' % (n % 100)
        account = 'Account::"a%d"' % n
        cpu = time.thread_time()
        start = time.perf_counter()
        authorizer.authorize_request("Action::withdraw", 'User::"alice"', account, amount)
        spent = time.perf_counter() - start
        charged = min(time.thread_time() - cpu, spent)
        if charged > slowest:
            slowest, slowest_at = charged, n
        times.append(spent)
    gc.enable()
    first = statistics.median(times[:block]) * 1e6
    last = statistics.median(times[-block:]) * 1e6
    per_call = (resident() - grown_from) / (calls - block)
    return first, last, per_call, slowest, slowest_at


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=100000)
    parser.add_argument("--block", type=int, default=1000)
    parser.add_argument("--rule", choices=sorted(RULES), action="append")
    args = parser.parse_args()
    failed = False
    for name in args.rule or RULES:
        first, last, per_call, slowest, slowest_at = run(RULES[name], args.calls, args.block)
        ratio = last / first
        failed |= ratio > 2 or slowest > 0.010
        print(
            f"{name:9} first {args.block}: {first:8.2f} us/call   last {args.block}: {last:8.2f} us/call   "
            f"ratio {ratio:.2f}   slowest {slowest * 1e3:6.2f} ms (call {slowest_at})   {per_call:6.0f} bytes/call"
        )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
