"""Inputs of about 1 MB or less that once took seconds to minutes, gigabytes, a wrong answer or an
answer that depended on the caller's stack, run in every module function.

Each input runs in each function in a child process of its own, so the peak memory reported is
that call's alone (the child's maximum resident set, the interpreter and the module included),
and a crash or a runaway call costs one row. For each row: the CPU seconds of the call, the
peak, the call's page faults (pages it touched first) and the answer (a value, or the first line
of the error). Deep `forbid` conditions are decided three times, on the main thread, on a thread
with an 8 MiB stack and on one with a 256 KiB stack; the three answers must agree, and none may be
Allow. Messages quoting input must hold no raw control character (C0 but line feed, DEL, C1 or
bidi control).

A row is flagged when it takes more than 0.8 s of CPU or 200 MB, when its answers differ between
stacks, when a deep forbid answers Allow, or when a message carries a raw control character.
Request inputs (`input_json`) run in the two request functions only, each under a policy set that
reads no event field, under one that does and under one whose decision reads the input, and are
flagged past 0.3 s or 60 MB: the first
call in a process, the module's own set-up included. A NativeAuthorizer row shows beside its
total (the build and all its requests, which the flag judges) the CPU of its slowest call, the
build counted in the first.
Rows marked "figure only" are measured for the record, beyond the sizes the goal is set for.
On a shared machine a row's CPU time varies with its neighbours' load (up to twice the quiet
figure): a row over its goal is run again, up to `--retries` more times, and the least CPU of its
runs is judged and shown ("best of n"); a row within its goal on some run is noise elsewhere.
Each child is stopped at `--cpu-limit` CPU seconds and `--memory-limit` MB of address space, so
the whole run stays within minutes even where a goal is missed. Exits non-zero when a row is
flagged. Run it on an optimised build without sanitizers, pinned to one core:

    PYTHONPATH=build/tests/vestrin-py taskset -c 3 /usr/bin/python3 vestrin-py/benches/bounded_limits.py
    ... bounded_limits.py --only "has path" --function validate_policy
"""

import argparse
import json
import os
import signal
import subprocess
import sys

# The margin under 1 s that keeps a row within it on a loaded machine.
GOAL_CPU_SECONDS = 0.8
GOAL_MB = 200
# Request inputs have goals of their own, first call in a process included.
INPUT_GOAL_CPU_SECONDS = 0.3
INPUT_GOAL_MB = 60

FUNCTIONS = ["lower_to_orvane", "validate_policy", "orvane_schema", "replay", "authorize_request", "NativeAuthorizer"]
# The functions that read a request's input.
REQUEST_FUNCTIONS = ["authorize_request", "NativeAuthorizer"]
# Requests a NativeAuthorizer decides after it is built.
AUTHORIZER_REQUESTS = 3

REQUEST_SCHEMA = """
entity User;
entity Account;
action view appliesTo {
  principal: [User],
  resource: [Account],
  context: {}
};
"""
REQUEST = ("Action::view", 'User::"alice"', 'Account::"a-1"', "{}")
# What `replay` reads: the request above as one decided event.
TRACE = '@1 scope(principal: User::"alice", resource: Account::"a-1") Action::"view"::request()'


class Input:
    """One input: the policy, the policy schema, the event schema (None: the built-in one), the
    request and the trace `replay` reads."""

    def __init__(self, policy, schema=REQUEST_SCHEMA, event_schema=None, request=REQUEST, trace=TRACE):
        self.policy = policy
        self.schema = schema
        self.event_schema = event_schema
        self.request = request
        self.trace = trace

    def size(self):
        return len(self.policy) + len(self.schema) + len(self.event_schema or "") + len(self.request[3]) + len(self.trace)


# --- Deep but legal forbid conditions: each is true, so the forbid must deny. ---


def deep_forbid(condition):
    return Input(
        "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when { ' + condition + " };"
    )


