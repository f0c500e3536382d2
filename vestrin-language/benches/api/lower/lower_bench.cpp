// Lowering a realistic hundred-policy source against its schema: the driver alone (the source
// parsed once, outside the loop), and the whole road from text (parsing included). The time per
// iteration is the time for the whole set.
#include <benchmark/benchmark.h>

#include "api/lower/corpus.h"
#include "vestrin_language/api/lower/lower.h"

namespace vestrin_language::api {
namespace {

void BM_LowerHundredPolicies(benchmark::State& state) {
  service_schema::ServiceSchema service;
  auto parsed = policy_set::ParsedPolicySet::parse(corpus::source(100), service);
  if (!parsed) {
    state.SkipWithError(parsed.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto lowered = lower(*parsed, corpus::schema);
    if (!lowered) {
      state.SkipWithError(lowered.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(lowered);
  }
}
BENCHMARK(BM_LowerHundredPolicies)->Unit(benchmark::kMillisecond);

void BM_LoweredPolicySetFromText(benchmark::State& state) {
  service_schema::ServiceSchema service;
  const std::string source = corpus::source(100);
  const auto schema = policy_schema::PolicySchema::from_orvaneschema_str(corpus::schema);
  for (auto _ : state) {
    auto set = policy_set::LoweredPolicySet::from_str(source, service, schema);
    if (!set) {
      state.SkipWithError(set.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(set);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LoweredPolicySetFromText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vestrin_language::api
