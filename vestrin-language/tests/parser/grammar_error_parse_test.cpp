// Parse error messages end to end: real texts through the Vestrin grammar, then the message.
#include <gtest/gtest.h>

#include <string>

#include "vestrin_language/parser/grammar.h"
#include "vestrin_language/parser/grammar_error.h"

namespace {

using vestrin_language::parser::format_grammar_error;
using vestrin_language::parser::Rule;
using vestrin_language::parser::VestrinParser;

struct TextCase {
  std::string name;
  Rule start;
  std::string text;
  std::size_t position;
  std::string message;
};

class ParseMessages : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseMessages, ReportWhereAndWhatTheParseMissed) {
  const TextCase& c = GetParam();
  auto result = VestrinParser::parse(c.start, c.text);
  ASSERT_FALSE(result.has_value()) << c.text;
  EXPECT_EQ(result.error().position, c.position) << c.text;
  EXPECT_EQ(format_grammar_error(result.error(), c.text), c.message) << c.text;
}

const std::string scope = "permit(principal, action, resource)";

std::vector<TextCase> policies_parse_messages_cases() {
  return {
        TextCase{"EffectWithoutScope", Rule::policies, "permit principal", 0,
                 "expected `(` after `permit` to begin the scope, found `principal`"},
        TextCase{"EffectAtTheEnd", Rule::policies, "forbid   ", 0,
                 "expected `(` after `forbid` to begin the scope, found `end of input`"},
        // A form feed is no whitespace to the grammar, so it is what stands after the effect.
        TextCase{"EffectBeforeFormFeed", Rule::policies, "permit\f(principal, action, resource);", 0,
                 "expected `(` after `permit` to begin the scope, found `\f`"},
        TextCase{"BodyWithoutKeyword", Rule::policies, scope + " { true };", 36,
                 "expected `when` or `unless` before `{`; condition bodies must be preceded "
                 "by a keyword"},
        TextCase{"MissingSemicolon", Rule::policies, scope, 35,
                 "unexpected end of input; expected `;` to end the policy, or `when`/`unless` "
                 "to add a condition"},
        TextCase{"MissingOperand", Rule::policies, scope + " when { x == };", 48,
                 "unexpected token `}`, expected expression"},
        TextCase{"UnterminatedString", Rule::policies, scope + " when { \"abc };", 43,
                 "unexpected token `\"abc };`, expected expression"},
        TextCase{"OrvaneMacroWithoutParen", Rule::policies, "def orvane f x", 0,
                 "expected `(` after macro name `f`, found `x`"},
        TextCase{"OrvaneMacroNameWithVerticalTab", Rule::policies, "def orvane f\vx", 0,
                 "expected `(` after macro name `f\vx`, found `end of input`"},
        // `orvane` is tried first as the kind and fails at the kind word, which is then the
        // farthest point: the message names what was tried there.
        TextCase{"TemporalMacroWithoutParen", Rule::policies, "def temporal count_x ?e) { x };",
                 4, "unexpected token `temporal`, expected 'orvane'"}};
}

INSTANTIATE_TEST_SUITE_P(Policies, ParseMessages, ::testing::ValuesIn(policies_parse_messages_cases()),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

std::vector<TextCase> macro_bodies_parse_messages_cases() {
  return {
      TextCase{"DanglingOperator", Rule::expr_entry, "1 + ", 4,
               "unexpected end of input, expected expression"}};
}

INSTANTIATE_TEST_SUITE_P(MacroBodies, ParseMessages, ::testing::ValuesIn(macro_bodies_parse_messages_cases()),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(ParseMessages, DeepNestingFailsWithALocatedMessage) {
  const std::string text =
      scope + " when { " + std::string(1'000'000, '(') + "x" + std::string(1'000'000, ')') + " };";
  auto result = VestrinParser::parse(Rule::policies, text);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().recursion_limit_reached);
  // The rule calls are counted, so the parse stops at the same parenthesis in every run and
  // build: the 200th, each parenthesis taking ten rule bodies of the limit.
  EXPECT_EQ(result.error().position, scope.size() + std::string_view(" when { ").size() + 199);
  EXPECT_EQ(text[result.error().position], '(');
  EXPECT_EQ(format_grammar_error(result.error(), text), "recursion limit reached");
}

// A start rule outside the enumeration is a defect of the caller: an internal error, not a
// syntax error at position 0, whatever the text.
TEST(ParseMessages, StartRulesOutsideTheGrammarAreInternalErrors) {
  for (std::uint16_t number : {std::uint16_t{90}, std::uint16_t{4000}}) {
    for (std::string text : {"", "permit(principal, action, resource);", "def"}) {
      auto result = VestrinParser::parse(static_cast<Rule>(number), text);
      ASSERT_FALSE(result.has_value());
      ASSERT_TRUE(result.error().is_internal_error()) << number << " " << text;
      EXPECT_EQ(format_grammar_error(result.error(), text),
                "internal error: a parse was started from rule number " +
                    std::to_string(number) + ", but the grammar has 90 rules");
    }
  }
  // An ordinary failure is no internal error.
  auto failed = VestrinParser::parse(Rule::policies, "def");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().is_internal_error());
}

}  // namespace
