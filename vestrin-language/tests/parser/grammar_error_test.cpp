// Parse error messages: the quoted token, the hints for common slips, and the lists of what
// was expected, on constructed failure reports.
#include "vestrin_language/parser/grammar_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vestrin_language::parser::extract_token;
using vestrin_language::parser::format_grammar_error;
using vestrin_language::parser::Rule;
using vestrin_language::peg::FailureReport;
using vestrin_language::peg::RuleId;

// Keeps the order and the repeats of the given list, because the messages for unexpected rules
// print them exactly as the report holds them. The cast works because a rule's enumerator value is
// also its number in the grammar.
std::vector<RuleId> rules(std::initializer_list<Rule> list) {
  std::vector<RuleId> out;
  for (Rule rule : list) out.push_back(static_cast<RuleId>(rule));
  return out;
}

// Fills in just the position and the two rule lists; the recursion flag and the internal error
// stay as a default report has them, so tests of those states build their reports by hand. The
// position is not checked against a text, which lets a case point past the end.
FailureReport report(std::size_t position, std::initializer_list<Rule> expected,
                     std::initializer_list<Rule> unexpected = {}) {
  FailureReport out;
  out.position = position;
  out.expected = rules(expected);
  out.unexpected = rules(unexpected);
  return out;
}

// An empty `token` means that extract_token must return nothing at this position, which differs
// from returning an empty text.
struct TokenCase {
  std::string text;
  std::size_t position;
  std::optional<std::string> token;
};

TEST(ExtractToken, CutsOneTokenAtThePosition) {
  // With its opening quotation mark this tail makes 31 bytes, longer than the 21 bytes shown of an
  // unterminated string, so the expected token is the mark and 20 letters.
  const std::string long_tail(30, 'a');
  // Positions and limits count bytes, while the cut respects UTF-8 characters. With 19 letters
  // after the mark, the two-byte character starts at offset 20, the last of the 21 bytes, and is
  // taken whole, giving 22 bytes. With 20 letters it starts at offset 21 and is left out. Words
  // are ASCII: `p` ends before an accented letter, and such a letter is a token of one character
  // by itself.
  const std::vector<TokenCase> cases{
      {"==x", 0, "=="},
      {"=x", 0, "="},
      {"?ab_1 +", 0, "?ab_1"},
      {"? x", 0, "?"},
      {"?", 0, "?"},
      {"007x", 0, "007"},
      {"9a", 0, "9"},
      {"\"abc\"def", 0, "\"abc\""},
      // No regard to backslashes: the string ends at the next quotation mark.
      {"\"a\\\"b\"", 0, "\"a\\\""},
      {"\xc3\xa9", 0, "\xc3\xa9"},
      {"x \xc3\xa9t\xc3\xa9", 2, "\xc3\xa9"},
      {"_x1.y", 0, "_x1"},
      {"permit(", 0, "permit"},
      {"p\xc3\xa9", 0, "p"},
      {"a::b", 1, "::"},
      {":b", 0, ":"},
      {"a != b", 2, "!="},
      {"a <= b", 2, "<="},
      {"a >= b", 2, ">="},
      {"a || b", 2, "||"},
      {"a && b", 2, "&&"},
      {"a | b", 2, "|"},
      {"{ x", 0, "{"},
      {"\n", 0, "\n"},
      // Unterminated strings show their first 21 bytes, or all of a shorter remainder.
      {"\"" + long_tail, 0, "\"" + std::string(20, 'a')},
      {"\"ab", 0, "\"ab"},
      // A character that starts within the 21 bytes is taken whole.
      {"\"" + std::string(19, 'a') + "\xc3\xa9" + "zz", 0, "\"" + std::string(19, 'a') + "\xc3\xa9"},
      {"\"" + std::string(20, 'a') + "\xc3\xa9" + "zz", 0, "\"" + std::string(20, 'a')},
      // Nothing at the end, past it, or inside a character.
      {"abc", 3, std::nullopt},
      {"abc", 7, std::nullopt},
      {"\xc3\xa9", 1, std::nullopt},
  };
  for (const TokenCase& c : cases) {
    // The token is a view, so it is compared while the case that owns the text is still alive.
    const std::optional<std::string_view> token = extract_token(c.text, c.position);
    // Presence is asserted before the contents are compared, so `*c.token` is read just when both
    // sides hold a token. A mismatch here ends the whole test, whereas a wrong token text lets the
    // remaining cases run.
    ASSERT_EQ(token.has_value(), c.token.has_value()) << c.text << " @" << c.position;
    if (token) {
      EXPECT_EQ(std::string(*token), *c.token) << c.text << " @" << c.position;
    }
  }
}

