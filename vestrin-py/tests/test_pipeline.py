"""The module's functions on whole policy sets: lowering, schema, validation, replay and decisions."""

import gc
import json
import threading

import pytest

from vestrin import _vestrin_native as native

SCHEMA = """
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
permit(principal, action == Action::"view", resource);

permit(principal, action == Action::"withdraw", resource)
when { context.input.amount <= 500 };

forbid(principal, action == Action::"withdraw", resource)
when temporal { count_within(1h, Action::"withdraw"::request {}) > 2 };
"""

ALICE = 'User::"alice"'
BOB = 'User::"bob"'
ACCOUNT = 'Account::"a-1"'

EMPTY_EVENT_SCHEMA = (
    "event schema error: event_schema_str was given an empty event schema, which declares no events (so "
    "authorization could never run); omit event_schema_str to use the default request/response schema, or pass a "
    "schema that declares a `decision` event"
)


def withdraw(amount):
    return json.dumps({"amount": amount})


def nested(depth):
    return '{"v": ' + "[" * depth + "]" * depth + "}"


# -- lowering and the schema ------------------------------------------------------------------


def test_lower_to_orvane_prints_one_policy_per_rule_in_order():
    assert native.lower_to_orvane(POLICIES, SCHEMA) == "\n".join(
        [
            'permit(principal, action == Action::"view", resource) when { true };',
            'permit(principal, action == Action::"withdraw", resource) when { ((context.input).amount) <= 500 };',
            'forbid(principal, action == Action::"withdraw", resource) when { context.policy_2__temporal_0 };',
        ]
    )


def test_lower_to_orvane_of_no_policies_is_empty():
    assert native.lower_to_orvane("", SCHEMA) == ""


# Small texts whose lowering once grew without bound fail at a stated bound: the text of a long
# `has` path writes the path before each step.
LONG_HAS_PATH = "forbid(principal, action, resource) when { context has " + ".".join(["a"] * 1500) + " };"
TEXT_TOO_LARGE = (
    "the Orvane text of this expression would write out more than 1000000 expression nodes (the text repeats "
    "each part the lowering shares, such as the path before each step of a `has` test); shorten it"
)
# A macro body of one 100,000-byte literal used 5,000 times: 500 MB of copied text unbounded.
LONG_LITERAL_USES = (
    'def orvane big() { "' + "x" * 100000 + '" };\n'
    "forbid(principal, action, resource) when { [" + ", ".join(["big()"] * 5000) + "] == [] };"
)
COPIED_TEXT_TOO_LARGE = "expansion of macro `big` exceeds the limit of 8000000 bytes of copied text (names and literals)"


@pytest.mark.parametrize(
    "function, policy, message",
    [
        (native.lower_to_orvane, LONG_HAS_PATH, TEXT_TOO_LARGE),
        (native.lower_to_orvane, LONG_LITERAL_USES, COPIED_TEXT_TOO_LARGE),
        (native.validate_policy, LONG_LITERAL_USES, COPIED_TEXT_TOO_LARGE),
    ],
)
def test_lowering_stops_at_its_bounds(function, policy, message):
    with pytest.raises(RuntimeError) as raised:
        function(policy, SCHEMA)
    assert str(raised.value) == message


# Nested `previous` are relativized to the latest earlier request of the same principal, each
# level written once: 16 levels hold from a principal's 17th request on, whoever else asks in
# between, and every function lowers them.
def nested_previous(depth):
    text = 'Action::"withdraw"::request {}'
    for _ in range(depth):
        text = f"previous within 1h ({text})"
    return ('forbid(principal, action == Action::"withdraw", resource) when temporal { %s };\n'
            "permit(principal, action, resource);" % text)


def test_nested_previous_count_the_principals_own_requests():
    policy = nested_previous(16)
    authorizer = native.NativeAuthorizer(policy, SCHEMA)
    answers = {ALICE: [], BOB: []}
    for k in range(18):
        for who in (ALICE, BOB) if k % 3 == 0 else (ALICE,):
            answers[who].append(authorizer.authorize_request("Action::withdraw", who, ACCOUNT, '{"amount": 1}'))
    assert answers == {ALICE: ["Allow"] * 16 + ["Deny"] * 2, BOB: ["Allow"] * 6}
    assert native.lower_to_orvane(policy, SCHEMA).count("\n") == 1
    assert native.validate_policy(policy, SCHEMA)["passed"]


