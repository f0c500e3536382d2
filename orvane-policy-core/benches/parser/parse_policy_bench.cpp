// Throughput of the policy parse entry over a file of a few hundred varied policies, each parsed
// on its own as the entry reads one policy per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

using orvane_policy_core::parser::parse_name;
using orvane_policy_core::parser::parse_policy;
using orvane_policy_core::parser::parse_ref;

// Policies in the shapes a real policy store holds: annotations, every scope form, conditions
// over attributes, sets, records, entity references, extension calls and comments.
std::vector<std::string> policy_file(std::size_t count) {
  const std::vector<std::string> scopes = {
      "principal, action, resource",
      "principal == User::\"user-{n}\", action == Action::\"view\", resource",
      "principal in Group::\"team-{n}\", action in [Action::\"read\", Action::\"list\"], resource is Document",
      "principal is User in Org::\"org-{n}\", action, resource in Folder::\"root/{n}\"",
      "principal == ?principal, action, resource in ?resource",
  };
  const std::vector<std::string> conditions = {
      "when { resource.owner == principal && resource.classification != \"secret\" }",
      "when { context.ip.isInRange(ip(\"10.0.0.0/8\")) || principal.department like \"eng-*\" }",
      "unless { resource has archived && resource.archived }",
      "when { principal.level >= {n} && resource.tags.containsAny([\"public\", \"shared\", \"t{n}\"]) }",
      "when { if context has mfa then context.mfa.verified else false }",
      "when { context.request.time < 17 * 3600 + {n} && -context.offset <= 60 }",
      "when { {kind: \"doc\", id: {n}, nested: {a: [1, 2, 3]}}.kind == resource.kind }",
      "unless { principal in Blocked::\"list-{n}\" || principal.suspended == true }",
  };
  auto fill = [](std::string text, std::size_t n) {
    const std::string number = std::to_string(n);
    for (std::size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + number.size())) {
      text.replace(at, 3, number);
    }
    return text;
  };
  std::vector<std::string> policies;
  for (std::size_t n = 0; n < count; ++n) {
    std::string policy = "// policy " + std::to_string(n) + "\n";
    policy += "@id(\"policy-" + std::to_string(n) + "\")\n";
    if (n % 3 == 0) policy += "@advice(\"reviewed\")\n";
    policy += (n % 5 == 4 ? "forbid" : "permit");
    policy += "(\n  " + fill(scopes[n % scopes.size()], n) + "\n)\n";
    for (std::size_t c = 0; c < 1 + n % 3; ++c) {
      policy += fill(conditions[(n + c * 3) % conditions.size()], n) + "\n";
    }
    policy += ";\n";
    policies.push_back(std::move(policy));
  }
  return policies;
}

void BM_ParsePolicyFile(benchmark::State& state) {
  const auto policies = policy_file(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (const auto& p : policies) bytes += p.size();
  for (auto _ : state) {
    for (const auto& p : policies) {
      auto parsed = parse_policy(p);
      if (!parsed) state.SkipWithError(parsed.error().message().c_str());
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["policies"] = static_cast<double>(policies.size());
}
BENCHMARK(BM_ParsePolicyFile)->Arg(300);

// The short texts that identifiers, names and entity references are read from all over.
void BM_ParseNamesAndRefs(benchmark::State& state) {
  const std::vector<std::string> names = {"User", "Ns::Sub::Type", "Action", "a::b::c::d::e"};
  const std::vector<std::string> refs = {"User::\"alice\"", "Ns::Photo::\"vacation/2024/beach.jpg\"",
                                         "Action::\"read\"", "Org::Team::\"t\\u{1F600}\""};
  std::size_t bytes = 0;
  for (const auto& s : names) bytes += s.size();
  for (const auto& s : refs) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : names) benchmark::DoNotOptimize(parse_name(s));
    for (const auto& s : refs) benchmark::DoNotOptimize(parse_ref(s));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseNamesAndRefs);

}  // namespace
