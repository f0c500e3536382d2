// The rule-table helpers: one list gives a grammar its enumeration and its texts, the table
// writer adds each rule under those texts after the layout rules every grammar begins with, and
// the parse entry turns a table that does not build, or a start rule outside it, into an
// internal error.
#include "vestrin_language/peg/rule_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/peg_sexpr.h"
#include "vestrin_language/peg/notation.h"

namespace vestrin_language::peg::sample {

// `word` leaves its texts out: it is named, and shown, as spelt. `or_` is named "or".
#define SAMPLE_RULES(X)                 \
  X(EOI, "end of input")                \
  X(WHITESPACE, "whitespace")           \
  X(COMMENT, "comment")                 \
  X(word)                               \
  X(or_, "alternative", "or")           \
  X(words, "word list")
VESTRIN_PEG_RULES(SAMPLE_RULES, sample_rule_count, sample_rule_name, sample_rule_display);
#undef SAMPLE_RULES

namespace {

using namespace notation;

std::vector<RuleDef> sample_table() {
  std::vector<RuleDef> rules;
  const RuleTableWriter add(rule_texts, rules);
  add.layout_rules();
  add(Rule::word, atomic, plus(range('a', 'z')));
  add(Rule::or_, normal, literal("|"));
  add(Rule::words, normal,
      seq({start_of_input(), separated(Rule::word, "|"), opt(Rule::or_), Rule::EOI}));
  return rules;
}

// The layout rules twice over: the table does not build.
std::vector<RuleDef> broken_table() {
  std::vector<RuleDef> rules = sample_table();
  rules.push_back(rules.front());
  return rules;
}

using SampleParser = TableParser<Rule, sample_table, "the sample grammar">;
using BrokenParser = TableParser<Rule, broken_table, "the broken grammar">;

std::string outcome(const ParseResult& result) {
  auto grammar = SampleParser::grammar();
  if (!grammar) return "no grammar: " + grammar.error();
  return testing::to_sexpr(result, **grammar);
}

// Every number up to one past the list: its rule, name, display text and what `<<` writes.
TEST(RuleList, NumbersRulesInListOrderAndGivesEachItsTexts) {
  std::ostringstream listed;
  for (std::uint16_t number = 0; number <= sample_rule_count; ++number) {
    const auto rule = static_cast<Rule>(number);
    listed << rule_number(rule) << ' ' << sample_rule_name(rule) << " / "
           << sample_rule_display(rule) << " / " << rule << '\n';
  }
  EXPECT_EQ(listed.str(),
            "0 EOI / end of input / EOI\n"
            "1 WHITESPACE / whitespace / WHITESPACE\n"
            "2 COMMENT / comment / COMMENT\n"
            "3 word / word / word\n"
            "4 or / alternative / or\n"
            "5 words / word list / words\n"
            "6 ? / ? / ?\n");
  EXPECT_EQ(sample_rule_count, 6u);
  EXPECT_EQ(sample_rule_name(static_cast<Rule>(65535)), "?");
  EXPECT_EQ(sample_rule_display(static_cast<Rule>(65535)), "?");
  static_assert(sample_rule_name(Rule::or_) == "or", "the texts are known at compile time");
}

TEST(RuleTableWriter, EveryRuleCarriesItsTextsAndTheLayoutRulesComeFirst) {
  auto built = SampleParser::grammar();
  ASSERT_TRUE(built) << built.error();
  const Grammar& grammar = **built;
  ASSERT_EQ(grammar.rule_count(), sample_rule_count);
  for (std::uint16_t number = 0; number < sample_rule_count; ++number) {
    const auto rule = static_cast<Rule>(number);
    EXPECT_EQ(grammar.rule_name(number), sample_rule_name(rule));
    EXPECT_EQ(grammar.display_name(number), sample_rule_display(rule));
  }
  EXPECT_EQ(grammar.rule_kind(rule_number(Rule::EOI)), RuleKind::normal);
  EXPECT_EQ(grammar.rule_kind(rule_number(Rule::WHITESPACE)), RuleKind::silent);
  EXPECT_EQ(grammar.rule_kind(rule_number(Rule::COMMENT)), RuleKind::silent);
}

TEST(RuleTableWriter, LayoutRulesSkipWhiteSpaceAndLineComments) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {" a |\tb // note | c\r\n| c ",
       R"((words 0..24 (word 1..2 "a") (word 5..6 "b") (word 22..23 "c") (EOI 24..24 "")))"},
      {"a // | b", R"((words 0..8 (word 0..1 "a") (EOI 8..8 "")))"},
      // A comment ends at a line break, so the word after it is read.
      {"a //\rb", "(fail 5 (expected EOI or) (unexpected))"},
      {"a /", "(fail 2 (expected EOI or) (unexpected))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(SampleParser::parse(Rule::words, c.text)), c.expected) << c.text;
  }
}

TEST(TableParser, AFaultyTableOrAStartRuleOutsideItIsAnInternalError) {
  ASSERT_FALSE(BrokenParser::grammar());
  const ParseResult broken = BrokenParser::parse(Rule::words, "a");
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().internal_error);
  EXPECT_TRUE(broken.error().internal_error->detail().starts_with(
      "the broken grammar does not build: "))
      << broken.error().internal_error->detail();

  const ParseResult outside = SampleParser::parse(static_cast<Rule>(sample_rule_count), "a");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().internal_error);
}

}  // namespace
}  // namespace vestrin_language::peg::sample
