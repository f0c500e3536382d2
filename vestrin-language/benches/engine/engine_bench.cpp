// One decision of the temporal engine (`evaluate` for the event observed last) against histories
// of growing length, for typical rules:
//   RateLimit:   count for (t: Timepoint). where formerly within 1m
//                  (App::Action::"call" request { callerPrincipal: principal } && tp(t)) < 100
//   FormerlyPin: formerly within 7d App::Action::"approve" request { callerPrincipal: principal }
//   Since:       !App::Action::"logout" request { callerPrincipal: principal }
//                  since within 7d App::Action::"login" request { callerPrincipal: principal }
//   Sum:         sum a for (a: Long), (t: Timepoint). where formerly within 1m
//                  (App::Action::"call" request { callerPrincipal: principal, amount: a } && tp(t)) > 5000
//   Exists:      formerly within 1m (exists (a: Long).
//                  App::Action::"call" request { callerPrincipal: principal, amount: a } && a > 5000)
//   ExistsTime:  exists (t: Timepoint). formerly within 7d
//                  (App::Action::"approve" request { callerPrincipal: principal } && tp(t))
//   Let:         exists (n: Long). (count for (t: Timepoint). where formerly within 1m
//                  (App::Action::"call" request { callerPrincipal: principal } && tp(t))) == n
//                  && (n > 2 && n < 100)                   (what the `bind` macro makes)
//   Join:        exists (s: String). App::Action::"call" request { callerPrincipal: principal, sessionId: s }
//                  && formerly within 7d (App::Action::"verify" request { sessionId: s })
//   JoinCount:   count for (t: Timepoint). where formerly within 1m ((exists (s: String).
//                  App::Action::"call" request { callerPrincipal: principal, sessionId: s }
//                  && formerly within 7d (App::Action::"verify" request { sessionId: s })) && tp(t)) < 100
//                                                          (`count_within` over the join)
//   LetFlat:     the same with `== n && n > 2 && n < 100` unparenthesised
//   JoinWindow:  exists (s: String). formerly within 1m (App::Action::"call" request
//                  { callerPrincipal: principal, sessionId: s })
//                  && formerly within 7d (App::Action::"verify" request { sessionId: s })
//   TpBound:     App::Action::"call" request { callerPrincipal: principal, amount: a }
//                  && formerly within 1m (App::Action::"call" request { callerPrincipal: principal } && tp(a))
//   SinceBound:  App::Action::"call" request { callerPrincipal: principal, sessionId: s }
//                  && (App::Action::"call" request { sessionId: s }
//                      since within 7d App::Action::"verify" request { sessionId: s })
// and, relativized for the key `callerPrincipal = principal` (as a flat history decides them):
//   KeyPrevious: previous within 1h (App::Action::"call" request { callerPrincipal: principal })
//   KeySince:    App::Action::"call" request { callerPrincipal: principal }
//                  since within 7d App::Action::"login" request { callerPrincipal: principal }
//   KeyPreviousJoin: exists (s: String). App::Action::"call" request { callerPrincipal: principal,
//                  sessionId: s } && previous within 1h (App::Action::"call" request { callerPrincipal:
//                  principal, sessionId: s })
// The Shuffled variants scatter the calls' timestamps over [0, n) (thousands of runs of
// non-decreasing timestamps): the windows are found through the time orders.
// Events arrive one per second from ten principals; the approval, the login and (for the joins,
// whose events carry a session per principal) the verification are the first events, so every
// scan walks the whole history. RateLimitSameTime gives every event timestamp 0
// (as events made from Python have), so every event lies in the window; RateLimitPartitioned
// splits the history by principal.
//
// The Whole* rows hold every event inside a window (2d over at most 100,000 seconds), the forms
// a decision from Python meets, whose events all carry time 0:
//   WholeValue:    formerly within 2d App::Action::"call" request { amount: 999999 }
//   WholeExists:   exists (x: Long). (formerly within 2d (App::Action::"call" request { amount: x })
//                    && x == 999999)
//   WholeSum:      sum_within(a, 2d, App::Action::"call" request { amount: a }) > 1000000000000
//   WholeDistinct: count_distinct_within(k, 2d, App::Action::"call" request { callerResource: k })
//                    > 1000000000                         (one resource per event)
//   WholeCount:    count_within(2d, App::Action::"call" request {}) > 1000000000   (the control)
// each with rising, shuffled and all-zero timestamps.
//
// The *AfterOutlier rows are Sum, SumShuffled and WholeSum with one call of amount INT64_MAX among
// the first events: they should cost what the rows without it cost.
//
// ObserveAndDecide times what a decision costs the engine in the authorizer: `observe` of the
// request, then `evaluate`, for the rate limit over a history that starts at `range(0)` events
// and grows by one per decision (restarted every 256 decisions, outside the timing, as is the
// first decision after a restart, which regrows the copied lists); the
// KeyPrevious and KeySince variants the same for the relativized rules, the Join variant for
// the join (a lookup of the bound session's list per decision).
#include <benchmark/benchmark.h>

