"""Aggregates whose variable is bound by an earlier event, read through `NativeAuthorizer`: bound
under `previous`, or in an inner window of the aggregated one, accepted and decided."""

import pytest

from vestrin import _vestrin_native as native

SCHEMA = (
    "entity User; entity Account; type Ctx = { input: { uid: String, tag: String, amount: Long } }; "
    'action "view", "edit" appliesTo { principal: [User], resource: [Account], context: Ctx };'
)
VIEW = 'Action::"view"::request'
EDIT = 'Action::"edit"::request'


def policies(condition):
    return (f'forbid(principal, action == Action::"view", resource) when temporal {{ {condition} }}; '
            "permit(principal, action, resource);")


# (condition, the decisions of eight requests alternating edit and view, amounts 1..8, tag "t")
ACCEPTED = [
    # The edit before each view carries amounts 1, 3, 5, 7: the sum passes 10 at the fourth view.
    (f"sum_within(a, 1h, {VIEW} {{}} && previous within 1h ({EDIT} {{ input.amount: a }})) > 10",
     ["Allow"] * 7 + ["Deny"]),
    # Two distinct uids in the edits just before the views from the second view on.
    (f"count_distinct_within(k, 1h, {VIEW} {{}} && previous within 1h ({EDIT} {{ input.uid: k }})) > 1",
     ["Allow"] * 3 + ["Deny", "Allow", "Deny", "Allow", "Deny"]),
    (f"count_distinct_within(k, 1h, {VIEW} {{}} && formerly within 30m ({EDIT} {{ input.uid: k }})) > 1",
     ["Allow"] * 3 + ["Deny", "Allow", "Deny", "Allow", "Deny"]),
]


@pytest.mark.parametrize("condition,expected", ACCEPTED)
def test_a_variable_bound_under_previous_or_an_uncorrelated_window_is_decided(condition, expected):
    authorizer = native.NativeAuthorizer(policies(condition), SCHEMA)
    answers = []
    for n in range(1, 9):
        action = "Action::edit" if n % 2 else "Action::view"
        result = authorizer.authorize_request(action, 'User::"u1"', 'Account::"r"',
                                              '{"uid": "u%d", "tag": "t", "amount": %d}' % (n, n))
        answers.append(str(result))
    assert answers == expected
