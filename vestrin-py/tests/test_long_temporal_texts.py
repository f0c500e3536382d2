"""A megabyte of temporal text through every entry point of the module: a run of `!` decides by its
parity (odd negates, even does not), long `&&` chains and long field lists decide as their short
forms do, and text written too deeply is refused, before it is parsed, with a message naming the
limit in what the text shows. How long each takes is measured by `benches/bounded_inputs.py`."""

import pytest

from vestrin import _vestrin_native as native

SCHEMA = (
    "entity User;\nentity Account;\n"
    "action view appliesTo { principal: [User], resource: [Account], context: {} };\n"
)
# Every decided request is in the history, so this holds at every decision.
SEEN = 'Action::"view"::request {}'
COUNTED = 'count_within(1h, Action::"view"::request {}) >= 1'
NEVER = 'Action::"view"::response {}'
MB = 1_000_000
WRITTEN_TOO_DEEPLY = (
    "this temporal condition is written more than 180 levels deep (each `(`, `[` or `{` not yet closed, each "
    "`exists` body and each aggregate's `where` body counts as one level); nest it less deeply"
)
TRACE = '@1 scope(principal: User::"alice", resource: Account::"a") Action::"view"::request()'
REQUEST = ("Action::view", 'User::"alice"', 'Account::"a"', "{}")


def policy(condition):
    return (
        "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when temporal { ' + condition + " };\n"
    )


def chain(term, size):
    return " && ".join([term] * (size // (len(term) + 4)))


def nested(opening, innermost, closing, size):
    times = size // (len(opening) + len(closing))
    return opening * times + innermost + closing * times


# Each entry point, with what it answers: the decision or the condition's value where it decides,
# else only that it took the text (the lowering's and the schema's texts have their own tests).
ENTRIES = {
    "lower_to_orvane": lambda source: type(native.lower_to_orvane(source, SCHEMA)).__name__,
    "orvane_schema": lambda source: type(native.orvane_schema(source, SCHEMA)).__name__,
    "validate_policy": lambda source: native.validate_policy(source, SCHEMA)["passed"],
    "authorize_request": lambda source: native.authorize_request(source, SCHEMA, *REQUEST),
    "replay": lambda source: native.replay(source, SCHEMA, TRACE),
    "NativeAuthorizer": lambda source: native.NativeAuthorizer(source, SCHEMA).authorize_request(*REQUEST),
}


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
        return (type(error).__name__, str(error))


def outcomes(condition):
    source = policy(condition)
    return {entry: outcome(lambda: call(source)) for entry, call in ENTRIES.items()}


# name: (a megabyte of condition, a short condition every entry point must answer alike, the
# decision); a refused text is refused alike everywhere.
ROWS = {
    # An odd run negates a condition that holds (the forbid does not apply); an even one does not.
    "1,000,001 `!`": ("!" * (MB + 1) + SEEN, "!" + SEEN, "Allow"),
    "1,000,000 `!`": ("!" * MB + SEEN, "!!" + SEEN, "Deny"),
    "1,000,000 `!` over a condition that fails": ("!" * MB + NEVER, "!!" + NEVER, "Allow"),
    # Inside `exists` the run keeps its rows: two `!` are one empty row where the body holds.
    "an even run inside `exists`": (
        "exists (t: Timepoint). tp(t) && " + "!" * (MB - 1000) + "(" + SEEN + ")",
        "exists (t: Timepoint). tp(t) && !!(" + SEEN + ")",
        "Deny",
    ),
    "`&&` of predicates": (chain(SEEN, MB), SEEN + " && " + SEEN, "Deny"),
    "`&&` of counts": (chain(COUNTED, MB), COUNTED + " && " + COUNTED, "Deny"),
    "`&&` with one that fails": (chain(SEEN, MB) + " && " + NEVER, SEEN + " && " + NEVER, "Allow"),
    "a long field list": (
        'Action::"view"::request { ' + ", ".join(["callerPrincipal: _"] * (MB // 20)) + " }",
        'Action::"view"::request { callerPrincipal: _ }',
        "Deny",
    ),
}

REFUSED = {
    "parentheses": nested("(", SEEN, ")", MB),
    "`formerly`": nested("formerly within 1h (", SEEN, ")", MB),
    "`!(`": nested("!(", SEEN, ")", MB),
    "unclosed parentheses": "(" * MB + SEEN,
    "`exists` bodies": nested("exists (x: Long). ", SEEN, "", MB),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_a_megabyte_of_temporal_text_answers_as_its_short_form_in_every_entry_point(name):
    condition, short, decision = ROWS[name]
    assert len(condition) > MB * 0.9
    expected = outcomes(short)
    assert expected["authorize_request"] == decision
    assert expected["NativeAuthorizer"] == decision
    assert expected["validate_policy"] is True
    assert outcomes(condition) == expected


@pytest.mark.parametrize("name", list(REFUSED))
def test_a_megabyte_of_temporal_text_written_too_deeply_is_refused_in_every_entry_point(name):
    assert outcomes(REFUSED[name]) == {entry: ("RuntimeError", WRITTEN_TOO_DEEPLY) for entry in ENTRIES}
