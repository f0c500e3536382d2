"""What any entry point accepts, every entry point accepts: for each deep or long construct, the
longest length each of the six entry points takes is found by bisection (bounded), and the six
must be one length, the one in the table below; one past it every entry point refuses with the
same message."""

import pytest

from vestrin import _vestrin_native as native
from test_deep_conditions import CONSTRUCTS, LARGEST, SCHEMA, policy, repeat

ALICE = 'User::"alice"'
ACCOUNT = 'Account::"a-1"'
REQUEST = ("Action::view", ALICE, ACCOUNT, "{}")
TRACE = f'@1 scope(principal: {ALICE}, resource: {ACCOUNT}) Action::"view"::request()'


def authorizer_decides(source, schema):
    authorizer = native.NativeAuthorizer(source, schema)
    return authorizer.authorize_request(*REQUEST)


# Each takes a policy text and a schema text.
ENTRY_POINTS = {
    "lower_to_orvane": native.lower_to_orvane,
    "validate_policy": native.validate_policy,
    "orvane_schema": native.orvane_schema,
    "replay": lambda source, schema: native.replay(source, schema, TRACE),
    "authorize_request": lambda source, schema: native.authorize_request(source, schema, *REQUEST),
    "NativeAuthorizer": authorizer_decides,
}

SAME = "principal == principal"
OTHER = "principal != principal"
COUNTED = 'count_within(1h, Action::"view"::request {}) >= 1'


def temporal(condition):
    return (
        "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when temporal { ' + condition + " };\n"
    )


def with_schema(build):
    return lambda n: (build(n), SCHEMA)


def schema_with_context(context):
    return "entity User;\nentity Account;\naction view appliesTo { principal: [User], resource: [Account], context: " + (
        context + " };\n")


PLAIN = "permit(principal, action, resource);"

# Each builds a policy and a schema of n levels or links. The plain conditions are the
# deep-condition tests' own; beside them, the chain nested in the `then` branch, parentheses,
# `has` paths, temporal nesting and nesting in the schema.
BUILDS = {name: with_schema((lambda build: lambda n: policy(build(n)))(build)) for name, build in CONSTRUCTS.items()}
BUILDS.update({
    "if-then": with_schema(lambda n: policy(repeat("if " + SAME + " then ", n) + "true" + repeat(" else false", n))),
    # The same chain as a lone permit over literal conditions.
    "if-then on `true`": with_schema(lambda n: "permit(principal, action, resource) when { "
                                     + repeat("if true then ", n) + "true" + repeat(" else false", n) + " };"),
    "parentheses": with_schema(lambda n: policy(repeat("(", n) + SAME + repeat(")", n))),
    "has path": with_schema(lambda n: policy("!(context has " + ".".join(["a"] * n) + ")")),
    "temporal parentheses": with_schema(lambda n: temporal(repeat("(", n) + COUNTED + repeat(")", n))),
    "temporal `!`": with_schema(lambda n: temporal(repeat("!", 2 * n) + COUNTED)),
    "context records": lambda n: (PLAIN, schema_with_context(repeat("{ a: ", n) + "Long" + repeat(" }", n))),
    "context sets": lambda n: (PLAIN, schema_with_context("{ a: " + repeat("Set<", n) + "Long" + repeat(">", n) + " }")),
    "input records": lambda n: (PLAIN, schema_with_context("{ input: " + repeat("{ a: ", n) + "Long" + repeat(" }", n) + " }")),
    "common-type chain": lambda n: (PLAIN, "type T0 = Long;\n" + "".join(f"type T{i} = T{i - 1};\n" for i in range(1, n))
                                    + schema_with_context(f"{{ a: T{n - 1} }}")),
})

# Lengths are searched up to this; a construct every entry point takes at it has no bound here.
CAP = 8192

# The longest length every entry point accepts (None: all take `CAP`).
LONGEST = {name: (CAP if largest is None else largest) for name, largest in LARGEST.items()}
LONGEST.update({
    "if-then": 991,
    "if-then on `true`": 993,
    "parentheses": 198,
    "has path": CAP,
    "temporal parentheses": 178,
    "temporal `!`": CAP,
    "context records": 1001,
    "context sets": 1000,
    "input records": 64,
    "common-type chain": CAP,
})
# The one length bound that is not a nesting count: the lowering's text writes the path before
# each step of a `has` path (n * (n + 1) / 2 nodes), so the text of a path past 1,411 names would
# write more than `max_printed_nodes`; the entry points that print no text take it.
TEXT_BOUNDS = {("has path", "lower_to_orvane"): 1411}
TEXT_TOO_LARGE = "the Orvane text of this expression would write out more than 1000000 expression nodes"


def outcome(call, made):
    try:
        call(*made)
        return None
    except Exception as error:  # the kind and text are what is compared
        return (type(error).__name__, str(error))


def longest_accepted(accepts, hint=None):
    """The largest n in [1, CAP] that `accepts(n)`, acceptance falling once with n; 0 when none. A
    hint (another entry point's answer) is tried first, then the whole range is bisected."""
    if hint and accepts(hint) and (hint == CAP or not accepts(hint + 1)):
        return hint
    if not accepts(1):
        return 0
    if accepts(CAP):
        return CAP
    low, high = 1, CAP  # accepts(low), refuses(high)
    while high - low > 1:
        middle = (low + high) // 2
        if accepts(middle):
            low = middle
        else:
            high = middle
    return low


@pytest.mark.parametrize("name", list(BUILDS))
def test_every_entry_point_accepts_the_same_length(name):
    build = BUILDS[name]
    table = {}
    hint = None
    for entry, call in ENTRY_POINTS.items():
        table[entry] = longest_accepted(lambda n: outcome(call, build(n)) is None, hint)
        hint = table[entry]
    longest = LONGEST[name]
    assert table == {entry: TEXT_BOUNDS.get((name, entry), longest) for entry in ENTRY_POINTS}, table
    if longest < CAP:
        refusals = {entry: outcome(call, build(longest + 1)) for entry, call in ENTRY_POINTS.items()}
        assert len(set(refusals.values())) == 1, refusals
    for (bounded, entry), length in TEXT_BOUNDS.items():
        if bounded == name:
            refused = outcome(ENTRY_POINTS[entry], build(length + 1))
            assert refused is not None and refused[1].startswith(TEXT_TOO_LARGE), refused
