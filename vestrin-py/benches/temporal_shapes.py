"""Temporal condition shapes, generated rather than listed, each decided through a `NativeAuthorizer`
in a child process of its own, to find those whose cost per request grows with the recorded history
or whose memory grows with each recorded event.

Run it on a build without sanitizers:

    PYTHONPATH=build/tests/vestrin-py /usr/bin/python3 vestrin-py/benches/temporal_shapes.py
    ... temporal_shapes.py --quick                       # a small subset and the two named rows
    ... temporal_shapes.py --only since --depth 2 --sample 0 --jobs 6
    ... temporal_shapes.py --sample-100k 40 --json rows.json

The shapes. A shape is a leaf wrapped in up to `--depth` operators, each taking the shape below it
as one operand (the generated operand); the other operands are leaves:

    since_left     (S) since within 1h L          since_right   L since within 1h (S)
    previous       previous within 1h (S)         formerly      formerly within 1h (S)
    not            !(S)                           and           (S) && L
    count          count_within(1h, S) >= 2
    sum            sum_within(a, 1h, B { input.amount: a } && (S)) > 10
    distinct_tag   count_distinct_within(k, 1h, B { input.tag: k } && (S)) > 1
    distinct_uid   the same over `input.uid`, a value new on every request
    exists_now_*   exists (v: String). B { f: v } && formerly within 1h (B { f: v } && (S))
    exists_past_*  exists (v: String). formerly within 1h (B { f: v } && (S)) && B { f: v }
                   (the current binder first, or the past one; `f` is `input.tag` or `input.uid`)
    exists_both_*  exists (v: String). formerly within 1h (B { f: v } && (S)) && formerly within 30m (E { f: v })
                   (both binders in the past, in windows of their own; `E` an `edit` event)
    sum_prev       sum_within(a, 1h, (S) && previous within 1h (E { input.amount: a })) > 10
    distinct_prev  count_distinct_within(k, 1h, (S) && previous within 1h (E { input.uid: k })) > 1
    distinct_inner count_distinct_within(k, 1h, (S) && formerly within 30m (E { input.uid: k })) > 1
                   (the aggregate's variable bound inside a window of its body, not at its own event)
    exists_time    exists (t: Timepoint). formerly within 1h ((S) && tp(t))
    exists_time_open  the same, S unparenthesized (an `exists` in S reaches over `&& tp(t)`)

Every leaf that is not a binder (`B`) is keyed one of three ways: by nothing (`-`), by a scope entry
(`s`: `callerResource: resource` for the innermost leaf, `callerPrincipal: principal` for the
others) or by a request value new on most requests (`u`: `input.uid: context.input.uid`). Every
combination of operators and keys up to two deep is run, and a seeded sample of `--sample` shapes
three deep; each under the built-in event schema and under a pin-free one (the same events, no
`pin`).

The measurement. A child builds the authorizer for
`forbid(principal, action == Action::"view", resource) when temporal { <shape> }; permit(...)` (a
refusal, with its message, is a row of its own), then makes requests: actions view, edit, view,
login in turn, three principals, two resources, an input whose `uid` is new on every request, a
`tag` of five values and an `amount` of seven. It takes the median call (this thread's CPU time,
never more than the wall time, Python's collector off) over the 200 calls before each point of
`--events` (1k and 10k by default; 100k too for a seeded `--sample-100k` of the shapes), and the
resident memory gained per event from the first point to the last. A shape is flat when each
point's median is at most twice the first's; more than 300 bytes per event also flags it. A shape
is stopped early and flagged as growing when the median of its last 100 calls passes, at two checks
in a row, eight times that of calls 101 to 200 (checked every 100 calls before the first point) or
four times the first point's (every 1000 calls after it); one
that uses up `--cpu-limit` CPU seconds is flagged as a timeout.

Two rules are also rows of their own, each in its own process:
  - `count_within(1h, (read) since within 1h read) >= 1` under the built-in event schema: no call
    over 10 ms through 200 requests (every call's time is a row, so a runaway stopped by the CPU
    limit still shows the first call over 10 ms and the last it reached);
  - `view { session: context.session } since within 1d (login { session: context.session })`,
    through `replay` of 2,000 and of 8,000 events (a login every 10 events, every request its own
    session): at most 1 s and 100 MB at 8,000, and at most 4.5 times the time of 2,000.

The output: how many shapes ran, how many are flat, refused (grouped by message) and flagged, a
line per flagged shape and the flagged shapes counted by operator and by key. The exit status is 1
when anything is flagged.
"""

