// Messages of failed temporal parses: the token cut at the error position, the expected list, the
// `let` hint, and the whole message for real parses and for reports made by hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/extension/temporal/parse.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

// An operator is cut whole only if the language has it: `&&` stays together, while `||` yields a
// single `|`. A number stops before its unit or a dot, so `-12m` gives `-12`. Anything else gives
// one whole character, even when it takes several bytes in UTF-8, as with `日`. Empty input has no
// token at all, which is how the end of input is told apart.
TEST(TemporalMessages, TokensAreCutAsTheLanguageReadsThem) {
  // Three strings without a closing quote, for the length limit. The cut keeps 21 characters
  // including the opening quote: 21 bytes of the first, 22 of the second, whose last character `é`
  // takes two bytes, and 21 of the third, where `é` would be one character too many. They are
  // named variables because the table holds views into them.
  const std::string forty = "\"" + std::string(39, 'a');
  const std::string accent_at_twenty = "\"" + std::string(19, 'b') + "é tail";
  const std::string accent_at_twenty_one = "\"" + std::string(20, 'c') + "é tail";
  struct Case {
    std::string_view rest;
    std::optional<std::string_view> token;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"== x", "=="},
      {"= x", "="},
      {"-12m", "-12"},
      {"-x", "-"},
      {"3.5", "3"},
      {"$a1 b", "$a1"},
      {"? x", "?"},
      {"$", "$"},
      {"_x9+1", "_x9"},
      {"abc.def", "abc"},
      {R"("abc" rest")", R"("abc")"},
      {R"("a\"b")", R"("a\")"},
      {forty, std::string_view(forty).substr(0, 21)},
      {accent_at_twenty, std::string_view(accent_at_twenty).substr(0, 22)},
      {accent_at_twenty_one, std::string_view(accent_at_twenty_one).substr(0, 21)},
      {"::a", "::"},
      {"!= 3", "!="},
      {"<= 3", "<="},
      {">=3", ">="},
      {"&& f()", "&&"},
      {"|| f()", "|"},
      {"< 3", "<"},
      {"ébc", "é"},
      {"日本", "日"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_temporal_token(c.rest), c.token) << "rest: " << c.rest;
  }
}

TEST(TemporalMessages, DescriptionsAreSortedByteWiseWithoutRepeats) {
  const std::vector<Rule> condition_rules = {Rule::condition,    Rule::conjunct_or_since,
                                             Rule::neg_conjunct, Rule::conjunct,
                                             Rule::atom,         Rule::condition_entry};
  EXPECT_EQ(deduplicate_temporal_descriptions(condition_rules),
            std::vector<std::string_view>{"temporal condition"});
  // Given out of order, to show that the result doesn't follow the input. Both quoted entries
  // begin with the same apostrophe, so the next byte decides, and `!` sorts before `(`. The
  // expected vector below is wrapped in parentheses because the macro would otherwise split it at
  // its commas.
  const std::vector<Rule> mixed = {Rule::condition, Rule::parenthesized, Rule::bang};
  EXPECT_EQ(deduplicate_temporal_descriptions(mixed),
            (std::vector<std::string_view>{"'!'", "'('", "temporal condition"}));
  EXPECT_TRUE(deduplicate_temporal_descriptions({}).empty());
}

// The span covers the whole text from 0. An unexpected success returns a marker instead of
// touching the missing error, so it shows up as a plain mismatch in the table.
std::string block_message(std::string_view text) {
  auto parsed = Temporal::parse(text, {0, text.size()});
  if (parsed) return "(parsed)";
  EXPECT_FALSE(parsed.error().is_internal()) << text;
  return parsed.error().message();
}

constexpr std::string_view let_hint =
    "`let` is not recognized; to bind an aggregation result, use `exists (var: Type). "
    "((count/sum …) == var && …)`";

