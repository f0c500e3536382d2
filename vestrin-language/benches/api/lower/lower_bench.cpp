// Lowering a realistic source of 100 or 1,000 policies against its schema: the driver alone (the
// source parsed once, outside the loop), the whole road from text (parsing included), the parse
// alone, the road of the module's `lower_to_orvane` (the schema text read and the Orvane text
// printed in each call), and the printing alone. The time per iteration is the time for the whole set.
#include <benchmark/benchmark.h>

#include "api/lower/corpus.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/service_schema/builder.h"

namespace vestrin_language::api {
namespace {

void BM_LowerHundredPolicies(benchmark::State& state) {
  service_schema::ServiceSchema service;
  auto parsed = policy_set::ParsedPolicySet::parse(corpus::source(static_cast<int>(state.range(0))), service);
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
BENCHMARK(BM_LowerHundredPolicies)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoweredPolicySetFromText(benchmark::State& state) {
  service_schema::ServiceSchema service;
  const std::string source = corpus::source(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_LoweredPolicySetFromText)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The parse alone of the same source (what `from_str` does before lowering), so the road's
// figure splits into parsing, lowering and printing.
void BM_ParseLoweringSource(benchmark::State& state) {
  const service_schema::ServiceSchema service = service_schema::defaults();
  const std::string source = corpus::source(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = policy_set::ParsedPolicySet::parse(source, service);
    if (!parsed) {
      state.SkipWithError(parsed.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ParseLoweringSource)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// As the module's `lower_to_orvane` runs: the built-in service schema, the schema text, the
// lowering from text and the printed Orvane text, all inside the loop.
void BM_LowerToOrvaneText(benchmark::State& state) {
  const std::string source = corpus::source(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const service_schema::ServiceSchema service = service_schema::defaults();
    const auto schema = policy_schema::PolicySchema::from_orvaneschema_str(corpus::schema);
    auto set = policy_set::LoweredPolicySet::from_str(source, service, schema);
    if (!set) {
      state.SkipWithError(set.error().display().c_str());
      return;
    }
    auto text = policy_set_text(set->lowered());
    if (!text) {
      state.SkipWithError(text.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LowerToOrvaneText)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The printing alone: the Orvane text of a set lowered once, outside the loop.
void BM_PrintLoweredSet(benchmark::State& state) {
  const std::string source = corpus::source(static_cast<int>(state.range(0)));
  const auto schema = policy_schema::PolicySchema::from_orvaneschema_str(corpus::schema);
  auto set = policy_set::LoweredPolicySet::from_str(source, service_schema::defaults(), schema);
  if (!set) {
    state.SkipWithError(set.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto text = policy_set_text(set->lowered());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PrintLoweredSet)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vestrin_language::api
