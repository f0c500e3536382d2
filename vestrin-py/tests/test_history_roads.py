"""Every decided request enters the history once, before its decision, however its input is read."""

import json
import random

import pytest

from vestrin import _vestrin_native as native

SCHEMA = """
entity User;
entity Doc;

action edit appliesTo {
  principal: [User],
  resource: [Doc],
  context: { input: { tag: String } }
};
"""

ALICE = 'User::"alice"'
DOC = 'Doc::"d"'


def counting(threshold):
    """Edits are allowed until the history holds `threshold` edits, the current one included."""
    return (
        'permit(principal, action == Action::"edit", resource);\n'
        'forbid(principal, action == Action::"edit", resource)\n'
        "when temporal { count_within(1h, Action::\"edit\"::request {}) >= " + str(threshold) + " };\n"
    )


# A rule that reads an event field and never holds: the same answers, but every request then takes
# the road that makes the whole event.
READS_A_FIELD = (
    'forbid(principal, action == Action::"edit", resource)\n'
    'when temporal { Action::"edit"::request { input.tag: "never sent" } };\n'
)

# A rule that reads the input and never holds: the decision then reads the input's values, where
# without it the decision is given a stand-in for them. The answers and the counts must not change.
READS_INPUT = (
    'forbid(principal, action == Action::"edit", resource)\n'
    "when { context has input && context.input has never_sent };\n"
)


def nested(depth):
    return '{"v": ' + "[" * depth + "]" * depth + "}"


# Inputs the one-pass reader takes and inputs it leaves to the full reader; all are valid objects.
INPUTS = [
    "{}",
    '{"f": 1}',
    '{"f": -9223372036854775808}',
    '{"f": 18446744073709551615}',
    '{"f": 0.1}',
    '{"f": 1.0}',
    '{"f": -0.0}',
    '{"f": 1e3}',
    '{"f": 2E-2}',
    '{"f": 1.7976931348623157e308}',
    '{"f": 5e-324}',
    '{"f": 1e-400}',
    nested(20),
    nested(127),
    '{"r": {"a": [1, {"b": null}, [true, false]]}}',
    "\ufeff{}",
    '\ufeff{"f": 1}',
    '{"f": 1, "f": 2}',
    '{"f": 0.5, "f": 1}',
    '{"s": "a\\u00e9\\n\\"q\\\\"}',
    '{"s\\u0041": "\\ud83d\\ude00"}',
    '{"s": "\u00e9\u4e2d"}',
    ' \t\n{ "f" : [ ] }\n ',
    '{"tag": "x"}',
]


@pytest.mark.parametrize("input_json", INPUTS)
def test_each_input_is_counted_between_counted_requests(input_json):
    # Threshold 2: the input's own request counts before its decision. Threshold 3: it counts
    # once, and the next request sees it. An input the policies cannot read (a number past the
    # decimals' range) denies its own request whatever the history holds.
    own = native.authorize_request(counting(1000), SCHEMA, "Action::edit", ALICE, DOC, input_json)
    for threshold, expected in [(2, ["Allow", "Deny", "Deny"]), (3, ["Allow", own, "Deny"])]:
        answers = {}
        for road, policies in [("texts", counting(threshold)), ("event", counting(threshold) + READS_A_FIELD)]:
            # Whether or not the decision reads the input, the same answers.
            reading = native.NativeAuthorizer(policies + READS_INPUT, SCHEMA)
            assert [reading.authorize_request("Action::edit", ALICE, DOC, text)
                    for text in ["{}", input_json, "{}"]] == expected, (threshold, road, input_json)
            authorizer = native.NativeAuthorizer(policies, SCHEMA)
            answers[road] = [
                authorizer.authorize_request("Action::edit", ALICE, DOC, text)
                for text in ["{}", input_json, "{}"]
            ]
        assert answers == {"texts": expected, "event": expected}, (threshold, input_json)


@pytest.mark.parametrize("input_json", INPUTS)
def test_a_fresh_authorizer_counts_the_current_request(input_json):
    for extra in ["", READS_A_FIELD]:
        once = native.authorize_request(counting(1) + extra, SCHEMA, "Action::edit", ALICE, DOC, input_json)
        twice = native.authorize_request(counting(2) + extra, SCHEMA, "Action::edit", ALICE, DOC, input_json)
        own = native.authorize_request(counting(1000) + extra, SCHEMA, "Action::edit", ALICE, DOC, input_json)
        assert (once, twice) == ("Deny", own), (extra != "", input_json)