struct MessageCase {
  // Becomes the last part of the test's name through case_name, so it must be unique within its
  // table and consist of letters, digits and underscores.
  std::string name;
  std::string text;
  FailureReport report;
  std::string message;
};

// Holds no state of its own. The three instantiations below feed it their tables, and each table
// entry runs as a separate test.
class GrammarMessages : public ::testing::TestWithParam<MessageCase> {};

// No parser runs here: the formatter sees a hand-made report and the text. A case can therefore
// pair lists and positions freely, including pairs that the grammar itself might not produce.
TEST_P(GrammarMessages, NameWhatWasFoundAndWhatWasExpected) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(format_grammar_error(c.report, c.text), c.message);
}

// Without this function googletest would number the cases, and a failure would show an index in
// place of the case's name.
std::string case_name(const ::testing::TestParamInfo<MessageCase>& info) {
  return info.param.name;
}

// The expected list is built from display names: they are sorted, reduced to one of each, and then
// counted. Up to three names are printed and four drop the whole list, so seven identifier rules
// still print as the single name `identifier`. In TwoNamesSorted the scope ends at byte 17 and a
// space follows, which puts `foo` at 18. The cases at the end of input finish in something other
// than `)`, which would bring the missing semicolon hint instead.
std::vector<MessageCase> expected_lists_grammar_messages_cases() {
  return {
        // Display names sort as texts: the quotation mark sorts before letters.
        MessageCase{"TwoNamesSorted", "permit(principal) foo", report(18, {Rule::policy,
                                                                          Rule::cond_kw}),
                    "unexpected token `foo`, expected 'when' or 'unless', policy"},
        // Repeated display names appear once.
        MessageCase{"SharedNamesOnce", "@id([", report(4, {Rule::ident, Rule::string,
                                                           Rule::common_ident}),
                    "unexpected token `[`, expected identifier, string literal"},
        MessageCase{"EndOfInput", "permit(principal) when {",
                    report(24, {Rule::extension_marker, Rule::expr}),
                    "unexpected end of input, expected expression, temporal block"},
        MessageCase{"FourNamesLeaveTheListOut", "x }",
                    report(2, {Rule::kw_if, Rule::kw_then, Rule::number, Rule::string}),
                    "unexpected token `}`"},
        MessageCase{"FourNamesAtTheEnd", "x",
                    report(1, {Rule::kw_if, Rule::kw_then, Rule::number, Rule::string}),
                    "unexpected end of input"},
        MessageCase{"ThreeNamesAreListed", "x }",
                    report(2, {Rule::kw_if, Rule::kw_then, Rule::number}),
                    "unexpected token `}`, expected 'if', 'then', number"},
        // Seven identifier rules count as one name.
        MessageCase{"ManyRulesOneName", "x 5",
                    report(2, {Rule::ident_start, Rule::ident_cont, Rule::ident,
                               Rule::common_ident, Rule::special_ident, Rule::any_ident,
                               Rule::bare_ident}),
                    "unexpected token `5`, expected identifier"},
        MessageCase{"NothingExpected", "x 5", report(2, {}), "unexpected token `5`"},
        MessageCase{"NothingExpectedAtTheEnd", "x", report(1, {}), "unexpected end of input"},
        MessageCase{"AtTheEndWithoutParen", "permit(principal) when { x ==",
                    report(29, {Rule::expr}), "unexpected end of input, expected expression"},
        MessageCase{"FileLevelList", "@x @",
                    report(4, {Rule::policies}),
                    "unexpected end of input, expected `permit`, `forbid`, or a macro "
                    "definition"}};
}

INSTANTIATE_TEST_SUITE_P(
    ExpectedLists, GrammarMessages, ::testing::ValuesIn(expected_lists_grammar_messages_cases()),
    case_name);

// A report with unexpected rules takes another path than the expected list. In TokenWins there is
// a token at position 2, so the message quotes it and drops both lists, even though an expression
// was expected. At the end there is no token to quote and the rule names are printed instead. They
// are not reduced as the expected names are: two identifier rules print `identifier, identifier`.
std::vector<MessageCase> unexpected_lists_grammar_messages_cases() {
  return {
        MessageCase{"TokenWins", "x if", report(2, {Rule::expr}, {Rule::kw_if}),
                    "unexpected token `if`"},
        // At the end the unexpected rules are named in the report's order, repeats kept.
        MessageCase{"NamesInReportOrder", "x", report(1, {}, {Rule::kw_if, Rule::kw_then}),
                    "unexpected 'if', 'then'"},
        MessageCase{"RepeatsKept", "x", report(1, {}, {Rule::ident, Rule::any_ident}),
                    "unexpected identifier, identifier"}};
}