// In the hint rows `let` is the last word read before the parse stops. In `let n = 3` it passes as
// an identifier, and the parse then fails at `n`, where a comparison operator should come. The
// word has to stand alone: `outlet x` and `my_let x` fail in the same way but keep the ordinary
// message.
TEST(TemporalMessages, FailedParsesOfBlocks) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "unexpected end of input, expected temporal condition"},
      {"  // only a comment", "unexpected end of input, expected temporal condition"},
      {"let n = 3", let_hint},
      {"let", let_hint},
      {"let\u00a0\u2003", let_hint},  // Unicode spaces after the word are trimmed too
      {"f() && let", let_hint},
      {"exists (n: Long). let x", let_hint},
      {"(let)", let_hint},
      {"outlet x", "unexpected token `x`, expected comparison operator"},
      {"my_let x", "unexpected token `x`, expected comparison operator"},
      {"x ==", "unexpected end of input, expected value"},
      {"formerly within 5", "unexpected end of input, expected time unit ('s', 'm', 'h', or 'd')"},
      {"formerly within 5x (f())",
       "unexpected token `x`, expected time unit ('s', 'm', 'h', or 'd')"},
      {"formerly within (f())", "unexpected token `(`, expected window interval"},
      {"f() && && g()", "unexpected token `&&`, expected temporal condition"},
      {"x = 1", "unexpected token `=`, expected comparison operator"},
      // Punctuation is not tracked, so the farthest record is the value's many alternatives.
      {"A::\"a\"::ev { n: 1", "unexpected token `1`"},
      // A bare aggregate is no condition: only macro bodies admit one.
      {"count for (x: T). where tp(x)", "unexpected end of input, expected comparison operator"},
  };
  for (const Case& c : cases) EXPECT_EQ(block_message(c.text), c.message) << "text: " << c.text;
}

// Builds reports directly to reach combinations that are hard to provoke by parsing. Unexpected
// rules take precedence over expected ones, and are described only when there is no token to
// quote. Expected rules are listed up to three descriptions, counted after merging: integer,
// string, EOI, condition and atom are five rules but four descriptions, so the list is dropped,
// while integer, conjunct and atom come down to two and stay.
TEST(TemporalMessages, ReportsMadeByHand) {
  using peg::FailureReport;
  auto ids = [](std::initializer_list<Rule> rules) {
    std::vector<peg::RuleId> out;
    for (Rule rule : rules) out.push_back(rule_number(rule));
    return out;
  };
  // The position is an offset into the row's text: 2 in `a b` points at `b`, and 3 is its end,
  // where no token is left.
  auto made = [](std::size_t position, std::vector<peg::RuleId> expected,
                 std::vector<peg::RuleId> unexpected) {
    FailureReport report;
    report.position = position;
    report.expected = std::move(expected);
    report.unexpected = std::move(unexpected);
    return report;
  };
  struct Case {
    std::string_view name;
    FailureReport report;
    std::string_view text;
    std::string_view message;
  };
  FailureReport deep;
  deep.position = 4;
  deep.recursion_limit_reached = true;
  // The same report as `deep`; only the text differs. Up to position 4 one text reads `((((` and
  // the other `let `, so just the second gets the hint.
  FailureReport deep_after_let = deep;
  const Case cases[] = {
      {"negatives with a token", made(2, {}, ids({Rule::bang})), "a b", "unexpected token `b`"},
      {"negatives at the end", made(3, {}, ids({Rule::condition, Rule::bang, Rule::atom})), "a b",
       "unexpected '!', temporal condition"},
      {"negatives win over positives", made(0, ids({Rule::integer}), ids({Rule::kw_true})), "true",
       "unexpected token `true`"},
      {"nothing expected, token", made(0, {}, {}), "x", "unexpected token `x`"},
      {"nothing expected, end", made(1, {}, {}), "x", "unexpected end of input"},
      {"three expected", made(0, ids({Rule::integer, Rule::string, Rule::EOI}), {}), "@",
       "unexpected token `@`, expected end of input, integer, string literal"},
      {"four expected after dedup",
       made(0, ids({Rule::integer, Rule::string, Rule::EOI, Rule::condition, Rule::atom}), {}), "@",
       "unexpected token `@`"},
      {"two expected after dedup", made(0, ids({Rule::integer, Rule::conjunct, Rule::atom}), {}),
       "@", "unexpected token `@`, expected integer, temporal condition"},
      {"three expected at the end", made(1, ids({Rule::integer, Rule::string, Rule::EOI}), {}), "@",
       "unexpected end of input, expected end of input, integer, string literal"},
      {"four expected at the end",
       made(1, ids({Rule::integer, Rule::string, Rule::EOI, Rule::ident}), {}), "@",
       "unexpected end of input"},
      {"recursion", deep, "((((((", "recursion limit reached"},
      {"the let hint wins over the runtime's own message", deep_after_let, "let ((", let_hint},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enhance_temporal_error(c.report, c.text), c.message) << c.name;
  }
  // An internal error isn't about the input, so its own text comes through and nothing from `x` is
  // quoted.
  auto internal = FailureReport::internal(orvane_policy_core::kernel::InternalError("no grammar"));
  EXPECT_EQ(enhance_temporal_error(internal, "x"), "internal error: no grammar");
}

}  // namespace