import argparse
import gc
import json
import os
import random
import re
import resource
import signal
import statistics
import subprocess
import sys
import time
from collections import Counter, defaultdict
from concurrent.futures import ThreadPoolExecutor

POLICY_SCHEMA = (
    "entity User; entity Account; "
    "type Ctx = { input: { uid: String, tag: String, amount: Long } }; "
    'action "view", "edit", "login", "read" appliesTo { principal: [User], resource: [Account], context: Ctx };'
)

# The built-in event schema's events with no pinned field.
PIN_FREE_EVENTS = """
decision event <A>::request {
    ...inputs(A),
    callerPrincipal: principalType(A),
    callerResource: resourceType(A),
    requestId: String,
    sessionId: String,
}

event <A>::response {
    ...inputs(A),
    ...outputs(A),
    callerPrincipal: principalType(A),
    callerResource: resourceType(A),
    requestId: String,
    sessionId: String,
}

event <A>::error {
    ...inputs(A),
    callerPrincipal: principalType(A),
    callerResource: resourceType(A),
    requestId: String,
    sessionId: String,
}
"""

EVENT_SCHEMAS = {"builtin": None, "pinfree": PIN_FREE_EVENTS}

USERS = ['User::"alice"', 'User::"bob"', 'User::"carol"']
ACCOUNTS = ['Account::"a"', 'Account::"b"']
ACTIONS = ["Action::view", "Action::edit", "Action::view", "Action::login"]
KEYS = "-su"  # by nothing, by a scope entry, by a request value new on every request


def leaf(action, key, innermost):
    if key == "-":
        test = ""
    elif key == "s":
        test = "callerResource: resource" if innermost else "callerPrincipal: principal"
    else:
        test = "input.uid: context.input.uid"
    return f'Action::"{action}"::request {{ {test} }}' if test else f'Action::"{action}"::request {{}}'


def binder(field, name):
    return f'Action::"view"::request {{ {field}: {name} }}'


# Each operator: (how many keyed leaves it adds, how it wraps the shape below it). `fresh(action)`
# gives the operator's next keyed leaf; `n` tells binders of different levels apart.
OPERATORS = {
    "since_left": (1, lambda s, fresh, n: f"({s}) since within 1h {fresh('login')}"),
    "since_right": (1, lambda s, fresh, n: f"{fresh('view')} since within 1h ({s})"),
    "previous": (0, lambda s, fresh, n: f"previous within 1h ({s})"),
    "formerly": (0, lambda s, fresh, n: f"formerly within 1h ({s})"),
    "not": (0, lambda s, fresh, n: f"!({s})"),
    "and": (1, lambda s, fresh, n: f"({s}) && {fresh('view')}"),
    "count": (0, lambda s, fresh, n: f"count_within(1h, {s}) >= 2"),
    "sum": (0, lambda s, fresh, n: f"sum_within(a{n}, 1h, {binder('input.amount', f'a{n}')} && ({s})) > 10"),
    "distinct_tag": (0, lambda s, fresh, n: f"count_distinct_within(k{n}, 1h, {binder('input.tag', f'k{n}')} && ({s})) > 1"),
    "distinct_uid": (0, lambda s, fresh, n: f"count_distinct_within(k{n}, 1h, {binder('input.uid', f'k{n}')} && ({s})) > 1"),
}
for _field in ("tag", "uid"):
    OPERATORS[f"exists_now_{_field}"] = (0, lambda s, fresh, n, f=f"input.{_field}": (
        f"exists (v{n}: String). {binder(f, f'v{n}')} && formerly within 1h ({binder(f, f'v{n}')} && ({s}))"))
    OPERATORS[f"exists_past_{_field}"] = (0, lambda s, fresh, n, f=f"input.{_field}": (
        f"exists (v{n}: String). formerly within 1h ({binder(f, f'v{n}')} && ({s})) && {binder(f, f'v{n}')}"))
    OPERATORS[f"exists_both_{_field}"] = (0, lambda s, fresh, n, f=f"input.{_field}": (
        f"exists (v{n}: String). formerly within 1h ({binder(f, f'v{n}')} && ({s})) && "
        f'formerly within 30m (Action::"edit"::request {{ {f}: v{n} }})'))
