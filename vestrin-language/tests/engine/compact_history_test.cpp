// The engine keeps past events compact (what a condition can read of them) and, prepared once, of
// the last one what its decision reads beside them. A long mixed history is decided after every event three ways: by the engine's compiled
// conditions and by its interpreter road, both over the compact store, and by the interpreter
// over the same events held in full. Every answer must agree, flat and partitioned, prepared
// before the events or midway (the index then rebuilt from the compact store), with the last event
// held whole or trimmed.
#include <gtest/gtest.h>

#include <map>

#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/interpreter/eval.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::Record;
namespace eval = vestrin_language::interpreter::eval;

C parsed(std::string_view text) {
  auto result = vestrin_language::extension::temporal::parse_macro_body(text);
  if (!result || !std::holds_alternative<C>(*result)) throw std::runtime_error("does not build: " + std::string(text));
  return std::get<C>(*result);
}

// Conditions that read past events' fields of every kind: entities, nested records, sets,
// decimals, texts; bound and compared, summed, counted distinct; compiled and interpreted.
std::vector<PreparedField> fields() {
  const char* texts[] = {
      R"(formerly within 1m (App::"pay"::request { callerPrincipal: principal }))",
      R"(formerly within 1h (App::"pay"::request { callerPrincipal: principal, input.currency: "EUR" }))",
      R"(formerly within 1h (App::"pay"::request { input.currency: context.input.currency, who.id: 2 }))",
      R"(formerly within 1h (App::"pay"::request { tags: [1, context.limit] }))",
      R"(formerly within 1h (App::"pay"::request { amount: decimal("1.5") }))",
      R"(formerly within 1h (App::"view"::request { note: "é" }))",
      R"(previous within 1h (App::"pay"::request { who: w, copy: w }))",
      R"(!App::"logout"::request { callerPrincipal: principal } since within 1h App::"login"::request { callerPrincipal: principal })",
      R"((count for (t: Timepoint). where formerly within 1h (App::"pay"::request { callerPrincipal: principal } && tp(t))) >= 3)",
      R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && tp(t))) > 50)",
      R"((count for (a: Long). where formerly within 1h App::"pay"::request { amount: a }) >= 4)",
      R"((count for (w: Long). where formerly within 1h App::"pay"::request { who: w }) >= 3)",
      R"((count for (c: Long), (g: Long). where formerly within 1h App::"pay"::request { input.currency: c, who: g }) > 5)",
      R"(exists (a: Long). formerly within 1h (App::"pay"::request { amount: a } && a > 20))",
      R"(formerly within 1h (App::"pay"::request { who: a } && App::"pay"::request { copy: a }))",
      R"(formerly within 1h (App::"pay"::request { input: i } && App::"pay"::request { input: i, copy: 1 }))",
      R"(App::"view"::request { who: w } && formerly within 1h (App::"pay"::request { who: w, input.currency: "EUR" }))",
      R"(exists (a: Long). formerly within 1h (App::"pay"::request { who: a }) && formerly within 1h (App::"view"::request { copy: a }))",
      // Left to the interpreter: the window's body binding the rest is not a lone predicate.
      R"(exists (a: Long). formerly within 1h (App::"pay"::request { who: a } && a > 0) && formerly within 1h (App::"view"::request { copy: a }))",
  };
  std::vector<PreparedField> out;
  for (std::size_t n = 0; n < std::size(texts); ++n) out.push_back({"f" + std::to_string(100 + n), parsed(texts[n])});
  return out;
}

