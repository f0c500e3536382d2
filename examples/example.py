"""A small payments service guarded by Vestrin rules, end to end through the native module.

The service has users and accounts and two actions, `view` and `withdraw`. Its rules:

- any user may view an account;
- a withdrawal of at most 500 is allowed;
- but a user's fourth withdrawal request within an hour is refused, whatever the amount: a
  temporal rule over the history of requests the authorizer has seen (each user has a history of
  their own, because the built-in event schema ties every event to its principal).

The example lowers the rules to Orvane, prints the augmented schema, validates the rules, and then
sends a short sequence of requests through one `NativeAuthorizer`, which keeps the history the
temporal rule counts over.
"""

import json

from vestrin import _vestrin_native as native

# The Orvane schema of the service. The request's `input` record is what callers pass as JSON.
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
  context: { input: { amount: Long } }
};
"""

POLICIES = """
// Looking is always fine.
@id("view")
permit(principal, action == Action::"view", resource);

// Small withdrawals are fine.
@id("withdraw-small")
permit(principal, action == Action::"withdraw", resource)
when { context.input.amount <= 500 };

// More than three withdrawal requests by one user within an hour are refused.
@id("withdraw-rate-limit")
forbid(principal, action == Action::"withdraw", resource)
when temporal { count_within(1h, Action::"withdraw"::request {}) > 3 };
"""

REQUESTS = [
    ("Action::view", 'User::"alice"', 'Account::"a-1"', {}),
    ("Action::withdraw", 'User::"alice"', 'Account::"a-1"', {"amount": 100}),
    ("Action::withdraw", 'User::"alice"', 'Account::"a-1"', {"amount": 900}),
    ("Action::withdraw", 'User::"bob"', 'Account::"b-7"', {"amount": 50}),
    ("Action::withdraw", 'User::"alice"', 'Account::"a-1"', {"amount": 20}),
    ("Action::withdraw", 'User::"alice"', 'Account::"a-1"', {"amount": 20}),
    ("Action::withdraw", 'User::"bob"', 'Account::"b-7"', {"amount": 50}),
]


def section(title):
    print()
    print(f"== {title}")


def main():
    print("native module available:", native.native_available())

    section("Orvane policies")
    print(native.lower_to_orvane(POLICIES, POLICY_SCHEMA))

    section("Augmented Orvane schema")
    print(native.orvane_schema(POLICIES, POLICY_SCHEMA))

    section("Validation")
    try:
        report = native.validate_policy(POLICIES, POLICY_SCHEMA)
    except RuntimeError as error:  # a build of the module without its validation library
        print("not run:", error)
    else:
        print("passed:", report["passed"])
        for error in report["errors"]:
            print("  error:", error)
        for warning in report["warnings"]:
            print("  warning:", warning)

    section("Requests through one NativeAuthorizer")
    authorizer = native.NativeAuthorizer(POLICIES, POLICY_SCHEMA)
    for action, principal, resource, input_data in REQUESTS:
        decision = authorizer.authorize_request(action, principal, resource, json.dumps(input_data))
        print(f"  {principal:15} {action:18} {json.dumps(input_data):16} -> {decision}")

    section("A bad request")
    try:
        authorizer.authorize_request("Action::withdraw", 'User::"alice"', 'Account::"a-1"', "[1, 2]")
    except ValueError as error:
        print("  ValueError:", error)


if __name__ == "__main__":
    main()