# Nested `since` chains: every level is decided from the levels below it as kept per position, so
# a chain as deep as the reader takes decides every request (relativized, each level is one keyed
# node); deeper ones are refused by every function that lowers.
def left_since(depth):
    view = 'Action::"view"::request {}'
    text = view
    for _ in range(depth):
        text = f"({text}) since within 1h {view}"
    return ('forbid(principal, action == Action::"view", resource) when temporal { %s };\n'
            "permit(principal, action, resource);" % text)


def test_nested_since_chains_decide_as_deep_as_they_read():
    # Every event is a view: each level holds from the first request on.
    # 179 parentheses and the innermost predicate's braces: the deepest text the readers take.
    authorizer = native.NativeAuthorizer(left_since(179), SCHEMA)
    assert [authorizer.authorize_request("Action::view", 'User::"u"', 'Account::"a"', "{}") for _ in range(4)] == [
        "Deny"] * 4
    assert native.authorize_request(left_since(179), SCHEMA, "Action::view", 'User::"u"', 'Account::"a"', "{}") == "Deny"
    for function in (native.lower_to_orvane, native.validate_policy, native.NativeAuthorizer):
        with pytest.raises(RuntimeError) as raised:
            function(left_since(180), SCHEMA)
        assert "this temporal condition is written more than 180 levels deep" in str(raised.value)


# 2,000 rules, each a `has` test of a path of 500 names far under the bound for one expression:
# the set's text would write 250 million nodes, about 500 MB. Printing stops at the set's bound;
# validating and deciding read each shared path once, so they answer.
HAS_RULES = ("forbid(principal, action, resource) when { context has " + ".".join(["a"] * 500) + " };\n") * 2000
SET_TOO_LARGE = (
    "the Orvane text of this policy set would write out more than 4000000 expression nodes or 33554432 bytes in "
    "all (the text repeats each part the lowering shares, such as the path before each step of a `has` test); "
    "write fewer or shorter policies"
)


def test_the_printed_set_is_bounded_as_a_whole():
    with pytest.raises(RuntimeError) as raised:
        native.lower_to_orvane(HAS_RULES, SCHEMA)
    assert str(raised.value) == SET_TOO_LARGE
    # 100 rules of paths of 250 names write about 3.2 million nodes: they print whole.
    fewer = ("forbid(principal, action, resource) when { context has " + ".".join(["a"] * 250) + " };\n") * 100
    assert native.lower_to_orvane(fewer, SCHEMA).count("\n") == 99
    report = native.validate_policy(HAS_RULES, SCHEMA)
    assert report["passed"] and report["errors"] == []
    permitted = "permit(principal, action, resource);\n" + HAS_RULES
    assert native.authorize_request(permitted, SCHEMA, "Action::view", ALICE, ACCOUNT, '{"input": {}}') == "Allow"


def action_chain_schema(n):
    """Actions a0 .. a(n-1), each a member of the one before: n²/2 ancestor pairs once closed."""
    applies = "appliesTo { principal: [User], resource: [Account], context: { input: { amount: Long } } }"
    actions = [f"action a0 {applies};"] + [f"action a{i} in [a{i - 1}] {applies};" for i in range(1, n)]
    return "entity User;\nentity Account;\n" + "\n".join(actions) + "\n"


# A long chain of actions lowers, validates and decides through the whole hierarchy: `in` holds
# from the end of the chain to its start, and the validator sees which memberships cannot hold.
def test_a_long_action_chain_lowers_validates_and_decides():
    schema = action_chain_schema(1000)
    policies = (
        'permit(principal, action in Action::"a0", resource);\n'
        'forbid(principal, action in Action::"a1", resource) when { context.input.amount > 10 };'
    )
    assert native.lower_to_orvane(policies, schema) == "\n".join(
        [
            'permit(principal, action in Action::"a0", resource) when { true };',
            'forbid(principal, action in Action::"a1", resource) when { !(((context.input).amount) <= 10) };',
        ]
    )
    assert native.validate_policy(policies, schema) == {"passed": True, "errors": [], "warnings": []}
    impossible = 'forbid(principal, action == Action::"a0", resource) when { action in Action::"a1" };'
    assert native.validate_policy(impossible, schema)["warnings"] == [
        "for policy `policy_0`, policy is impossible: the policy expression evaluates to false for all valid requests"
    ]
    possible = 'forbid(principal, action == Action::"a999", resource) when { action in Action::"a1" };'
    assert native.validate_policy(possible, schema)["warnings"] == []
    authorizer = native.NativeAuthorizer(policies, schema)
    decisions = [
        authorizer.authorize_request(f"Action::{action}", ALICE, ACCOUNT, withdraw(amount))
        for action, amount in [("a0", 20), ("a1", 20), ("a1", 5), ("a999", 20), ("a999", 5)]
    ]
    assert decisions == ["Allow", "Deny", "Allow", "Deny", "Allow"]