// Events from four principals (and none), with amounts of several kinds, a record input with a
// currency, an entity or long `who`, sets, texts with odd bytes, and a request context.
std::vector<Event> history(int n) {
  std::vector<Event> events;
  std::uint64_t seed = 777;
  auto next = [&](int range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(range));
  };
  const char* actions[] = {"pay", "pay", "login", "logout", "view", "pay"};
  const char* currencies[] = {"EUR", "USD", "EUR", "JPY"};
  std::int64_t clock = 0;
  for (int k = 0; k < n; ++k) {
    Event e = Event::from_action_parts({next(11) == 0 ? "Other" : "App"}, actions[next(6)], next(9) == 0 ? "response" : "request");
    int who = next(5);
    if (who < 4) {
      Value user = Value::entity("App::User", "user-" + std::string(static_cast<std::size_t>(who) * 9, 'x'));
      e.scope.principal = user;
      if (next(8) != 0) e.data.fields.insert("callerPrincipal", user);
    }
    switch (next(6)) {
      case 0: break;
      case 1: e.data.fields.insert("amount", Value::decimal(next(2) ? "1.5" : "1.50")); break;
      case 2: e.data.fields.insert("amount", Value::string("x")); break;
      default: e.data.fields.insert("amount", Value::long_(next(30) - 3));
    }
    if (next(2)) e.data.fields.insert("copy", Value::long_(next(3)));
    if (next(3) == 0) e.data.fields.insert("tags", Value::set({Value::long_(next(4)), Value::long_(1)}));
    if (next(4) == 0) e.data.fields.insert("note", Value::string(next(2) ? "\xC3\xA9" : "e"));
    Record who_record;
    who_record.insert("id", Value::long_(next(3)));
    e.data.fields.insert("who", next(2) ? Value::record(who_record) : Value::long_(next(3)));
    Record input;
    input.insert("currency", Value::string(currencies[next(4)]));
    if (next(2)) input.insert("amount", Value::long_(next(100)));
    e.data.fields.insert("input", Value::record(input));
    e.data.request_context.insert("input", Value::record(input));
    e.data.request_context.insert("limit", Value::long_(next(5)));
    clock += next(4) == 0 ? 0 : next(200);
    e.timestamp = clock;
    events.push_back(std::move(e));
  }
  return events;
}

std::string show(const std::expected<FieldResults, EvaluateError>& r) {
  if (!r) return "error: " + r.error().text();
  std::string out;
  for (const auto& [name, holds] : *r) out += holds ? '1' : '0';
  return out;
}

// Every field decided by the interpreter over events held in full, at the last of `events`.
std::string full_reference(const std::vector<PreparedField>& table, std::span<const Event* const> events) {
  const eval::History history(events);
  auto env = eval::request_env(history, events.size() - 1);
  if (!env) return "error: " + env.error().message();
  FieldResults results;
  for (const PreparedField& field : table) {
    auto holds = eval::eval_condition(history, events.size() - 1, *env, field.condition);
    if (!holds) return "error: " + holds.error().message();
    results.insert_or_assign(field.name, *holds);
  }
  return show(results);
}

TEST(CompactHistory, DecidesAsTheFullEventsDo) {
  const std::vector<PreparedField> table = fields();
  const std::vector<Event> events = history(150);
  const std::vector<PartitionKey> keys = {{{"callerPrincipal"}, {"principal"}, 'p'}};
  std::string faults;
  int compared = 0;
  // The full events' answers depend on the history alone: the run that prepares first computes
  // them, the late run reads them back (and the flat ones show below that no answer is constant).
  std::vector<std::string> flat_answers;
  for (bool partitioned : {false, true}) {
    std::vector<std::string> answers(events.size());
    for (bool prepare_late : {false, true}) {
      using enum InMemoryTemporalEngine::Prepares;
      for (auto prepares : {any_time, once}) {
        InMemoryTemporalEngine engine(prepares);
        if (partitioned) engine.set_partition_keys(keys);
        if (!prepare_late) (void)engine.prepare(table);
        // The full events of each history, as the reference reads them.
        std::map<std::string, std::vector<const Event*>> full;
        for (std::size_t k = 0; k < events.size(); ++k) {
          if (prepare_late && k == events.size() / 2) (void)engine.prepare(table);
          engine.observe(events[k]);
          std::vector<const Event*>& mine = full[partitioned ? partition_value_of(events[k], keys) : ""];
          mine.push_back(&events[k]);
          if (prepare_late && k < events.size() / 2) continue;
          if (!prepare_late && prepares == any_time) answers[k] = full_reference(table, mine);
          const std::string& reference = answers[k];
          const std::string fast = show(engine.evaluate_detailed());
          const std::string interpreted = show(engine.evaluate_reference());
          ++compared;
          if (fast == reference && interpreted == reference) continue;
          faults += std::string(partitioned ? "partitioned" : "flat") + (prepare_late ? " late" : "") +
                    (prepares == once ? " once" : "") + " event " +
                    std::to_string(k) + ": full " + reference + ", compiled " + fast + ", interpreted " + interpreted +
                    "\n";
        }
        EXPECT_EQ(engine.stored_events(), events.size());
      }
    }
    if (!partitioned) flat_answers = std::move(answers);
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ(compared, 2 * 2 * (150 + 75));
  // Not vacuous: some fields are compiled, some are interpreted, and each answer takes both values.
  InMemoryTemporalEngine probe;
  (void)probe.prepare(table);
  EXPECT_GT(probe.compiled_fields(), 0u);
  EXPECT_LT(probe.compiled_fields(), table.size());
  std::vector<int> held(table.size(), 0);
  for (const std::string& answer : flat_answers) {
    for (std::size_t n = 0; n < table.size() && n < answer.size(); ++n) held[n] += answer[n] == '1';
  }
  for (std::size_t n = 0; n < table.size(); ++n) {
    EXPECT_GT(held[n], 0) << table[n].name << " never holds";
    EXPECT_LT(held[n], static_cast<int>(events.size())) << table[n].name << " always holds";
  }
}

// Past events keep their fields, not their request context, scope or entity records: only the
// event decided is read whole, and it is the one held in full.
TEST(CompactHistory, KeepsFieldsOfPastEvents) {
  InMemoryTemporalEngine engine;
  (void)engine.prepare({});
  const std::vector<Event> events = history(30);
  for (const Event& e : events) engine.observe(e);
  const auto& store = engine.store();
  ASSERT_EQ(store.size(), events.size());
  for (std::size_t k = 0; k < events.size(); ++k) {
    Event kept = store.event(k);
    EXPECT_TRUE(Value::record(kept.data.fields).eq(Value::record(events[k].data.fields))) << k;
    EXPECT_TRUE(kept.data.request_context.empty());
    EXPECT_FALSE(kept.scope.principal.has_value());
    EXPECT_EQ(kept.timestamp, events[k].timestamp);
  }
}

}  // namespace