INSTANTIATE_TEST_SUITE_P(
    UnexpectedLists, GrammarMessages, ::testing::ValuesIn(unexpected_lists_grammar_messages_cases()),
    case_name);

// A hint replaces the ordinary message when the text around the position has a known shape. The
// body hint needs a `{` whose nearest non-blank predecessor is `)`, and the semicolon hint needs
// the end of input after such a `)`; neither depends on which rules were expected. The scope and
// macro hints read forward from the position and also need Rule::policies among the expected
// rules. The cases that miss one condition show the fallback to the ordinary message.
std::vector<MessageCase> hints_grammar_messages_cases() {
  // The positions follow from the texts: the full scope is 35 bytes long, so a brace after one
  // space stands at 36 and the end of the bare scope at 35. In `permit(); forbid` the first policy
  // takes 9 bytes and a space, so the second effect word starts at 10. In BodyAfterFormFeed the
  // brace is at 10, but the form feed at 9 separates it from the `)`, and the hint is withheld.
  return {
        MessageCase{"BodyWithoutKeyword", "permit(principal, action, resource) { true };",
                    report(36, {Rule::cond_kw}), "expected `when` or `unless` before `{`; "
                                                 "condition bodies must be preceded by a keyword"},
        MessageCase{"BodyWithoutKeywordWhateverTheLists", "permit() \n { x };",
                    report(11, {}, {Rule::kw_if}),
                    "expected `when` or `unless` before `{`; condition bodies must be "
                    "preceded by a keyword"},
        MessageCase{"MissingSemicolon", "permit(principal, action, resource)",
                    report(35, {Rule::cond, Rule::policy}),
                    "unexpected end of input; expected `;` to end the policy, or "
                    "`when`/`unless` to add a condition"},
        MessageCase{"MissingSemicolonBeforeBlanks", "permit()  \n",
                    report(11, {Rule::cond}),
                    "unexpected end of input; expected `;` to end the policy, or "
                    "`when`/`unless` to add a condition"},
        // Another token after ")" gets no hint.
        MessageCase{"OtherTokenAfterParen", "permit() x", report(9, {Rule::cond_kw}),
                    "unexpected token `x`, expected 'when' or 'unless'"},
        MessageCase{"ScopeParen", "permit principal", report(0, {Rule::policies}),
                    "expected `(` after `permit` to begin the scope, found `principal`"},
        MessageCase{"ScopeParenAtTheEnd", "forbid   ", report(0, {Rule::policies}),
                    "expected `(` after `forbid` to begin the scope, found `end of input`"},
        MessageCase{"ScopeParenOnALaterPolicy", "permit(); forbid\n[",
                    report(10, {Rule::policies, Rule::policy}),
                    "expected `(` after `forbid` to begin the scope, found `[`"},
        // With its "(" in place the effect word gets no hint.
        MessageCase{"ScopeParenPresent", "permit (", report(0, {Rule::policies}),
                    "unexpected token `permit`, expected `permit`, `forbid`, or a macro "
                    "definition"},
        // Only where whole policies were expected.
        MessageCase{"ScopeParenNeedsPolicies", "permit principal", report(0, {Rule::any_ident}),
                    "unexpected token `permit`, expected identifier"},
        MessageCase{"MacroParen", "def temporal count_x ?e) { x };",
                    report(0, {Rule::policies}),
                    "expected `(` after macro name `count_x`, found `?`"},
        MessageCase{"MacroParenAcrossBlankRuns", "def  temporal  t x",
                    report(0, {Rule::policies}), "expected `(` after macro name `t`, found `x`"},
        MessageCase{"MacroParenOrvaneAtTheEnd", "def orvane f  ", report(0, {Rule::policies}),
                    "expected `(` after macro name `f`, found `end of input`"},
        MessageCase{"MacroParenPresent", "def temporal count_x(?e)",
                    report(0, {Rule::policies}),
                    "unexpected token `def`, expected `permit`, `forbid`, or a macro "
                    "definition"},
        MessageCase{"MacroWithoutKind", "def other f x", report(0, {Rule::policies}),
                    "unexpected token `def`, expected `permit`, `forbid`, or a macro "
                    "definition"},
        MessageCase{"MacroWithoutName", "def orvane (", report(0, {Rule::policies}),
                    "unexpected token `def`, expected `permit`, `forbid`, or a macro "
                    "definition"},
        MessageCase{"MacroParenNeedsPolicies", "def temporal f x", report(0, {Rule::def_kind}),
                    "unexpected token `def`, expected 'orvane' or 'temporal'"},
        // Whitespace is space, tab, carriage return and line feed: a form feed or vertical tab
        // is an ordinary character, found where "(" was wanted or part of a word.
        MessageCase{"ScopeParenAfterFormFeed", "permit\f(principal, action, resource);",
                    report(0, {Rule::policies}),
                    "expected `(` after `permit` to begin the scope, found `\f`"},
        MessageCase{"ScopeParenAfterVerticalTab", "forbid \v(principal, action, resource);",
                    report(0, {Rule::policies}),
                    "expected `(` after `forbid` to begin the scope, found `\v`"},
        MessageCase{"MacroNameWithVerticalTab", "def orvane f\vx", report(0, {Rule::policies}),
                    "expected `(` after macro name `f\vx`, found `end of input`"},
        MessageCase{"MacroNameBeforeFormFeed", "def orvane f \f(", report(0, {Rule::policies}),
                    "expected `(` after macro name `f`, found `\f`"},
        MessageCase{"MacroKeywordJoinedByFormFeed", "def\forvane f x", report(0, {Rule::policies}),
                    "unexpected token `def`, expected `permit`, `forbid`, or a macro "
                    "definition"},
        MessageCase{"BodyAfterFormFeed", "permit() \f{ x };", report(10, {Rule::cond_kw}),
                    "unexpected token `{`, expected 'when' or 'unless'"}};
}