def test_event_schema_none_is_the_built_in_one():
    assert native.lower_to_orvane(POLICIES, SCHEMA, None) == native.lower_to_orvane(POLICIES, SCHEMA)
    assert native.lower_to_orvane(
        policy_source=POLICIES, policy_schema_source=SCHEMA, event_schema_source=None
    ) == native.lower_to_orvane(POLICIES, SCHEMA)


@pytest.mark.parametrize("function", [native.lower_to_orvane, native.orvane_schema, native.validate_policy])
def test_empty_event_schema_is_refused_before_anything_else(function):
    with pytest.raises(RuntimeError) as raised:
        function("this is not a policy", "nor a schema", " \n ")
    assert str(raised.value) == EMPTY_EVENT_SCHEMA


def test_policy_text_that_does_not_parse_raises_runtime_error():
    for function in (native.lower_to_orvane, native.orvane_schema, native.validate_policy):
        with pytest.raises(RuntimeError):
            function("permit(principal, action, resource", SCHEMA)


def test_orvane_schema_declares_the_hoisted_attribute():
    text = native.orvane_schema(POLICIES, SCHEMA)
    view, withdraw_action = text.split('action "view"')[1].split('action "withdraw"')
    assert "policy_2__temporal_0" not in view
    assert "    policy_2__temporal_0: __orvane::Bool\n" in withdraw_action


def test_module_functions_are_stateless():
    first = native.orvane_schema(POLICIES, SCHEMA)
    native.orvane_schema("", "entity Other;")
    assert native.orvane_schema(POLICIES, SCHEMA) == first


# -- validation ---------------------------------------------------------------------------------

def test_validate_policy_returns_the_three_keys_in_order():
    report = native.validate_policy(POLICIES, SCHEMA)
    assert list(report) == ["passed", "errors", "warnings"]
    assert report["passed"] is True
    assert report["errors"] == []
    assert isinstance(report["warnings"], list)


def test_validate_policy_reports_errors_without_raising():
    report = native.validate_policy(
        'permit(principal, action == Action::"view", resource) when { context.input.missing == 1 };', SCHEMA
    )
    assert report["passed"] is False
    assert report["errors"] and all(isinstance(error, str) for error in report["errors"])


def test_validation_warnings_do_not_fail_it():
    # A string literal mixing scripts is a lint warning, not an error.
    report = native.validate_policy(
        'permit(principal, action == Action::"view", resource) when { "\u0441ash" == "cash" };', SCHEMA
    )
    assert report["passed"] is True
    assert report["warnings"]


# Characters Unicode 15.1 added read as the script their neighbours have: the ideographic
# description characters U+2FFC..U+2FFF as U+2FF0 (Common), the stroke U+31EF as U+31C0 (Han).
@pytest.mark.parametrize(
    "added, neighbour, companion, mixed",
    [
        ("\u2ffc", "\u2ff0", "\u6f22", False),
        ("\u2fff", "\u2ffb", "\u6f22", False),
        ("\u2ffd", "\u2ff0", "a", False),
        ("\u31ef", "\u31c0", "\u6f22", False),
        ("\u31ef", "\u31e3", "a", True),
    ],
)
def test_unicode_15_1_characters_mix_scripts_as_their_neighbours(added, neighbour, companion, mixed):
    def warnings(text):
        policy = f'permit(principal, action == Action::"pay", resource) when {{ context.input.tag == "{text}" }};'
        return native.validate_policy(policy, PAY_SCHEMA)["warnings"]

    expected = [f'for policy `policy_0`, string `"{companion}{neighbour}"` contains mixed scripts'] if mixed else []
    assert warnings(companion + neighbour) == expected
    assert warnings(companion + added) == [w.replace(neighbour, added) for w in expected]


# -- decisions ----------------------------------------------------------------------------------


