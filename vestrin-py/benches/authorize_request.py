"""Time of one `NativeAuthorizer.authorize_request` call on a realistic rule set.

Run against an installed or built module (`PYTHONPATH=build/release/vestrin-py`):

    /usr/bin/python3 vestrin-py/benches/authorize_request.py

Each authorizer starts with an empty history and sees a fixed mix of requests from a handful of
users; the history grows during a run, as it would in a service, so the figure includes the
temporal rule's look-back over it. The best of several repeats is reported, in microseconds.
"""

import argparse
import json
import timeit

from vestrin import _vestrin_native as native

POLICY_SCHEMA = """
entity User;
entity Account;

action view appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { } }
};

action withdraw appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { amount: Long, currency: String } }
};
"""

POLICIES = """
permit(principal, action == Action::"view", resource);

permit(principal, action == Action::"withdraw", resource)
when { context.input.amount <= 500 && context.input.currency == "EUR" };

forbid(principal, action == Action::"withdraw", resource)
when temporal { count_within(1h, Action::"withdraw"::request {}) > 3 };
"""


def requests():
    users = [f'User::"user-{i}"' for i in range(8)]
    out = []
    for i in range(64):
        user = users[i % len(users)]
        if i % 4 == 0:
            out.append(("Action::view", user, f'Account::"acc-{i % 8}"', "{}"))
        else:
            body = json.dumps({"amount": (i * 37) % 700, "currency": "EUR"})
            out.append(("Action::withdraw", user, f'Account::"acc-{i % 8}"', body))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000, help="calls per repeat (history length)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    mix = requests()

    def run():
        authorizer = native.NativeAuthorizer(POLICIES, POLICY_SCHEMA)
        call = authorizer.authorize_request
        for i in range(args.calls):
            call(*mix[i % len(mix)])

    # The constructor's lowering is timed separately and taken off.
    setup = min(timeit.repeat(lambda: native.NativeAuthorizer(POLICIES, POLICY_SCHEMA), number=1, repeat=args.repeat))
    best = min(timeit.repeat(run, number=1, repeat=args.repeat))
    per_call = (best - setup) / args.calls * 1e6
    print(f"NativeAuthorizer.authorize_request: {per_call:.2f} us per call "
          f"({args.calls} calls per authorizer, best of {args.repeat})")


if __name__ == "__main__":
    main()