def nots(n):
    # An even count: the condition is `true`.
    return lambda: deep_forbid("!" * n + "true")


def pluses(n):
    return lambda: deep_forbid(" + ".join(["1"] * n) + " > 0")


def ands(n):
    return lambda: deep_forbid(" && ".join(["true"] * n))


def ors(n):
    return lambda: deep_forbid(" || ".join(["false"] * (n - 1) + ["true"]))


# --- Schemas of about 1 MB under one plain policy. ---


def schema_input(body):
    return Input("permit(principal, action, resource);", body + REQUEST_SCHEMA)


def entity_chain(n):
    return lambda: schema_input("".join(f"entity E{i} in [E{i + 1}];\n" for i in range(n)) + f"entity E{n};\n")


def entity_dag(n):
    return lambda: schema_input("".join(f"entity E{i} in [E{i + 1}, E{i + 2}];\n" for i in range(n))
                                + f"entity E{n};\nentity E{n + 1};\n")


def action_chain(n):
    def make():
        applies = "appliesTo { principal: [User], resource: [Account], context: {} }"
        actions = [f"action a0 {applies};\n"] + [f"action a{i} in [a{i - 1}] {applies};\n" for i in range(1, n)]
        body = "entity User;\nentity Account;\n" + "".join(actions)
        return Input('permit(principal, action in Action::"a0", resource);', body,
                     request=(f"Action::a{n - 1}",) + REQUEST[1:])

    return make


def many_parents(n):
    return lambda: schema_input("".join(f"entity P{i};\n" for i in range(n))
                                + f"entity C in [{', '.join(f'P{i}' for i in range(n))}];\n")


def flat_entities(n):
    return lambda: schema_input("".join(f"entity E{i};\n" for i in range(n)))


def flat_entities_temporal(n):
    # A temporal rule hoists a field into the action's context: the schema is augmented.
    return lambda: Input(
        'permit(principal, action, resource) when temporal { count_within(1h, Action::"view"::request {}) > 2 };',
        "".join(f"entity E{i};\n" for i in range(n)) + REQUEST_SCHEMA,
    )


def action_parents(n):
    # Parents of one action cost what parents of one entity type cost.
    def make():
        parents = ", ".join(f"p{i}" for i in range(n))
        body = ("entity User;\nentity Account;\n" + "".join(f"action p{i};\n" for i in range(n))
                + f"action view in [{parents}] appliesTo {{ principal: [User], resource: [Account], context: {{}} }};\n")
        return Input("permit(principal, action, resource);", body)

    return make


def common_type_chain(n):
    # Each common type names the one before; the last is used.
    return lambda: schema_input("type T0 = Long;\n" + "".join(f"type T{i} = T{i - 1};\n" for i in range(1, n))
                                + f"entity Holder {{ a: T{n - 1} }};\n")


def wide_entity(n):
    return lambda: schema_input("entity Wide { " + ", ".join(f"a{i}: Long" for i in range(n)) + " };\n")


def many_namespaces(n):
    return lambda: schema_input("".join(f"namespace N{i} {{ entity E; }}\n" for i in range(n)))


def many_common_types(n):
    return lambda: schema_input("".join(f"type T{i} = Long;\n" for i in range(n)))


def many_actions(n):
    return lambda: schema_input("".join(f"action a{i};\n" for i in range(n)))


def many_applying_actions(n):
    applies = "appliesTo { principal: [User], resource: [Account] }"
    return lambda: schema_input("".join(f"action a{i} {applies};\n" for i in range(n)))


# --- `has` tests of long paths. ---


def has_path(n):
    return lambda: Input("forbid(principal, action, resource) when { context has " + ".".join(["a"] * n) + " };")


NESTED_CONTEXT_SCHEMA = REQUEST_SCHEMA.replace("context: {}", "context: { a?: { a?: String } }")


def has_path_nested(n):
    return lambda: Input("permit(principal, action, resource) when { context has " + ".".join(["a"] * n) + " };",
                         NESTED_CONTEXT_SCHEMA)


