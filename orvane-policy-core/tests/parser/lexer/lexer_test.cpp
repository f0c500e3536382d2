/*
 * Feeds literal texts to the token matcher and compares what comes back, down to the byte, with
 * expected renderings. `render` drains a `TokenMatcher` into one string and `run_cases` compares
 * that string for a list of texts, so most tests are plain tables of input and output. The later
 * tests bypass the rendering and look at `tokenize`, the token fields, the pattern numbers and the
 * matcher's behaviour when asked again after an error or the end. Offsets count bytes, not
 * characters, and a token's end is exclusive.
 */
#include "orvane_policy_core/parser/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvane_policy_core::parser;

// Renders what the matcher yields for a text: each token as NAME(start,end), separated by
// spaces, then "!invalid@N" when it stops at an invalid token.
std::string render(std::string_view text) {
  TokenMatcher matcher(text);
  std::string out;
  for (;;) {
    auto next = matcher.next();
    // The separator goes in before it is known whether a token follows. An error wants it there,
    // while the end of input takes it off again below. On the first pass `out` is empty, so an
    // error at once renders as "!invalid@0" with no leading space.
    if (!out.empty()) out += ' ';
    if (!next) return out + "!invalid@" + std::to_string(next.error().location);
    // `next` has two layers: the expected is empty on an invalid token, the optional inside it is
    // empty at the end of input. The error test has to come first, because the inner optional may
    // only be read when the outer one holds a value.
    if (!*next) {
      if (!out.empty()) out.pop_back();
      return out;
    }
    const Token& token = **next;
    out += std::string(terminal_name(token.terminal())) + "(" + std::to_string(token.start) + "," +
           std::to_string(token.end) + ")";
  }
}

struct Case {
  std::string text;
  std::string expected;
};

// Uses EXPECT rather than ASSERT, so one failing text does not hide the results of those after it.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.text), c.expected) << "input: " << c.text;
  }
}

// Skipped matches leave no trace in the rendering, so the expected text is empty. The last line of
// a text may be a comment without a line break, which must still end cleanly.
TEST(Lexer, NothingButWhiteSpaceAndCommentsYieldsNoToken) {
  run_cases({
      {"", ""},
      {"   \t\n\r\v\f", ""},
      {"// only a comment", ""},
      {" \t\n// one\r\n  // two at the very end", ""},
      {"//\n//\n", ""},
  });
}

// The longest match wins, and the higher pattern number wins a tie. "permit" matches both the
// identifier pattern (3) and its keyword pattern (42) over 6 bytes, so the keyword is taken; in
// "permitted" the identifier reaches 9 bytes and beats the keyword's 6. Keywords are
// case-sensitive, so "PERMIT" is an identifier.
TEST(Lexer, KeywordsWinTiesAndLongerIdentifiersWinByLength) {
  run_cases({
      {"permit", "PERMIT(0,6)"},
      {"permitted", "IDENTIFIER(0,9)"},
      {"PERMIT", "IDENTIFIER(0,6)"},
      {"if true false", "IF(0,2) TRUE(3,7) FALSE(8,13)"},
      {"in inx action1 is_a Permit", "IN(0,2) IDENTIFIER(3,6) IDENTIFIER(7,14) IDENTIFIER(15,19) IDENTIFIER(20,26)"},
      {"__orvane", "IDENTIFIER(0,8)"},
      {"_", "IDENTIFIER(0,1)"},
      {"a1_B2", "IDENTIFIER(0,5)"},
      {"principal.context", "PRINCIPAL(0,9) \".\"(9,10) CONTEXT(10,17)"},
  });
}

// "?principal" ties at 10 bytes between patterns 4 and 27, and 27 wins; one more letter makes
// pattern 4 longer. A "?" without a letter or underscore right after it matches nothing, so the
// error sits on the "?" itself and the rest of the text is not read.
TEST(Lexer, SlotsPreferTheNamedSlotsAtEqualLength) {
  run_cases({
      {"?principal ?resource", "PRINCIPAL_SLOT(0,10) RESOURCE_SLOT(11,20)"},
      {"?principals ?Principal ?res ?_x", "OTHER_SLOT(0,11) OTHER_SLOT(12,22) OTHER_SLOT(23,27) OTHER_SLOT(28,31)"},
      {"?resource1", "OTHER_SLOT(0,10)"},
      {"? principal", "!invalid@0"},
      {"x ?1", "IDENTIFIER(0,1) !invalid@2"},
      {"?", "!invalid@0"},
  });
}

