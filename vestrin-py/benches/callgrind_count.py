"""Instructions counted by callgrind, for the benches that state their figures in instructions.

A count is the total callgrind reports as collected for a command run under it; a figure per call
is a run making `calls` calls less one making none, so the interpreter's start-up and the set-up
both runs share drop out.
"""

import os
import re
import subprocess
import tempfile


def collected(command):
    """Instructions of `command` (a list of arguments) run under callgrind."""
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run(
            ["valgrind", "--tool=callgrind", "--dump-instr=no", f"--callgrind-out-file={tmp}/cg.out", *command],
            capture_output=True, text=True, env=os.environ, check=True)
    found = re.search(r"Collected\s*:\s*(\d+)", out.stderr)
    if not found:
        raise SystemExit("callgrind gave no count:\n" + out.stderr)
    return int(found.group(1))


def per_call(command_for, calls):
    """Instructions per call: `command_for(calls)` less `command_for(0)`, over `calls`."""
    return (collected(command_for(calls)) - collected(command_for(0))) / calls
