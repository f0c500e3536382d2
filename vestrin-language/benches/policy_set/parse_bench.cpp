// The whole front end on a realistic policy file of a hundred policies: parsing, building,
// merging the built-in macro library, checking and expanding macros. Reports bytes per second;
// the time per iteration is the time for the whole file.
#include <benchmark/benchmark.h>

#include <string>

#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace vestrin_language::policy_set {
namespace {

// Five kinds of policy a payments service keeps, twenty of each, with macro definitions first.
std::string hundred_policies() {
  // These definitions serve the policies below: within_limit and same_region are called by the
  // transfer-limit policies, failed_logins by the lockout ones.
  std::string text =
      "// Payments service policies, generated for the benchmark.\n\n"
      "def orvane within_limit(?amount, ?limit) {\n  ?amount >= 0 && ?amount <= ?limit\n};\n\n"
      "def orvane same_region(?a, ?b) {\n  ?a.region == ?b.region\n};\n\n"
      "def temporal failed_logins(?w) {\n"
      "  count for ($t: Timepoint). where (formerly within ?w (Payments::Action::\"login\"::response { outcome: "
      "\"failed\" } && tp($t)))\n};\n\n";
  // Each pass appends five policies, so 20 passes give the 100 that the benchmark checks for. The
  // pass number goes into every id, which keeps ids distinct across passes.
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    text += "@id(\"read-own-" + n + "\")\n@description(\"Customers read their own accounts\")\n"
            "permit (\n  principal is Payments::Customer,\n"
            "  action in [Payments::Action::\"readAccount" + n + "\", Payments::Action::\"listAccounts\"],\n"
            "  resource is Payments::Account\n)\nwhen { resource.owner == principal && resource has profile.tier }\n"
            "unless { context.device.isJailbroken };\n\n";
    // Two when clauses on one policy, the first made of two macro calls, so expansion has work to
    // do in every pass. within_limit becomes a test that the amount is at least 0 and at most
    // principal.dailyLimit.
    text += "@id(\"transfer-limit-" + n + "\")\n"
            "permit (\n  principal in Payments::Group::\"verified-" + n + "\",\n"
            "  action == Payments::Action::\"transfer\",\n  resource\n)\n"
            "when { within_limit(context.input.amount, principal.dailyLimit) && same_region(principal, resource) }\n"
            "when { context.input.currency like \"EU*\" && ip(context.source).isInRange(ip(\"10.0.0.0/8\")) };\n\n";
    // The threshold cycles through 3, 4, 5 and 6 as i grows; i = 5 gives 3 + 1 = 4.
    text += "@id(\"lockout-" + n + "\")\n"
            "forbid (principal, action == Payments::Action::\"login\", resource)\n"
            "when temporal {\n  exists (n: Long). (failed_logins(15m) == n && n >= " + std::to_string(3 + i % 4) +
            ")\n};\n\n";
    // count_within is not defined in this text and has to come from the macro library put into the
    // schema. The threshold runs from 10 to 29, so no two of these conditions are identical.
    text += "@id(\"velocity-" + n + "\")\n"
            "forbid (principal is Payments::Customer, action == Payments::Action::\"transfer\", resource)\n"
            "when temporal {\n  exists (n: Long). (count_within(1h, Payments::Action::\"transfer\"::request { "
            "currency: \"USD\" }) == n && n > " + std::to_string(10 + i) + ")\n}\n"
            "unless { principal.tier == \"gold\" || [\"admin\", \"ops\"].contains(principal.role) };\n\n";
    // Covers expression forms the other four kinds lack: if-then-else, a field read straight from
    // a record literal, and unary minus.
    text += "@id(\"statements-" + n + "\")\n"
            "permit (principal == Payments::Auditor::\"auditor-" + n + "\", action, resource in Payments::Bank::\"main\")\n"
            "when { if context.time.hour >= 8 then context.time.hour < 18 else false }\n"
            "when { { kind: \"statement\", year: 2024 }.kind == resource.kind && -resource.balance < 100 };\n\n";
  }
  return text;
}

void BM_ParsedPolicySetParse(benchmark::State& state) {
  const std::string text = hundred_policies();
  service_schema::ServiceSchema schema;
  // Without the library here, the count_within calls in the velocity policies would have no
  // definition.
  schema.macros = std::string(DEFAULT_MACROS);
  // One untimed parse proves the source valid, so the timed loop can repeat it on the same input
  // without checking each result.
  auto first = ParsedPolicySet::parse(text, schema);
  if (!first) {
    state.SkipWithError(("the benchmark source does not parse: " + first.error().display()).c_str());
    return;
  }
  // Guards the constant reported in the policies counter: if the generator's pass count or kinds
  // change, this stops the run until both numbers are updated.
  if (first->policy_set.policies.size() != 100) {
    state.SkipWithError("the benchmark source does not hold 100 policies");
    return;
  }
  // The parsed set is destroyed at the end of each pass, so freeing it is part of the measured
  // time.
  for (auto _ : state) {
    auto parsed = ParsedPolicySet::parse(text, schema);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["policies"] = 100;
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParsedPolicySetParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vestrin_language::policy_set