// A single "&" or "|" is no token. In "&&&" the first two bytes form one operator and the leftover
// at offset 2 is invalid; the matcher does not go back to try another split.
TEST(Lexer, OperatorRunsSplitGreedilyFromTheLeft) {
  run_cases({
      {":::", "\"::\"(0,2) \":\"(2,3)"},
      {"===", "\"==\"(0,2) \"=\"(2,3)"},
      {"<==", "\"<=\"(0,2) \"=\"(2,3)"},
      {"->", "\"-\"(0,1) \">\"(1,2)"},
      {"!==", "\"!=\"(0,2) \"=\"(2,3)"},
      {">=>", "\">=\"(0,2) \">\"(2,3)"},
      {"a||b&&c", "IDENTIFIER(0,1) \"||\"(1,3) IDENTIFIER(3,4) \"&&\"(4,6) IDENTIFIER(6,7)"},
      {"&&&", "\"&&\"(0,2) !invalid@2"},
      {"&", "!invalid@0"},
      {"a | b", "IDENTIFIER(0,1) !invalid@2"},
      {"|||", "\"||\"(0,2) !invalid@2"},
  });
}

// A comment also swallows the whole run of line breaks after it: in the "\r\n\r\n" case it covers
// bytes 2 to 9 and "b" starts at 10. A quote inside a comment opens no string, and the two-byte
// character there moves later offsets by two.
TEST(Lexer, SlashesAndComments) {
  run_cases({
      {"a/b", "IDENTIFIER(0,1) \"/\"(1,2) IDENTIFIER(2,3)"},
      {"x//y\nz", "IDENTIFIER(0,1) IDENTIFIER(5,6)"},
      {"x // trailing", "IDENTIFIER(0,1)"},
      {"a // c\r\n\r\nb", "IDENTIFIER(0,1) IDENTIFIER(10,11)"},
      {"a // \xC3\xA9 and \"quotes\nb", "IDENTIFIER(0,1) IDENTIFIER(20,21)"},
      {"/ /", "\"/\"(0,1) \"/\"(2,3)"},
      {"///x\n1", "NUMBER(5,6)"},
  });
}

// The matcher sets no limit on a number's size, hence the 23-digit case. A sign, a dot or an
// exponent letter is left to the next token.
TEST(Lexer, NumbersAreDigitRunsOnly) {
  run_cases({
      {"123abc", "NUMBER(0,3) IDENTIFIER(3,6)"},
      {"1.5", "NUMBER(0,1) \".\"(1,2) NUMBER(2,3)"},
      {"-1", "\"-\"(0,1) NUMBER(1,2)"},
      {"007", "NUMBER(0,3)"},
      {"99999999999999999999999", "NUMBER(0,23)"},
      {"1e5", "NUMBER(0,1) IDENTIFIER(1,3)"},
  });
}

// A backslash always pairs with the character after it, so what counts is whether a quote is left
// over from the pairs. Three backslashes before the last quote make one escaped backslash and one
// escaped quote, and the string never closes. The error is then at the opening quote, not at the
// end of the text. A line feed is accepted raw but not after a backslash.
TEST(Lexer, StringsEndAtTheFirstUnescapedQuote) {
  run_cases({
      {"\"\"", "STRINGLIT(0,2)"},
      {"\"a\\\"b\"", "STRINGLIT(0,6)"},
      {"\"a\" \"b\"", "STRINGLIT(0,3) STRINGLIT(4,7)"},
      {"\"\\\\\"", "STRINGLIT(0,4)"},
      {"\"\\\\\\\"", "!invalid@0"},          // the last quote is escaped: unterminated
      {"\"abc", "!invalid@0"},
      {"x \"abc", "IDENTIFIER(0,1) !invalid@2"},
      {"\"a\nb\"", "STRINGLIT(0,5)"},          // raw line feed inside
      {"\"a\\\nb\"", "!invalid@0"},           // backslash then line feed
      {"\"a\\\rb\"", "STRINGLIT(0,6)"},        // backslash then carriage return
      {"\"tab\there\"", "STRINGLIT(0,10)"},
      {"\"// not a comment\"", "STRINGLIT(0,18)"},
      {"\"\\\xC3\xA9\"", "STRINGLIT(0,5)"},     // a backslash may precede any character
      {"\"\xC3\xA9\" x", "STRINGLIT(0,4) IDENTIFIER(5,6)"},
      {"\"\xFF\"", "!invalid@0"},              // ill-formed UTF-8 is no character
      {"\"\xE2\x82\"", "!invalid@0"},          // truncated sequence
      {"\"\xED\xA0\x80\"", "!invalid@0"},      // encoded surrogate
      {"\"\xC0\xAF\"", "!invalid@0"},          // overlong
      {"\"\xF0\x9F\x98\x80\"", "STRINGLIT(0,6)"},
  });
}

