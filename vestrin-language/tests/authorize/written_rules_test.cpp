// Temporal rules as they are written against the built-in event schema, through the lowering
// (macros expanded, pins injected, `previous` relativized): joins on a session or an account, the
// `bind` macro (and its form written out), counts of distinct values over a join, `exists` over
// marked time points, a window whose rows bind the rest of an `exists`, literal tests, sums and
// distinct counts. The
// engine must decide every one through a compiled condition, flat and partitioned, and answer as
// the interpreter does after every event of a mixed history.
#include <gtest/gtest.h>

#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/service_schema/builder.h"

namespace {

using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::Record;

const char* const schema =
    "entity User;\nentity Account;\n"
    "type Ctx = { input: { account: String, amount: Long } };\n"
    "action \"transfer\", \"verify\", \"view\" appliesTo { principal: [User], resource: [Account], context: Ctx };\n";

const char* const blocks[] = {
    // Conditions are closed: a join's variable is bound by an `exists` around it.
    R"(exists (s: String). Action::"transfer"::request { sessionId: s } && formerly within 1h (Action::"verify"::response { sessionId: s }))",
    R"(bind(n, count_within(1h, Action::"transfer"::request {}), n > 2 && n < 6))",
    R"(count_distinct_within(s, 1h, Action::"view"::request { sessionId: s } && formerly within 1h (Action::"verify"::request { sessionId: s })) > 1)",
    R"(exists (t: Timepoint). formerly within 10m (Action::"verify"::response {} && tp(t)))",
    R"(count_within(1h, exists (s: String). Action::"transfer"::request { sessionId: s } && formerly within 1h (Action::"verify"::request { sessionId: s })) >= 2)",
    R"(exists (a: String). Action::"transfer"::request { input.account: a } && previous within 1h (Action::"view"::request { input.account: a }))",
    R"(exists (a: String). Action::"transfer"::request { input.account: a } && formerly within 1h (Action::"view"::request { input.account: a, sessionId: "s1" }))",
    // A window's rows binding the rest, and the `bind` form written as a flat chain.
    R"(exists (s: String). formerly within 20m (Action::"verify"::response { sessionId: s }) && Action::"view"::request { sessionId: s })",
    R"(exists (n: Long). count_within(1h, Action::"transfer"::request {}) == n && n > 2 && n < 6)",
    // A literal test, a value named and compared with one, a sum, a distinct count and a count.
    R"(formerly within 1h Action::"transfer"::request { input.amount: 54 })",
    R"(exists (x: Long). (formerly within 1h Action::"transfer"::request { input.amount: x } && x == 54))",
    R"(sum_within(a, 1h, Action::"transfer"::request { input.amount: a }) > 100)",
    R"(count_distinct_within(k, 1h, Action::"transfer"::request { sessionId: k }) > 2)",
    R"(count_within(1h, Action::"transfer"::request {}) > 3)",
};

std::vector<Event> history(int n) {
  std::vector<Event> events;
  std::uint64_t seed = 99;
  auto next = [&](int range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(range));
  };
  const char* actions[] = {"transfer", "verify", "view"};
  std::int64_t clock = 0;
  for (int k = 0; k < n; ++k) {
    Event e = Event::from_action_parts({"Action"}, actions[next(3)], next(3) == 0 ? "response" : "request");
    Value user = Value::entity("User", next(2) ? "alice" : "bob");
    e.scope.principal = user;
    e.scope.resource = Value::entity("Account", "a");
    e.data.fields.insert("callerPrincipal", user);
    e.data.fields.insert("sessionId", Value::string("s" + std::to_string(next(3))));
    Record input;
    input.insert("account", Value::string(next(2) ? "x" : "y"));
    input.insert("amount", Value::long_(next(100)));
    e.data.fields.insert("input", Value::record(input));
    clock += next(400);
    e.timestamp = clock;
    events.push_back(std::move(e));
  }
  return events;
}