def test_authorize_request_decides_one_request():
    assert native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, "{}") == "Allow"
    assert native.authorize_request(POLICIES, SCHEMA, "Action::withdraw", ALICE, ACCOUNT, withdraw(100)) == "Allow"
    assert native.authorize_request(POLICIES, SCHEMA, "Action::withdraw", ALICE, ACCOUNT, withdraw(900)) == "Deny"


def test_authorize_request_takes_keywords_and_keeps_no_history():
    arguments = dict(
        policy_source=POLICIES,
        policy_schema_source=SCHEMA,
        action="Action::withdraw",
        principal=ALICE,
        resource=ACCOUNT,
        input_json=withdraw(100),
    )
    answers = [native.authorize_request(**arguments) for _ in range(5)]
    assert answers == ["Allow"] * 5


def test_principal_not_in_uid_form_is_denied():
    assert native.authorize_request(POLICIES, SCHEMA, "Action::view", "alice", ACCOUNT, "{}") == "Deny"


def test_invalid_policies_are_reported_before_invalid_json():
    with pytest.raises(RuntimeError):
        native.authorize_request("permit(", SCHEMA, "Action::view", ALICE, ACCOUNT, "not json")


@pytest.mark.parametrize("input_json", ["not json", "{", '{"a": 1} 2', "[]", "1", "null", '"x"'])
def test_bad_input_json_raises_value_error(input_json):
    with pytest.raises(ValueError):
        native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, input_json)


# The text is read by its length: a NUL is a character like any other, and only white space may
# follow the value.
@pytest.mark.parametrize(
    "input_json",
    ['{"amount": 1}\0{"amount": 900}', '{"amount": 1}\0 garbage', '{"amount": 1}\0', '{"amount": \0 1}'],
)
def test_input_json_holding_a_nul_raises_value_error(input_json):
    with pytest.raises(ValueError, match="U\\+0000"):
        native.authorize_request(POLICIES, SCHEMA, "Action::withdraw", ALICE, ACCOUNT, input_json)
    with pytest.raises(ValueError, match="U\\+0000"):
        native.NativeAuthorizer(POLICIES, SCHEMA).authorize_request("Action::withdraw", ALICE, ACCOUNT, input_json)


def test_json_that_is_not_an_object_names_the_rule():
    with pytest.raises(ValueError, match="^input_json must be a JSON object$"):
        native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, "[]")


def test_json_syntax_errors_name_line_and_column():
    with pytest.raises(ValueError, match="line 2, column 8"):
        native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, '{\n  "a": }')


def test_nesting_limit_is_128_levels():
    # The outer object is one level, so 127 arrays inside reach 128.
    assert native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, nested(127)) == "Allow"
    with pytest.raises(ValueError, match="nesting deeper than 128 levels"):
        native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, nested(128))
    with pytest.raises(ValueError, match="nesting deeper than 128 levels"):
        native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, nested(100000))


@pytest.mark.parametrize(
    "input_json, decision",
    [
        ('{"x": 1.5}', "Allow"),  # a decimal, compared as the engine's decimal
        ('{"x": 1.50}', "Allow"),
        ('{"x": 1.50001}', "Deny"),  # five fraction digits: the context cannot be built
        ('{"x": 1e300}', "Deny"),
        ('{"x": 9223372036854775808}', "Deny"),
        ('{"x": 2}', "Deny"),
    ],
)
def test_json_numbers_reach_the_policies(input_json, decision):
    policies = 'permit(principal, action == Action::"view", resource) when { context.input.x == decimal("1.5") };'
    assert native.authorize_request(policies, SCHEMA, "Action::view", ALICE, ACCOUNT, input_json) == decision


DECIDES_CHECKS_ONLY = """
decision event <A>::check {
    ...inputs(A),
    pin callerPrincipal: principalType(A) = principal,
}

event <A>::request {
    ...inputs(A),
    pin callerPrincipal: principalType(A) = principal,
}
"""


def test_requests_are_not_decided_when_request_is_not_a_decision_event():
    assert (
        native.authorize_request(POLICIES, SCHEMA, "Action::view", ALICE, ACCOUNT, "{}", DECIDES_CHECKS_ONLY)
        == "NoDecision"
    )
    authorizer = native.NativeAuthorizer(POLICIES, SCHEMA, event_schema_source=DECIDES_CHECKS_ONLY)
    assert authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}") == "NoDecision"


# -- NativeAuthorizer ---------------------------------------------------------------------------


