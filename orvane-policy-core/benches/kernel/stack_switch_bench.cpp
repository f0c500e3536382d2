// The fixed cost of running a call on another stack, as the Python module does on every call:
// the switch there and back with an empty body, beside the same body called in place.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "orvane_policy_core/kernel/stack_switch.h"

namespace {

using namespace orvane_policy_core::kernel;

void BM_CallInPlace(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    auto body = [&] { return ++n; };
    benchmark::DoNotOptimize(body());
  }
}
BENCHMARK(BM_CallInPlace);

void BM_RunOnStack(benchmark::State& state) {
  auto stack = StackMapping::make(std::size_t{16} << 20);
  if (!stack) {
    state.SkipWithError("no memory for the stack");
    return;
  }
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(run_on_stack(*stack, [&] { return ++n; }));
}
BENCHMARK(BM_RunOnStack);

}  // namespace
