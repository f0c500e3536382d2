"""Large schemas: hierarchies past the closure bound are refused at once by every entry point, and
wide flat schemas are accepted."""

import pytest

from vestrin import _vestrin_native as native

# The bound the schema names when it refuses a hierarchy.
BOUND = 8388608
APPLIES = "appliesTo { principal: [User], resource: [Account], context: {} }"
POLICY = "permit(principal, action, resource);"


def entity_chain(n):
    types = [f"entity E{i} in [E{i + 1}];" for i in range(n - 1)] + [f"entity E{n - 1};"]
    return "entity User;\nentity Account;\n" + "\n".join(types) + f"\naction view {APPLIES};\n"


def entity_ring(n):
    types = [f"entity E{i} in [E{(i + 1) % n}];" for i in range(n)]
    return "entity User;\nentity Account;\n" + "\n".join(types) + f"\naction view {APPLIES};\n"


def action_chain(n):
    actions = [f"action a0 {APPLIES};"] + [f"action a{i} in [a{i - 1}] {APPLIES};" for i in range(1, n)]
    return "entity User;\nentity Account;\n" + "\n".join(actions) + "\n"


def too_large(what):
    return (
        f"{what} hierarchy too large: its transitive closure would hold more than {BOUND} pairs of a member "
        "and an ancestor"
    )


CALLS = {
    "lower_to_orvane": lambda schema: native.lower_to_orvane(POLICY, schema),
    "orvane_schema": lambda schema: native.orvane_schema(POLICY, schema),
    "validate_policy": lambda schema: native.validate_policy(POLICY, schema),
    "NativeAuthorizer": lambda schema: native.NativeAuthorizer(POLICY, schema),
}

# A chain of 4,097 holds 4,097 × 4,096 / 2 = 8,390,656 pairs; a ring of 2,897 members holds
# 2,897² = 8,392,609.
PAST_THE_BOUND = [
    ("entity chain", entity_chain(4097), too_large("entity type")),
    ("entity ring", entity_ring(2897), too_large("entity type")),
    ("action chain", action_chain(4097), too_large("action")),
]


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("shape, schema, message", PAST_THE_BOUND, ids=[row[0] for row in PAST_THE_BOUND])
def test_a_hierarchy_past_the_bound_is_refused_naming_it(call, shape, schema, message):
    with pytest.raises(RuntimeError) as raised:
        CALLS[call](schema)
    assert message in str(raised.value)


def test_a_ring_within_the_bound_is_accepted():
    # 2,896² = 8,386,816 pairs, just within the bound.
    assert native.validate_policy(POLICY, entity_ring(2896))["passed"] is True


def test_a_wide_flat_schema_is_accepted():
    n = 5000
    schema = "entity User;\nentity Account;\n" + "\n".join(f"entity E{i};" for i in range(n)) + f"\naction view {APPLIES};\n"
    assert native.lower_to_orvane(POLICY, schema) == "permit(principal, action, resource) when { true };"
    assert native.validate_policy(POLICY, schema)["passed"] is True
    printed = native.orvane_schema(POLICY, schema)
    assert f"entity E{n - 1};" in printed
    authorizer = native.NativeAuthorizer(POLICY, schema)
    assert authorizer.authorize_request("Action::view", 'User::"u"', 'Account::"a"', "{}") == "Allow"