TEST(Lexer, UnicodeWhiteSpaceSeparatesTokensAndOtherCharactersAreInvalid) {
  // Some literals are split in two because a hex escape takes in all hex digits that follow:
  // "\xA0e" would be read as one escape. The white space here is two or three bytes wide, so after
  // "d" at 6 the two-byte space puts "e" at 9 - 2 = 7 plus the two bytes it fills.
  run_cases({
      {"a\tb\vc\fd\xC2\xA0" "e\xE3\x80\x80" "f",
       "IDENTIFIER(0,1) IDENTIFIER(2,3) IDENTIFIER(4,5) IDENTIFIER(6,7) IDENTIFIER(9,10) IDENTIFIER(13,14)"},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE1\x9A\x80" "d", "IDENTIFIER(0,1) IDENTIFIER(3,4) IDENTIFIER(7,8) IDENTIFIER(11,12)"},
      {"a\xE2\x80\x8A" "b\xE2\x80\xAF" "c\xE2\x81\x9F" "d", "IDENTIFIER(0,1) IDENTIFIER(4,5) IDENTIFIER(8,9) IDENTIFIER(12,13)"},
      {"a\xE2\x80\x8B" "b", "IDENTIFIER(0,1) !invalid@1"},  // zero width space
      {"\xEF\xBB\xBFx", "!invalid@0"},                      // byte order mark
      {"\xC3\xA9", "!invalid@0"},
      {"x \xC3\xA9", "IDENTIFIER(0,1) !invalid@2"},
      {"\xFF", "!invalid@0"},
      {"// fine\n\xFF", "!invalid@8"},
      {"x // a\xFF\ny", "IDENTIFIER(0,1) !invalid@6"},       // ill-formed bytes end a comment
  });
  // The NUL character needs the counted constructor, since a "\0" literal would convert to an
  // empty string and test nothing.
  const std::vector<std::string> unmatched = {"$", "#", "^", "~", "'", "`", "\\", std::string(1, '\0')};
  for (const std::string& bad : unmatched)
    EXPECT_EQ(render("ok " + bad), "IDENTIFIER(0,2) !invalid@3") << "character " << int(bad[0]);
}

TEST(Lexer, EveryFixedTokenMatchesItsOwnPatternAndTerminal) {
  struct Fixed {
    std::string_view text;
    std::size_t pattern;
    Terminal terminal;
  };
  // Lists patterns 0, 2, 3, 4 and 6 to 51, which are all but the two skipped ones, 1 and 5. A row
  // moved in the pattern numbering must be moved here too.
  const Fixed fixed[] = {
      {"!", 6, Terminal::Bang},         {"!=", 7, Terminal::BangEq},        {"%", 8, Terminal::Percent},
      {"&&", 9, Terminal::AmpAmp},      {"(", 10, Terminal::LParen},        {")", 11, Terminal::RParen},
      {"*", 12, Terminal::Star},        {"+", 13, Terminal::Plus},          {",", 14, Terminal::Comma},
      {"-", 15, Terminal::Minus},       {".", 16, Terminal::Dot},           {"/", 17, Terminal::Slash},
      {":", 18, Terminal::Colon},       {"::", 19, Terminal::ColonColon},   {";", 20, Terminal::Semicolon},
      {"<", 21, Terminal::Less},        {"<=", 22, Terminal::LessEq},       {"=", 23, Terminal::SingleEq},
      {"==", 24, Terminal::EqEq},       {">", 25, Terminal::Greater},       {">=", 26, Terminal::GreaterEq},
      {"?principal", 27, Terminal::PrincipalSlot}, {"?resource", 28, Terminal::ResourceSlot},
      {"@", 29, Terminal::At},          {"[", 30, Terminal::LBracket},      {"]", 31, Terminal::RBracket},
      {"action", 32, Terminal::KwAction}, {"context", 33, Terminal::KwContext}, {"else", 34, Terminal::KwElse},
      {"false", 35, Terminal::KwFalse}, {"forbid", 36, Terminal::KwForbid}, {"has", 37, Terminal::KwHas},
      {"if", 38, Terminal::KwIf},       {"in", 39, Terminal::KwIn},         {"is", 40, Terminal::KwIs},
      {"like", 41, Terminal::KwLike},   {"permit", 42, Terminal::KwPermit}, {"principal", 43, Terminal::KwPrincipal},
      {"resource", 44, Terminal::KwResource}, {"then", 45, Terminal::KwThen}, {"true", 46, Terminal::KwTrue},
      {"unless", 47, Terminal::KwUnless}, {"when", 48, Terminal::KwWhen}, {"{", 49, Terminal::LBrace},
      {"||", 50, Terminal::PipePipe},   {"}", 51, Terminal::RBrace},
      {"\"s\"", 0, Terminal::StringLiteral}, {"42", 2, Terminal::Number}, {"name", 3, Terminal::Identifier},
      {"?slot", 4, Terminal::OtherSlot},
  };
  for (const auto& f : fixed) {
    // Surrounding white space must not change the match or its offsets.
    std::string text = "  " + std::string(f.text) + "\n";
    // The tokens hold views into `text`, so it is a named string that outlives them; a temporary
    // passed here would leave `token.text` dangling.
    auto tokens = tokenize(text);
    ASSERT_TRUE(tokens.has_value()) << f.text;
    ASSERT_EQ(tokens->size(), 1u) << f.text;
    const Token& token = tokens->front();
    EXPECT_EQ(token.pattern, f.pattern) << f.text;
    EXPECT_EQ(token.terminal(), f.terminal) << f.text;
    EXPECT_EQ(token.start, 2u) << f.text;
    EXPECT_EQ(token.end, 2 + f.text.size()) << f.text;
    EXPECT_EQ(token.text, f.text);
    EXPECT_EQ(Patterns::pattern_of(f.terminal), f.pattern) << f.text;
  }
}

