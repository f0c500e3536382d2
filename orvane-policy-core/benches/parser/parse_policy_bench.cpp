// Throughput of the policy parse entry over a file of a few hundred varied policies, each parsed
// on its own as the entry reads one policy per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane_policy_core/parser/text_to_cst.h"
#include "policy_file.h"

namespace {

using orvane_policy_core::parser::parse_name;
using orvane_policy_core::parser::parse_policy;
using orvane_policy_core::parser::parse_ref;
using orvane_policy_core::parser::bench::policy_file;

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
