"""Running out of memory during a call raises MemoryError on any thread, a new one included, and
the process and the authorizers it holds go on working."""

import ast
import os
import subprocess
import sys

import pytest

# The sanitizer runtime reserves far more address space than any limit set here would allow.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

# In a process of its own: under address-space limits from a little above its size upwards,
# each call runs on a new thread and must either finish or raise MemoryError; an abort ends the
# process and fails the test. An authorizer made before the limits decides after each of them.
UNDER_LIMITS = r"""
import resource, threading
from vestrin import _vestrin_native as native

SCHEMA = (
    "entity User;\nentity Account;\n"
    "action view appliesTo { principal: [User], resource: [Account], context: {} };\n"
)
def rules(n):
    return "".join(
        f'permit(principal == User::"u{i}", action == Action::"view", resource == Account::"a{i}");\n'
        for i in range(n)
    )
RULES = rules(8000)
ALICE, ACCOUNT = 'User::"u1"', 'Account::"a1"'

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize")

authorizer = native.NativeAuthorizer(rules(20), SCHEMA)
assert authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}") == "Allow"
_, hard = resource.getrlimit(resource.RLIMIT_AS)
seen = {}
for extra in range(20, 84, 4):
    for call in (native.lower_to_orvane, native.validate_policy):
        outcome = []
        def run():
            try:
                call(RULES, SCHEMA)
                outcome.append("finished")
            except MemoryError:
                outcome.append("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + (extra << 20), hard))
        try:
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
        except RuntimeError:  # no memory for the thread itself
            outcome.append("no thread")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        seen.setdefault(outcome[0] if outcome else "nothing", 0)
        seen[outcome[0] if outcome else "nothing"] += 1
        assert authorizer.authorize_request("Action::view", ALICE, ACCOUNT, "{}") == "Allow"
print(sorted(seen.items()))
"""


@pytest.mark.skipif(SANITIZED, reason="address-space limits cannot be set under the sanitizer runtime")
def test_exhaustion_on_a_new_thread_is_a_memory_error():
    done = subprocess.run([sys.executable, "-c", UNDER_LIMITS], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = dict(ast.literal_eval(done.stdout.strip().splitlines()[-1]))
    # Every call finished or raised MemoryError, and the limits were tight enough to raise it.
    assert set(seen) <= {"finished", "MemoryError", "no thread"}, seen
    assert seen.get("MemoryError", 0) > 0, seen