#include <limits>

#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/event_schema/relativize.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;

constexpr int principals = 10;

Event make_event(const char* id, int principal, std::int64_t timestamp, bool session = false, std::int64_t resource = -1,
                 std::int64_t amount = -1) {
  Event e = Event::from_action_parts({"App", "Action"}, id, "request");
  Value user = Value::entity("App::User", "u" + std::to_string(principal));
  e.data.fields.insert("callerPrincipal", user);
  e.scope.principal = user;
  e.data.fields.insert("amount", Value::long_(amount >= 0 ? amount : timestamp % 100));
  if (resource >= 0) e.data.fields.insert("callerResource", Value::string("r" + std::to_string(resource)));
  if (session) e.data.fields.insert("sessionId", Value::string("session-of-u" + std::to_string(principal)));
  e.timestamp = timestamp;
  return e;
}

C by_principal(const char* id) {
  return pred({"App", "Action"}, id, "request", {{"callerPrincipal", scope({"principal"})}});
}

PreparedField rate_limit() {
  auto body = formerly(within(1, ast::TimeUnit::Minutes), and_(by_principal("call"), tp("t")));
  return {"rate", cmp(count(std::move(body), {tp_binder("t")}), ast::CmpOp::Lt, lng(100))};
}
PreparedField formerly_pin() { return {"approved", formerly(within(7, ast::TimeUnit::Days), by_principal("approve"))}; }
PreparedField since_login() {
  return {"session", since(not_(by_principal("logout")), within(7, ast::TimeUnit::Days), by_principal("login"))};
}
C call_amount() {
  return pred({"App", "Action"}, "call", "request", {{"callerPrincipal", scope({"principal"})}, {"amount", var("a")}});
}
PreparedField sum_amounts() {
  auto body = formerly(within(1, ast::TimeUnit::Minutes), and_(call_amount(), tp("t")));
  return {"spent", cmp(sum("a", std::move(body), {long_binder("a"), tp_binder("t")}), ast::CmpOp::Gt, lng(5000))};
}
PreparedField exists_amount() {
  C body = and_(call_amount(), cmp(var("a"), ast::CmpOp::Gt, lng(5000)));
  return {"large", formerly(within(1, ast::TimeUnit::Minutes), cond(ast::Exists{long_binder("a"), std::move(body)}))};
}