TEST(Lexer, TerminalNamesAndPatternMapping) {
  const std::pair<Terminal, std::string_view> names[] = {
      {Terminal::StringLiteral, "STRINGLIT"}, {Terminal::OtherSlot, "OTHER_SLOT"},
      {Terminal::Bang, "\"!\""},               {Terminal::ColonColon, "\"::\""},
      {Terminal::Comma, "\",\""},              {Terminal::PrincipalSlot, "PRINCIPAL_SLOT"},
      {Terminal::KwWhen, "WHEN"},              {Terminal::PipePipe, "\"||\""},
      {Terminal::RBrace, "\"}\""},
  };
  for (const auto& [terminal, name] : names) EXPECT_EQ(terminal_name(terminal), name);

  // Walks the terminals by index to show that index, terminal and pattern convert back and forth
  // without loss. Two terminals sharing a pattern would fail the last check for one of them.
  for (std::size_t index = 0; index < terminal_count; ++index) {
    auto terminal = Patterns::terminal_at(index);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal_index(*terminal), index);
    EXPECT_EQ(Patterns::terminal_of(Patterns::pattern_of(*terminal)), terminal);
  }
  // One past the last terminal, the two skipped patterns and one past the last pattern have no
  // terminal, so callers must test the optional before using it.
  EXPECT_FALSE(Patterns::terminal_at(terminal_count).has_value());
  EXPECT_FALSE(Patterns::terminal_of(Patterns::comment).has_value());
  EXPECT_FALSE(Patterns::terminal_of(Patterns::white_space).has_value());
  EXPECT_FALSE(Patterns::terminal_of(Patterns::pattern_count).has_value());
  EXPECT_TRUE(Patterns::is_skipped(1) && Patterns::is_skipped(5) && !Patterns::is_skipped(0));
}

TEST(Lexer, TokensAreSlicesOfTheInput) {
  const std::string text = "@id(\"a\\nb\") permit";
  auto tokens = tokenize(text);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 6u);
  // Token 3 follows "@", "id" and "(". Its text keeps the quotes and the backslash as written, as
  // escapes are not decoded at this stage, and the pointer check shows that it lies in the
  // caller's buffer at byte 4.
  const Token& string = (*tokens)[3];
  EXPECT_EQ(string.text, "\"a\\nb\"");
  EXPECT_EQ(string.text.data(), text.data() + 4);
}

TEST(Lexer, AnInvalidTokenIsReportedAgainOnEveryLaterCall) {
  TokenMatcher matcher("a $ b");
  auto first = matcher.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->text, "a");
  // The matcher stays at the "$" and does not go on to "b", so a loop that ignores the error would
  // never end.
  for (int i = 0; i < 3; ++i) {
    auto again = matcher.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().location, 2u);
  }
  EXPECT_EQ(tokenize("a $ b").error(), InvalidToken{2});
}

TEST(Lexer, EndOfInputRepeats) {
  TokenMatcher matcher("x ");
  ASSERT_TRUE(matcher.next().value().has_value());
  EXPECT_FALSE(matcher.next().value().has_value());
  EXPECT_FALSE(matcher.next().value().has_value());
  // The offset has moved past the trailing space to the size of the text, even though that space
  // yielded no token.
  EXPECT_EQ(matcher.offset(), 2u);
}

}  // namespace
