"""Small inputs that once took seconds to minutes or all memory: each must now finish within a
second and 200 MB, with a value or a `RuntimeError` naming the bound it crossed.

Each case runs in a child process of its own, so the peak memory reported is that case's alone
(the child's maximum resident set, the interpreter and the module included). Exits non-zero when
a case misses the goal.

    PYTHONPATH=build/release/vestrin-py /usr/bin/python3 vestrin-py/benches/bounded_inputs.py
"""

import argparse
import json
import os
import subprocess
import sys

SCHEMA = """
entity User;
entity Account;
action withdraw appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { amount: Long } }
};
"""

GOAL_SECONDS = 1.0
GOAL_MB = 200


def temporal_macro_terms():
    # A temporal macro that uses its argument four times as a term, nested eleven deep.
    d = 11
    return (
        "def temporal q(?x) { count for ($t: Timepoint). where (tp($t) && ?x == ?x && ?x == ?x) };\n"
        "forbid(principal, action, resource) when temporal { " + "q(" * d + "1" + ")" * d + " > 1 };"
    )


def orvane_macro_lists():
    # A list of 300 uses of the argument, nested three deep: 27 million nodes unbounded.
    k = 300
    return (
        "def orvane h(?x) { [" + ", ".join(["?x"] * k) + "] };\n"
        "forbid(principal, action, resource) when { h(h(h(1))) == [] };"
    )


def chain_binding_a_name_each():
    # 8,000 conjuncts, each binding a name of its own.
    n = 8000
    binders = ", ".join(f"(x{i}: Long)" for i in range(n))
    body = " && ".join(f'Action::"withdraw"::request {{ requestId: x{i} }}' for i in range(n))
    return f"forbid(principal, action, resource) when temporal {{ (count for {binders}. where ({body})) > 1 }};"


def nested_previous():
    d = 16
    return (
        "forbid(principal, action, resource) when temporal { "
        + "previous within 1h (" * d
        + 'Action::"withdraw"::request {}'
        + ")" * d
        + " };"
    )


def long_has_path():
    n = 10000
    return "forbid(principal, action, resource) when { context has " + ".".join(["a"] * n) + " };"


CASES = [
    ("temporal macro argument used as terms, 11 deep", temporal_macro_terms, "lower_to_orvane"),
    ("orvane macro list of 300 uses, 3 deep", orvane_macro_lists, "lower_to_orvane"),
    ("temporal chain of 8,000 binding conjuncts", chain_binding_a_name_each, "lower_to_orvane"),
    ("temporal chain of 8,000 binding conjuncts", chain_binding_a_name_each, "validate_policy"),
    ("16 nested previous", nested_previous, "lower_to_orvane"),
    ("16 nested previous", nested_previous, "authorize_request"),
    ("has path of 10,000 names", long_has_path, "lower_to_orvane"),
]


def child(index):
    import resource
    import time

    from vestrin import _vestrin_native as native

    _, make, function = CASES[index]
    policy = make()
    args = [policy, SCHEMA]
    if function == "authorize_request":
        args += ["Action::withdraw", 'User::"alice"', 'Account::"a-1"', '{"amount": 1}']
    start = time.perf_counter()
    try:
        value = getattr(native, function)(*args)
        shown = value if isinstance(value, str) else json.dumps(value)
        outcome = "value: " + (shown if len(shown) < 100 else f"{len(shown)} characters")
    except Exception as error:  # noqa: BLE001 - the outcome is reported, whatever it is
        outcome = f"{type(error).__name__}: " + str(error).splitlines()[0][:160]
    seconds = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"bytes": len(policy), "seconds": seconds, "peak_mb": peak_mb, "outcome": outcome}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        child(args.child)
        return 0
    missed = 0
    for index, (label, _, function) in enumerate(CASES):
        run = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--child", str(index)],
            capture_output=True,
            text=True,
            timeout=600,
            check=False,
        )
        if run.returncode != 0:
            print(f"{label}, {function}: the child failed: {run.stderr.strip()[-300:]}")
            missed += 1
            continue
        row = json.loads(run.stdout)
        met = row["seconds"] < GOAL_SECONDS and row["peak_mb"] < GOAL_MB
        missed += not met
        print(
            f"{label}, {function} ({row['bytes']} bytes): {row['seconds']:.3f} s, "
            f"{row['peak_mb']:.0f} MB{'' if met else ' (MISSED)'} -> {row['outcome']}"
        )
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