def test_native_authorizer_counts_earlier_requests():
    authorizer = native.NativeAuthorizer(POLICIES, SCHEMA)
    answers = [authorizer.authorize_request("Action::withdraw", ALICE, ACCOUNT, withdraw(10)) for _ in range(4)]
    assert answers == ["Allow", "Allow", "Deny", "Deny"]
    # The history is per principal (the built-in event schema pins it), so Bob starts afresh.
    assert authorizer.authorize_request("Action::withdraw", BOB, ACCOUNT, withdraw(10)) == "Allow"


def test_native_authorizer_takes_keywords():
    authorizer = native.NativeAuthorizer(policy_source=POLICIES, policy_schema_source=SCHEMA)
    answer = authorizer.authorize_request(
        action="Action::view", principal=ALICE, resource=ACCOUNT, input_json="{}"
    )
    assert answer == "Allow"


def test_native_authorizer_reads_its_arguments_however_given():
    authorizer = native.NativeAuthorizer(POLICIES, SCHEMA)
    call = authorizer.authorize_request
    assert call("Action::view", ALICE, ACCOUNT, "{}") == "Allow"
    assert call("Action::view", ALICE, resource=ACCOUNT, input_json="{}") == "Allow"
    assert call("Action::withdraw", ALICE, ACCOUNT, input_json=withdraw(900)) == "Deny"
    cases = [
        (lambda: call("Action::view", ALICE, ACCOUNT), "authorize_request() missing required argument 'input_json' (pos 4)"),
        (lambda: call("Action::view", ALICE, ACCOUNT, "{}", "x"), "authorize_request() takes at most 4 arguments (5 given)"),
        (lambda: call("Action::view", ALICE, ACCOUNT, "{}", action="x"), "authorize_request() takes at most 4 arguments (5 given)"),
        (lambda: call("Action::view", ALICE, ACCOUNT, action="x"), "authorize_request() missing required argument 'input_json' (pos 4)"),
        (lambda: call("Action::view", ALICE, ACCOUNT, inputs="{}"), "authorize_request() missing required argument 'input_json' (pos 4)"),
        (lambda: call("Action::view", 7, ACCOUNT, "{}"), "authorize_request() argument 'principal' must be str, not int"),
        (lambda: call("Action::view", ALICE, resource=None, input_json="{}"), "authorize_request() argument 'resource' must be str, not NoneType"),
    ]
    for run, message in cases:
        with pytest.raises(TypeError) as raised:
            run()
        assert str(raised.value) == message


def test_bad_json_raises_and_the_history_keeps_every_earlier_event():
    authorizer = native.NativeAuthorizer(POLICIES, SCHEMA)
    assert authorizer.authorize_request("Action::withdraw", ALICE, ACCOUNT, withdraw(10)) == "Allow"
    with pytest.raises(ValueError):
        authorizer.authorize_request("Action::withdraw", ALICE, ACCOUNT, "{")
    assert authorizer.authorize_request("Action::withdraw", ALICE, ACCOUNT, withdraw(10)) == "Allow"
    assert authorizer.authorize_request("Action::withdraw", ALICE, ACCOUNT, withdraw(10)) == "Deny"


def test_constructor_failures_raise_runtime_error():
    with pytest.raises(RuntimeError):
        native.NativeAuthorizer("permit(", SCHEMA)
    with pytest.raises(RuntimeError, match="^" + EMPTY_EVENT_SCHEMA.replace("(", r"\(").replace(")", r"\)")):
        native.NativeAuthorizer(POLICIES, SCHEMA, "")


def test_native_authorizer_is_bound_to_its_thread():
    authorizer = native.NativeAuthorizer(POLICIES, SCHEMA)
    caught = []

    def use():
        try:
            authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}")
        except RuntimeError as error:
            caught.append(str(error))

    thread = threading.Thread(target=use)
    thread.start()
    thread.join()
    assert caught and "thread" in caught[0]
    # The creating thread still uses it, and an authorizer made on another thread works there.
    assert authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}") == "Allow"
    answers = []

    def own():
        mine = native.NativeAuthorizer(POLICIES, SCHEMA)
        answers.append(mine.authorize_request("Action::view", ALICE, ACCOUNT, "{}"))

    thread = threading.Thread(target=own)
    thread.start()
    thread.join()
    assert answers == ["Allow"]