// As the lowering relativizes for the key `callerPrincipal = principal` over the four actions.
C keyed(const C& condition) {
  namespace es = vestrin_language::event_schema;
  es::DerivedEventSchema schema;
  for (const char* action : {"approve", "login", "logout", "call"}) {
    es::DerivedEvent event;
    event.action_type = std::vector<std::string>{"App", "Action"};
    event.action = action;
    event.kind = "request";
    schema.events.push_back(std::move(event));
  }
  const std::vector<es::UniversalPin> pins = {{{"callerPrincipal"}, {"principal"}, false}};
  return es::relativize(condition, schema, pins).value();
}
PreparedField exists_time() {
  auto body = formerly(within(7, ast::TimeUnit::Days), and_(by_principal("approve"), tp("t")));
  return {"approved", cond(ast::Exists{tp_binder("t"), std::move(body)})};
}
PreparedField let_count() {
  auto body = formerly(within(1, ast::TimeUnit::Minutes), and_(by_principal("call"), tp("t")));
  C named = and_(cmp(count(std::move(body), {tp_binder("t")}), ast::CmpOp::Eq, var("n")),
                 and_(cmp(var("n"), ast::CmpOp::Gt, lng(2)), cmp(var("n"), ast::CmpOp::Lt, lng(100))));
  return {"rate", cond(ast::Exists{long_binder("n"), std::move(named)})};
}
C call_in_session() {
  return pred({"App", "Action"}, "call", "request", {{"callerPrincipal", scope({"principal"})}, {"sessionId", var("s")}});
}
C verified_session() {
  return formerly(within(7, ast::TimeUnit::Days), pred({"App", "Action"}, "verify", "request", {{"sessionId", var("s")}}));
}
// Conditions are closed: the session is bound by an `exists`.
C in_session(C body) {
  return cond(ast::Exists{{ast::BinderSlot::plain("s"), ast::Type{ast::Named{{"String"}}}}, std::move(body)});
}
PreparedField join() { return {"verified", in_session(and_(call_in_session(), verified_session()))}; }
PreparedField join_count() {
  auto body = formerly(within(1, ast::TimeUnit::Minutes), and_(in_session(and_(call_in_session(), verified_session())), tp("t")));
  return {"rate", cmp(count(std::move(body), {tp_binder("t")}), ast::CmpOp::Lt, lng(100))};
}
PreparedField key_previous_join() {
  return {"again", keyed(in_session(and_(call_in_session(), previous(within(1, ast::TimeUnit::Hours), call_in_session()))))};
}
C written(std::string_view text) { return std::get<C>(vestrin_language::extension::temporal::parse_macro_body(text).value()); }
PreparedField let_flat() {
  return {"rate", written(R"(exists (n: Long). (count for (t: Timepoint). where formerly within 1m)"
                          R"( (App::Action::"call"::request { callerPrincipal: principal } && tp(t))) == n && n > 2 && n < 100)")};
}
PreparedField join_window() {
  return {"verified", written(R"(exists (s: String). formerly within 1m (App::Action::"call"::request)"
                              R"( { callerPrincipal: principal, sessionId: s }) && formerly within 7d)"
                              R"( (App::Action::"verify"::request { sessionId: s }))")};
}
PreparedField tp_bound() {
  return {"marked", written(R"(App::Action::"call"::request { callerPrincipal: principal, amount: a } && formerly)"
                            R"( within 1m (App::Action::"call"::request { callerPrincipal: principal } && tp(a)))")};
}
PreparedField since_bound() {
  return {"calling", written(R"(App::Action::"call"::request { callerPrincipal: principal, sessionId: s })"
                             R"( && (App::Action::"call"::request { sessionId: s } since within 7d)"
                             R"( App::Action::"verify"::request { sessionId: s }))")};
}
PreparedField key_previous() { return {"again", keyed(previous(within(1, ast::TimeUnit::Hours), by_principal("call")))}; }
PreparedField key_since() {
  return {"calling", keyed(since(by_principal("call"), within(7, ast::TimeUnit::Days), by_principal("login")))};
}

// An engine holding `n` events, the last one the request being decided (by principal 0).
enum class Times { Rising, Same, Shuffled };

std::unique_ptr<InMemoryTemporalEngine> history(std::int64_t n, PreparedField field, Times times, bool partitioned,
                                                bool sessions, bool resources = false, bool outlier = false) {
  // Prepared once, as an authorizer's engine is.
  auto engine = std::make_unique<InMemoryTemporalEngine>(InMemoryTemporalEngine::Prepares::once);
  if (partitioned) engine->set_partition_keys({{{"callerPrincipal"}, {"principal"}, 'p'}});
  std::vector<PreparedField> fields;
  fields.push_back(std::move(field));
  (void)engine->prepare(std::move(fields));
  std::int64_t k = 0;
  for (int p = 0; p < principals; ++p, k += 2) {
    engine->observe(make_event("approve", p, 0, sessions));
    engine->observe(make_event("login", p, 0, sessions));
  }
  for (int p = 0; sessions && p < principals; ++p, ++k) engine->observe(make_event("verify", p, 0, sessions));
  for (; k < n; ++k) {
    int p = static_cast<int>(k % principals);
    if (k == n - 1) p = 0;
    // Shuffled: a permutation of [0, n) in strides of 7919, so the runs number n / 12 or more.
    const std::int64_t t = times == Times::Same ? 0 : times == Times::Rising ? k : (k * 7919 + 13) % n;
    // Outlier: the first call carries the largest amount there is.
    const bool first_call = k == 2 * principals + (sessions ? principals : 0);
    engine->observe(make_event("call", p, t, sessions, resources ? k : -1,
                               outlier && first_call ? std::numeric_limits<std::int64_t>::max() : -1));
  }
  return engine;
}

