"""Small inputs that once took seconds to minutes or all memory: each must now finish within a
second and 200 MB, with a value or a `RuntimeError` naming the bound it crossed.

Rows marked "figure only" are larger than the goal is set for and are measured for the record.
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
# Cases measured for the record, beyond the sizes the goal is set for.
FIGURES_ONLY = {"chain of 5,000 actions"}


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


def long_literal_used_often():
    # A macro body of one 100,000-byte string, used 5,000 times: 500 MB of copies unbounded.
    return (
        'def orvane big() { "' + "x" * 100000 + '" };\n'
        "forbid(principal, action, resource) when { [" + ", ".join(["big()"] * 5000) + "] == [] };"
    )


def action_chain(n):
    # Each action a member of the one before: the closed hierarchy holds n²/2 ancestor pairs.
    def make():
        applies = "appliesTo { principal: [User], resource: [Account], context: { input: { amount: Long } } }"
        actions = [f"action a0 {applies};"] + [f"action a{i} in [a{i - 1}] {applies};" for i in range(1, n)]
        schema = "entity User;\nentity Account;\n" + "\n".join(actions) + "\n"
        return 'permit(principal, action in Action::"a0", resource);', schema, f"Action::a{n - 1}"

    return make


MB = 1_000_000
SEEN = 'Action::"withdraw"::request {}'
ENTRY_POINTS = ["lower_to_orvane", "validate_policy", "authorize_request", "orvane_schema", "replay", "NativeAuthorizer"]


def temporal_megabyte(condition):
    # A megabyte of temporal text in one block.
    def make():
        text = condition()
        return "permit(principal, action, resource);\nforbid(principal, action, resource) when temporal { " + text + " };"

    return make


TEMPORAL_MEGABYTES = [
    ("1,000,001 `!`", lambda: "!" * (MB + 1) + SEEN),
    ("`&&` of a megabyte of predicates", lambda: " && ".join([SEEN] * (MB // (len(SEEN) + 4)))),
    (
        "`&&` of a megabyte of counts",
        lambda: " && ".join([f"count_within(1h, {SEEN}) >= 1"] * (MB // 57)),
    ),
    (
        "a megabyte of predicate fields",
        lambda: 'Action::"withdraw"::request { ' + ", ".join(["callerPrincipal: _"] * (MB // 20)) + " }",
    ),
    (
        "`&&` of calls nested 90 deep",  # read and refused (no such macro): the reading is measured
        lambda: " && ".join(["f(" * 90 + "1" + ")" * 90 + " > 1"] * (MB // 279)),
    ),
    ("a megabyte of parentheses", lambda: "(" * (MB // 2) + SEEN + ")" * (MB // 2)),
    ("a megabyte of `formerly`", lambda: "formerly within 1h (" * (MB // 21) + SEEN + ")" * (MB // 21)),
]

CASES = [
    ("temporal macro argument used as terms, 11 deep", temporal_macro_terms, "lower_to_orvane"),
    ("orvane macro list of 300 uses, 3 deep", orvane_macro_lists, "lower_to_orvane"),
    ("temporal chain of 8,000 binding conjuncts", chain_binding_a_name_each, "lower_to_orvane"),
    ("temporal chain of 8,000 binding conjuncts", chain_binding_a_name_each, "validate_policy"),
    ("16 nested previous", nested_previous, "lower_to_orvane"),
    ("16 nested previous", nested_previous, "authorize_request"),
    ("has path of 10,000 names", long_has_path, "lower_to_orvane"),
    ("5,000 uses of a 100 KB literal", long_literal_used_often, "lower_to_orvane"),
    ("chain of 1,000 actions", action_chain(1000), "lower_to_orvane"),
    ("chain of 2,000 actions", action_chain(2000), "lower_to_orvane"),
    ("chain of 2,000 actions", action_chain(2000), "NativeAuthorizer"),
    ("chain of 2,000 actions", action_chain(2000), "validate_policy"),
    ("chain of 2,000 actions", action_chain(2000), "authorize_request"),
    ("chain of 5,000 actions", action_chain(5000), "lower_to_orvane"),
    ("chain of 5,000 actions", action_chain(5000), "NativeAuthorizer"),
    ("chain of 5,000 actions", action_chain(5000), "validate_policy"),
] + [(label, temporal_megabyte(condition), entry) for label, condition in TEMPORAL_MEGABYTES for entry in ENTRY_POINTS]


def child(index):
    import resource
    import time

    from vestrin import _vestrin_native as native

    label, make, function = CASES[index]
    made = make()
    policy, schema, action = made if isinstance(made, tuple) else (made, SCHEMA, "Action::withdraw")
    args = [policy, schema]
    request = [action, 'User::"alice"', 'Account::"a-1"', '{"amount": 1}']
    if function == "authorize_request":
        args += request
    if function == "replay":
        args.append(
            '@1 scope(principal: User::"alice", resource: Account::"a-1") request_context(input: {amount: 1}) '
            'Action::"withdraw"::request(callerPrincipal: User::"alice", input: {amount: 1})'
        )
    start = time.perf_counter()
    try:
        value = getattr(native, function)(*args)
        if function == "NativeAuthorizer" and label in dict(TEMPORAL_MEGABYTES):
            value = value.authorize_request(*request)  # and its first decision
        shown = value if isinstance(value, (str, native.NativeAuthorizer)) else json.dumps(value)
        shown = shown if isinstance(shown, str) else type(shown).__name__
        outcome = "value: " + (shown if len(shown) < 100 else f"{len(shown)} characters")
    except Exception as error:  # noqa: BLE001 - the outcome is reported, whatever it is
        outcome = f"{type(error).__name__}: " + str(error).splitlines()[0][:160]
    seconds = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    size = len(policy) + (len(schema) if schema is not SCHEMA else 0)
    print(json.dumps({"bytes": size, "seconds": seconds, "peak_mb": peak_mb, "outcome": outcome}))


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
        figure_only = label in FIGURES_ONLY
        missed += not met and not figure_only
        mark = " (figure only)" if figure_only else "" if met else " (MISSED)"
        print(
            f"{label}, {function} ({row['bytes']} bytes): {row['seconds']:.3f} s, "
            f"{row['peak_mb']:.0f} MB{mark} -> {row['outcome']}"
        )
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
