// An engine prepared again answers as a fresh one would: for field sets A and B that read different
// parts of an event (nothing but the action, request-context paths, the principal, the resource, an
// attribute of the principal, past events' fields, anything at all), an engine fed events around a
// `prepare` of A and then of B must give, after B and after every later event, the answers of an
// engine prepared with B and fed the same events; flat and partitioned, with no events before the
// preparations, with two preparations in a row, and for a copy of the engine made before B (the
// original, still under A, must keep answering as an engine prepared with A).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <type_traits>

#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Record;

C parsed(std::string_view text) {
  auto result = vestrin_language::extension::temporal::parse_macro_body(text);
  if (!result || !std::holds_alternative<C>(*result)) throw std::runtime_error("does not build: " + std::string(text));
  return std::get<C>(*result);
}

struct FieldSet {
  std::string name;
  std::vector<PreparedField> fields;
};

// Each set reads one part of an event; each field holds at some events and not at others.
std::vector<FieldSet> field_sets() {
  std::vector<FieldSet> sets;
  const auto add = [&](std::string name, std::vector<std::string> texts) {
    FieldSet set{std::move(name), {}};
    for (const std::string& text : texts) set.fields.push_back({"f" + std::to_string(10 + set.fields.size()), parsed(text)});
    sets.push_back(std::move(set));
  };
  add("action only", {R"(App::"pay"::request {})", R"(formerly within 1h (App::"view"::request {}))"});
  add("context paths", {R"(App::"pay"::request { copy: context.limit })",
                        R"(App::"pay"::request { amount: context.input.amount })"});
  add("principal", {R"(App::"pay"::request { owner: principal })"});
  add("resource", {R"(App::"pay"::request { target: resource })"});
  add("principal attribute", {R"(App::"pay"::request { who: principal.name })"});
  add("event fields", {R"(App::"pay"::request { amount: 0 })",
                       R"((count for (t: Timepoint). where formerly within 1h (App::"pay"::request { copy: 2 } && tp(t))) >= 2)"});
  // A sigil stands for anything: the whole event is read (and the interpreter refuses it).
  FieldSet whole{"whole event", {}};
  whole.fields.push_back({"f10", and_(pred({"App"}, "pay"), cond(ast::Sigil{"s", false}))});
  sets.push_back(std::move(whole));
  return sets;
}

// Events whose parts the sets read match at some events and not at others, each carrying sets and
// records (so the engine does not hold it whole merely for being small): two principals with a
// `name` attribute, a resource, a request context with a limit, an input record and a blob.
std::vector<Event> events() {
  std::vector<Event> out;
  for (int k = 0; k < 9; ++k) {
    Event e = Event::from_action_parts({"App"}, k % 4 == 3 ? "view" : "pay", "request");
    const Value user = Value::entity("App::User", k % 2 == 0 ? "a" : "b");
    const Value doc = Value::entity("App::Doc", k % 3 == 0 ? "d" : "e");
    e.scope.principal = user;
    e.scope.resource = doc;
    e.data.fields.insert("callerPrincipal", user);
    // Matches at k % 3 != 2, misses otherwise: the principal, the resource, the name, the limit.
    const bool match = k % 3 != 2;
    e.data.fields.insert("owner", match ? user : Value::entity("App::User", "z"));
    e.data.fields.insert("target", match ? doc : Value::entity("App::Doc", "z"));
    e.data.fields.insert("who", Value::string(match == (k % 2 == 0) ? "alice" : "bob"));
    e.data.fields.insert("copy", Value::long_(k % 3));
    e.data.fields.insert("amount", Value::long_(k % 4));
    e.data.fields.insert("tags", Value::set({Value::long_(k), Value::string("t")}));
    Record input;
    input.insert("amount", Value::long_(k % 2 == 0 ? k % 4 : 7));
    e.data.request_context.insert("input", Value::record(input));
    e.data.request_context.insert("limit", Value::long_(match ? k % 3 : 9));
    e.data.request_context.insert("blob", Value::set({Value::set({Value::long_(k)}), Value::string("x")}));
    Record name;
    name.insert("name", Value::string(k % 2 == 0 ? "alice" : "bob"));
    e.data.entities.emplace(*vestrin_language::interpreter::value::value_uid_string(user), EntityRecord{{}, name});
    e.timestamp = 10 * k;
    out.push_back(std::move(e));
  }
  return out;
}

// Every answer of both roads (the compiled conditions and the interpreter), or their errors.
std::string answers(const InMemoryTemporalEngine& engine) {
  const auto shown = [](const std::expected<FieldResults, EvaluateError>& r) {
    if (!r) return "error: " + r.error().text();
    std::string out;
    for (const auto& [name, holds] : *r) out += name + (holds ? "=1 " : "=0 ");
    return out;
  };
  return shown(engine.evaluate_detailed()) + "| " + shown(engine.evaluate_reference());
}

const std::vector<PartitionKey> keys = {{{"callerPrincipal"}, {"principal"}, 'p'}};

