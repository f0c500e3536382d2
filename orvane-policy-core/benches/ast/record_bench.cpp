// Costs of record values: building one from pairs in order, in reverse and shuffled (each sorted
// once, so every order grows as n log n), and looking attributes up in small and large records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/record_map.h"
#include "orvane_policy_core/ast/value.h"

namespace {

using namespace orvane_policy_core::ast;
using Pairs = std::vector<std::pair<std::string, Value>>;

Pairs pairs(std::int64_t n, int order) {
  Pairs out;
  for (std::int64_t i = 0; i < n; ++i) out.emplace_back("attr" + std::to_string(1000000 + i), Value(i));
  if (order == 1) std::reverse(out.begin(), out.end());
  if (order == 2) std::shuffle(out.begin(), out.end(), std::mt19937(5));
  return out;
}

// range(1): 0 in order, 1 reversed, 2 shuffled.
void BM_RecordFromPairs(benchmark::State& state) {
  const Pairs given = pairs(state.range(0), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    Pairs copy = given;
    state.ResumeTiming();
    Value record = Value::record(std::move(copy));
    benchmark::DoNotOptimize(record);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RecordFromPairs)->ArgsProduct({{16, 1024, 65536}, {0, 1, 2}});

void BM_RecordLookup(benchmark::State& state) {
  const RecordMap map = RecordMap::from_pairs(pairs(state.range(0), 2));
  std::vector<std::string> probes;
  for (std::int64_t i = 0; i < state.range(0); i += std::max<std::int64_t>(1, state.range(0) / 16))
    probes.push_back("attr" + std::to_string(1000000 + i));
  for (auto _ : state) {
    for (const std::string& probe : probes) benchmark::DoNotOptimize(map.find(probe));
  }
}
BENCHMARK(BM_RecordLookup)->Arg(2)->Arg(8)->Arg(64)->Arg(4096);

}  // namespace