def test_native_authorizer_rejects_wrong_argument_types():
    authorizer = native.NativeAuthorizer(POLICIES, SCHEMA)
    with pytest.raises(TypeError, match="argument 'input_json' must be str, not dict"):
        authorizer.authorize_request("Action::view", ALICE, ACCOUNT, {})
    with pytest.raises(TypeError):
        authorizer.authorize_request("Action::view", ALICE, ACCOUNT)


# -- replay -------------------------------------------------------------------------------------


def test_replay_writes_one_line_per_decided_event():
    # The context of the Orvane request comes from the line's request context, the history's
    # fields (the pinned caller among them) from its arguments.
    trace = "\n".join(
        f'@{t} scope(principal: User::"alice", resource: Account::"a-1") request_context(input: {{amount: 10}}) '
        f'Action::"withdraw"::request(callerPrincipal: User::"alice", input: {{amount: 10}})'
        for t in (1, 2, 3)
    ) + '\n@4 scope(principal: User::"alice", resource: Account::"a-1") Action::"withdraw"::response()'
    assert native.replay(POLICIES, SCHEMA, trace) == "\n".join(
        ["@1 (time point 0): true", "@2 (time point 1): true", "@3 (time point 2): false"]
    )
    assert native.replay(POLICIES, SCHEMA, "") == ""


def test_replay_takes_keywords():
    assert native.replay(trace_source="", policy_source=POLICIES, policy_schema_source=SCHEMA) == ""


def test_replay_of_a_bad_trace_raises_runtime_error():
    with pytest.raises(RuntimeError, match="^trace parse: "):
        native.replay(POLICIES, SCHEMA, "not a trace line")


PAY_SCHEMA = """
entity User;
entity Account;

action pay appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { tag: String } }
};
"""


def pay_policies(literal):
    """Pay is allowed unless the request's tag is the one the temporal literal spells."""
    return (
        'permit(principal, action == Action::"pay", resource);\n'
        'forbid(principal, action == Action::"pay", resource)\n'
        'when temporal { Action::"pay"::request { input.tag: "' + literal + '" } };\n'
    )


def trace_string(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


# A temporal string literal matches the value it spells (its escapes decoded), whether the value
# comes from `input_json` or from a trace, and never the text as written.
STRING_LITERAL_CASES = [
    ('x\\"y', 'x"y', True),
    ('x\\"y', 'x\\"y', False),
    ("a\\\\b", "a\\b", True),
    ("a\\\\b", "a\\\\b", False),
    ("l\\n", "l\n", True),
    ("l\\n", "l\\n", False),
    ("\\u{e9}", "\u00e9", True),
    ("\\u{e9}", "\\u{e9}", False),
    ("\u00e9", "\u00e9", True),
]


@pytest.mark.parametrize("literal, tag, matches", STRING_LITERAL_CASES)
def test_temporal_string_literals_match_request_values(literal, tag, matches):
    authorizer = native.NativeAuthorizer(pay_policies(literal), PAY_SCHEMA)
    answer = authorizer.authorize_request("Action::pay", ALICE, ACCOUNT, json.dumps({"tag": tag}))
    assert answer == ("Deny" if matches else "Allow")


@pytest.mark.parametrize("literal, tag, matches", STRING_LITERAL_CASES)
def test_temporal_string_literals_match_trace_values(literal, tag, matches):
    value = trace_string(tag)
    trace = (
        f'@1 scope(principal: User::"alice", resource: Account::"a-1") request_context(input: {{tag: {value}}}) '
        f'Action::"pay"::request(callerPrincipal: User::"alice", input: {{tag: {value}}})'
    )
    assert native.replay(pay_policies(literal), PAY_SCHEMA, trace) == f"@1 (time point 0): {'false' if matches else 'true'}"


# A bad escape in a temporal string literal is a parse error located at the literal.
def test_bad_escape_in_a_temporal_string_literal_is_a_located_error():
    for function in (native.lower_to_orvane, native.orvane_schema, native.validate_policy, native.NativeAuthorizer):
        with pytest.raises(RuntimeError) as raised:
            function(pay_policies("a\\qb"), PAY_SCHEMA)
        assert "the input `\\q` is not a valid escape" in str(raised.value)


def test_releasing_on_another_thread_is_reported(monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda report: reported.append(report.exc_value))
    made = []
    thread = threading.Thread(target=lambda: made.append(native.NativeAuthorizer(POLICIES, SCHEMA)))
    thread.start()
    thread.join()
    made.clear()  # the last reference goes here, on the main thread
    assert len(reported) == 1
    assert isinstance(reported[0], RuntimeError)
    assert "released on another thread" in str(reported[0])


def test_thread_binding_is_not_fooled_by_reused_thread_idents(monkeypatch):
    # A thread started after another has ended often gets the ended thread's ident again; the
    # binding holds to the creating thread itself, so every later thread is refused alike.
    gc.collect()  # nothing of earlier tests may be released on the threads below
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda report: reported.append(report.exc_value))
    made = []

    def make():
        made.append((threading.get_ident(), native.NativeAuthorizer(POLICIES, SCHEMA)))

    thread = threading.Thread(target=make)
    thread.start()
    thread.join()
    creator_ident, authorizer = made.pop()
    outcomes = []

    def use():
        try:
            answer = authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}")
        except RuntimeError as error:
            answer = str(error)
        outcomes.append((threading.get_ident() == creator_ident, answer))

    for _ in range(20):
        thread = threading.Thread(target=use)
        thread.start()
        thread.join()
    # Released here, before any skip: a skipped test's frame would keep it alive until a later
    # collection released it under another test.
    del authorizer  # released on the main thread, not the creating one: reported once
    assert len(reported) == 1
    assert "released on another thread" in str(reported[0])
    refusal = "NativeAuthorizer is bound to the thread that created it and cannot be used from another thread"
    assert {answer for _, answer in outcomes} == {refusal}
    if not any(reused for reused, _ in outcomes):
        pytest.skip("no thread ident was reused")