INSTANTIATE_TEST_SUITE_P(Hints, GrammarMessages, ::testing::ValuesIn(hints_grammar_messages_cases()),
    case_name);

// Shares its suite name with the fixture above without a clash: the parameterized tests are
// registered under prefixed names such as `Hints/GrammarMessages`. Position 3 is the `x`, a token
// that could be quoted, yet the message mentions neither it nor a place.
TEST(GrammarMessages, TooDeepNestingIsReportedAsSuch) {
  FailureReport deep;
  deep.position = 3;
  deep.recursion_limit_reached = true;
  EXPECT_EQ(format_grammar_error(deep, "(((x)))"), "recursion limit reached");
}

// A report of a parse that could not run is shown as the internal error it is: no token is
// quoted and no hint is given, wherever it points.
TEST(GrammarMessages, InternalErrorsAreNotSyntaxErrors) {
  // The text given here has no `internal error: ` in front, so that prefix is added on the way to
  // the message.
  FailureReport internal = FailureReport::internal(
      orvane_policy_core::kernel::InternalError("the Vestrin grammar does not build: x"));
  // With an ordinary report that expects policies at position 0, the second and third texts would
  // draw the macro and scope hints. The last has the shape of a body without its keyword.
  for (std::string text : {"", "def orvane f x", "permit principal", ") {"}) {
    EXPECT_EQ(format_grammar_error(internal, text),
              "internal error: the Vestrin grammar does not build: x")
        << text;
  }
  // Sets the recursion flag on top of the internal error to fix their precedence: the internal
  // error must be looked at first, or this report would read `recursion limit reached`.
  internal.position = 3;
  internal.recursion_limit_reached = true;
  EXPECT_EQ(format_grammar_error(internal, "(((x)))"),
            "internal error: the Vestrin grammar does not build: x");
}

// A text past the parser's size limit is the user's fault: the limit's message as it stands, no
// token quoted and no hint, whatever the text begins with.
TEST(GrammarMessages, TextsPastTheSizeLimitShowTheLimit) {
  using vestrin_language::peg::max_text_size;
  // The check takes a size and not a text, so the limit can be tested without allocating a text
  // that large. Its result is optional and is asserted before it is dereferenced below.
  const std::optional<FailureReport> too_long = vestrin_language::peg::text_size_failure(max_text_size + 7);
  ASSERT_TRUE(too_long);
  // Both numbers are computed from the constant, so the test still holds when the limit changes.
  // The message carries no `internal error: ` prefix, which sets it apart from a parse that could
  // not run.
  const std::string limit = "a text of " + std::to_string(max_text_size + 7) +
                            " bytes is longer than the parser's limit of " + std::to_string(max_text_size) +
                            " bytes";
  // These short texts have nothing to do with the reported size: the number in the message must
  // come from the report and not from the length of the text passed beside it.
  for (std::string text : {"", "def orvane f x", "permit principal", ") {", "permit(principal, action, resource)"}) {
    EXPECT_EQ(format_grammar_error(*too_long, text), limit) << text;
  }
}

// Position 99 in a text of one byte has no token, just as extract_token finds none at 7 in `abc`.
// The message then takes the end of input branch and still lists what was expected.
TEST(GrammarMessages, PositionsPastTheEndAreTheEnd) {
  EXPECT_EQ(format_grammar_error(report(99, {Rule::expr}), "x"),
            "unexpected end of input, expected expression");
}

}  // namespace
