"""How the time of one `NativeAuthorizer.authorize_request` call grows with the number of rules.

Twenty base rules over four actions and an action group, plus rules that never hold, up to 200,
2,000 and 4,000 rules in all, in two shapes:

- same action: the extra rules name the requests' action (`withdraw`) and their conditions fail,
  so each one is evaluated and found false;
- other action: the extra rules name an action no request asks for (`audit`).

Run against the release module (`PYTHONPATH=build/release/vestrin-py`):

    /usr/bin/python3 vestrin-py/benches/authorize_scaling.py

Each figure is the best of several repeats, in microseconds per call. The rules hold no temporal
conditions, so the history the authorizer keeps adds nothing to a call; the constructor (the
lowering of every rule) is left out of the timing.
"""

import argparse
import json
import os
import sys
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from authorize_request import POLICY_SCHEMA as REQUEST_SCHEMA  # noqa: E402
from vestrin import _vestrin_native as native  # noqa: E402

# The request benchmark's users, accounts, `view` and `withdraw`, plus an action group and `audit`.
POLICY_SCHEMA = REQUEST_SCHEMA + """
action read;
action export in [read] appliesTo { principal: [User], resource: [Account], context: { input: { } } };
action audit appliesTo { principal: [User], resource: [Account], context: { input: { depth: Long } } };
"""

BASE = [
    'permit(principal, action == Action::"view", resource);',
    'permit(principal == User::"root", action in Action::"read", resource);',
    'forbid(principal == User::"blocked", action, resource);',
    'permit(principal, action == Action::"audit", resource) when { context.input.depth < 3 };',
    'forbid(principal, action == Action::"audit", resource) when { context.input.depth > 9 };',
]
for i in range(5):
    BASE.append(f'permit(principal, action == Action::"withdraw", resource) '
                f'when {{ context.input.amount <= {100 * (i + 1)} && context.input.currency == "EUR" }};')
    BASE.append(f'forbid(principal, action == Action::"withdraw", resource) '
                f'when {{ context.input.amount > {10000 + i} }};')
BASE += [
    'permit(principal, action in [Action::"view", Action::"export"], resource is Account);',
    'forbid(principal == User::"guest", action == Action::"export", resource);',
    'permit(principal, action == Action::"withdraw", resource) when { context.input.currency == "GBP" };',
    'forbid(principal, action == Action::"withdraw", resource) when { context.input.currency == "XXX" };',
    'permit(principal == User::"root", action, resource);',
]
assert len(BASE) == 20


def extra_rule(i, action):
    if action == "withdraw":
        return (f'permit(principal, action == Action::"withdraw", resource) '
                f'when {{ context.input.amount == {1000000 + i} }};')
    return f'permit(principal, action == Action::"audit", resource) when {{ context.input.depth == {1000 + i} }};'


def rules(total, action):
    return "\n".join(BASE + [extra_rule(i, action) for i in range(total - len(BASE))])


def requests():
    out = []
    for i in range(64):
        body = json.dumps({"amount": (i * 37) % 700, "currency": "EUR" if i % 3 else "GBP"})
        out.append(("Action::withdraw", f'User::"user-{i % 8}"', f'Account::"acc-{i % 8}"', body))
    return out


def per_call(policies, calls, repeat, mix):
    authorizer = native.NativeAuthorizer(policies, POLICY_SCHEMA)
    call = authorizer.authorize_request
    answers = [call(*request) for request in mix]
    assert "Allow" in answers and "Deny" in answers, answers

    def run():
        for i in range(calls):
            call(*mix[i % len(mix)])

    return min(timeit.repeat(run, number=1, repeat=repeat)) / calls * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--sizes", type=int, nargs="*", default=[20, 200, 2000, 4000])
    args = parser.parse_args()
    mix = requests()
    figures = {}
    for shape, action in (("same action", "withdraw"), ("other action", "audit")):
        for total in args.sizes:
            figures[shape, total] = per_call(rules(total, action), args.calls, args.repeat, mix)
            print(f"{shape:12} {total:5} rules: {figures[shape, total]:8.2f} us per call", flush=True)
    sizes = args.sizes
    if len(sizes) >= 2:
        last, before = sizes[-1], sizes[-2]
        print(f"other action: {last} / {sizes[0]} rules = "
              f"{figures['other action', last] / figures['other action', sizes[0]]:.2f}x (goal 1.5x)")
        print(f"same action: {last} / {before} rules = "
              f"{figures['same action', last] / figures['same action', before]:.2f}x (goal 2.2x)")


if __name__ == "__main__":
    main()