def has_rules(rules, n):
    rule = "forbid(principal, action, resource) when { context has " + ".".join(["a"] * n) + " };\n"
    return lambda: Input(rule * rules)


# --- Other policy sets of about 1 MB: many rules, long rules, wide literals, long texts. ---


def rules_of(condition, count):
    return lambda: Input("".join(f"permit(principal, action, resource) when {{ {condition(i)} }};\n"
                                 for i in range(count)))


def wide_set(count):
    return lambda: Input(
        "permit(principal, action, resource) when { principal in ["
        + ", ".join(f'User::"u{i}"' for i in range(count)) + "] };")


def wide_record(count):
    return lambda: Input("permit(principal, action, resource) when { context == {"
                         + ", ".join(f"a{i}: {i}" for i in range(count)) + "} };")


def long_string(size):
    return lambda: Input('permit(principal, action, resource) when { principal == User::"' + "u" * size + '" };')


# --- Large literals, long temporal rules and wide trace values. ---


def record_fields(count):
    return lambda: Input("permit(principal, action, resource) when { context == {"
                         + ", ".join(f"k{i}: {i}" for i in range(count)) + "} };")


def number_set(count):
    return lambda: Input("permit(principal, action, resource) when { [" + ", ".join(str(i) for i in range(count))
                         + "].contains(1) };")


def temporal_terms(count):
    term = 'count_within(1h, Action::"view"::request {}) >= 1'
    return lambda: Input("permit(principal, action, resource) when temporal { " + " && ".join([term] * count) + " };")