// The answers of an engine prepared with `set` and fed the first n events, for n = 0..size.
std::vector<std::string> fresh_answers(const FieldSet& set, const std::vector<Event>& feed, bool partitioned) {
  InMemoryTemporalEngine engine;
  if (partitioned) engine.set_partition_keys(keys);
  EXPECT_TRUE(engine.prepare(set.fields));
  std::vector<std::string> out = {answers(engine)};
  for (const Event& e : feed) {
    engine.observe(e);
    out.push_back(answers(engine));
  }
  return out;
}

static_assert(std::is_copy_constructible_v<InMemoryTemporalEngine>);

// A script of steps: a digit feeds that many events, `A` and `B` prepare those sets, `c` goes on
// with a copy of the engine (the original is checked on its own at the end). After the script,
// the rest of the events are fed one at a time. An engine made for one `prepare` answers as a
// fresh one after it; prepared again anyway, it does from the next event on (the one it holds
// was trimmed for the first fields).
TEST(PrepareAgain, AnswersAsAFreshEngineFedTheSameEvents) {
  const std::vector<FieldSet> sets = field_sets();
  const std::vector<Event> feed = events();
  const std::vector<std::string> scripts = {"AB", "A5B", "2A3B", "5AB", "A5BB", "A4A1B", "A5cB", "3A2cB"};
  std::string faults;
  int compared = 0;
  using enum InMemoryTemporalEngine::Prepares;
  for (auto [partitioned, prepares] : {std::pair{false, any_time}, {true, any_time}, {false, once}, {true, once}}) {
    std::vector<std::vector<std::string>> fresh;
    for (const FieldSet& set : sets) fresh.push_back(fresh_answers(set, feed, partitioned));
    for (std::size_t a = 0; a < sets.size(); ++a) {
      for (std::size_t b = 0; b < sets.size(); ++b) {
        for (const std::string& script : scripts) {
          const std::string where = std::string(partitioned ? "partitioned " : "flat ") +
                                    (prepares == once ? "once " : "") + script + " A=" + sets[a].name +
                                    " B=" + sets[b].name;
          InMemoryTemporalEngine engine(prepares);
          if (partitioned) engine.set_partition_keys(keys);
          std::optional<InMemoryTemporalEngine> original;
          std::size_t fed = 0;
          std::optional<std::size_t> current;  // the set prepared last
          int prepared = 0;
          bool held_trimmed = false;  // the event held was observed by an engine prepared once
          const auto check = [&](const InMemoryTemporalEngine& e, std::size_t set, const std::string& step) {
            ++compared;
            const std::string got = answers(e);
            if (got != fresh[set][fed]) {
              faults += where + ", " + step + " after " + std::to_string(fed) + " events: " + got + " vs " +
                        fresh[set][fed] + "\n";
            }
          };
          for (char step : script) {
            if (step == 'A' || step == 'B') {
              current = step == 'A' ? a : b;
              ++prepared;
              ASSERT_TRUE(engine.prepare(sets[*current].fields));
            } else if (step == 'c') {
              original = engine;
            } else {
              for (int n = 0; n < step - '0'; ++n) engine.observe(feed[fed++]);
              held_trimmed = prepares == once && prepared == 1;
            }
            if (current && !(prepares == once && prepared > 1 && held_trimmed)) check(engine, *current, std::string(1, step));
          }
          const std::size_t split = fed;
          while (fed < feed.size()) {
            engine.observe(feed[fed++]);
            check(engine, b, "later");
          }
          // The original keeps its own fields and history: the copy's preparation and events
          // leave it as an engine prepared with A, which goes on as one.
          if (original) {
            fed = split;
            check(*original, a, "original");
            while (fed < feed.size()) {
              original->observe(feed[fed++]);
              check(*original, a, "original later");
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(compared, 4 * 7 * 7 * 8 * 5);
}

// Not vacuous: over the events each field of the fresh engines holds at some and fails at others
// (the whole-event set aside, which the interpreter refuses), and at the events where a second
// preparation comes the answers read the parts the sets name.
TEST(PrepareAgain, FreshAnswersVaryWithWhatEachSetReads) {
  const std::vector<FieldSet> sets = field_sets();
  const std::vector<Event> feed = events();
  std::string faults;
  for (const FieldSet& set : sets) {
    const std::vector<std::string> fresh = fresh_answers(set, feed, false);
    if (set.name == "whole event") {
      if (!fresh.back().starts_with("error: ")) faults += set.name + ": answered\n";
      continue;
    }
    for (const PreparedField& field : set.fields) {
      int holds = 0;
      int fails = 0;
      for (std::size_t n = 1; n < fresh.size(); ++n) {
        holds += fresh[n].find(field.name + "=1") != std::string::npos;
        fails += fresh[n].find(field.name + "=0") != std::string::npos;
      }
      if (holds == 0 || fails == 0) faults += set.name + " " + field.name + ": constant\n";
    }
    // After five events (where the scripts prepare again) each set's first field holds.
    if (fresh[5].find("f10=1") == std::string::npos) faults += set.name + ": fails at the fifth event\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
