/*
 * Checks the lookups that turn a grammar rule into its number, its name and its display name. One
 * test walks every number below rule_count and another steps past the end, while the others
 * compare hand-written tables with what the lookups return. Names have to be unique; display names
 * may be shared, and one test fixes which rules share them. The tables hold literal numbers, so
 * inserting a rule ahead of a listed one means updating them too.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "vestrin_language/parser/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;

// The cast checks no range, so it can also make values that no enumerator has, which the
// out-of-range test relies on.
Rule rule_at(std::size_t number) { return static_cast<Rule>(number); }

TEST(RuleNames, EveryRuleHasADistinctNameAndADisplayName) {
  std::set<std::string_view> names;
  for (std::size_t number = 0; number < rule_count; ++number) {
    Rule rule = rule_at(number);
    EXPECT_NE(rule_name(rule), "?") << number;
    EXPECT_NE(rule_display(rule), "?") << number;
    EXPECT_FALSE(rule_display(rule).empty()) << number;
    names.insert(rule_name(rule));
  }
  // The set compares text, so two rules with the same name would leave it smaller than rule_count.
  // Display names are left out of this count because several rules may share one.
  EXPECT_EQ(names.size(), rule_count);
}

TEST(RuleNames, NumbersOutsideTheEnumerationAreShownAsQuestionMarks) {
  // rule_count is the first number past the last rule, so an off-by-one bounds check would fail
  // here; 65535 tries the far end of 16 bits.
  EXPECT_EQ(rule_name(rule_at(rule_count)), "?");
  EXPECT_EQ(rule_display(rule_at(rule_count)), "?");
  EXPECT_EQ(rule_display(rule_at(65535)), "?");
}

struct NumberedRule {
  Rule rule;
  std::size_t number;
  std::string_view name;
  std::string_view display;
};

// Landmarks across the whole table: a shifted entry anywhere shows up as a wrong neighbour.
TEST(RuleNames, LandmarksKeepTheirNumbersNamesAndDisplayNames) {
  // A rule inserted between block_inner (52) and expr (53) would leave the rows up to 52 passing
  // and fail those from 53 on. Names need not match the enumerators: or_ and and_ carry an
  // underscore because the bare words are C++ operator tokens, yet they are named "or" and "and",
  // while ref_ keeps its underscore.
  const NumberedRule cases[] = {
      {Rule::EOI, 0, "EOI", "end of input"},
      {Rule::ident, 5, "ident", "identifier"},
      {Rule::kw_def, 6, "kw_def", "'def'"},
      {Rule::kw_def_orvane, 7, "kw_def_orvane", "'orvane'"},
      {Rule::kw_context, 25, "kw_context", "'context'"},
      {Rule::number, 26, "number", "number"},
      {Rule::string, 27, "string", "string literal"},
      {Rule::slot_principal, 28, "slot_principal", "'?principal'"},
      {Rule::slot_other, 30, "slot_other", "template slot"},
      {Rule::bare_ident, 34, "bare_ident", "identifier"},
      {Rule::policy_entry, 35, "policy_entry", "policy"},
      {Rule::expr_entry, 36, "expr_entry", "expression"},
      {Rule::policies, 37, "policies", "`permit`, `forbid`, or a macro definition"},
      {Rule::def_kind, 39, "def_kind", "'orvane' or 'temporal'"},
      {Rule::effect, 43, "effect", "'permit' or 'forbid'"},
      {Rule::cond_kw, 48, "cond_kw", "'when' or 'unless'"},
      {Rule::extension_marker, 49, "extension_marker", "temporal block"},
      {Rule::dialect_tag, 50, "dialect_tag", "`temporal`"},
      {Rule::guardrails_tag, 51, "guardrails_tag", "`{`"},
      {Rule::block_inner, 52, "block_inner", "block body"},
      {Rule::expr, 53, "expr", "expression"},
      {Rule::if_expr, 54, "if_expr", "'if' expression"},
      {Rule::or_, 55, "or", "expression"},
      {Rule::and_, 56, "and", "expression"},
      {Rule::rel_op_tail, 58, "rel_op_tail", "comparison"},
      {Rule::rel_op, 64, "rel_op", "comparison operator"},
      {Rule::add_op, 67, "add_op", "'+' or '-'"},
      {Rule::mult_op, 68, "mult_op", "'*'"},
      {Rule::mem_access, 73, "mem_access", "'.', '(', or '['"},
      {Rule::record, 80, "record", "'{'"},
      {Rule::rec_init_if, 82, "rec_init_if", "'if' record key"},
      {Rule::ref_, 85, "ref_", "entity reference"},
      {Rule::ref_init, 87, "ref_init", "entity record field"},
      {Rule::literal, 89, "literal", "literal"},
  };
  for (const NumberedRule& c : cases) {
    EXPECT_EQ(rule_number(c.rule), c.number) << c.name;
    EXPECT_EQ(rule_name(c.rule), c.name);
    EXPECT_EQ(rule_display(c.rule), c.display) << c.name;
  }
}

TEST(RuleNames, SharedDisplayNamesCoverExactlyTheirRules) {
  struct Shared {
    std::string_view display;
    std::set<std::size_t> numbers;
  };
  const Shared cases[] = {
      {"identifier", {3, 4, 5, 31, 32, 33, 34}},
      {"expression", {36, 53, 55, 56, 57, 65, 66, 69, 72, 77}},
      {"record entry", {81, 83}},
      {"attribute name", {60, 61}},
      {"'('", {75, 78}},
      {"'['", {76, 79}},
      {"policy", {35, 42}},
      {"template slot", {30, 88}},
  };
  for (const Shared& c : cases) {
    std::set<std::size_t> found;
    for (std::size_t number = 0; number < rule_count; ++number) {
      if (rule_display(rule_at(number)) == c.display) found.insert(number);
    }
    // Comparing whole sets catches both directions: a rule that loses the shared display name, and
    // one outside the list that gains it. For "policy", the scan has to find 35 and 42 and nothing
    // else.
    EXPECT_EQ(found, c.numbers) << c.display;
  }
}

TEST(RuleNames, KeywordRulesDisplayTheirWordInSingleQuotes) {
  const std::pair<Rule, std::string_view> keywords[] = {
      {Rule::kw_def, "def"},       {Rule::kw_def_orvane, "orvane"}, {Rule::kw_def_temporal, "temporal"},
      {Rule::kw_true, "true"},     {Rule::kw_false, "false"},       {Rule::kw_if, "if"},
      {Rule::kw_then, "then"},     {Rule::kw_else, "else"},         {Rule::kw_in, "in"},
      {Rule::kw_has, "has"},       {Rule::kw_like, "like"},         {Rule::kw_is, "is"},
      {Rule::kw_permit, "permit"}, {Rule::kw_forbid, "forbid"},     {Rule::kw_when, "when"},
      {Rule::kw_unless, "unless"}, {Rule::kw_principal, "principal"}, {Rule::kw_action, "action"},
      {Rule::kw_resource, "resource"}, {Rule::kw_context, "context"},
  };
  for (const auto& [rule, word] : keywords) {
    // The word shown is the one in the source text, not the enumerator's suffix: kw_def_orvane
    // displays 'orvane'.
    EXPECT_EQ(rule_display(rule), "'" + std::string(word) + "'");
  }
}

TEST(RuleNames, StreamingARuleWritesItsName) {
  std::ostringstream out;
  // and_ tells the name apart from the other spellings: it has to print "and", not the
  // enumerator's "and_" or the display name "expression".
  out << Rule::kw_def_orvane << ' ' << Rule::and_;
  EXPECT_EQ(out.str(), "kw_def_orvane and");
}

}  // namespace
