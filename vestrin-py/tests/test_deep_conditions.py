"""Deep but legal conditions decide by their value on every thread: a forbid whose long chain or
deep nesting holds denies from the main thread, an 8 MiB thread and a 256 KiB thread alike, and
one level past what the readers accept is refused when the policy is read, the same everywhere."""

import threading

import pytest

from vestrin import _vestrin_native as native
from test_small_stacks import on_small_stack, outcome

SCHEMA = (
    "entity User;\nentity Account;\n"
    "action view appliesTo { principal: [User], resource: [Account], context: {} };\n"
)
ALICE = 'User::"alice"'
ACCOUNT = 'Account::"a-1"'
STACKS = [None, 8 * 1024 * 1024, 256 * 1024]

# The largest count each construct may reach, a count of the input: chains fold as they are read
# and the lowering refuses nesting past its count; `if` chains, records and sets nest in the
# grammar, which bounds them first; a run of `-` folds into its operand (no bound).
LARGEST = {
    "!": 1198,
    "-": None,
    "+": 1198,
    "*": 1198,
    "&&": 1198,
    "||": 1198,
    "if": 991,
    "member": 165,
    "record": 165,
    "set": 198,
}


def repeat(part, n):
    return part * n


# Each builds a condition of n levels that holds. Operands are not literals, so no step folds a
# chain away before it is evaluated.
SAME = "principal == principal"
OTHER = "principal != principal"
CONSTRUCTS = {
    "!": lambda n: repeat("!", n) + "(" + (SAME if n % 2 == 0 else OTHER) + ")",
    "-": lambda n: repeat("-", n) + "1 != 0",
    "+": lambda n: "0" + repeat(" + 1", n) + " > 0",
    "*": lambda n: "1" + repeat(" * 1", n) + " == 1",
    "&&": lambda n: SAME + repeat(" && " + SAME, n),
    "||": lambda n: repeat(OTHER + " || ", n) + SAME,
    "if": lambda n: repeat("if " + OTHER + " then false else ", n) + "true",
    "member": lambda n: repeat("{a: ", n) + "1" + repeat("}", n) + repeat(".a", n) + " == 1",
    "record": lambda n: repeat("{a: ", n) + "1" + repeat("}", n) + " != {}",
    "set": lambda n: repeat("[", n) + "1" + repeat("]", n) + " != []",
}


def policy(condition):
    return (
        "permit(principal, action, resource);\n"
        'forbid(principal, action == Action::"view", resource) when { ' + condition + " };\n"
    )


def decide(source):
    return native.authorize_request(source, SCHEMA, "Action::view", ALICE, ACCOUNT, "{}")


def on_stack(call, size):
    if size is None:
        return outcome(call)
    return on_small_stack(call, size)


def lengths(name):
    largest = LARGEST[name]
    if largest is None:
        return [1, 100000]
    return [1, largest, largest + 1]


CASES = [(name, n) for name in CONSTRUCTS for n in lengths(name)]


@pytest.mark.parametrize("name,n", CASES, ids=[f"{name}-x{n}" for name, n in CASES])
def test_a_deep_forbid_decides_the_same_on_every_stack(name, n):
    source = policy(CONSTRUCTS[name](n))
    answers = [on_stack(lambda: decide(source), size) for size in STACKS]
    assert answers[1:] == answers[:1] * 2, answers
    assert answers[0] != ("value", "Allow")
    read = [on_stack(lambda: native.lower_to_orvane(source, SCHEMA), size) for size in STACKS]
    assert read[1:] == read[:1] * 2, [r[:1] for r in read]
    checked = [on_stack(lambda: native.validate_policy(source, SCHEMA), size) for size in STACKS]
    assert checked[1:] == checked[:1] * 2, checked
    if LARGEST[name] is not None and n > LARGEST[name]:
        assert answers[0] == ("RuntimeError", "recursion limit reached"), answers[0]
        assert read[0] == ("RuntimeError", "recursion limit reached"), read[0]
    else:
        assert answers[0] == ("value", "Deny"), answers[0]
        assert checked[0][0] == "value", checked[0]


# A 1,000-deep `!` called one way after another from successive threads, small and default
# stacks alternating: each call switches onto the thread's own stack of the module, and the
# sanitizer build must see every switch and every stack given back.
DEEP_NOTS = policy(repeat("!", 1000) + "true")


def deep_calls():
    results = [decide(DEEP_NOTS), str(native.validate_policy(DEEP_NOTS, SCHEMA))]
    authorizer = native.NativeAuthorizer(DEEP_NOTS, SCHEMA)
    results.append(authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}"))
    del authorizer
    return results


def test_deep_calls_from_successive_threads():
    expected = outcome(deep_calls)
    assert expected[0] == "value" and expected[1][0] == "Deny" and expected[1][2] == "Deny", expected
    for round in range(4):
        for size in (256 * 1024, 0, 1024 * 1024):
            got = on_small_stack(deep_calls, size) if size else on_default_thread(deep_calls)
            assert got == expected, (round, size)


def on_default_thread(call):
    results = []
    thread = threading.Thread(target=lambda: results.append(outcome(call)))
    thread.start()
    thread.join()
    return results[0]