# Messages quote the caller's text; its control characters (save tab and line feed) and DEL are
# shown escaped, so printing an error cannot steer a terminal. Every other character stays, and
# the event schema's caret still points under the failure.
def _failure(call):
    try:
        call()
    except RuntimeError as error:
        return str(error)
    return "no failure"


CONTROL_EVENT_SCHEMA = "decision event <A>::request {\x1b[2J\x7f }\n"


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: native.lower_to_orvane('permit(principal, action, resource) when { principal == Us\x00er::"x" };', SCHEMA),
            "unexpected token `\\0`",
        ),
        (
            lambda: native.validate_policy("permit(principal, action, resource) when { context.\x1b[2J };", SCHEMA),
            "unexpected token `\\u{1b}`, expected identifier",
        ),
        (
            lambda: native.orvane_schema("permit(principal, action, resource) when { context.a\x7f };", SCHEMA),
            "unexpected token `\\u{7f}`",
        ),
        (
            lambda: native.validate_policy("permit(principal, action, resource) when { context.\xe4 };", SCHEMA),
            "unexpected token `\xe4`, expected identifier",
        ),
        (
            lambda: native.authorize_request(
                "permit(principal, action, resource);", SCHEMA, "Action::view", ALICE, ACCOUNT, "{}", CONTROL_EVENT_SCHEMA
            ),
            "event schema error: event schema parse error:  --> 1:30\n  |\n"
            "1 | decision event <A>::request {\\u{1b}[2J\\u{7f} }\n"
            "  |                              ^---\n  |\n  = expected field",
        ),
        (
            lambda: native.NativeAuthorizer("permit(principal, action, resource);", SCHEMA, CONTROL_EVENT_SCHEMA),
            "event schema error: event schema parse error:  --> 1:30\n  |\n"
            "1 | decision event <A>::request {\\u{1b}[2J\\u{7f} }\n"
            "  |                              ^---\n  |\n  = expected field",
        ),
    ],
)
def test_messages_show_control_characters_escaped(call, message):
    assert _failure(call) == message


# One character of each class that can steer a terminal, with its escaped form.
STEERING = [
    ("\x1b", "\\u{1b}"),  # C0
    ("\x7f", "\\u{7f}"),  # DEL
    ("\x9b", "\\u{9b}"),  # C1: a terminal's CSI
    ("\x85", "\\u{85}"),  # C1: next line
    ("\u202e", "\\u{202e}"),  # bidi override
    ("\u2066", "\\u{2066}"),  # bidi isolate
]


def _is_steering(c):
    code = ord(c)
    return ((code < 0x20 and c not in "\t\n") or 0x7F <= code <= 0x9F or 0x202A <= code <= 0x202E
            or 0x2066 <= code <= 0x2069)


