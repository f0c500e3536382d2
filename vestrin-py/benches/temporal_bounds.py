"""Temporal rules whose cost or answer once depended on the history, the input's form or the stack,
run through the module, each case in a child process of its own (its peak memory its own; a crash
or a runaway call costs one row, stopped at `--cpu-limit` CPU seconds).

1. Every request is counted: a rule `count_within(1h, Action::"edit"::request {}) >= 2` through
   one `NativeAuthorizer`, three requests with the same `input_json` (one the fast reader takes,
   decimals, deep nesting, a byte-order mark...), must answer Allow, Deny, Deny; the module-level
   `authorize_request` with `>= 1` must answer Deny (the current request is in the history); an
   input no request context can hold (a float past the decimal range) is denied with the
   context's error each time and must still be counted: after one such request, a request with
   an empty input must answer Deny.
2. Nested conditions stay flat in the history: `((A since A) since A) ...`, `A since (A since
   ...)`, `previous (previous (... A))` and `!(A since !(...))` at nesting 1, 2, 4, 8, 16, one
   authorizer taking 100,000 requests; the median call at 1k, 10k and 100k recorded events (the
   goal: 100k at most twice 1k), the slowest call (at most 10 ms: this thread's CPU time, never
   more than the wall time, Python's collector off while timing), the authorizer's build (at most
   1 s) and the resident memory per recorded event (at most 300 bytes). Deeper nestings (the
   issue's 4, 6, 10, 20, and 397) are built and decided five times, or refused with a message
   naming the limit; the module-level call at nesting 397 must take under 1 s.
3. Sums stay flat after an outlier: `sum_within` with one request of 9e14 (and one of
   INT64_MAX) early in the history; the median call at 1k and 100k events (at most twice).
4. The first build in a fresh process: a policy under 10 KB nested 179 levels deep (each form
   above and `formerly`) over a schema of 20 actions, built in five fresh interpreters; the median
   build at most 50 ms (its CPU time, the module's import excluded).
5. The same acceptance on every stack: long temporal `!` and `&&` chains decided on the main
   thread and on threads of 256 KiB, 8 MiB and 32 MiB stacks must answer alike.

Rows over their goals are flagged, and the exit status is then 1. Run it on an optimised build
without sanitizers:

    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/temporal_bounds.py
    ... temporal_bounds.py --only nested --events 10000
"""

import argparse
import gc
import json
import os
import signal
import statistics
import subprocess
import sys
import time

A = 'Action::"view"::request {}'
SCHEMA = (
    "entity User; entity Account; "
    "action view appliesTo { principal: [User], resource: [Account], context: { input: { } } }; "
    "action edit appliesTo { principal: [User], resource: [Account], context: { input: { } } }; "
    "action withdraw appliesTo { principal: [User], resource: [Account], context: { input: { amount: Long } } };"
)
USER = 'User::"alice"'
ACCOUNT = 'Account::"a"'


def forbid(condition, action="view"):
    return (f'forbid(principal, action == Action::"{action}", resource) when temporal {{ {condition} }}; '
            "permit(principal, action, resource);")


def nested(form, depth):
    text = A
    for _ in range(depth):
        if form == "left since":
            text = f"({text}) since within 1h {A}"
        elif form == "right since":
            text = f"{A} since within 1h ({text})"
        elif form == "previous":
            text = f"previous within 1h ({text})"
        elif form == "not since":
            text = f"!({A} since within 1h ({text}))"
    return text


def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def answer(work):
    try:
        return str(work())
    except Exception as error:  # noqa: BLE001 - the outcome is reported, whatever it is
        return f"{type(error).__name__}: {str(error).splitlines()[0][:300] if str(error) else ''}"


def on_thread(stack_size, work):
    import threading

    result = []
    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=lambda: result.append(answer(work)))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    return result[0] if result else "the thread ended without an answer"


