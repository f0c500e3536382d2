// The walks of the syntax tree over whole parsed sources: temporal blocks found anywhere, in
// walk order, and sources with very long chains or deep nesting that must never crash.
#include <gtest/gtest.h>

#include <string>

#include "policy_set/support.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::policy_set;

std::string block(std::string_view action) { return "temporal { A::\"" + std::string(action) + "\"::ev {} }"; }

TEST(Walks, TemporalBlocksAreFoundAnywhereInWalkOrder) {
  // Blocks under `!`, inside an `if`, a list, record values (visited in key order, not source
  // order) and a call argument; then a second clause.
  const std::string text = "permit() when { !" + block("a") + " && (if " + block("b") + " then [" + block("c") +
                           "] else {z: " + block("d") + ", y: " + block("e") + "}) && ip(" + block("f") +
                           ") } unless " + block("g") + ";";
  service_schema::ServiceSchema schema;
  auto parsed = ParsedPolicySet::parse(text, schema);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  const ast::Policy& policy = parsed->policy_set.policies.at(0);
  auto conditions = policy.temporal_conditions();
  auto spans = policy.temporal_block_spans();
  ASSERT_EQ(conditions.size(), 7u);
  ASSERT_EQ(spans.size(), 7u);
  std::string order;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    order += std::get<extension::temporal::ast::Predicate>(conditions[i]->kind).action_id;
    // Each span covers its whole block in the source.
    EXPECT_EQ(text.substr(spans[i].start, spans[i].end - spans[i].start).rfind("temporal {", 0), 0u) << i;
  }
  EXPECT_EQ(order, "abcedfg");

  auto empty = ParsedPolicySet::parse("permit();", schema);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->policy_set.policies.at(0).temporal_conditions().empty());
  EXPECT_TRUE(empty->policy_set.policies.at(0).temporal_block_spans().empty());
}

TEST(Walks, LongChainsAndDeepNestingNeverCrash) {
  const std::size_t n = 100000;
  std::string ors = "true", dots = "context", ands = "A::\"a\"::ev {}";
  for (std::size_t i = 0; i < n; ++i) {
    ors += " || true";
    dots += ".a";
    ands += " && A::\"a\"::ev {}";
  }
  service_schema::ServiceSchema schema;
  schema.macros = std::string(DEFAULT_MACROS);
  for (const std::string& body : {std::string(n, '!') + "true", ors, dots}) {
    auto parsed = ParsedPolicySet::parse("permit() when { " + body + " };", schema);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    ParsedPolicySet copy = *parsed;  // the whole tree copied and both released without recursion
    EXPECT_EQ(copy.policy_set.policies.size(), 1u);
  }
  // A long temporal chain and deep nesting end in a located error or work; never in a crash.
  for (const std::string& text : {"permit() when temporal { " + ands + " };",
                                  "permit() when { " + std::string(n, '(') + "true" + std::string(n, ')') + " };",
                                  "permit() when { " + std::string(n, '[') + std::string(n, ']') + " };"}) {
    auto parsed = ParsedPolicySet::parse(text, schema);
    if (!parsed) {
      EXPECT_EQ(parsed.error().display(), "recursion limit reached");
    }
  }
}

}  // namespace