def _messages(call):
    """Every message a call gives: its error's text, or its validation errors and warnings."""
    try:
        value = call()
    except (RuntimeError, ValueError) as error:
        return [str(error)]
    assert isinstance(value, dict), value
    return value["errors"] + value["warnings"]


@pytest.mark.parametrize("raw, escaped", STEERING)
@pytest.mark.parametrize(
    "kind, call, shown",
    [
        (
            "policy parse error",
            lambda c: native.lower_to_orvane(f"permit(principal, action, resource) when {{ context.a{c} }};", SCHEMA),
            lambda r, e: f"unexpected token `{e}`",
        ),
        (
            "event schema error",
            lambda c: native.NativeAuthorizer(
                "permit(principal, action, resource);", SCHEMA, f"decision event <A>::request {{{c} }}\n"
            ),
            lambda r, e: f"1 | decision event <A>::request {{{e} }}\n  |                              ^---\n",
        ),
        (
            "validation error",
            lambda c: native.validate_policy(
                f'permit(principal, action, resource) when {{ context["k{c}"] == 1 }};', SCHEMA
            ),
            lambda r, e: f'attribute `["k{e}"]` in context for Action::"view" not found',
        ),
        (
            # The reader's "last read" text: a string holding the character, then a C0 control
            # the reader refuses (a C0 control is the first one refused, written as the reader
            # writes them).
            "input_json error",
            lambda c: native.authorize_request(
                "permit(principal, action, resource);", SCHEMA, "Action::view", ALICE, ACCOUNT, f'{{"a": "{c}\x01"}}'
            ),
            lambda r, e: f"last read: '\"<U+{ord(r):04X}>'" if ord(r) < 0x20 else f"last read: '\"{e}<U+0001>'",
        ),
    ],
)
def test_messages_escape_every_steering_character(kind, call, shown, raw, escaped):
    messages = _messages(lambda: call(raw))
    assert messages, kind
    assert any(shown(raw, escaped) in message for message in messages), messages
    for message in messages:
        assert not [c for c in message if _is_steering(c)], message


# What any entry point accepts, `lower_to_orvane` prints: an `else if` chain up to the readers'
# own limit is decided and printed by all six, one more level is refused by all six alike.
def _else_if_chain(length):
    tests = "".join(f'if principal == User::"u{i}" then false else ' for i in range(length))
    return f"permit(principal, action, resource) when {{ {tests}true }};"


def _chain_outcomes(policy):
    calls = {
        "lower_to_orvane": lambda: native.lower_to_orvane(policy, SCHEMA),
        "orvane_schema": lambda: native.orvane_schema(policy, SCHEMA),
        "validate_policy": lambda: native.validate_policy(policy, SCHEMA)["passed"],
        "replay": lambda: native.replay(policy, SCHEMA, ""),
        "authorize_request": lambda: native.authorize_request(policy, SCHEMA, "Action::view", ALICE, ACCOUNT, "{}"),
        "NativeAuthorizer": lambda: native.NativeAuthorizer(policy, SCHEMA).authorize_request(
            "Action::view", ALICE, ACCOUNT, "{}"
        ),
    }
    outcomes = {}
    for name, call in calls.items():
        try:
            outcomes[name] = ("value", call())
        except RuntimeError as error:
            outcomes[name] = ("error", str(error))
    return outcomes


def test_else_if_chains_print_wherever_they_are_read():
    def accepted(length):
        try:
            native.validate_policy(_else_if_chain(length), SCHEMA)
        except RuntimeError:
            return False
        return True

    # The readers' limit, found by bisection: the printer once stopped at 800 levels.
    low, high = 800, 20000
    assert accepted(low) and not accepted(high)
    while low + 1 < high:
        middle = (low + high) // 2
        low, high = (middle, high) if accepted(middle) else (low, middle)
    at_limit = _chain_outcomes(_else_if_chain(low))
    assert {kind for kind, _ in at_limit.values()} == {"value"}, at_limit
    printed = at_limit["lower_to_orvane"][1]
    assert printed.count(" else (if ") == low - 1
    assert printed.endswith(" else true" + ")" * (low - 1) + " };")
    assert at_limit["validate_policy"][1] is True
    assert at_limit["authorize_request"][1] == at_limit["NativeAuthorizer"][1] == "Allow"
    past_limit = _chain_outcomes(_else_if_chain(low + 1))
    assert set(past_limit.values()) == {("error", "recursion limit reached")}, past_limit