void run(benchmark::State& state, PreparedField (*field)(), Times times = Times::Rising, bool partitioned = false,
         bool sessions = false, bool resources = false, bool outlier = false) {
  auto engine = history(state.range(0), field(), times, partitioned, sessions, resources, outlier);
  if (engine->compiled_fields() != 1) state.SkipWithError("the rule is left to the interpreter");
  for (auto _ : state) {
    auto results = engine->evaluate();
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
  state.counters["events"] = static_cast<double>(state.range(0));
}

// One resource per event, every event in the window.
void whole(benchmark::State& state, PreparedField (*field)(), Times times) { run(state, field, times, false, false, true); }

void RateLimit(benchmark::State& state) { run(state, rate_limit); }
void RateLimitSameTime(benchmark::State& state) { run(state, rate_limit, Times::Same); }
void RateLimitPartitioned(benchmark::State& state) { run(state, rate_limit, Times::Rising, true); }
void RateLimitShuffled(benchmark::State& state) { run(state, rate_limit, Times::Shuffled); }
void FormerlyPinShuffled(benchmark::State& state) { run(state, formerly_pin, Times::Shuffled); }
void SinceShuffled(benchmark::State& state) { run(state, since_login, Times::Shuffled); }
void SumShuffled(benchmark::State& state) { run(state, sum_amounts, Times::Shuffled); }
void KeyPreviousShuffled(benchmark::State& state) { run(state, key_previous, Times::Shuffled); }
void KeySinceShuffled(benchmark::State& state) { run(state, key_since, Times::Shuffled); }
void FormerlyPin(benchmark::State& state) { run(state, formerly_pin); }
void Since(benchmark::State& state) { run(state, since_login); }
void Sum(benchmark::State& state) { run(state, sum_amounts); }
void Exists(benchmark::State& state) { run(state, exists_amount); }
void KeyPrevious(benchmark::State& state) { run(state, key_previous); }
void KeySince(benchmark::State& state) { run(state, key_since); }
void ExistsTime(benchmark::State& state) { run(state, exists_time); }
void Let(benchmark::State& state) { run(state, let_count); }
void Join(benchmark::State& state) { run(state, join, Times::Rising, false, true); }
void JoinCount(benchmark::State& state) { run(state, join_count, Times::Rising, false, true); }
void LetFlat(benchmark::State& state) { run(state, let_flat); }
void JoinWindow(benchmark::State& state) { run(state, join_window, Times::Rising, false, true); }
void TpBound(benchmark::State& state) { run(state, tp_bound); }
void SinceBound(benchmark::State& state) { run(state, since_bound, Times::Rising, false, true); }
void KeyPreviousJoin(benchmark::State& state) { run(state, key_previous_join, Times::Rising, false, true); }

PreparedField whole_value() {
  return {"seen", written(R"(formerly within 2d App::Action::"call"::request { amount: 999999 })")};
}
PreparedField whole_exists() {
  return {"seen", written(R"(exists (x: Long). (formerly within 2d (App::Action::"call"::request { amount: x }))"
                          R"( && x == 999999))")};
}
PreparedField whole_sum() {
  return {"spent", written(R"((sum a for (a: Long), (t: Timepoint). where formerly within 2d)"
                           R"( (App::Action::"call"::request { amount: a } && tp(t))) > 1000000000000)")};
}
PreparedField whole_distinct() {
  return {"spread", written(R"((count for (k: String). where formerly within 2d)"
                            R"( App::Action::"call"::request { callerResource: k }) > 1000000000)")};
}
PreparedField whole_count() {
  return {"rate", written(R"((count for (t: Timepoint). where formerly within 2d)"
                          R"( (App::Action::"call"::request {} && tp(t))) > 1000000000)")};
}
#define WHOLE_WINDOW(Name, field)                                                  \
  void Name(benchmark::State& state) { whole(state, field, Times::Rising); }            \
  void Name##Shuffled(benchmark::State& state) { whole(state, field, Times::Shuffled); } \
  void Name##SameTime(benchmark::State& state) { whole(state, field, Times::Same); }     \
  BENCHMARK(Name)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(Name##Shuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(Name##SameTime)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
WHOLE_WINDOW(WholeValue, whole_value)
WHOLE_WINDOW(WholeExists, whole_exists)
WHOLE_WINDOW(WholeSum, whole_sum)
WHOLE_WINDOW(WholeDistinct, whole_distinct)
WHOLE_WINDOW(WholeCount, whole_count)
#undef WHOLE_WINDOW

// One amount of INT64_MAX among the first calls: every later sum stays on the running totals.
void SumAfterOutlier(benchmark::State& state) { run(state, sum_amounts, Times::Rising, false, false, false, true); }
void SumAfterOutlierShuffled(benchmark::State& state) { run(state, sum_amounts, Times::Shuffled, false, false, false, true); }
void WholeSumAfterOutlier(benchmark::State& state) { run(state, whole_sum, Times::Rising, false, false, true, true); }
void WholeSumAfterOutlierShuffled(benchmark::State& state) { run(state, whole_sum, Times::Shuffled, false, false, true, true); }
void WholeSumAfterOutlierSameTime(benchmark::State& state) { run(state, whole_sum, Times::Same, false, false, true, true); }
BENCHMARK(SumAfterOutlier)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SumAfterOutlierShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeSumAfterOutlier)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeSumAfterOutlierShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeSumAfterOutlierSameTime)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void observe_and_decide(benchmark::State& state, PreparedField (*field)(), bool sessions = false) {
  // Copies of one built engine share its events, so a restart costs no event construction.
  const auto base = history(state.range(0), field(), Times::Rising, false, sessions);
  // As in a service that decides every request, each principal has been decided before.
  for (int p = 0; p < principals; ++p) {
    base->observe(make_event("call", p, state.range(0), sessions));
    (void)base->evaluate();
  }
  std::unique_ptr<InMemoryTemporalEngine> engine;
  std::vector<std::shared_ptr<const Event>> requests;
  for (std::int64_t k = 0; k < 256; ++k) {
    requests.push_back(
        std::make_shared<const Event>(make_event("call", static_cast<int>(k % principals), state.range(0) + k, sessions)));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    if (k % requests.size() == 0) {
      // The copy's first append regrows every list the copy sized exactly: not a decision's cost.
      state.PauseTiming();
      engine = std::make_unique<InMemoryTemporalEngine>(*base);
      engine->observe(requests[0]);
      (void)engine->evaluate();
      k = 1;
      state.ResumeTiming();
    }
    engine->observe(requests[k++]);
    auto results = engine->evaluate();
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}
void ObserveAndDecide(benchmark::State& state) { observe_and_decide(state, rate_limit); }
void ObserveAndDecideKeyPrevious(benchmark::State& state) { observe_and_decide(state, key_previous); }
void ObserveAndDecideKeySince(benchmark::State& state) { observe_and_decide(state, key_since); }
void ObserveAndDecideJoin(benchmark::State& state) { observe_and_decide(state, join, true); }

BENCHMARK(ObserveAndDecide)->Arg(64)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObserveAndDecideKeyPrevious)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObserveAndDecideKeySince)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RateLimit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RateLimitSameTime)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RateLimitPartitioned)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FormerlyPin)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Since)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sum)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Exists)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyPrevious)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeySince)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObserveAndDecideJoin)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExistsTime)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Let)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LetFlat)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(JoinWindow)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TpBound)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SinceBound)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Join)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(JoinCount)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyPreviousJoin)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RateLimitShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FormerlyPinShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SinceShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SumShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyPreviousShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeySinceShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