def call_time(work):
    """The time one call took: this thread's CPU time (a busy machine's stalls are not the call's),
    never more than the wall time. The process's CPU clock is no measure of one call here: on a
    virtual machine it can advance a whole scheduler tick (4 ms) inside a call of microseconds, and
    the thread's clock can jump so too. Python's collector is kept off by the caller."""
    cpu = time.thread_time()
    wall = time.perf_counter()
    work()
    wall = time.perf_counter() - wall
    return min(time.thread_time() - cpu, wall)


# ---- The cases: each returns (text, faults) ----

COUNTED_INPUTS = {
    "an integer": '{"f": 1}',
    "a decimal": '{"f": 0.1}',
    "an exponent": '{"f": 1e3}',
    "20 levels of arrays": '{"v": ' + "[" * 20 + "]" * 20 + "}",
    "a byte-order mark": "\ufeff{}",
    "a huge float": '{"f": 1e308}',
    "a duplicate key": '{"f": 1, "f": 2}',
    "an escape": '{"f": "\\u00e9"}',
}
# Inputs holding a value no request context can (a float past the decimal range): their requests
# are denied with the context's error, and must still be counted.
UNREPRESENTABLE = {"a huge float"}


def counted(native, label):
    payload = COUNTED_INPUTS[label]
    rule = forbid('count_within(1h, Action::"edit"::request {}) >= 2', "edit")
    authorizer = native.NativeAuthorizer(rule, SCHEMA)
    got = [answer(lambda: authorizer.authorize_request("Action::edit", USER, ACCOUNT, payload)) for _ in range(3)]
    single = answer(lambda: native.authorize_request(
        forbid('count_within(1h, Action::"edit"::request {}) >= 1', "edit"), SCHEMA, "Action::edit", USER, ACCOUNT,
        payload))
    # One request with this input, then one with an empty input: denied only if the first was counted.
    probe = native.NativeAuthorizer(rule, SCHEMA)
    answer(lambda: probe.authorize_request("Action::edit", USER, ACCOUNT, payload))
    after = answer(lambda: probe.authorize_request("Action::edit", USER, ACCOUNT, "{}"))
    faults = []
    expected = ["Deny", "Deny", "Deny"] if label in UNREPRESENTABLE else ["Allow", "Deny", "Deny"]
    if got != expected or after != "Deny":
        faults.append("a request left out of the history")
    if single != "Deny":
        faults.append("the module-level call left its request out")
    return f"NativeAuthorizer: {', '.join(got)}; then an empty input: {after}; authorize_request (>= 1): {single}", faults


def flat(native, form, depth, events):
    start = time.process_time()
    try:
        authorizer = native.NativeAuthorizer(forbid(nested(form, depth)), SCHEMA)
    except Exception as error:  # noqa: BLE001
        return f"refused: {str(error).splitlines()[0][:200]}", ([] if "deep" in str(error) or "limit" in str(error) or
                                                                 "more than" in str(error) else ["refused without a limit"])
    build = time.process_time() - start
    call = authorizer.authorize_request
    checkpoints = sorted({c for c in (1000, 10000, 100000) if c <= events} | {events})
    medians = {}
    slowest = 0.0
    block = 200
    grown_from = None
    times = []
    # Python's collector stays off while calls are timed: a collection is not the call's work.
    gc.disable()
    for n in range(1, events + 1):
        if n == 1000:
            grown_from = resident()
        cpu = time.thread_time()
        begin = time.perf_counter()
        call("Action::view", USER, ACCOUNT, "{}")
        spent = time.perf_counter() - begin
        slowest = max(slowest, min(time.thread_time() - cpu, spent))  # as `call_time` measures
        times.append(spent)
        if n in checkpoints:
            medians[n] = statistics.median(times[-block:]) * 1e6
            times = []
        elif len(times) > block:
            times = times[-block:]
    gc.enable()
    per_event = (resident() - grown_from) / (events - 1000) if grown_from is not None and events > 1000 else 0.0
    first, last = medians[min(medians)], medians[max(medians)]
    ratio = last / first
    faults = []
    if ratio > 2:
        faults.append(f"{max(medians)}/{min(medians)} = {ratio:.2f} > 2")
    if slowest > 0.010:
        faults.append("a call over 10 ms")
    if build > 1:
        faults.append("built in over 1 s")
    if per_event > 300:
        faults.append("over 300 bytes per event")
    shown = ", ".join(f"{n}: {us:.1f} us" for n, us in medians.items())
    return (f"build {build * 1e3:.1f} ms; median call at {shown}; ratio {ratio:.2f}; slowest {slowest * 1e3:.2f} ms; "
            f"{per_event:.0f} bytes/event"), faults


