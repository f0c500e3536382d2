"""Deep but legal input decides the same on any thread, whatever stack the thread was given: the
module runs its work on a stack of its own."""

import gc
import subprocess
import sys
import threading

import pytest

from vestrin import _vestrin_native as native

SMALL_STACK = 256 * 1024
# Room for a default thread's calls but less than the module's own stack, so calls switch.
DIRECT_STACK = 4608 * 1024

SCHEMA_HEAD = "entity User;\nentity Account;\n"
POLICY = 'permit(principal, action == Action::"view", resource);'
ALICE = 'User::"alice"'
ACCOUNT = 'Account::"a-1"'


def schema_with_context(attribute, attribute_type):
    return SCHEMA_HEAD + (
        "action view appliesTo { principal: [User], resource: [Account], context: { "
        + attribute
        + ": "
        + attribute_type
        + " } };\n"
    )


def schema_with_input(input_type):
    return schema_with_context("input", input_type)


def records(depth):
    return "{ a: " * depth + "Long" + " }" * depth


def sets(depth):
    return "Set<" * depth + "Long" + ">" * depth


def json_arrays(depth):
    return '{"v": ' + "[" * depth + "]" * depth + "}"


def trace_values(depth):
    value = "[" * depth + "]" * depth
    return (
        f'@1 scope(principal: {ALICE}, resource: {ACCOUNT}) '
        f'Action::"view"::request(callerPrincipal: {ALICE}, input: {{v: {value}}})'
    )


def outcome(call):
    try:
        return ("value", call())
    except Exception as error:  # the kind and text are what is compared
        return (type(error).__name__, str(error))


def on_small_stack(call, size=SMALL_STACK):
    # An authorizer is bound to the thread that made it and reports being released on another.
    # So garbage of earlier tests is collected here, no collection starts on its own while the
    # small thread runs, and what the call left in cycles is collected on the small thread itself.
    gc.collect()
    results = []

    def run():
        results.append(outcome(call))
        gc.collect()

    previous = threading.stack_size(size)
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        if was_enabled:
            gc.enable()
        threading.stack_size(previous)
    return results[0]


def authorize_with_own_authorizer(schema, input_json):
    return native.NativeAuthorizer(POLICY, schema).authorize_request("Action::view", ALICE, ACCOUNT, input_json)


CASES = {
    "lowering, 999-deep records": lambda: native.lower_to_orvane(POLICY, schema_with_context("deep", records(998))),
    # The event's `input` group is derived from the records there, which may nest 64 levels.
    "lowering, 999-deep records in input": lambda: native.lower_to_orvane(POLICY, schema_with_input(records(998))),
    "lowering, 999-deep sets": lambda: native.lower_to_orvane(POLICY, schema_with_input(sets(998))),
    "schema, 999-deep records": lambda: native.orvane_schema(POLICY, schema_with_context("deep", records(998))),
    "validation, 999-deep sets": lambda: native.validate_policy(POLICY, schema_with_input(sets(998))),
    "request, 128-deep input_json": lambda: native.authorize_request(
        POLICY, schema_with_input("{}"), "Action::view", ALICE, ACCOUNT, json_arrays(127)
    ),
    "request, 129-deep input_json": lambda: native.authorize_request(
        POLICY, schema_with_input("{}"), "Action::view", ALICE, ACCOUNT, json_arrays(128)
    ),
    "authorizer, 128-deep input_json": lambda: authorize_with_own_authorizer(schema_with_input("{}"), json_arrays(127)),
    "replay, trace values at the nesting limit": lambda: native.replay(POLICY, schema_with_input("{}"), trace_values(128)),
    "replay, trace values past the nesting limit": lambda: native.replay(
        POLICY, schema_with_input("{}"), trace_values(129)
    ),
}


# The cases past a limit; every other one is legal and gives a value.
REFUSED = {
    "lowering, 999-deep records in input": "RuntimeError",
    "request, 129-deep input_json": "ValueError",
    "replay, trace values past the nesting limit": "RuntimeError",
}


@pytest.mark.parametrize("size", [SMALL_STACK, DIRECT_STACK])
@pytest.mark.parametrize("name", list(CASES))
def test_a_small_thread_stack_gives_the_main_threads_answer(name, size):
    expected = outcome(CASES[name])
    assert expected[0] == REFUSED.get(name, "value"), expected
    assert on_small_stack(CASES[name], size) == expected


def test_the_documented_json_limit_is_allowed_on_a_small_stack():
    assert on_small_stack(CASES["request, 128-deep input_json"]) == ("value", "Allow")
    assert on_small_stack(CASES["authorizer, 128-deep input_json"]) == ("value", "Allow")


# --- Releasing what a call built, on the smallest stack a thread may have. ---

TINY_STACK = 32 * 1024

# In a process of its own, so that a crash fails the test instead of ending pytest: makes an
# authorizer from the schema on stdin on a thread of `TINY_STACK` bytes, decides one request,
# releases the authorizer there and prints the decision.
RELEASE_ON_A_TINY_THREAD = f"""
import gc, sys, threading
from vestrin import _vestrin_native as native
schema = sys.stdin.read()
seen = []
def run():
    authorizer = native.NativeAuthorizer({POLICY!r}, schema)
    seen.append(authorizer.authorize_request("Action::view", {ALICE!r}, {ACCOUNT!r}, "{{}}"))
    del authorizer
    gc.collect()
threading.stack_size({TINY_STACK})
gc.disable()
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(seen[0] if seen else "nothing decided")
"""


def schema_with_entity_attribute(attribute_type):
    return "entity User { deep: " + attribute_type + " };\nentity Account;\n" + (
        "action view appliesTo { principal: [User], resource: [Account], context: {} };\n"
    )


def common_type_chain(n):
    types = "type T0 = Long;\n" + "".join(f"type T{i} = T{i - 1};\n" for i in range(1, n))
    return types + schema_with_context("deep", f"T{n - 1}")


# The deepest of each kind that a schema may hold (one level more is refused).
DEEP_SCHEMAS = {
    "context sets at the limit": schema_with_context("deep", sets(1000)),
    "context records at the limit": schema_with_context("deep", records(1000)),
    "entity attribute records at the limit": schema_with_entity_attribute(records(1000)),
    "entity attribute sets at the limit": schema_with_entity_attribute(sets(1000)),
    "common-type chain of 4,999": common_type_chain(4999),
}


@pytest.mark.parametrize("name", list(DEEP_SCHEMAS))
def test_an_authorizer_is_released_on_a_tiny_thread(name):
    schema = DEEP_SCHEMAS[name]
    # Made and dropped here first: each schema is legal and decides.
    authorizer = native.NativeAuthorizer(POLICY, schema)
    expected = authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}")
    del authorizer
    assert expected in ("Allow", "Deny")
    done = subprocess.run(
        [sys.executable, "-c", RELEASE_ON_A_TINY_THREAD],
        input=schema,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == expected, done.stderr[-2000:]