TEST(WrittenRules, CompileUnderTheBuiltInEventSchemaAndAnswerAsTheInterpreter) {
  std::string source;
  for (const char* block : blocks) source += std::string("permit(principal, action, resource) when { temporal { ") + block + " } };\n";
  auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
      source, vestrin_language::service_schema::defaults(),
      vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
  ASSERT_TRUE(set.has_value()) << set.error().display();
  const auto& lowered = set->lowered();
  ASSERT_EQ(lowered.partition_keys.size(), 1u);
  const std::vector<Event> events = history(120);
  for (bool partitioned : {false, true}) {
    // A flat history decides the relativized fields; partitions the fields as hoisted.
    std::vector<PreparedField> fields;
    for (const auto& field : partitioned ? lowered.temporal_fields : lowered.relativized_temporal_fields) {
      fields.push_back({field.name, field.temporal.condition});
    }
    ASSERT_EQ(fields.size(), std::size(blocks));
    InMemoryTemporalEngine engine;
    if (partitioned) engine.set_partition_keys(lowered.partition_keys);
    (void)engine.prepare(fields);
    EXPECT_EQ(engine.compiled_fields(), fields.size()) << (partitioned ? "partitioned" : "flat");
    std::map<std::string, int> held;
    for (std::size_t k = 0; k < events.size(); ++k) {
      engine.observe(events[k]);
      auto fast = engine.evaluate_detailed();
      auto reference = engine.evaluate_reference();
      ASSERT_TRUE(fast.has_value() && reference.has_value()) << k;
      EXPECT_EQ(*fast, *reference) << (partitioned ? "partitioned" : "flat") << " after event " << k;
      for (const auto& [name, holds] : *reference) held[name] += holds ? 1 : 0;
    }
    // Not vacuous: each field holds somewhere and fails somewhere.
    for (const auto& [name, count] : held) {
      EXPECT_GT(count, 0) << name << " never holds";
      EXPECT_LT(count, static_cast<int>(events.size())) << name << " always holds";
    }
  }
}

// A string literal of a temporal condition matches the event value it spells, its escapes
// decoded as outside temporal blocks, both in the compiled condition and in the interpreter;
// the text as written matches nothing it does not spell.
TEST(WrittenRules, StringLiteralsMatchTheValuesTheySpell) {
  struct Case {
    std::string_view written;  // between the quotes
    std::string_view value;    // the event's `input.account`
    bool holds;
  };
  const Case cases[] = {
      {R"(x\"y)", "x\"y", true},
      {R"(x\"y)", R"(x\"y)", false},
      {R"(a\\b)", "a\\b", true},
      {R"(a\\b)", R"(a\\b)", false},
      {R"(l\n)", "l\n", true},
      {R"(l\n)", R"(l\n)", false},
      {R"(\u{e9})", "\u00e9", true},
      {R"(\u{e9})", R"(\u{e9})", false},
      {R"(plain)", "plain", true},
      {R"(plain)", "plainer", false},
  };
  for (const Case& c : cases) {
    const std::string source = std::string("permit(principal, action, resource) when { temporal { "
                                           "Action::\"transfer\"::request { input.account: \"") +
                               std::string(c.written) + "\" } } };\n";
    auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
        source, vestrin_language::service_schema::defaults(),
        vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
    ASSERT_TRUE(set.has_value()) << set.error().display();
    std::vector<PreparedField> fields;
    for (const auto& field : set->lowered().relativized_temporal_fields) {
      fields.push_back({field.name, field.temporal.condition});
    }
    ASSERT_EQ(fields.size(), 1u);
    InMemoryTemporalEngine engine;
    (void)engine.prepare(fields);
    ASSERT_EQ(engine.compiled_fields(), 1u) << c.written;
    Event e = Event::from_action_parts({"Action"}, "transfer", "request");
    const Value user = Value::entity("User", "alice");
    e.scope.principal = user;
    e.scope.resource = Value::entity("Account", "a");
    e.data.fields.insert("callerPrincipal", user);
    Record input;
    input.insert("account", Value::string(std::string(c.value)));
    input.insert("amount", Value::long_(1));
    e.data.fields.insert("input", Value::record(input));
    engine.observe(e);
    auto fast = engine.evaluate_detailed();
    auto reference = engine.evaluate_reference();
    ASSERT_TRUE(fast.has_value() && reference.has_value()) << c.written;
    ASSERT_EQ(fast->size(), 1u);
    ASSERT_EQ(reference->size(), 1u);
    EXPECT_EQ(fast->begin()->second, c.holds) << "compiled: [" << c.written << "] against [" << c.value << "]";
    EXPECT_EQ(reference->begin()->second, c.holds) << "interpreter: [" << c.written << "] against [" << c.value << "]";
  }
}

}  // namespace
