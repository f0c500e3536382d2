"""Memory kept per decision by one `NativeAuthorizer` over a long run.

One authorizer with 20 rules receives 1,000,000 requests (by default), each with a flat
`input_json` of about 100 bytes, from a thousand users on ten thousand accounts. The history is
never trimmed, so every decision leaves its event behind: this prints the resident-memory growth
per decision and the minor page faults per call, both over the steady state (after a warm-up),
once with the rules alone and once with a temporal rule among them. Each configuration runs in a
fresh interpreter, so one does not inherit the other's heap.

    PYTHONPATH=build/release/vestrin-py taskset -c 1 /usr/bin/python3 vestrin-py/benches/authorize_memory.py

Goals: at most 300 bytes per decision, at most 0.1 minor page faults per call.
"""

import argparse
import json
import resource
import subprocess
import sys
import time

POLICY_SCHEMA = """
entity User;
entity Account;

action view appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { } }
};

action withdraw appliesTo {
  principal: [User],
  resource: [Account],
  context: { input: { amount: Long, currency: String, channel: String,
                      merchant: String, risk: Long, session: Long } }
};
"""

# Nineteen rules on the request alone; the twentieth is the temporal rule or one more plain rule.
PLAIN = """
permit(principal, action == Action::"view", resource);
permit(principal, action == Action::"withdraw", resource) when { context.input.amount <= 500 && context.input.currency == "EUR" };
permit(principal, action == Action::"withdraw", resource) when { context.input.amount <= 200 && context.input.currency == "USD" };
permit(principal, action == Action::"withdraw", resource) when { context.input.channel == "branch" };
forbid(principal, action == Action::"withdraw", resource) when { context.input.risk > 90 };
forbid(principal, action == Action::"withdraw", resource) when { context.input.channel == "post" };
forbid(principal, action == Action::"withdraw", resource) when { context.input.merchant == "m-blocked" };
forbid(principal, action == Action::"withdraw", resource) when { context.input.amount > 10000 };
forbid(principal, action == Action::"view", resource) when { principal == User::"banned" };
permit(principal == User::"auditor", action, resource);
forbid(principal, action == Action::"withdraw", resource) when { context.input.channel == "fax" };
forbid(principal, action == Action::"withdraw", resource) when { context.input.currency == "XTS" };
forbid(principal, action == Action::"withdraw", resource) when { context.input.risk > 80 && context.input.amount > 1000 };
forbid(principal, action == Action::"withdraw", resource) when { context.input.risk > 70 && context.input.channel == "web" && context.input.amount > 650 };
forbid(principal, action == Action::"withdraw", resource) when { context.input.session < 0 };
permit(principal, action == Action::"withdraw", resource) when { context.input.amount == 0 };
forbid(principal, action == Action::"view", resource) when { resource == Account::"sealed" };
forbid(principal, action == Action::"withdraw", resource) when { resource == Account::"frozen" };
forbid(principal, action == Action::"withdraw", resource) when { principal == User::"suspended" };
"""

TWENTIETH_PLAIN = """
forbid(principal, action == Action::"withdraw", resource) when { context.input.merchant == "m-closed" };
"""

TWENTIETH_TEMPORAL = """
forbid(principal, action == Action::"withdraw", resource)
when temporal { count_within(1h, Action::"withdraw"::request {}) > 3 };
"""


def requests(count):
    out = []
    currencies = ["EUR", "EUR", "USD", "GBP"]
    channels = ["web", "app", "branch", "web"]
    for i in range(count):
        user = f'User::"user-{(i * 7919) % 1000:04d}"'
        account = f'Account::"acc-{(i * 104729) % 10000:05d}"'
        if i % 4 == 0:
            out.append(("Action::view", user, account, "{}"))
            continue
        body = json.dumps({
            "amount": (i * 37) % 700,
            "currency": currencies[i % 4],
            "channel": channels[(i // 4) % 4],
            "merchant": f"m-{i % 977:05d}",
            "risk": (i * 13) % 100,
            "session": 100000 + i,
        }, separators=(",", ":"))
        out.append(("Action::withdraw", user, account, body))
    return out


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def measure(temporal, calls, warmup):
    from vestrin import _vestrin_native as native

    policies = PLAIN + (TWENTIETH_TEMPORAL if temporal else TWENTIETH_PLAIN)
    mix = requests(4096)
    sizes = [len(body) for (_, _, _, body) in mix if body != "{}"]
    authorizer = native.NativeAuthorizer(policies, POLICY_SCHEMA)
    call = authorizer.authorize_request
    decisions = {}
    for i in range(warmup):
        decisions[call(*mix[i % len(mix)])] = True
    rss, faults, start = resident_bytes(), minor_faults(), time.perf_counter()
    for i in range(warmup, calls):
        call(*mix[i % len(mix)])
    elapsed = time.perf_counter() - start
    steady = calls - warmup
    return {
        "rules": 20,
        "temporal": temporal,
        "input_bytes": sum(sizes) / len(sizes),
        "decisions": sorted(decisions),
        "bytes_per_decision": (resident_bytes() - rss) / steady,
        "faults_per_call": (minor_faults() - faults) / steady,
        "us_per_call": elapsed / steady * 1e6,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=1_000_000)
    parser.add_argument("--warmup", type=int, default=50_000)
    parser.add_argument("--one", choices=["plain", "temporal"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        print(json.dumps(measure(args.one == "temporal", args.calls, args.warmup)))
        return
    for mode in ["plain", "temporal"]:
        out = subprocess.run([sys.executable, __file__, "--one", mode, "--calls", str(args.calls),
                              "--warmup", str(args.warmup)], check=True, capture_output=True, text=True)
        r = json.loads(out.stdout)
        label = "with a temporal rule" if r["temporal"] else "without a temporal rule"
        print(f"{label}: {r['bytes_per_decision']:.0f} bytes per decision, "
              f"{r['faults_per_call']:.3f} minor page faults per call, {r['us_per_call']:.2f} us per call "
              f"({args.calls} calls, {r['rules']} rules, input_json {r['input_bytes']:.0f} bytes, "
              f"decisions seen {'/'.join(r['decisions'])})")


if __name__ == "__main__":
    main()
