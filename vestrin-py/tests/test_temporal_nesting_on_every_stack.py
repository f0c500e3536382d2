"""Temporal conditions are accepted or refused by a count of the input, the same on every stack: a
long chain of `&&` or run of `!` is one level however long and decides; nesting through macros is
counted once expanded, and one level past the count is refused when the policy is lowered, with a
message naming the limit. Each row runs in a process of its own (a crash fails one row, not the
session) on the main thread and on threads of 32 KiB, 256 KiB, 8 MiB and 32 MiB of stack: the
module-level decision, an authorizer's first two decisions, the lowering and the validation must
answer alike on all of them, and as the row says."""

import json
import subprocess
import sys

import pytest

SCHEMA = (
    "entity User;\nentity Account;\n"
    "action view appliesTo { principal: [User], resource: [Account], context: {} };\n"
)
SEEN = 'Action::"view"::request {}'
# Every decided request is in the history, so this holds at every decision.
COUNTED = 'count_within(1h, Action::"view"::request {}) >= 1'
LIMIT = 1200
TOO_DEEP = (
    f"this temporal condition nests more than {LIMIT} levels deep (a chain of `&&` or a run of `!` counts as one "
    "level); nest it less deeply"
)
TEMPORAL_TOO_DEEP = (
    "this temporal condition nests `formerly`, `previous`, `since` or an aggregate inside another and is nested "
    "more than 400 levels deep; nest it less deeply"
)

# `a` nests fifty pairs `!(view && ...)`, `b` one; each pair is two levels and negates what it holds.
PAIRS = "?c"
for _ in range(50):
    PAIRS = f"!({SEEN} && {PAIRS})"
MACROS = f"def temporal a(?c) {{ {PAIRS} }};\ndef temporal b(?c) {{ !({SEEN} && ?c) }};\n"


def nested(innermost, pairs):
    """`pairs` pairs (through the macros) around `innermost`: 2 x pairs levels, then its own."""
    condition = innermost
    for _ in range(pairs % 50):
        condition = f"b({condition})"
    for _ in range(pairs // 50):
        condition = f"a({condition})"
    return condition


def policy(condition, macros=""):
    return (
        macros + "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when temporal { ' + condition + " };\n"
    )


def chain(term, n):
    return " && ".join([term] * n)


# name: (policy, the decisions: three answers, or the lowering's error text)
ROWS = {
    # An odd run negates a condition that holds: no forbid; an even one forbids.
    "10,111 `!`": (policy("!" * 10111 + COUNTED), ["Allow"] * 3),
    "30,000 `!`": (policy("!" * 30000 + COUNTED), ["Deny"] * 3),
    "5,000 `&&` of counts": (policy(chain(COUNTED, 5000)), ["Deny"] * 3),
    "10,000 `&&` of predicates": (policy(chain(SEEN, 10000)), ["Deny"] * 3),
    "an even run over a chain over runs": (policy("!" * 2000 + "(" + chain("!!!" + COUNTED, 2000) + ")"), ["Allow"] * 3),
    # Under an odd run the chain is one condition to the runtime, each link a level of nested
    # temporal operators: refused past that bound, alike everywhere.
    "an odd run over a chain of counts": (policy("!" * 2001 + "(" + chain(COUNTED, 2000) + ")"), TEMPORAL_TOO_DEEP),
    # 599 pairs negate the innermost 599 times; the chain's operands lie at 1,199 + 1 levels.
    "nested to the count": (policy(nested(f"{SEEN} && {SEEN}", 599), MACROS), ["Allow"] * 3),
    "nested one level past": (policy(nested(f"{SEEN} && ({SEEN} && {SEEN})", 599), MACROS), TOO_DEEP),
    "nested far past": (policy(nested(SEEN, 700), MACROS), TOO_DEEP),
}

# Run in a child: every call on every stack, as JSON.
CHILD = r"""
import json, sys, threading
from vestrin import _vestrin_native as native
source, schema = json.loads(sys.stdin.read())

def outcome(call):
    try:
        return ["value", call()]
    except Exception as error:
        return [type(error).__name__, str(error)]

def calls():
    first = native.authorize_request(source, schema, "Action::view", 'User::"alice"', 'Account::"a"', "{}")
    authorizer = native.NativeAuthorizer(source, schema)
    later = [authorizer.authorize_request("Action::view", 'User::"alice"', 'Account::"a"', "{}") for _ in range(2)]
    del authorizer
    return [first] + later

def guarded():
    return {
        "decisions": outcome(calls),
        "lowered": outcome(lambda: native.lower_to_orvane(source, schema)[:0]),
        "validated": outcome(lambda: native.validate_policy(source, schema)),
    }

results = {"main": guarded()}
for size in (32 << 10, 256 << 10, 8 << 20, 32 << 20):
    seen = []
    threading.stack_size(size)
    thread = threading.Thread(target=lambda: seen.append(guarded()))
    thread.start()
    thread.join()
    results[str(size)] = seen[0] if seen else "the thread ended without an answer"
print(json.dumps(results))
"""


@pytest.mark.parametrize("name", list(ROWS))
def test_temporal_nesting_is_decided_alike_on_every_stack(name):
    source, expected = ROWS[name]
    done = subprocess.run(
        [sys.executable, "-c", CHILD],
        input=json.dumps([source, SCHEMA]),
        capture_output=True,
        text=True,
        timeout=900,
        check=False,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    results = json.loads(done.stdout)
    stacks = list(results)
    assert all(results[stack] == results["main"] for stack in stacks), {
        stack: str(results[stack])[:200] for stack in stacks
    }
    main = results["main"]
    if isinstance(expected, list):
        assert main["decisions"] == ["value", expected]
        assert main["lowered"] == ["value", ""]
        assert main["validated"][0] == "value"
    else:
        assert main == {key: ["RuntimeError", expected] for key in ("decisions", "lowered", "validated")}
