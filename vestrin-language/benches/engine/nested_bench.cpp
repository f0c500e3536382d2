// One decision of the temporal engine (`observe` of the request, then `evaluate`) for nested
// temporal conditions over histories of `range(0)` events, nesting `range(1)`, with
// A = App::"view"::request {} and every event an A:
//   LeftSince:     ((A since within 1h A) since within 1h A) ... since within 1h A
//   RightSince:    A since within 1h (A since within 1h (... A))
//   Previous:      previous within 1h (previous within 1h (... A))
//   NotSince:      !(A since within 1h (!(A since within 1h (... A))))
// as written (a partitioned or unpinned history decides them so), and the Keyed variants of the
// left `since` and `previous` as relativized for the key `callerPrincipal = principal` (as a flat
// history decides them). Timestamps rise one second per event (Rising) or are all 0, as events
// made from Python carry (Zero). The goal: a decision at 100,000 events costs at most twice one at
// 1,000, and at most 20 us at nesting 16. The history is built and decided once outside the
// timing (every kept operand caught up); each timed decision then adds one event.
#include <benchmark/benchmark.h>

#include <optional>

#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/event_schema/relativize.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;

std::string nested(const std::string& form, std::int64_t depth) {
  const std::string a = R"(App::"view"::request {})";
  std::string text = a;
  for (std::int64_t level = 0; level < depth; ++level) {
    if (form == "left since") text = "(" + text + ") since within 1h " + a;
    if (form == "right since") text = a + " since within 1h (" + text + ")";
    if (form == "previous") text = "previous within 1h (" + text + ")";
    if (form == "not since") text = "!(" + a + " since within 1h (" + text + "))";
  }
  return text;
}

C parsed(const std::string& text) { return std::get<C>(vestrin_language::extension::temporal::parse_macro_body(text).value()); }

// Null where the rewrite refuses (each nested `previous` doubles its operand; past its bound).
std::optional<C> keyed(const C& condition) {
  namespace es = vestrin_language::event_schema;
  es::DerivedEventSchema schema;
  es::DerivedEvent event;
  event.action_type = std::vector<std::string>{"App"};
  event.action = "view";
  event.kind = "request";
  schema.events.push_back(std::move(event));
  const std::vector<es::UniversalPin> pins = {{{"callerPrincipal"}, {"principal"}, false}};
  auto rewritten = es::relativize(condition, schema, pins);
  if (!rewritten) return std::nullopt;
  return std::move(*rewritten);
}

std::shared_ptr<const Event> view(std::int64_t timestamp) {
  Event e = Event::from_action_parts({"App"}, "view", "request");
  Value user = Value::entity("App::User", "alice");
  e.data.fields.insert("callerPrincipal", user);
  e.scope.principal = user;
  e.timestamp = timestamp;
  return std::make_shared<const Event>(std::move(e));
}

void decide_nested(benchmark::State& state, const char* form, bool relativized, bool rising) {
  C condition = parsed(nested(form, state.range(1)));
  if (relativized) {
    auto rewritten = keyed(condition);
    if (!rewritten) {
      state.SkipWithError("refused by the rewrite");
      for (auto _ : state) {
      }
      return;
    }
    condition = std::move(*rewritten);
  }
  InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);  // as an authorizer's
  std::vector<PreparedField> fields;
  fields.push_back({"f", std::move(condition)});
  (void)engine.prepare(std::move(fields));
  if (engine.compiled_fields() != 1) state.SkipWithError("not compiled");
  std::int64_t clock = 0;
  for (std::int64_t k = 0; k < state.range(0); ++k) engine.observe(view(rising ? clock++ : 0));
  (void)engine.evaluate();
  // Each timed decision adds an event: the history grows by the iterations (a few percent).
  for (auto _ : state) {
    engine.observe(view(rising ? clock++ : 0));
    auto results = engine.evaluate();
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (std::int64_t events : {1000, 10000, 100000}) {
    for (std::int64_t depth : {1, 2, 4, 8, 16}) b->Args({events, depth});
  }
  b->Unit(benchmark::kMicrosecond);
}

#define NESTED(Name, form, relativized)                                                                          \
  void Name##Rising(benchmark::State& state) { decide_nested(state, form, relativized, true); }              \
  void Name##Zero(benchmark::State& state) { decide_nested(state, form, relativized, false); }               \
  BENCHMARK(Name##Rising)->Apply(Args);                                                                       \
  BENCHMARK(Name##Zero)->Apply(Args);
NESTED(LeftSince, "left since", false)
NESTED(RightSince, "right since", false)
NESTED(Previous, "previous", false)
NESTED(NotSince, "not since", false)
NESTED(KeyedLeftSince, "left since", true)
NESTED(KeyedPrevious, "previous", true)
#undef NESTED

}  // namespace
