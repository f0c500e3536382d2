"""Cost of one `NativeAuthorizer.authorize_request` call on a role- and attribute-based model.

Twenty rules over six actions (group membership, ownership, department match, classification
ranges, an amount limit; permit and forbid), and an `input_json` of about 150 bytes with the
principal's five groups, a department, an owner id, a classification and an amount. Also the flat
three-policy request mix of `authorize_request.py` (`--model flat`).

Prints the median time per call (release build, SANITIZE=0) and, with `--instructions`, the
instructions per call counted by callgrind: one run making N calls minus one making none, over N.

    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/authorize_model.py
    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/authorize_model.py --instructions
    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/authorize_model.py --model flat --instructions
"""

import argparse
import os
import statistics
import sys
import time

import callgrind_count

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

ACTIONS = ["read", "write", "delete", "approve", "share", "export"]

POLICY_SCHEMA = "entity User;\nentity Document;\n" + "".join(
    f"""
action {name} appliesTo {{
  principal: [User],
  resource: [Document],
  context: {{ input: {{ groups: Set<String>, department: String, owner: String, classification: Long, amount: Long }} }}
}};
"""
    for name in ACTIONS
)

POLICIES = """
permit(principal, action == Action::"read", resource)
when { context.input.groups.contains("staff") && context.input.classification <= 2 };

permit(principal, action == Action::"read", resource)
when { context.input.groups.contains("cleared") && context.input.classification <= 4 };

permit(principal == User::"u-1042", action == Action::"read", resource)
when { context.input.owner == "u-1042" };

forbid(principal, action == Action::"read", resource)
when { context.input.classification >= 5 }
unless { context.input.groups.contains("top-secret") };

permit(principal, action == Action::"write", resource)
when { context.input.groups.contains("editors") && context.input.department == "engineering" };

permit(principal == User::"u-1042", action == Action::"write", resource)
when { context.input.owner == "u-1042" && context.input.classification <= 3 };

forbid(principal, action == Action::"write", resource)
when { context.input.groups.contains("suspended") };

forbid(principal, action == Action::"write", resource)
when { context.input.classification > 4 && context.input.department != "security" };

permit(principal == User::"u-1042", action == Action::"delete", resource)
when { context.input.owner == "u-1042" };

permit(principal, action == Action::"delete", resource)
when { context.input.groups.contains("admins") };

forbid(principal, action == Action::"delete", resource)
when { context.input.classification >= 3 };

permit(principal, action == Action::"approve", resource)
when { context.input.groups.contains("finance") && context.input.amount <= 5000 };

permit(principal, action == Action::"approve", resource)
when { context.input.groups.containsAny(["finance-leads", "cfo"]) && context.input.amount <= 50000 };

forbid(principal, action == Action::"approve", resource)
when { context.input.amount > 100000 };

forbid(principal == User::"u-1042", action == Action::"approve", resource)
when { context.input.owner == "u-1042" };

permit(principal, action == Action::"share", resource)
when { context.input.groups.contains("staff") && context.input.classification <= 1 };

permit(principal, action == Action::"share", resource)
when { context.input.department == "engineering" && context.input.groups.contains("editors") && context.input.classification <= 2 };

forbid(principal, action == Action::"share", resource)
when { context.input.groups.contains("contractors") };

permit(principal, action == Action::"export", resource)
when { context.input.groups.contains("analysts") && context.input.classification >= 1 && context.input.classification <= 2 };

forbid(principal, action == Action::"export", resource)
when { context.input.department == "external" || context.input.amount > 20000 };
"""

INPUT_JSON = (
    '{"groups": ["staff", "editors", "finance", "analysts", "emea-office"], '
    '"department": "engineering", "owner": "u-1042", "classification": 2, "amount": 4200}'
)


def model_requests():
    users = ['User::"u-1042"', 'User::"u-2177"', 'User::"u-3301"']
    return [(f"Action::{action}", users[i % len(users)], f'Document::"doc-{i % 5}"', INPUT_JSON)
            for i, action in enumerate(ACTIONS * 2)]


def flat_setup():
    from authorize_request import POLICIES as FLAT_POLICIES, POLICY_SCHEMA as FLAT_SCHEMA, requests
    return FLAT_POLICIES, FLAT_SCHEMA, requests()


def setup(model):
    if model == "flat":
        return flat_setup()
    return POLICIES, POLICY_SCHEMA, model_requests()


def worker(model, calls):
    from vestrin import _vestrin_native as native
    policies, schema, mix = setup(model)
    authorizer = native.NativeAuthorizer(policies, schema)
    call = authorizer.authorize_request
    for i in range(calls):
        call(*mix[i % len(mix)])


def instructions(model, calls):
    """Instructions per call: a run making `calls` calls minus one making none."""
    return callgrind_count.per_call(
        lambda n: [sys.executable, os.path.abspath(__file__), "--model", model, "--worker", str(n)], calls)


def median_time(model, calls, repeat):
    from vestrin import _vestrin_native as native
    policies, schema, mix = setup(model)
    samples = []
    for _ in range(repeat):
        authorizer = native.NativeAuthorizer(policies, schema)
        call = authorizer.authorize_request
        args = [mix[i % len(mix)] for i in range(calls)]
        start = time.perf_counter_ns()
        for a in args:
            call(*a)
        samples.append((time.perf_counter_ns() - start) / calls / 1000)
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", choices=["rbac", "flat"], default="rbac")
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=9)
    parser.add_argument("--instructions", action="store_true", help="also count instructions with callgrind")
    parser.add_argument("--worker", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker is not None:
        worker(args.model, args.worker)
        return
    if args.model == "rbac":
        from vestrin import _vestrin_native as native
        answers = [native.NativeAuthorizer(POLICIES, POLICY_SCHEMA).authorize_request(*r) for r in model_requests()]
        print("answers:", " ".join(answers))
    print(f"{args.model}: {median_time(args.model, args.calls, args.repeat):.2f} us per call "
          f"(median of {args.repeat} runs of {args.calls} calls)")
    if args.instructions:
        print(f"{args.model}: {instructions(args.model, args.calls):.0f} instructions per call "
              f"(callgrind, {args.calls} calls minus none)")


if __name__ == "__main__":
    main()