# The aggregate's variable bound by an event before the aggregated one: the one before it, or any
# in a window of its own.
_EDIT = 'Action::"edit"::request'
OPERATORS["sum_prev"] = (0, lambda s, fresh, n: f"sum_within(a{n}, 1h, ({s}) && previous within 1h ({_EDIT} {{ input.amount: a{n} }})) > 10")
OPERATORS["distinct_prev"] = (0, lambda s, fresh, n: f"count_distinct_within(k{n}, 1h, ({s}) && previous within 1h ({_EDIT} {{ input.uid: k{n} }})) > 1")
OPERATORS["distinct_inner"] = (0, lambda s, fresh, n: f"count_distinct_within(k{n}, 1h, ({s}) && formerly within 30m ({_EDIT} {{ input.uid: k{n} }})) > 1")
# A timepoint bound where the shape held in the window (the `exists` form of `count for (t:
# Timepoint)`).
OPERATORS["exists_time"] = (0, lambda s, fresh, n: f"exists (t{n}: Timepoint). formerly within 1h (({s}) && tp(t{n}))")
# The same with the shape unparenthesized: an `exists` in it then reaches over `&& tp(t)`.
OPERATORS["exists_time_open"] = (0, lambda s, fresh, n: f"exists (t{n}: Timepoint). formerly within 1h ({s} && tp(t{n}))")
OPERATOR_NAMES = list(OPERATORS)


def keyed_leaves(ops):
    return 1 + sum(OPERATORS[op][0] for op in ops)


def render(ops, keys):
    """The condition text of operators `ops` (innermost first) over a `view` leaf, its keyed leaves
    taking `keys` in order, innermost first."""
    pending = iter(keys)
    text = leaf("view", next(pending), True)
    for level, op in enumerate(ops, 1):
        text = OPERATORS[op][1](text, lambda action: leaf(action, next(pending), False), level)
    return text


def signature(ops, keys):
    """A short name: the operators outermost first, each with the key of the leaf it adds."""
    pending = iter(keys)
    parts = [f"leaf[{next(pending)}]"]
    for op in ops:
        parts.append(op + "".join(f"[{next(pending)}]" for _ in range(OPERATORS[op][0])))
    return " > ".join(reversed(parts))


def key_tuples(count):
    if count == 0:
        yield ()
        return
    for first in KEYS:
        for rest in key_tuples(count - 1):
            yield (first,) + rest


def all_shapes(depth):
    """Every operator sequence up to `depth` with every assignment of keys."""
    return [(ops, keys) for d in range(depth + 1) for ops in _sequences(d) for keys in key_tuples(keyed_leaves(ops))]


def sampled_shapes(depth, count, rng):
    """`count` distinct shapes exactly `depth` deep, their operators and keys drawn at random."""
    seen = set()
    out = []
    total = sum(3 ** keyed_leaves(ops) for ops in _sequences(depth))
    while len(out) < min(count, total):
        ops = tuple(rng.choice(OPERATOR_NAMES) for _ in range(depth))
        keys = tuple(rng.choice(KEYS) for _ in range(keyed_leaves(ops)))
        if (ops, keys) not in seen:
            seen.add((ops, keys))
            out.append((ops, keys))
    return out


