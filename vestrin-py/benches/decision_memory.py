"""Memory a long-lived `NativeAuthorizer` keeps per decision when every request comes from a new
principal about a new resource: under the built-in event schema each principal is a partition of
its own, so each decision leaves behind one event and one new partition (its key's text, its
position lists, what its temporal rule keeps beside them).

For each rule, one child process (so no rule inherits another's heap) makes one authorizer with a
24-hour temporal rule, takes `--calls` `authorize_request` calls of `view`, the n-th from
`User::"u-n"` about `Account::"a-n"` with `{"amount": n % 100}`, and prints the resident-memory
growth over the calls after the first `--warmup`, divided by those calls, beside the goal. The
calls' texts are made one at a time, so the benchmark's own memory does not grow with them. Every
call must decide Allow (no rule's threshold is reached); the answers are checked. Then the
authorizer is released and the resident memory still held beyond what the process held before it
was made (after a first authorizer has read the module's code in) is shown beside the growth: the
allocator keeps what it cannot give back, and an index leaving a small heap block per key near the
heap's top keeps its whole heap (a full run fails when more than a tenth of the growth stays).

    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/decision_memory.py
    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/decision_memory.py --quick

The full run makes 200,000 calls per rule, `--quick` 20,000. The exit status is 1 when a rule
misses its goal in a full run (a quick run's figures carry the tables' first growth steps, tens of
bytes a decision more, so they are shown without judging them).

Figures (release build, 200,000 calls): count 272 -> 134, sum 581 -> 214, distinct 1,375 -> 248
bytes per decision (before and after the index kept its keys' lists, texts, sums and distinct
values small); distinct 248 -> 238, and still resident after its release about 33 MiB of 48 grown
-> 0.8 of 46 (1,000,000 calls: about 162 MiB -> 1.0), once a distinct count's one value went
into shared blocks.
"""

import argparse
import gc
import json
import os
import subprocess
import sys

SCHEMA = (
    "entity User; entity Account; "
    "action view appliesTo { principal: [User], resource: [Account], context: { input: { amount: Long } } };"
)

REQUEST = 'Action::"view"::request'
# Rule name: (condition, goal in bytes per decision).
RULES = {
    "count": (f"count_within(24h, {REQUEST} {{}}) > 1000", 150),
    "sum": (f"sum_within(a, 24h, {REQUEST} {{ input.amount: a }}) > 1000", 300),
    "distinct": (f"count_distinct_within(k, 24h, {REQUEST} {{ callerResource: k }}) > 1000", 300),
}


def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def measure(rule, calls, warmup):
    from vestrin import _vestrin_native as native

    condition, _ = RULES[rule]
    policies = (
        'forbid(principal, action == Action::"view", resource) when temporal { %s }; '
        "permit(principal, action, resource);" % condition
    )
    # One authorizer deciding once and released first: the module's code pages it touches (about
    # 4 MiB) stay resident, and are not what the measured one keeps.
    native.NativeAuthorizer(policies, SCHEMA).authorize_request("Action::view", 'User::"w"', 'Account::"w"',
                                                                 '{"amount": 0}')
    gc.collect()
    before = resident()
    authorizer = native.NativeAuthorizer(policies, SCHEMA)
    call = authorizer.authorize_request
    decisions = set()
    start = None
    for n in range(calls):
        if n == warmup:
            start = resident()
        decisions.add(call("Action::view", f'User::"u-{n}"', f'Account::"a-{n}"', '{"amount": %d}' % (n % 100)))
    peak = resident()
    del authorizer, call
    gc.collect()
    return {"bytes_per_decision": (peak - start) / (calls - warmup), "decisions": sorted(decisions),
            "grown": peak - before, "kept_after_release": resident() - before}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=None, help="calls per rule (default 200,000; --quick 20,000)")
    parser.add_argument("--warmup", type=int, default=2000)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rule", choices=sorted(RULES), action="append")
    parser.add_argument("--one", choices=sorted(RULES), help=argparse.SUPPRESS)
    args = parser.parse_args()
    calls = args.calls or (20_000 if args.quick else 200_000)
    if args.one:
        print(json.dumps(measure(args.one, calls, args.warmup)))
        return 0
    failed = False
    for rule in args.rule or RULES:
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", rule, "--calls", str(calls),
                              "--warmup", str(args.warmup)], check=True, capture_output=True, text=True)
        result = json.loads(out.stdout)
        per, goal = result["bytes_per_decision"], RULES[rule][1]
        right = result["decisions"] == ["Allow"]
        grown, kept = result["grown"], result["kept_after_release"]
        failed |= (per > goal or kept > grown / 10) and not args.quick or not right
        print(f"{rule:9} {per:7.0f} bytes per decision (goal <= {goal})  over {calls - args.warmup} calls, "
              f"a new principal and resource each; decisions {'/'.join(result['decisions'])}"
              f"{'' if right else ' (expected Allow only)'}; after release {kept / 2**20:.1f} of "
              f"{grown / 2**20:.1f} MiB grown still resident", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