def test_a_refused_input_is_not_counted():
    for extra in ["", READS_A_FIELD]:
        authorizer = native.NativeAuthorizer(counting(2) + extra, SCHEMA)
        assert authorizer.authorize_request("Action::edit", ALICE, DOC, "{}") == "Allow"
        for bad in ['{"f": 1e400}', '{"f": }', "[1]", nested(129)]:
            with pytest.raises(ValueError):
                authorizer.authorize_request("Action::edit", ALICE, DOC, bad)
        assert authorizer.authorize_request("Action::edit", ALICE, DOC, '{"f": 0.1}') == "Deny"


def random_input(rng):
    """A small object mixing what the one-pass reader takes and what it declines."""

    def text():
        return json.dumps(rng.choice(["x", "\u00e9", 'q"\\', "\n"]), ensure_ascii=rng.random() < 0.5)

    def value(depth):
        kind = rng.randrange(9 if depth < 3 else 6)
        if kind == 0:
            return str(rng.randrange(-(2**63), 2**63))
        if kind == 1:
            return rng.choice(["0.1", "1e3", "-2.5E-3", "1.0", "5e-324", "1e-400", "18446744073709551615"])
        if kind == 2:
            return text()
        if kind == 3:
            return rng.choice(["true", "false", "null"])
        if kind == 4:
            return rng.choice(["-0.0", "1.7976931348623157e308", "-9223372036854775808"])
        if kind == 5:
            return "[" * 12 + "]" * 12
        if kind == 6:
            return "[" + ", ".join(value(depth + 1) for _ in range(rng.randrange(3))) + "]"
        return "{" + ", ".join(f'"k{rng.randrange(3)}": {value(depth + 1)}' for _ in range(rng.randrange(3))) + "}"

    # `tag` only ever holds a string the field-reading rule does not match.
    members = [f'"tag": {text()}' if rng.random() < 0.3 else f'"{rng.choice(["f", "g"])}": {value(0)}'
               for _ in range(rng.randrange(4))]
    text = "{" + ", ".join(members) + "}"
    return ("\ufeff" if rng.random() < 0.1 else "") + text


RULE_SETS = [
    counting(2),
    counting(4),
    'permit(principal, action == Action::"edit", resource)\n'
    'when temporal { previous within 1h (Action::"edit"::request {}) };\n',
    'permit(principal, action == Action::"edit", resource)\n'
    "when temporal { count_within(1h, Action::\"edit\"::request {}) >= 3 };\n",
    counting(3) + 'forbid(principal, action == Action::"edit", resource) when { context.input has g };\n',
]


@pytest.mark.parametrize("seed", range(6))
def test_both_roads_answer_the_same_over_generated_requests(seed):
    rng = random.Random(seed)
    requests = []
    for _ in range(30):
        principal = rng.choice([ALICE, 'User::"bob"', "not a uid"])
        requests.append((principal, random_input(rng)))
    for rules in RULE_SETS:
        texts = native.NativeAuthorizer(rules, SCHEMA)
        event = native.NativeAuthorizer(rules + READS_A_FIELD, SCHEMA)
        texts_reading = native.NativeAuthorizer(rules + READS_INPUT, SCHEMA)
        event_reading = native.NativeAuthorizer(rules + READS_A_FIELD + READS_INPUT, SCHEMA)
        for principal, input_json in requests:
            mine = texts.authorize_request("Action::edit", principal, DOC, input_json)
            theirs = event.authorize_request("Action::edit", principal, DOC, input_json)
            assert mine == theirs, (rules, principal, input_json)
            alone = native.authorize_request(rules, SCHEMA, "Action::edit", principal, DOC, input_json)
            alone_event = native.authorize_request(rules + READS_A_FIELD, SCHEMA, "Action::edit", principal, DOC, input_json)
            assert alone == alone_event, (rules, principal, input_json)
            for reading in (texts_reading, event_reading):
                assert reading.authorize_request("Action::edit", principal, DOC, input_json) == theirs, (
                    rules, principal, input_json)


@pytest.mark.parametrize("extra", ["", READS_INPUT])
def test_an_input_the_fast_readers_decline_is_counted_under_a_count_over_its_member(extra):
    # `1.0` is left to the full reader; the request is recorded all the same, whether the decision
    # reads the input or not, and whether the history reads a member of it or nothing.
    for history in ["", 'forbid(principal, action == Action::"edit", resource)\n'
                        'when temporal { count_within(1h, Action::"edit"::request { input.a: 1 }) >= 50 };\n']:
        authorizer = native.NativeAuthorizer(counting(3) + history + extra, SCHEMA)
        answers = [authorizer.authorize_request("Action::edit", ALICE, DOC, '{"a": 1.0}') for _ in range(3)]
        assert answers == ["Allow", "Allow", "Deny"], (history, extra)