def _sequences(depth):
    sequences = [()]
    for _ in range(depth):
        sequences = [seq + (op,) for seq in sequences for op in OPERATOR_NAMES]
    return sequences


def forbid(condition, action="view"):
    return (f'forbid(principal, action == Action::"{action}", resource) when temporal {{ {condition} }}; '
            "permit(principal, action, resource);")


# ---- In the child ----

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def emit(**row):
    print(json.dumps(row), flush=True)


def first_line(error):
    text = str(error)
    return f"{type(error).__name__}: {text.splitlines()[0][:400] if text else ''}"


def measure_shape(native, condition, schema, points):
    """Rows: `built` (or `refused`), one `point` per checkpoint, then `done` (or `grew`)."""
    start = time.process_time()
    try:
        authorizer = native.NativeAuthorizer(forbid(condition), POLICY_SCHEMA, EVENT_SCHEMAS[schema])
    except Exception as error:  # noqa: BLE001 - a refusal is a row, whatever its kind
        emit(kind="refused", message=first_line(error))
        return
    emit(kind="built", build_ms=(time.process_time() - start) * 1e3)
    call = authorizer.authorize_request
    block = 200
    times = []
    base = factor = None  # what growth is judged against, and how many times it may grow
    above = 0
    denied = views = 0
    last = points[-1]
    gc.disable()
    for n in range(1, last + 1):
        action = ACTIONS[n % 4]
        payload = '{"uid": "u%d", "tag": "t%d", "amount": %d}' % (n, n % 5, n % 7 + 1)
        principal = USERS[n % 3]
        account = ACCOUNTS[(n // 4) % 2]
        cpu = time.thread_time()
        wall = time.perf_counter()
        got = call(action, principal, account, payload)
        wall = time.perf_counter() - wall
        times.append(min(time.thread_time() - cpu, wall))
        if action == "Action::view":
            views += 1
            denied += got == "Deny"
        if len(times) > 2 * block:
            del times[:-block]
        if n in points:
            emit(kind="point", at=n, median_us=statistics.median(times[-block:]) * 1e6, rss=resident(),
                 denied=denied, views=views)
            if n == points[0]:
                base, factor = statistics.median(times[-block:]) * 1e6, 4
        elif n == 200:
            base, factor = statistics.median(times[-100:]) * 1e6, 8
        elif base is not None and n % (100 if n < points[0] else 1000) == 0:
            # A shape whose calls have passed `factor` times the base, twice in a row, is stopped
            # there: the rest of its run would only spend the CPU limit showing more of the same.
            # Before the first point the base is the median of calls 101 to 200 and the factor 8
            # (a shape whose cost settles before the first point is not flagged for it), after it
            # that point's median and 4 (past twice: flagged whatever the rest would show).
            median = statistics.median(times[-100:]) * 1e6
            above = above + 1 if median > factor * base else 0
            if above >= 2:
                emit(kind="grew", at=n, median_us=median, base_us=base, base_at=200 if factor == 8 else points[0],
                     rss=resident(), denied=denied, views=views)
                return
    emit(kind="done")


def measure_read_since(native, calls):
    condition = 'count_within(1h, (Action::"read"::request {}) since within 1h Action::"read"::request {}) >= 1'
    policies = (f'forbid(principal, action == Action::"read", resource) when {{ temporal {{ {condition} }} }}; '
                "permit(principal, action, resource);")
    start = time.process_time()
    try:
        authorizer = native.NativeAuthorizer(policies, POLICY_SCHEMA)
    except Exception as error:  # noqa: BLE001
        emit(kind="refused", message=first_line(error))
        return
    emit(kind="built", build_ms=(time.process_time() - start) * 1e3)
    gc.disable()
    answers = Counter()
    for n in range(1, calls + 1):
        payload = '{"uid": "u%d", "tag": "t%d", "amount": %d}' % (n, n % 5, n % 7 + 1)
        cpu = time.thread_time()
        wall = time.perf_counter()
        answers[authorizer.authorize_request("Action::read", USERS[0], ACCOUNTS[0], payload)] += 1
        spent = min(time.thread_time() - cpu, time.perf_counter() - wall)
        # Every call is a row: a runaway is stopped by the CPU limit, and what it reached still shows.
        emit(kind="call", at=n, ms=spent * 1e3)
    emit(kind="done", answers=dict(answers))


SESSION_POLICY_SCHEMA = (
    "entity User; entity Account; "
    'action "view", "login" appliesTo { principal: [User], resource: [Account], '
    "context: { input: { }, session: String } };"
)
SESSION_EVENTS = """
decision event <A>::request {
    ...inputs(A),
    callerPrincipal: principalType(A),
    session: String,
}
"""
SESSION_RULE = ('Action::"view"::request { session: context.session } since within 1d '
                '(Action::"login"::request { session: context.session })')


def session_trace(events):
    """A login every 10 events; every request its own session, but for the view right after a
    login, which shares the login's (so the rule holds there)."""
    lines = []
    for i in range(events):
        action = "login" if i % 10 == 0 else "view"
        session = f"s{i - 1}" if i % 10 == 1 else f"s{i}"
        user = USERS[i % 3]
        lines.append(f'@{i + 1} scope(principal: {user}, resource: Account::"a") '
                     f'request_context(input: {{}}, session: "{session}") '
                     f'Action::"{action}"::request(callerPrincipal: {user}, session: "{session}")')
    return "\n".join(lines)


def measure_session(native, events):
    trace = session_trace(events)
    policies = forbid(SESSION_RULE)
    gc.collect()
    gc.disable()
    before = resident()
    cpu = time.thread_time()
    wall = time.perf_counter()
    try:
        out = native.replay(policies, SESSION_POLICY_SCHEMA, trace, SESSION_EVENTS)
    except Exception as error:  # noqa: BLE001
        emit(kind="refused", message=first_line(error))
        return
    spent = min(time.thread_time() - cpu, time.perf_counter() - wall)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    lines = out.split("\n")
    emit(kind="done", seconds=spent, peak_growth_mb=max(0, peak - before) / 2**20, decided=len(lines),
         held=sum(line.endswith("false") for line in lines))


def child(args):
    resource.setrlimit(resource.RLIMIT_CPU, (args.cpu_limit, args.cpu_limit + 1))
    if args.mem_limit:
        limit = args.mem_limit << 20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    from vestrin import _vestrin_native as native

    job = json.loads(args.child)
    if job["kind"] == "shape":
        measure_shape(native, job["condition"], job["schema"], job["points"])
    elif job["kind"] == "read_since":
        measure_read_since(native, job["calls"])
    else:
        measure_session(native, job["events"])
    return 0


# ---- In the parent ----

def run_child(job, args):
    command = [sys.executable, os.path.abspath(__file__), "--child", json.dumps(job), "--cpu-limit",
               str(args.cpu_limit), "--mem-limit", str(args.mem_limit)]
    # The module path made absolute, so a child finds the module wherever it starts.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p))
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=args.cpu_limit * 6 + 60, check=False,
                             env=env)
        stdout, code, stderr = run.stdout, run.returncode, run.stderr
    except subprocess.TimeoutExpired as expired:
        stdout = expired.stdout.decode() if isinstance(expired.stdout, bytes) else (expired.stdout or "")
        code, stderr = "wall", ""
    rows = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    return rows, code, stderr


def judge_shape(job, rows, code, stderr, cpu_limit):
    """The result of one shape: status (flat, refused, flagged), its figures and its faults."""
    result = {"shape": job["name"], "schema": job["schema"], "condition": job["condition"], "ops": job["ops"],
              "keys": job["keys"], "faults": []}
    refused = next((r for r in rows if r["kind"] == "refused"), None)
    if refused:
        result.update(status="refused", message=refused["message"])
        return result
    built = next((r for r in rows if r["kind"] == "built"), None)
    points = [r for r in rows if r["kind"] in ("point", "grew")]
    result["build_ms"] = built["build_ms"] if built else None
    result["medians"] = {r["at"]: r["median_us"] for r in points}
    if points:
        result["denied"] = f"{points[-1]['denied']}/{points[-1]['views']}"
    faults = result["faults"]
    if code == -signal.SIGXCPU or code == -signal.SIGKILL:
        faults.append(f"timeout ({cpu_limit} s CPU)")
    elif code == "wall":
        faults.append("timeout (wall clock)")
    elif code != 0:
        faults.append(f"child failed ({code}): {stderr.strip()[-300:]}")
    grew = next((r for r in rows if r["kind"] == "grew"), None)
    if grew:
        if grew["base_at"] == 200:
            result["medians"] = {200: grew["base_us"], **result["medians"]}
        faults.append(f"grew (stopped early): {grew['median_us'] / grew['base_us']:.1f}x the median at "
                      f"{grew['base_at']}")
    if len(points) >= 2:
        first, last = points[0], points[-1]
        result["ratio"] = max(p["median_us"] for p in points[1:]) / max(first["median_us"], 1e-3)
        result["bytes_per_event"] = (last["rss"] - first["rss"]) / (last["at"] - first["at"])
        if result["ratio"] > 2 and not grew:
            faults.append(f"ratio {result['ratio']:.2f} > 2")
        if result["bytes_per_event"] > 300:
            faults.append(f"{result['bytes_per_event']:.0f} bytes/event > 300")
    elif not faults:
        faults.append("no figures")
    result["status"] = "flagged" if faults else "flat"
    return result


def show_shape(result):
    medians = ", ".join(f"{at}: {us:.1f} us" for at, us in result.get("medians", {}).items())
    ratio = f"; ratio {result['ratio']:.2f}" if "ratio" in result else ""
    per_event = f"; {result['bytes_per_event']:.0f} B/event" if "bytes_per_event" in result else ""
    return (f"[{result['schema']}] {result['shape']}: {medians or 'no point reached'}{ratio}{per_event} "
            f"({'; '.join(result['faults'])})\n    {result['condition']}")


def refusal_group(message):
    """A refusal's message with the places and quoted texts that differ between shapes taken out."""
    text = re.sub(r"`[^`]*`", "`...`", message)
    return re.sub(r"\d+", "N", text)


def named_rows(args):
    if args.only and not any(args.only in label for label in ("read since", "session")):
        return []
    return [
        ("read since: count_within over (read since read), 200 requests, built-in events",
         {"kind": "read_since", "calls": 200}),
        ("session since login: replay of 2000 events", {"kind": "session", "events": 2000}),
        ("session since login: replay of 8000 events", {"kind": "session", "events": 8000}),
    ]


def judge_named(label, rows, code, stderr):
    done = next((r for r in rows if r["kind"] == "done"), None)
    refused = next((r for r in rows if r["kind"] == "refused"), None)
    if refused:
        return refused["message"], ["refused"], None
    calls = [r for r in rows if r["kind"] == "call"]
    if done is None and not calls:
        why = "timeout" if code in (-signal.SIGXCPU, -signal.SIGKILL, "wall") else f"child failed ({code})"
        return f"{why} {stderr.strip()[-300:]}", [why], None
    if label.startswith("read since"):
        over = next((r for r in calls if r["ms"] > 10), None)
        slowest = max(calls, key=lambda r: r["ms"])
        text = (f"{len(calls)} requests decided; slowest call {slowest['ms']:.2f} ms (request {slowest['at']}); "
                f"calls at requests 1, 10, 20, {calls[-1]['at']}: "
                + ", ".join(f"{r['ms']:.2f}" for r in calls if r["at"] in (1, 10, 20) or r is calls[-1]) + " ms")
        faults = []
        if over:
            faults.append(f"first call over 10 ms: request {over['at']} ({over['ms']:.1f} ms)")
        if done is None:
            faults.append(f"stopped at the CPU limit after request {calls[-1]['at']}")
        return text, faults, done
    text = (f"{done['seconds'] * 1e3:.0f} ms, peak growth {done['peak_growth_mb']:.1f} MB, "
            f"{done['decided']} decided, {done['held']} forbidden")
    faults = []
    if "8000" in label:
        if done["seconds"] > 1:
            faults.append("over 1 s")
        if done["peak_growth_mb"] > 100:
            faults.append("over 100 MB")
    return text, faults, done


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                        help="children run at once (default: half the cores)")
    parser.add_argument("--depth", type=int, choices=(2, 3), default=3,
                        help="2: every shape up to two deep only; 3: also the sample three deep (default)")
    parser.add_argument("--sample", type=int, default=500, help="shapes three deep, drawn at random (default 500)")
    parser.add_argument("--seed", type=int, default=1, help="seed of every sample (default 1)")
    parser.add_argument("--only", help="only the shapes (and named rows) whose text or name holds this")
    parser.add_argument("--schema", choices=("builtin", "pinfree", "both"), default="both")
    parser.add_argument("--events", default="1000,10000", help="the history lengths timed (default 1000,10000)")
    parser.add_argument("--sample-100k", type=int, default=0, help="shapes also timed at 100k events (default 0)")
    parser.add_argument("--quick", action="store_true", help="30 shapes drawn from the whole set, and the named rows")
    parser.add_argument("--no-named", action="store_true", help="leave out the two named rules")
    parser.add_argument("--named-only", action="store_true", help="only the two named rules")
    parser.add_argument("--cpu-limit", type=int, default=20, help="CPU seconds per child (default 20)")
    parser.add_argument("--mem-limit", type=int, default=3072, help="address space per child, MiB (default 3072)")
    parser.add_argument("--json", help="write every row to this file as it comes, one JSON object a line")
    parser.add_argument("--verbose", action="store_true", help="print every row, not only the flagged")
    args = parser.parse_args()
    if args.child is not None:
        return child(args)

    rng = random.Random(args.seed)
    points = sorted({int(p) for p in args.events.split(",")})
    shapes = all_shapes(2)
    if args.depth == 3:
        shapes += sampled_shapes(3, args.sample, rng)
    if args.quick:
        shapes = rng.sample(shapes, 30)
    if args.only:
        shapes = [s for s in shapes if args.only in render(*s) or args.only in signature(*s)]
    if args.named_only:
        shapes = []
    long_ones = set(rng.sample(range(len(shapes)), min(args.sample_100k, len(shapes))))
    schemas = ["builtin", "pinfree"] if args.schema == "both" else [args.schema]
    jobs = []
    for index, (ops, keys) in enumerate(shapes):
        for schema in schemas:
            at = sorted(set(points) | {100000}) if index in long_ones else points
            jobs.append({"kind": "shape", "condition": render(ops, keys), "schema": schema, "points": at,
                         "name": signature(ops, keys), "ops": list(ops), "keys": list(keys)})
    named = [] if args.no_named else named_rows(args)
    print(f"{len(shapes)} shapes x {len(schemas)} event schemas = {len(jobs)} runs, {len(named)} named rows, "
          f"{args.jobs} at once; points {points}" + (f", {len(long_ones)} shapes also at 100000" if long_ones else ""),
          flush=True)

    started = time.time()
    results = []
    rows_out = open(args.json, "w") if args.json else None
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        named_futures = [(label, pool.submit(run_child, job, args)) for label, job in named]
        futures = [(job, pool.submit(run_child, job, args)) for job in jobs]
        for done, (job, future) in enumerate(futures, 1):
            result = judge_shape(job, *future.result(), args.cpu_limit)
            results.append(result)
            if args.json:
                rows_out.write(json.dumps(result) + "\n")
                rows_out.flush()
            if args.verbose or result["status"] == "flagged":
                print(show_shape(result), flush=True)
            if done % 100 == 0:
                print(f"... {done}/{len(jobs)} runs, {time.time() - started:.0f} s", file=sys.stderr, flush=True)
        named_results = []
        for label, future in named_futures:
            text, faults, figures = judge_named(label, *future.result())
            named_results.append({"label": label, "text": text, "faults": faults, "figures": figures})

    flagged = [r for r in results if r["status"] == "flagged"]
    refused = [r for r in results if r["status"] == "refused"]
    flat = [r for r in results if r["status"] == "flat"]
    print(f"\n{len(results)} runs in {time.time() - started:.0f} s: {len(flat)} flat, {len(refused)} refused, "
          f"{len(flagged)} flagged")
    for schema in schemas:
        mine = [r for r in results if r["schema"] == schema]
        counts = Counter(r["status"] for r in mine)
        print(f"  {schema}: {len(mine)} runs, {counts['flat']} flat, {counts['refused']} refused, "
              f"{counts['flagged']} flagged")
    if refused:
        print("refusals by message:")
        groups = defaultdict(list)
        for r in refused:
            groups[refusal_group(r["message"])].append(r)
        for _, members in sorted(groups.items(), key=lambda item: -len(item[1])):
            print(f"  {len(members):5}  {members[0]['message']}\n         e.g. [{members[0]['schema']}] "
                  f"{members[0]['shape']}")
    if flagged:
        print("flagged shapes by operator (flagged / run, refusals left out) and by key:")
        ran = [r for r in results if r["status"] != "refused"]
        for op in OPERATOR_NAMES + ["leaf"]:
            total = sum(op in r["ops"] or (op == "leaf" and not r["ops"]) for r in ran)
            bad = sum(op in r["ops"] or (op == "leaf" and not r["ops"]) for r in flagged)
            if total:
                print(f"  {op:16} {bad:5} / {total}")
        for key, label in (("u", "a leaf keyed by a new request value"), ("s", "a leaf keyed by a scope entry")):
            total = sum(key in r["keys"] for r in ran)
            bad = sum(key in r["keys"] for r in flagged)
            print(f"  {label:40} {bad:5} / {total}")
        total = sum(set(r["keys"]) <= {"-"} for r in ran)
        bad = sum(set(r["keys"]) <= {"-"} for r in flagged)
        print(f"  {'no keyed leaf but by nothing':40} {bad:5} / {total}")
    print("named rules:")
    named_flagged = 0
    for row in named_results:
        named_flagged += bool(row["faults"])
        mark = f" (FLAGGED: {'; '.join(row['faults'])})" if row["faults"] else ""
        print(f"  {row['label']}: {row['text']}{mark}")
    sessions = {r["label"]: r["figures"] for r in named_results if r["label"].startswith("session") and r["figures"]}
    if len(sessions) == 2:
        short, long_ = (sessions[k]["seconds"] for k in sorted(sessions, key=lambda k: int(k.split()[-2])))
        ratio = long_ / max(short, 1e-6)
        mark = " (FLAGGED: over 4.5)" if ratio > 4.5 else ""
        named_flagged += ratio > 4.5
        print(f"  session since login: 8000 / 2000 time ratio {ratio:.2f}{mark}")
    if rows_out:
        for row in named_results:
            rows_out.write(json.dumps(row) + "\n")
        rows_out.close()
    return 1 if flagged or named_flagged else 0


if __name__ == "__main__":
    sys.exit(main())