def deep(native, form, depth):
    start = time.process_time()
    try:
        authorizer = native.NativeAuthorizer(forbid(nested(form, depth)), SCHEMA)
    except Exception as error:  # noqa: BLE001
        spent = time.process_time() - start
        text = str(error).splitlines()[0][:200]
        faults = [] if spent < 1 else ["refused in over 1 s"]
        return f"refused in {spent:.3f} s: {text}", faults
    build = time.process_time() - start
    gc.disable()
    calls = []
    for _ in range(5):
        calls.append(call_time(lambda: authorizer.authorize_request("Action::view", USER, ACCOUNT, "{}")))
    faults = []
    if build > 1:
        faults.append("built in over 1 s")
    if max(calls) > 0.010:
        faults.append("a call over 10 ms")
    return f"build {build:.3f} s; calls " + ", ".join(f"{c * 1e3:.2f} ms" for c in calls), faults


def single_call(native, form, depth):
    import resource

    start = time.process_time()
    got = answer(lambda: native.authorize_request(forbid(nested(form, depth)), SCHEMA, "Action::view", USER, ACCOUNT,
                                                  "{}"))
    spent = time.process_time() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    faults = ["over 1 s"] if spent > 1 else []
    return f"{spent:.3f} s, peak {peak:.0f} MB -> {got[:200]}", faults


def sums(native, outlier, events):
    rule = forbid('sum_within(a, 1h, Action::"withdraw"::request { input.amount: a }) > 0', "withdraw")
    authorizer = native.NativeAuthorizer(rule, SCHEMA)
    call = authorizer.authorize_request
    medians = {}
    times = []
    for n in range(1, events + 1):
        amount = outlier if n == 10 else n % 100
        begin = time.perf_counter()
        call("Action::withdraw", USER, ACCOUNT, '{"amount": %d}' % amount)
        times.append(time.perf_counter() - begin)
        if n in (1000, events):
            medians[n] = statistics.median(times[-200:]) * 1e6
            times = []
        elif len(times) > 200:
            times = times[-200:]
    ratio = medians[events] / medians[1000]
    faults = [f"{events}/1000 = {ratio:.2f} > 2"] if ratio > 2 else []
    return f"median call at 1000: {medians[1000]:.1f} us, at {events}: {medians[events]:.1f} us; ratio {ratio:.2f}", faults


def stacks(native, kind, n):
    term = 'count_within(1h, Action::"view"::request {}) >= 1'
    condition = "!" * n + term if kind == "not" else " && ".join([term] * n)
    rule = ('permit(principal, action == Action::"view", resource) when temporal { %s };' % condition)

    def work():
        return native.NativeAuthorizer(rule, SCHEMA).authorize_request("Action::view", USER, ACCOUNT, "{}")

    got = {"main": answer(work)}
    for label, size in (("256 KiB", 256 << 10), ("8 MiB", 8 << 20), ("32 MiB", 32 << 20)):
        got[label] = on_thread(size, work)
    faults = ["answers differ between stacks"] if len(set(got.values())) > 1 else []
    return "; ".join(f"{k}: {v[:120]}" for k, v in got.items()), faults


# A schema of 20 actions: the relativization's key test holds one predicate per action and event.
WIDE_SCHEMA = "entity User; entity Account; " + " ".join(
    f"action {name} appliesTo {{ principal: [User], resource: [Account], context: {{ input: {{ }} }} }};"
    for name in ["view", "edit", "withdraw"] + [f"act{i}" for i in range(17)])
FIRST_BUILD = """
import sys, time
from vestrin import _vestrin_native as native
start = time.process_time()
native.NativeAuthorizer(sys.argv[1], sys.argv[2])
print(time.process_time() - start)
"""