namespace {

// A paying event carrying large values nothing reads beside the ones conditions read: an `input`
// record (field and request-context entry, one shared record) of a kind and a blob, the blob
// again as a field and a context entry, a context entry spelling `input.kind` by itself, a copy
// field and a limit of 1, and a principal and a resource with entity records of level 1.
std::shared_ptr<const Event> large_event(std::string kind, std::int64_t timestamp) {
  Value::Set blob;
  for (int i = 0; i < 5000; ++i) blob.push_back(Value::set({Value::long_(i), Value::string("item")}));
  Event e = Event::from_action_parts({"App"}, "pay", "request");
  const Value user = Value::entity("App::User", "alice");
  const Value doc = Value::entity("App::Doc", "d");
  e.scope.principal = user;
  e.scope.resource = doc;
  e.data.fields.insert("callerPrincipal", user);
  Record input;
  input.insert("kind", Value::string(kind));
  input.insert("blob", Value::set(blob));
  e.data.fields.insert("input", Value::record(input));
  e.data.fields.insert("blob", Value::set(blob));
  e.data.fields.insert("copy", Value::long_(1));
  e.data.request_context.insert("input", Value::record(input));
  e.data.request_context.insert("input.kind", Value::string(kind));
  e.data.request_context.insert("blob", Value::set(std::move(blob)));
  e.data.request_context.insert("limit", Value::long_(1));
  Record level;
  level.insert("level", Value::long_(1));
  e.data.entities.emplace("App::User::\"alice\"", vestrin_language::interpreter::value::EntityRecord{{}, level});
  e.data.entities.emplace("App::Doc::\"d\"", vestrin_language::interpreter::value::EntityRecord{{}, level});
  e.timestamp = timestamp;
  return std::make_shared<const Event>(std::move(e));
}

// Of the event observed last an engine prepared once holds only what a decision of it reads beyond the store:
// the request-context entries its `context.` paths reach (each spelling), the scope entries it
// names, with those entities' records where it reads an attribute, and none of its fields. Its
// large values nothing reads are dropped with it, while a field read by a condition still answers
// the next decision, from the store. Each answer is the interpreter's over the events held whole.
TEST(CompactHistory, HoldsOfTheLastEventWhatItsDecisionReads) {
  struct Case {
    std::string condition;
    std::vector<std::string> context;  // the request-context entries held, in key order
    bool principal;
    bool resource;
    std::vector<std::string> entities;  // the entity records held
  };
  const std::vector<Case> cases = {
      {R"(formerly within 1h (App::"pay"::request { input.kind: "x" }))", {}, false, false, {}},
      {R"(formerly within 1h (App::"pay"::request { input.kind: context.input.kind }))", {"input", "input.kind"}, false,
       false, {}},
      {R"(formerly within 1h (App::"pay"::request { input.kind: "x", copy: context.limit }))", {"limit"}, false, false,
       {}},
      {R"(formerly within 1h (App::"pay"::request { callerPrincipal: principal, input.kind: "x" }))", {}, true, false,
       {}},
      {R"(formerly within 1h (App::"pay"::request { input.kind: "x", copy: resource.level }))", {}, false, true,
       {"App::Doc::\"d\""}},
  };
  std::string faults;
  for (const Case& c : cases) {
    InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);
    const std::vector<PreparedField> table = {{"f", parsed(c.condition)}};
    (void)engine.prepare(table);
    std::shared_ptr<const Event> first = large_event("x", 10);
    engine.observe(first);
    // The engine holds none of the event itself: what it kept is its own.
    if (first.use_count() != 1) faults += c.condition + ": the event is held whole\n";
    const Event* held = engine.last_held();
    ASSERT_NE(held, nullptr);
    std::vector<std::string> context;
    for (const auto& [name, value] : held->data.request_context) context.push_back(name);
    std::vector<std::string> entities;
    for (const auto& [uid, record] : held->data.entities) entities.push_back(uid);
    if (!held->data.fields.empty() || context != c.context || held->scope.principal.has_value() != c.principal ||
        held->scope.resource.has_value() != c.resource || entities != c.entities || held->timestamp != 10 ||
        held->data.action_id != "pay" || held->data.kind != "request") {
      faults += c.condition + ": holds other parts of the last event\n";
    }
    // The next event reads the first one's fields from the store, as a past event.
    std::shared_ptr<const Event> second = large_event("y", 20);
    std::vector<const Event*> whole = {first.get()};
    for (int step = 0; step < 2; ++step) {
      if (step == 1) {
        engine.observe(second);
        whole.push_back(second.get());
      }
      const std::string reference = full_reference(table, whole);
      const std::string fast = show(engine.evaluate_detailed());
      const std::string interpreted = show(engine.evaluate_reference());
      if (fast != reference || interpreted != reference) {
        faults += c.condition + " at event " + std::to_string(step) + ": full " + reference + ", compiled " + fast +
                  ", interpreted " + interpreted + "\n";
      }
      // Not vacuous: the first event's kind makes the answer after the second.
      if (step == 1 && reference != "1") faults += c.condition + ": the first event's kind went unread\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Before any `prepare` the last event is held whole: nothing says yet what is read of it. So it is
// by an engine that may be prepared again, and by one prepared once from a second `prepare` on.
TEST(CompactHistory, HoldsTheLastEventWholeBeforeAnyPrepare) {
  using enum InMemoryTemporalEngine::Prepares;
  const std::vector<PreparedField> table = {{"f", parsed(R"(formerly within 1h (App::"pay"::request { input.kind: "x" }))")}};
  std::shared_ptr<const Event> event = large_event("x", 10);
  InMemoryTemporalEngine unprepared(once);
  unprepared.observe(event);
  EXPECT_EQ(unprepared.last_held(), event.get());
  InMemoryTemporalEngine prepared(once);
  (void)prepared.prepare(table);
  prepared.observe(*event);
  ASSERT_NE(prepared.last_held(), nullptr);
  EXPECT_TRUE(prepared.last_held()->data.fields.empty());
  EXPECT_TRUE(prepared.last_held()->data.request_context.empty());
  (void)prepared.prepare(table);
  prepared.observe(event);
  EXPECT_EQ(prepared.last_held(), event.get());
  InMemoryTemporalEngine any(any_time);
  (void)any.prepare(table);
  any.observe(event);
  EXPECT_EQ(any.last_held(), event.get());
}

// An event of scalars only is small: held whole, shared with the caller, as before any prepare.
TEST(CompactHistory, HoldsAnEventOfScalarsWhole) {
  Event e = Event::from_action_parts({"App"}, "pay", "request");
  e.scope.principal = Value::entity("App::User", "alice");
  e.data.fields.insert("callerPrincipal", *e.scope.principal);
  e.data.fields.insert("note", Value::string(std::string(1000, 'n')));
  e.data.fields.insert("copy", Value::long_(1));
  e.data.request_context.insert("limit", Value::long_(1));
  e.timestamp = 10;
  const auto event = std::make_shared<const Event>(std::move(e));
  InMemoryTemporalEngine engine;
  const std::vector<PreparedField> table = {{"f", parsed(R"(formerly within 1h (App::"pay"::request { copy: context.limit }))")}};
  (void)engine.prepare(table);
  engine.observe(event);
  EXPECT_EQ(engine.last_held(), event.get());
  const std::vector<const Event*> whole = {event.get()};
  EXPECT_EQ(show(engine.evaluate_detailed()), full_reference(table, whole));
  EXPECT_EQ(full_reference(table, whole), "1");  // the condition holds: the answer is read
}

}  // namespace
