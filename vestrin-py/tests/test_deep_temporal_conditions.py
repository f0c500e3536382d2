"""Deep temporal conditions are accepted or refused by a count of the input, the same on every
thread: a forbid whose temporal chain or nesting holds denies from the main thread and from
threads of 256 KiB, 8 MiB and 32 MiB of stack alike (module-level calls, an authorizer deciding
twice, the lowering), and one level past the count is refused with "recursion limit reached" when
the policy is read, everywhere."""

import pytest

from vestrin import _vestrin_native as native
from test_small_stacks import on_small_stack, outcome

SCHEMA = (
    "entity User;\nentity Account;\n"
    "action view appliesTo { principal: [User], resource: [Account], context: {} };\n"
)
ALICE = 'User::"alice"'
ACCOUNT = 'Account::"a-1"'
STACKS = [None, 256 * 1024, 8 * 1024 * 1024, 32 * 1024 * 1024]

# Every request observed is a `view` request; an `edit` request never is.
SEEN = 'Action::"view"::request {}'
UNSEEN = 'Action::"edit"::request {}'
COUNTED = 'count_within(1h, Action::"view"::request {}) >= 1'

# The readers refuse a temporal tree nested deeper than 1,200 conditions, terms and aggregates.
# A run of n `!` over a predicate is n + 1 levels; a chain of n `&&` holds its first operand
# n levels down; once expanded, `count_within` puts its predicate five levels under the comparison
# (the term, the aggregate, `formerly`, `&&`, then the predicate).
LARGEST = {
    "!": 1199,
    "&&": 1199,
    "count &&": 1194,
}

# Each builds a temporal condition of n levels that holds once a `view` request is observed.
CONSTRUCTS = {
    "!": lambda n: "!" * n + "(" + (SEEN if n % 2 == 0 else UNSEEN) + ")",
    "&&": lambda n: SEEN + (" && " + SEEN) * n,
    "count &&": lambda n: COUNTED + (" && " + COUNTED) * n,
}


def policy(condition):
    return (
        "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when temporal { ' + condition + " };\n"
    )


def decisions(source):
    """The module-level decision, then an authorizer's first and second decisions."""
    first = native.authorize_request(source, SCHEMA, "Action::view", ALICE, ACCOUNT, "{}")
    authorizer = native.NativeAuthorizer(source, SCHEMA)
    later = [authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}") for _ in range(2)]
    del authorizer
    return [first] + later


def on_stack(call, size):
    if size is None:
        return outcome(call)
    return on_small_stack(call, size)


CASES = [(name, n) for name, largest in LARGEST.items() for n in (1, largest, largest + 1)]


@pytest.mark.parametrize("name,n", CASES, ids=[f"{name}-x{n}" for name, n in CASES])
def test_a_deep_temporal_forbid_decides_the_same_on_every_stack(name, n):
    source = policy(CONSTRUCTS[name](n))
    answers = [on_stack(lambda: decisions(source), size) for size in STACKS]
    assert answers[1:] == answers[:1] * 3, [a[:2] for a in answers]
    read = [on_stack(lambda: native.lower_to_orvane(source, SCHEMA), size) for size in STACKS]
    assert read[1:] == read[:1] * 3, [r[:1] for r in read]
    if n > LARGEST[name]:
        assert answers[0] == ("RuntimeError", "recursion limit reached"), answers[0]
        assert read[0] == ("RuntimeError", "recursion limit reached"), read[0]
    else:
        assert answers[0] == ("value", ["Deny", "Deny", "Deny"]), answers[0]
        assert read[0][0] == "value", read[0]


def macro_policy(inner, outer):
    """`inner` `!` in a macro body, applied under `outer` more in the block: each text is within the
    count; the expanded block nests inner + outer + 1 levels."""
    return (
        "def temporal negated(?c) { " + "!" * inner + "(?c) };\n"
        "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when temporal { '
        + "!" * outer
        + "negated("
        + SEEN
        + ") };\n"
    )


@pytest.mark.parametrize("inner,outer", [(600, 598), (600, 600), (700, 700)])
def test_a_macro_expanded_past_the_count_is_refused_on_every_stack(inner, outer):
    source = macro_policy(inner, outer)
    answers = [on_stack(lambda: decisions(source), size) for size in STACKS]
    assert answers[1:] == answers[:1] * 3, [a[:2] for a in answers]
    if inner + outer + 1 > 1200:
        assert answers[0] == ("RuntimeError", "recursion limit reached"), answers[0]
    else:
        assert answers[0] == ("value", ["Deny", "Deny", "Deny"]), answers[0]