def first_build(native, form, depth, runs=5):
    del native  # each build runs in an interpreter of its own
    policy = forbid(nested(form, depth) if form != "formerly" else "formerly within 1h (" * depth + A + ")" * depth)
    times = []
    for _ in range(runs):
        run = subprocess.run([sys.executable, "-c", FIRST_BUILD, policy, WIDE_SCHEMA], capture_output=True, text=True,
                             check=False)
        if run.returncode != 0:
            return f"failed: {run.stderr.strip()[-300:]}", ["the build failed"]
        times.append(float(run.stdout))
    median = statistics.median(times)
    faults = ["median first build over 50 ms"] if median > 0.050 else []
    if len(policy) >= 10240:
        faults.append("the policy is not under 10 KB")
    return (f"{len(policy)} bytes; median {median * 1e3:.1f} ms of " + ", ".join(f"{t * 1e3:.1f}" for t in times)), faults


def cases(events):
    out = []
    for label in COUNTED_INPUTS:
        out.append(("counted", f"every request counted, input with {label}", lambda n, label=label: counted(n, label)))
    for form in ("left since", "right since", "previous", "not since"):
        for depth in (1, 2, 4, 8, 16):
            out.append(("nested", f"nested {form} x{depth}, {events} events",
                        lambda n, form=form, depth=depth: flat(n, form, depth, events)))
    for form in ("left since", "right since", "previous", "not since"):
        for depth in (4, 6, 10, 20, 397):
            out.append(("deep", f"deep {form} x{depth}, five calls", lambda n, form=form, depth=depth: deep(n, form, depth)))
        out.append(("deep", f"deep {form} x397, module-level call", lambda n, form=form: single_call(n, form, 397)))
    for outlier in (900000000000000, 9223372036854775807):
        out.append(("sums", f"sum after an outlier of {outlier}, {events} events",
                    lambda n, outlier=outlier: sums(n, outlier, events)))
    for form in ("left since", "right since", "previous", "not since", "formerly"):
        out.append(("first build", f"first build, {form} x{89 if form == 'not since' else 179}, 20 actions",
                    lambda n, form=form: first_build(n, form, 89 if form == "not since" else 179)))
    out.append(("stacks", "10,111 temporal `!`", lambda n: stacks(n, "not", 10111)))
    out.append(("stacks", "20,834 temporal `&&` terms", lambda n: stacks(n, "and", 20834)))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--only", help="run only the cases whose label holds this text")
    parser.add_argument("--events", type=int, default=100000, help="history length of the flat rows (default 100000)")
    parser.add_argument("--cpu-limit", type=int, default=120, help="CPU seconds a child may use (default 120)")
    args = parser.parse_args()
    table = cases(args.events)
    if args.child is not None:
        import resource

        resource.setrlimit(resource.RLIMIT_CPU, (args.cpu_limit, args.cpu_limit + 1))
        from vestrin import _vestrin_native as native

        text, faults = table[args.child][2](native)
        print(json.dumps({"text": text, "faults": faults}))
        return 0
    flagged = 0
    for index, (section, label, _) in enumerate(table):
        if args.only and args.only not in label and args.only != section:
            continue
        command = [sys.executable, os.path.abspath(__file__), "--child", str(index), "--events", str(args.events),
                   "--cpu-limit", str(args.cpu_limit)]
        run = subprocess.run(command, capture_output=True, text=True, timeout=3600, check=False)
        if run.returncode != 0:
            why = (f"stopped at the limit of {args.cpu_limit} s CPU" if run.returncode == -signal.SIGXCPU
                   else f"the child failed ({run.returncode}): {run.stderr.strip()[-300:]}")
            print(f"[{section}] {label}: {why} (FLAGGED)", flush=True)
            flagged += 1
            continue
        row = json.loads(run.stdout)
        mark = f" (FLAGGED: {'; '.join(row['faults'])})" if row["faults"] else ""
        flagged += bool(row["faults"])
        print(f"[{section}] {label}: {row['text']}{mark}", flush=True)
    print(f"{flagged} rows flagged")
    return 1 if flagged else 0


if __name__ == "__main__":
    sys.exit(main())