def temporal_nested_calls(depth, size, fault=""):
    # Macro calls nested `depth` deep, joined by `&&` up to `size` bytes, then `fault`: the
    # temporal reader's direct matcher reads every depth the written limit allows; the memoised
    # grammar reads only a text it refuses (one with a fault), to report it.
    call = "f(" * depth + 'Action::"view"::request {}' + ")" * depth
    return lambda: Input("permit(principal, action, resource) when temporal { "
                         + " && ".join([call] * (size // (len(call) + 4))) + fault + " };")


def temporal_nested_aggregates(depth, size):
    # Compared aggregates as call arguments, each holding the next level in parentheses: a `(` that
    # opens a conjunct may begin a compared aggregate, and is read once a level all the same.
    inner = 'Action::"view"::request {}'
    for level in range(depth):
        inner = f"f((count for (t{level}: Timepoint). where formerly within 1h (({inner}) && tp(t{level}))) >= 1)"
    return lambda: Input("permit(principal, action, resource) when temporal { "
                         + " && ".join([inner] * (size // (len(inner) + 4))) + " };")


JOIN_SCHEMA = """
entity User;
entity Account;
action view, edit appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { tag: String } }
};
"""


def balanced_views(leaves):
    # A balanced `&&` tree: deep enough to matter, shallow enough for the written-depth limit.
    if leaves == 1:
        return 'Action::"view"::request {}'
    return "(" + balanced_views(leaves // 2) + ") && (" + balanced_views(leaves - leaves // 2) + ")"


def temporal_nested_joins(depth, leaves):
    # Joins each nested in the last, around a balanced body: each level's window body is compiled
    # only read with its binding predicate first, and every level asks its checks of all below it.
    def make():
        inner = balanced_views(leaves)
        for level in range(depth):
            inner = (f'exists (x{level}: String). formerly within 1h (Action::"view"::request {{ input.tag: x{level} }} '
                     f'&& Action::"edit"::request {{}} && ({inner}))')
        return Input("forbid(principal, action, resource) when temporal { " + inner + " };", schema=JOIN_SCHEMA,
                     request=REQUEST[:3] + ('{"tag": "t"}',))

    return make


def temporal_nested_counts(depth, leaves):
    # Counts each in the next one's window body, around a balanced body.
    def make():
        inner = balanced_views(leaves)
        for level in range(depth):
            inner = f"(count for (t{level}: Timepoint). where formerly within 1h (({inner}) && tp(t{level}))) >= 1"
        return Input("forbid(principal, action, resource) when temporal { " + inner + " };")

    return make


def trace_set(count):
    def make():
        elements = ", ".join(str(i) for i in range(count))
        line = ('@1 scope(principal: User::"alice", resource: Account::"a-1") '
                f'request_context(input: {{s: [{elements}]}}) Action::"view"::request(input: {{s: [{elements}]}})')
        return Input("permit(principal, action, resource);", trace=line)

    return make


# --- Control characters in quoted input: the messages must show them escaped. ---


def control_in_policy():
    return Input('permit(principal, action, resource) when { principal == Us\x00er::"\x1b[2J" };')


def control_in_policy_text():
    return Input('permit(principal, action, resource) when { context.\x1b[2J };')


def c1_and_bidi_in_policy():
    return Input('permit(principal, action, resource) when { context.a\u009b2J\u202e };')


def control_in_event_schema():
    return Input("permit(principal, action, resource);", event_schema="decision event <A>::request {\x1b[2J\x7f }\n")


# --- `input_json` of about 1 MB or less: the caller's data, read into values on both roads. ---
# Each input is decided under a policy set that reads no event field (the input checked, no value
# made of it, as the decision reads none), under one whose temporal rule reads the input (the
# event road), and under one whose condition reads the input (read straight into the engine's
# values).

FIELDS_READ = ('permit(principal, action, resource);\n'
               'forbid(principal, action, resource) when temporal '
               '{ count_within(1h, Action::"view"::request { input.a: 1 }) > 5 };')
NO_FIELD_READ = "permit(principal, action, resource);"
INPUT_READ = "permit(principal, action, resource) when { context has input && context.input has m0 };"


def request_input(make_json, policy):
    def make():
        return Input(policy, request=REQUEST[:3] + (make_json(),))

    return make


def nested_members(members, depth, leaf=""):
    # `leaf(i)` at the bottom of member i's arrays: distinct leaves keep the members apart.
    return lambda: "{" + ", ".join(f'"m{i}": ' + "[" * depth + (leaf(i) if leaf else "") + "]" * depth
                                   for i in range(members)) + "}"


def nested_list(count, depth):
    return lambda: '{"a": [' + ", ".join(["[" * (depth - 1) + "]" * (depth - 1)] * count) + "]}"


def flat_list(items):
    # `items()` makes the items when the row runs: the child's peak holds its own row alone.
    return lambda: '{"a": [' + ", ".join(items()) + "]}"


def input_rows(label, make_json):
    return [(f"input: {label}, {road}", request_input(make_json, policy), "input")
            for road, policy in (("no event field read", NO_FIELD_READ), ("event fields read", FIELDS_READ),
                                 ("decision reads the input", INPUT_READ))]


INPUT_ROWS = [
    *input_rows("4,000 members of 126-deep empty arrays", nested_members(4000, 126)),
    *input_rows("1,000 members of 126-deep empty arrays", nested_members(1000, 126)),
    *input_rows("4,000 members of 125-deep arrays of a distinct number",
                nested_members(4000, 125, lambda i: str(i))),
    *input_rows("100,000 4-deep arrays in a list", nested_list(100000, 4)),
    *input_rows("50,000 members of 4-deep arrays", nested_members(50000, 4)),
    *input_rows("a list of 120,000 numbers", flat_list(lambda: (str(i) for i in range(120000)))),
    *input_rows("a list of 300,000 ones", flat_list(lambda: ["1"] * 300000)),
    *input_rows("a list of 80,000 strings", flat_list(lambda: (f'"s{i}"' for i in range(80000)))),
]

INPUTS = [
    ("4,000 `!`", nots(4000), "deep"),
    ("7,100 `!`", nots(7100), "deep"),
    ("5,700 `+` terms", pluses(5700), "deep"),
    ("22,000 `&&` terms", ands(22000), "deep"),
    ("45,000 `&&` terms", ands(45000), "deep"),
    ("22,000 `||` terms", ors(22000), "deep"),
    ("45,000 `||` terms", ors(45000), "deep"),
    ("entity chain of 40,000 types", entity_chain(40000), "schema"),
    ("entity DAG of 30,000 types", entity_dag(30000), "schema"),
    ("action chain of 10,000 actions", action_chain(10000), "schema"),
    ("90,000 parents of one entity type", many_parents(90000), "schema"),
    ("70,000 flat entity types", flat_entities(70000), "schema"),
    ("70,000 flat entity types under a temporal rule", flat_entities_temporal(70000), "schema"),
    ("one action with 25,000 parents", action_parents(25000), "schema"),
    ("common-type chain of 45,000 types", common_type_chain(45000), "schema"),
    ("an entity type of 80,000 attributes", wide_entity(80000), "schema"),
    ("33,000 namespaces", many_namespaces(33000), "schema"),
    ("55,000 common types", many_common_types(55000), "schema"),
    ("68,000 actions", many_actions(68000), "schema"),
    ("16,000 actions with appliesTo", many_applying_actions(16000), "schema"),
    ("60,000 parents of one entity type", many_parents(60000), "schema"),
    ("has path of 8,000 names", has_path(8000), "has"),
    ("has path of 100,000 names", has_path(100000), "has"),
    ("has path of 2,000 names over a nested context type", has_path_nested(2000), "has"),
    ("has path of 8,000 names over a nested context type", has_path_nested(8000), "has"),
    ("1,000 rules of has paths of 500 names", has_rules(1000, 500), "has"),
    ("2,000 rules of has paths of 500 names", has_rules(2000, 500), "has"),
    ("14,000 small rules", rules_of(lambda i: f'principal == User::"u{i}"', 14000), "set"),
    ("5,500 rules of five tests", rules_of(
        lambda i: f'principal == User::"u{i}" && resource == Account::"a{i}" && context has k{i} && '
                  f'action == Action::"view" && !(principal in User::"g{i}")', 5500), "set"),
    ("320 rules of 100 `in` tests", rules_of(lambda i: " || ".join(f'principal in User::"g{j}"' for j in range(100)), 320),
     "set"),
    ("300 rules of 100 `like` tests", rules_of(
        lambda i: " || ".join(f'resource.name like "*a{j}*"' for j in range(100)), 300), "set"),
    ("450 rules of 100 `has` tests", rules_of(lambda i: " || ".join(f"context has k{j}" for j in range(100)), 450), "set"),
    ("a set of 60,000 uids", wide_set(60000), "set"),
    ("a record of 67,000 fields", wide_record(67000), "set"),
    ("a string of 1,000,000 characters", long_string(1000000), "set"),
    ("a record literal of 90,000 fields", record_fields(90000), "set"),
    ("a set literal of 150,000 numbers", number_set(150000), "set"),
    ("a temporal rule of 18,000 `count_within` terms", temporal_terms(18000), "set"),
    ("1 MB of temporal calls nested 100 deep", temporal_nested_calls(100, 1000000), "set"),
    ("1 MB of temporal calls nested 150 deep", temporal_nested_calls(150, 1000000), "set"),
    ("1 MB of temporal calls nested 179 deep", temporal_nested_calls(179, 1000000), "set"),
    ("1 MB of temporal calls nested 20 deep, a fault at the end", temporal_nested_calls(20, 1000000, " && )"), "set"),
    ("1 MB of compared aggregates in calls nested 30 deep", temporal_nested_aggregates(30, 1000000), "set"),
    ("1 MB of joins nested 40 deep around a balanced body", temporal_nested_joins(40, 30000), "set"),
    ("1 MB of counts nested 40 deep around a balanced body", temporal_nested_counts(40, 30000), "set"),
    ("a trace line holding a set of 150,000 numbers", trace_set(150000), "set"),
    ("control characters in a policy's names", control_in_policy, "control"),
    ("control characters in a policy's syntax error", control_in_policy_text, "control"),
    ("control characters in an event schema", control_in_event_schema, "control"),
    ("C1 and bidi controls in a policy's syntax error", c1_and_bidi_in_policy, "control"),
    *INPUT_ROWS,
]
# Over the 1 MB the goal is set for (the 2,000 rules are 2 MB): measured for the record.
FIGURES_ONLY = {"90,000 parents of one entity type", "2,000 rules of has paths of 500 names"}


def call(native, function, made, calls=None):
    """The function's answer as a short text: the value, or the error's type and first line. For
    a NativeAuthorizer, `calls(seconds)` is told each call's CPU, its build in the first."""
    try:
        if function == "NativeAuthorizer":
            start = cpu_seconds()
            authorizer = native.NativeAuthorizer(made.policy, made.schema, made.event_schema)
            for _ in range(AUTHORIZER_REQUESTS):
                value = authorizer.authorize_request(*made.request)
                if calls is not None:
                    now = cpu_seconds()
                    calls(now - start)
                    start = now
        elif function == "replay":
            value = native.replay(made.policy, made.schema, made.trace, made.event_schema)
        elif function == "authorize_request":
            value = native.authorize_request(made.policy, made.schema, *made.request, made.event_schema)
        else:
            value = getattr(native, function)(made.policy, made.schema, made.event_schema)
        if isinstance(value, dict):
            passed = value.get("passed")
            errors = value.get("errors") or []
            first = errors[0] if errors else None
            shown = f"passed={passed}" + (f", first error: {json.dumps(first)[:200]}" if first else "")
            return "value: " + shown
        if isinstance(value, str) and len(value) >= 100:
            return f"value: {len(value)} characters"
        return f"value: {value}"
    except Exception as error:  # noqa: BLE001 - the outcome is reported, whatever it is
        text = str(error)
        # Kept whole up to the first line feed; multi-line renderings keep their first lines.
        return f"{type(error).__name__}: " + text[:400]


def cpu_seconds():
    import resource

    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def on_thread(stack_size, work):
    import threading

    result = []
    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=lambda: result.append(work()))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    return result[0] if result else "the thread ended without an answer"


def child(index, function, cpu_limit, memory_limit):
    import resource

    resource.setrlimit(resource.RLIMIT_CPU, (cpu_limit, cpu_limit + 1))
    if memory_limit:
        limit = memory_limit * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    from vestrin import _vestrin_native as native

    _, make, kind = INPUTS[index]
    made = make()

    start = cpu_seconds()
    faults_before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    calls = []
    answers = {"main": call(native, function, made, calls.append)}
    seconds = cpu_seconds() - start
    # Pages the call touched first: on a virtual machine each costs microseconds of the CPU time.
    page_faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults_before
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    if kind == "deep":
        answers["8 MiB"] = on_thread(8 << 20, lambda: call(native, function, made))
        answers["256 KiB"] = on_thread(256 << 10, lambda: call(native, function, made))
    print(json.dumps({"bytes": made.size(), "seconds": seconds, "peak_mb": peak_mb, "page_faults": page_faults,
                      "answers": answers, "calls": calls}))


def is_steering(c):
    """A character a message may not hold raw: C0 but line feed, DEL, C1 and the bidi controls."""
    code = ord(c)
    return ((code < 0x20 and c != "\n") or 0x7F <= code <= 0x9F or 0x202A <= code <= 0x202E
            or 0x2066 <= code <= 0x2069)


def faults(row, kind, function):
    """What the row gets wrong, besides cost."""
    found = []
    answers = row["answers"]
    if len(set(answers.values())) > 1:
        found.append("answers differ between stacks")
    if kind == "deep" and function in ("authorize_request", "NativeAuthorizer"):
        if any(answer == "value: Allow" for answer in answers.values()):
            found.append("a deep forbid allowed")
    if kind == "control":
        raw = [c for c in answers["main"] if is_steering(c)]
        if raw:
            found.append("raw control characters in the message")
    return found


def shown(answer):
    # The report itself never prints a raw control character.
    return "".join(c if c == " " or c.isprintable() else f"\\u{{{ord(c):x}}}" for c in answer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--function", action="append", choices=FUNCTIONS, help="run only these functions")
    parser.add_argument("--only", help="run only the inputs whose label holds this text")
    parser.add_argument("--cpu-limit", type=int, default=20, help="CPU seconds a child may use (default 20)")
    parser.add_argument("--memory-limit", type=int, default=3072, help="MB of address space a child may use, 0: none")
    parser.add_argument("--retries", type=int, default=2,
                        help="further runs of a row over its goal; the least CPU is judged (default 2)")
    args = parser.parse_args()
    if args.child is not None:
        child(args.child, args.function[0], args.cpu_limit, args.memory_limit)
        return 0
    flagged = 0
    for index, (label, _, kind) in enumerate(INPUTS):
        if args.only and args.only not in label:
            continue
        for function in args.function or FUNCTIONS:
            if kind == "input" and function not in REQUEST_FUNCTIONS:
                continue
            command = [sys.executable, os.path.abspath(__file__), "--child", str(index), "--function", function,
                       "--cpu-limit", str(args.cpu_limit), "--memory-limit", str(args.memory_limit)]
            figure_only = label in FIGURES_ONLY
            goal_seconds, goal_mb = ((INPUT_GOAL_CPU_SECONDS, INPUT_GOAL_MB) if kind == "input"
                                     else (GOAL_CPU_SECONDS, GOAL_MB))
            runs = 0
            row = None
            found = []  # every run's faults, each once
            while True:
                run = subprocess.run(command, capture_output=True, text=True, timeout=600, check=False)
                runs += 1
                if run.returncode != 0:
                    break
                again = json.loads(run.stdout)
                found += [fault for fault in faults(again, kind, function) if fault not in found]
                # The least CPU of the runs is the row's figure and answer.
                if row is None or again["seconds"] < row["seconds"]:
                    row = again
                over = row["seconds"] > goal_seconds or row["peak_mb"] > goal_mb
                if figure_only or not over or runs > args.retries:
                    break
            if run.returncode != 0:
                why = (f"stopped at the limit of {args.cpu_limit} s CPU" if run.returncode == -signal.SIGXCPU
                       else f"the child failed ({run.returncode}): {shown(run.stderr.strip()[-300:])}")
                print(f"{label}, {function}: {why} (FLAGGED)", flush=True)
                flagged += 1
                continue
            slow = row["seconds"] > goal_seconds or row["peak_mb"] > goal_mb
            if slow and not figure_only:
                found.insert(0, "over the goal")
            flagged += bool(found)
            mark = " (figure only)" if figure_only else ""
            mark += f" (FLAGGED: {'; '.join(found)})" if found else ""
            answers = row["answers"]
            if len(answers) == 1:
                told = shown(answers["main"])
            else:
                told = "; ".join(f"{stack}: {shown(answer)}" for stack, answer in answers.items())
            # A NativeAuthorizer's slowest call (its build in the first) beside the total.
            slowest = (f" (slowest of {len(row['calls'])} calls {max(row['calls']):.3f} s)"
                       if row.get("calls") else "")
            best = f" (best of {runs})" if runs > 1 else ""
            print(f"{label}, {function} ({row['bytes']} bytes): {row['seconds']:.3f} s CPU{best}{slowest}, "
                  f"{row['peak_mb']:.0f} MB, {row['page_faults']} page faults{mark} -> {told}", flush=True)
    return 1 if flagged else 0


if __name__ == "__main__":
    sys.exit(main())
