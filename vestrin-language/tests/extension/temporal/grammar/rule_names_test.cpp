/*
 * Pins the lookup tables that give each temporal rule its debug name and its description for
 * messages. The tests walk the rule numbers from zero up to the rule count, turn each into an
 * enumerator and compare what the lookups return, with `?` as the answer for a number outside the
 * table. Names have to be unique, while descriptions may be shared, and the sharing itself is
 * checked. A rule inserted, removed or reordered shifts the numbers after it and has to be matched
 * here.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "vestrin_language/extension/temporal/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

// The tests cast the rule count itself through this as well, to reach the number just past the
// last rule.
Rule rule_at(std::size_t number) { return static_cast<Rule>(number); }

TEST(TemporalRuleNames, EveryRuleHasADistinctNameAndADescription) {
  std::set<std::string_view> names;
  for (std::size_t number = 0; number < temporal_rule_count; ++number) {
    // `?` is the answer for an unknown number, so a rule that returned it would be missing its
    // table entry.
    EXPECT_NE(temporal_rule_name(rule_at(number)), "?") << number;
    EXPECT_NE(temporal_rule_display(rule_at(number)), "?") << number;
    names.insert(temporal_rule_name(rule_at(number)));
  }
  // The set drops repeats, so its size equals the rule count only when no two rules share a name.
  EXPECT_EQ(names.size(), temporal_rule_count);
  EXPECT_EQ(temporal_rule_name(rule_at(temporal_rule_count)), "?");
  EXPECT_EQ(temporal_rule_display(rule_at(temporal_rule_count)), "?");
}

// Ties sample rules from the first number, 0, to the last, 57, to fixed values. An entry slipped
// in between two of them moves the later ones and fails here, even if enumeration and tables still
// agree with each other.
TEST(TemporalRuleNames, LandmarksKeepTheirNumbersNamesAndDescriptions) {
  struct Case {
    Rule rule;
    std::size_t number;
    std::string_view name;
    std::string_view display;
  };
  const Case cases[] = {
      {Rule::EOI, 0, "EOI", "end of input"},
      {Rule::ident, 3, "ident", "identifier"},
      {Rule::integer, 4, "integer", "integer"},
      {Rule::kw_false, 7, "kw_false", "'false'"},
      {Rule::param_ref, 8, "param_ref", "parameter reference"},
      {Rule::binder_slot, 10, "binder_slot", "binder"},
      {Rule::temporal_macro_body_entry, 12, "temporal_macro_body_entry", "temporal macro body"},
      {Rule::bang, 16, "bang", "'!'"},
      {Rule::sigil_cond, 18, "sigil_cond", "macro parameter"},
      {Rule::field_block, 20, "field_block", "field injection block"},
      {Rule::temporal_op, 24, "temporal_op", "'formerly' or 'previous'"},
      {Rule::qualified_action, 28, "qualified_action", "qualified action"},
      {Rule::field_path, 33, "field_path", "field name"},
      {Rule::cmp_op, 35, "cmp_op", "comparison operator"},
      {Rule::for_binders, 39, "for_binders", "'for' clause"},
      {Rule::within_payload, 43, "within_payload", "window interval"},
      {Rule::time_unit, 44, "time_unit", "time unit ('s', 'm', 'h', or 'd')"},
      {Rule::call_arg, 47, "call_arg", "argument"},
      {Rule::term, 49, "term", "value"},
      {Rule::decimal_lit, 52, "decimal_lit", "'decimal(...)'"},
      {Rule::context_field, 54, "context_field", "'context' field"},
      {Rule::wildcard, 57, "wildcard", "'*'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rule_number(c.rule), c.number) << c.name;
    EXPECT_EQ(temporal_rule_name(c.rule), c.name);
    EXPECT_EQ(temporal_rule_display(c.rule), c.display) << c.name;
  }
}

TEST(TemporalRuleNames, SharedDescriptionsCoverExactlyTheirRules) {
  struct Shared {
    std::string_view display;
    std::set<std::size_t> numbers;
  };
  // Rules with equal descriptions merge into one entry in a message, so a wrong member would
  // change what users read.
  const Shared cases[] = {
      {"temporal condition", {11, 13, 14, 15, 17, 27}},
      {"field binding", {31, 32}},
      {"'principal' or 'resource'", {55, 56}},
      {"'('", {21, 50}},
      {"event predicate", {19, 29}},
  };
  for (const Shared& c : cases) {
    // Collecting from the whole table makes the comparison work both ways: a listed rule that lost
    // the description fails, and so does an unlisted rule that gained it.
    std::set<std::size_t> found;
    for (std::size_t number = 0; number < temporal_rule_count; ++number) {
      if (temporal_rule_display(rule_at(number)) == c.display) found.insert(number);
    }
    EXPECT_EQ(found, c.numbers) << c.display;
  }
}

TEST(TemporalRuleNames, StreamingARuleWritesItsDebugName) {
  std::ostringstream out;
  out << Rule::conjunct_or_since;
  EXPECT_EQ(out.str(), "conjunct_or_since");
}

}  // namespace
