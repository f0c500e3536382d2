// Inputs that grow long or deep. Long operator chains and lists are repetitions and must parse
// whatever their length; deep nesting parses up to a sound depth and, beyond what the stack can
// take, fails with the recursion flag instead of crashing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "vestrin_language/parser/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  // The final size is known, so one reservation spares regrowth even for a million pieces. Zero
  // times gives an empty string.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Scans the tree's records by index instead of descending through children, so counting in a
// deeply nested tree uses no extra stack.
std::size_t count_nodes(const peg::ParseTree& tree, Rule rule) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree.record(i).rule == rule_number(rule)) ++count;
  }
  return count;
}

// One input and the number of nodes of the counted rule that its tree must hold.
struct Chain {
  std::string_view name;
  std::string text;
  Rule counted;
  std::size_t expected_count;
};

TEST(VestrinGrammarScaling, LongChainsParseWithEveryOperandInOneNode) {
  constexpr std::size_t n = 4000;
  // Each count follows from how the text is built. "or" has one leading operand and 3999 repeats,
  // so 4000 and_ nodes; "add" repeats two operators 2000 times, so 4000 add_op nodes, which needs
  // n to be even. "members" adds a field, a call and an index per repeat, so 12000 mem_access
  // nodes, while all 4000 bangs fall into a single bang_run.
  const Chain chains[] = {
      {"or", "a" + repeat(" || a", n - 1), Rule::and_, n},
      {"and", "a" + repeat(" && a", n - 1), Rule::rel, n},
      {"add", "a" + repeat(" + a - 1", n / 2), Rule::add_op, n},
      {"mult", "a" + repeat(" * b", n - 1), Rule::mult_op, n - 1},
      {"comparisons", "a" + repeat(" < a", n - 1), Rule::rel_op, n - 1},
      {"bangs", repeat("!", n) + "x", Rule::bang_run, 1},
      {"members", "x" + repeat(".f(1)[\"k\"]", n), Rule::mem_access, 3 * n},
      {"list", "[" + repeat("1, ", n) + "]", Rule::literal, n},
      {"record", "{" + repeat("a: 1, ", n) + "}", Rule::rec_init, n},
      {"qualified name", "A" + repeat("::B", n) + "::\"id\"", Rule::any_ident, n + 1},
      {"comments", "a" + repeat(" // note\n + a", n - 1), Rule::add_op, n - 1},
  };
  for (const Chain& chain : chains) {
    auto parsed = VestrinParser::parse(Rule::expr_entry, chain.text);
    // This has to be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << chain.name << " failed at " << parsed.error().position;
    EXPECT_EQ(count_nodes(*parsed, chain.counted), chain.expected_count) << chain.name;
  }
}

TEST(VestrinGrammarScaling, ManyPoliciesParseAsSiblings) {
  constexpr std::size_t n = 1000;
  std::string text = repeat(
      "@id(\"p\") permit(principal == User::\"a\", action in [Action::\"r\"], resource)\n"
      "  when { context.x > 1 && resource has owner } unless temporal { f() };\n",
      n);
  auto parsed = VestrinParser::parse(Rule::policies, text);
  ASSERT_TRUE(parsed) << "failed at " << parsed.error().position;
  EXPECT_EQ(count_nodes(*parsed, Rule::policy), n);
  // Every policy in the text carries one when and one unless clause, so 1000 policies give 2000
  // cond nodes.
  EXPECT_EQ(count_nodes(*parsed, Rule::cond), 2 * n);
}

TEST(VestrinGrammarScaling, NestedBracketsParseToAModerateDepth) {
  constexpr std::size_t depth = 100;
  // Every level must yield exactly one node of its rule. In "signs" the parentheses keep the
  // dashes apart, so 100 levels make 100 dash_run nodes instead of one long run; in "if" each else
  // closes the innermost open if.
  const Chain nests[] = {
      {"parentheses", repeat("(", depth) + "x" + repeat(")", depth), Rule::paren_expr, depth},
      {"lists", repeat("[", depth) + repeat("]", depth), Rule::list, depth},
      {"records", repeat("{a: ", depth) + "1" + repeat("}", depth), Rule::record, depth},
      {"calls", repeat("f(", depth) + repeat(")", depth), Rule::access_call, depth},
      {"if", repeat("if a then ", depth) + "b" + repeat(" else c", depth), Rule::if_expr, depth},
      {"signs", repeat("-(", depth) + "1" + repeat(")", depth), Rule::dash_run, depth},
  };
  for (const Chain& nest : nests) {
    auto parsed = VestrinParser::parse(Rule::expr_entry, nest.text);
    ASSERT_TRUE(parsed) << nest.name << " failed at " << parsed.error().position;
    EXPECT_EQ(count_nodes(*parsed, nest.counted), nest.expected_count) << nest.name;
  }
}

TEST(VestrinGrammarScaling, NestingBeyondTheStackFailsWithTheRecursionFlag) {
  constexpr std::size_t depth = 1000000;
  // The second and third texts never close their brackets, but the parser has to go down through
  // the openings first, so it meets the depth limit before the missing ends.
  const std::pair<Rule, std::string> texts[] = {
      {Rule::expr_entry, repeat("(", depth) + "x" + repeat(")", depth)},
      {Rule::expr_entry, repeat("[", depth)},
      {Rule::policies,
       "permit(principal, action, resource) when { " + repeat("{a: ", depth) + " };"},
  };
  for (const auto& [start, text] : texts) {
    auto parsed = VestrinParser::parse(start, text);
    ASSERT_FALSE(parsed);
    // Failure alone would prove little, as the unclosed texts are wrong at any depth; the flag
    // shows that nesting stopped the parse. The message quotes only 40 characters of a text that
    // runs to a million or more.
    EXPECT_TRUE(parsed.error().recursion_limit_reached) << text.substr(0, 40);
    // A parse stopped by depth lists no expected rules, so it can't be mistaken for an ordinary
    // syntax error.
    EXPECT_TRUE(parsed.error().expected.empty());
  }
}

}  // namespace
