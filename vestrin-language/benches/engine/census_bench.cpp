// One decision of the temporal engine (`observe` of the request, then `evaluate`) over histories
// of `range(0)` events for aggregate shapes the census once left to the interpreter, compiled
// now (`range(1)` picks the shape):
//   0 GuardedReach:  a sum over `(P { amount: b } && b > 5) && previous within 1h (P { amount: a })`
//   1 LooseMarked:   a count of positions over `V && exists (u). formerly (P { amount: b } && tp(u)) && tp(t)`
//   2 KeyedLoose:    shape 1 relativized (a guard before the chain)
//   3 Regrouped:     a sum over `P && (distinct count) >= 1 && exists (u). formerly (L && tp(u)) && tp(t)`
//   4 TwoExists:     a count over `exists (u). ... && exists (w). formerly (L { amount: b } && tp(w)) && tp(t)`
// Events cycle pay, login, view, logout for one principal, amounts varied, a context session new
// every ten events; timestamps rise one second per event (Rising) or are all 0 (Zero). The goal:
// a decision at 100,000 events costs at most twice one at 1,000. The history is built and
// decided once outside the timing; each timed decision then adds one event.
#include <benchmark/benchmark.h>

#include "engine/relativized.h"
#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;

const char* const shapes[] = {
    R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (((App::"pay"::request { amount: b } && b > 5) && previous within 1h (App::"pay"::request { amount: a })) && tp(t))) > 4)",
    R"((count for (t: Timepoint). where formerly within 1h (App::"view"::request {} && exists (u: Timepoint). formerly within 30s ((App::"pay"::request { amount: b } && b > 5) && tp(u)) && tp(t))) >= 2)",
    R"((sum a for (a: Long), (t: Timepoint). where formerly within 30s (App::"pay"::request { amount: a } && (count for (c: Long). where formerly within 1h ((App::"pay"::request { session: context.session }) && App::"pay"::request { copy: c })) >= 1 && exists (u: Timepoint). formerly within 30s (App::"login"::request {} && tp(u)) && tp(t))) > 3)",
    R"((count for (t: Timepoint). where formerly within 1h (exists (u: Timepoint). formerly within 1h (App::"pay"::request {} && tp(u)) && exists (w: Timepoint). formerly within 30s (App::"login"::request { amount: b } && tp(w)) && tp(t))) >= 2)",
};

std::shared_ptr<const Event> event(std::int64_t k, std::int64_t timestamp) {
  static const char* const actions[] = {"pay", "login", "view", "logout"};
  Event e = Event::from_action_parts({"App"}, actions[k % 4], "request");
  Value user = Value::entity("App::User", "alice");
  e.data.fields.insert("callerPrincipal", user);
  e.scope.principal = user;
  e.data.fields.insert("amount", Value::long_(k % 13));
  e.data.fields.insert("copy", Value::long_(k % 7));
  const Value session = Value::string("s" + std::to_string(k / 10));
  e.data.fields.insert("session", session);
  e.data.request_context.insert("session", session);
  e.timestamp = timestamp;
  return std::make_shared<const Event>(std::move(e));
}

void decide(benchmark::State& state, bool rising) {
  const std::int64_t shape = state.range(1);
  static const int text[] = {0, 1, 1, 2, 3};
  C condition = std::get<C>(vestrin_language::extension::temporal::parse_macro_body(shapes[text[shape]]).value());
  if (shape == 2) condition = engine_tests::relativized_for(condition, {"pay", "login", "view", "logout"});
  InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);  // as an authorizer's
  std::vector<PreparedField> fields;
  fields.push_back({"f", std::move(condition)});
  (void)engine.prepare(std::move(fields));
  if (engine.compiled_fields() != 1) state.SkipWithError("not compiled");
  std::int64_t k = 0;
  for (; k < state.range(0); ++k) engine.observe(event(k, rising ? k : 0));
  (void)engine.evaluate();
  for (auto _ : state) {
    engine.observe(event(k, rising ? k : 0));
    ++k;
    auto results = engine.evaluate();
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (std::int64_t events : {1000, 10000, 100000}) {
    for (std::int64_t shape = 0; shape < 5; ++shape) b->Args({events, shape});
  }
  b->Unit(benchmark::kMicrosecond);
}

void CensusRising(benchmark::State& state) { decide(state, true); }
void CensusZero(benchmark::State& state) { decide(state, false); }
BENCHMARK(CensusRising)->Apply(Args);
BENCHMARK(CensusZero)->Apply(Args);

}  // namespace
