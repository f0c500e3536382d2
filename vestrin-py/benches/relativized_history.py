"""Whether a `NativeAuthorizer`'s decision stays flat as its history grows, for rules whose
`previous` and `since` the flat history decides in their relativized form.

Run against the release module (`PYTHONPATH=build/release/vestrin-py`):

    /usr/bin/python3 vestrin-py/benches/relativized_history.py [--calls 10000]

For each rule one authorizer takes `--calls` `authorize_request` calls from two users; the time
of the first and of the last thousand calls is reported in microseconds per call (the median
call of each thousand, so that a busy machine's stalls do not decide), with their ratio (the
goal: at most 2). The exit status is 1 when a ratio exceeds 2.
"""

import argparse
import statistics
import sys
import time

from vestrin import _vestrin_native as native

SCHEMA = (
    "entity User; entity Account; "
    "action view appliesTo { principal: [User], resource: [Account], context: { input: { } } };"
)

RULES = {
    "previous": 'previous within 1h Action::"view"::request {}',
    "since": 'Action::"view"::request {} since within 1h Action::"view"::request {}',
}


def run(condition, calls, block):
    policies = (
        "forbid(principal, action, resource) when temporal { %s }; "
        "permit(principal, action, resource);" % condition
    )
    authorizer = native.NativeAuthorizer(policies, SCHEMA)
    users = ['User::"alice"', 'User::"bob"']
    times = []
    for n in range(calls):
        start = time.perf_counter()
        authorizer.authorize_request("Action::view", users[n % 2], 'Account::"a"', "{}")
        times.append(time.perf_counter() - start)
    first = statistics.median(times[:block]) * 1e6
    last = statistics.median(times[-block:]) * 1e6
    return first, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--block", type=int, default=1000)
    args = parser.parse_args()
    failed = False
    for name, condition in RULES.items():
        first, last = run(condition, args.calls, args.block)
        ratio = last / first
        failed |= ratio > 2
        print(f"{name:9} first {args.block}: {first:8.2f} us/call   last {args.block}: {last:8.2f} us/call   ratio {ratio:.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
