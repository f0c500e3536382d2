"""Where the time of `NativeAuthorizer.authorize_request` goes, beside `authorize_request.py`.

The same schema and request mix as `authorize_request.py`, timed three ways: the policies
without their temporal rule (everything but the temporal engine), with it over a short history
(64 calls per authorizer) and over a longer one (500 calls). Best of several repeats, in
microseconds per call, the constructor's time taken off as there.

    PYTHONPATH=build/rel/vestrin-py /usr/bin/python3 vestrin-py/benches/authorize_split.py
"""

import argparse
import os
import sys
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from authorize_request import POLICIES, POLICY_SCHEMA, requests  # noqa: E402
from vestrin import _vestrin_native as native  # noqa: E402

# The same policies without the temporal forbid rule.
NO_TEMPORAL = POLICIES.split("forbid(")[0]


def per_call(policies, calls, repeat, mix):
    def run():
        authorizer = native.NativeAuthorizer(policies, POLICY_SCHEMA)
        call = authorizer.authorize_request
        for i in range(calls):
            call(*mix[i % len(mix)])

    setup = min(timeit.repeat(lambda: native.NativeAuthorizer(policies, POLICY_SCHEMA), number=1, repeat=repeat))
    # Short runs are repeated inside one timing so the clock's grain does not show.
    inner = max(1, 2000 // calls)
    best = min(timeit.repeat(run, number=inner, repeat=repeat))
    return (best / inner - setup) / calls * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    mix = requests()
    rows = [
        ("no temporal rule, 2000 calls", NO_TEMPORAL, 2000),
        ("temporal rule, 64 calls", POLICIES, 64),
        ("temporal rule, 500 calls", POLICIES, 500),
    ]
    for label, policies, calls in rows:
        print(f"{label}: {per_call(policies, calls, args.repeat, mix):.2f} us per call")


if __name__ == "__main__":
    main()
