"""Aggregates whose variable is bound by an earlier event, read through `NativeAuthorizer`: bound
only inside an inner window that also reads a value of the aggregated event, refused when the
policies are read with a message naming the variable and the window; bound under `previous`, or
in an inner window reading nothing of the aggregated event, accepted and decided."""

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


REFUSED = [
    (f"count_distinct_within(k, 1h, exists (a: String). {VIEW} {{ input.tag: a }} && "
     f"formerly within 20s ({EDIT} {{ input.tag: a, input.uid: k }})) > 1", "k", "formerly within 20s (…)", "a"),
    (f"count_distinct_within(k, 1h, exists (a: String). {VIEW} {{ input.tag: a }} && "
     f"({VIEW} {{}} since within 5m {EDIT} {{ input.tag: a, input.uid: k }})) > 1", "k", "… since within 5m …", "a"),
]


@pytest.mark.parametrize("condition,variable,window,read", REFUSED)
def test_a_variable_bound_only_in_a_correlated_inner_window_is_refused(condition, variable, window, read):
    with pytest.raises(RuntimeError) as refused:
        native.NativeAuthorizer(policies(condition), SCHEMA)
    message = str(refused.value)
    assert f"`for`-variable `{variable}` is bound only inside `{window}`" in message
    assert f"whose body also reads `{read}`" in message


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
