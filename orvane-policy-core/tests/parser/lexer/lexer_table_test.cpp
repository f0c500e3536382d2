// Checks the hand-written matcher against the token table itself: each of the 52 patterns is
// compiled with a regular-expression engine (here, in the test only), every pattern is tried at
// each position, the longest match wins and a tie goes to the highest row. Random texts built
// from the fragments that matter must give the same tokens and the same invalid-token offsets.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <random>
#include <string>

#include "orvane_policy_core/parser/lexer.h"
#include "support/token_table_reference.h"

namespace {

using namespace orvane_policy_core::parser;

// The token table, row by row: pattern text and whether its match is skipped.
const std::pair<const char*, bool> token_table[Patterns::pattern_count] = {
    {R"re((?:"((?:(?:\\[\x00-\x09\x0b-\x{10FFFF}])|[\x00-!\#-\[\]-\x{10FFFF}]))*"))re", false},
    {R"re((?:(?://)[\x00-\x09\x0b\x0c\x0e-\x{10FFFF}]*[\x0a\x0d]*))re", true},
    {R"re([0-9]+)re", false},
    {R"re((?:[A-Z_a-z][0-9A-Z_a-z]*))re", false},
    {R"re((?:\?[A-Z_a-z][0-9A-Z_a-z]*))re", false},
    {R"re([\x09-\x0d \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)re", true},
    {R"re(!)re", false},
    {R"re((?:!=))re", false},
    {R"re(%)re", false},
    {R"re((?:\&\&))re", false},
    {R"re(\()re", false},
    {R"re(\))re", false},
    {R"re(\*)re", false},
    {R"re(\+)re", false},
    {R"re(,)re", false},
    {R"re(\-)re", false},
    {R"re(\.)re", false},
    {R"re(/)re", false},
    {R"re(:)re", false},
    {R"re((?:::))re", false},
    {R"re(;)re", false},
    {R"re(<)re", false},
    {R"re((?:<=))re", false},
    {R"re(=)re", false},
    {R"re((?:==))re", false},
    {R"re(>)re", false},
    {R"re((?:>=))re", false},
    {R"re((?:\?principal))re", false},
    {R"re((?:\?resource))re", false},
    {R"re(@)re", false},
    {R"re(\[)re", false},
    {R"re(\])re", false},
    {R"re((?:action))re", false},
    {R"re((?:context))re", false},
    {R"re((?:else))re", false},
    {R"re((?:false))re", false},
    {R"re((?:forbid))re", false},
    {R"re((?:has))re", false},
    {R"re((?:if))re", false},
    {R"re((?:in))re", false},
    {R"re((?:is))re", false},
    {R"re((?:like))re", false},
    {R"re((?:permit))re", false},
    {R"re((?:principal))re", false},
    {R"re((?:resource))re", false},
    {R"re((?:then))re", false},
    {R"re((?:true))re", false},
    {R"re((?:unless))re", false},
    {R"re((?:when))re", false},
    {R"re(\{)re", false},
    {R"re((?:\|\|))re", false},
    {R"re(\})re", false},
};

using token_table_reference::ReferenceMatcher;

ReferenceMatcher make_reference() {
  return ReferenceMatcher(token_table,
                          [](std::size_t row) { return std::string(terminal_name(*Patterns::terminal_of(row))); });
}

std::string render(std::string_view text) {
  return token_table_reference::render_tokens(TokenMatcher(text),
                                              [](const Token& t) { return std::string(terminal_name(t.terminal())); });
}

TEST(LexerTable, AgreesWithTheTokenTableOnRandomTexts) {
  const ReferenceMatcher reference = make_reference();
  ASSERT_TRUE(reference.all_compiled());

  // Fragments that reach every pattern, every tie and every invalid-token rule; multibyte
  // white space and non-white-space characters check byte offsets.
  const std::vector<std::string> fragments = {
      "a", "Z", "_", "x1", "0", "42", "in", "is", "if", "inx", "permit", "principal", "resource",
      "true", "else", "when", "unless", "?", "?principal", "?resource", "?p", "\"", "\\", "/",
      "//", "\n", "\r", " ", "\t", "\v", "\f", "!", "=", "<", ">", ":", "&", "|", "-", "+", "*",
      "%", "(", ")", "[", "]", "{", "}", ",", ".", ";", "@", "$", "#", "'", "`", "~", "^",
      std::string(1, '\0'), "\xC3\xA9", "\xC2\xA0", "\xC2\x85", "\xE2\x80\x8B", "\xE2\x80\xA8",
      "\xE3\x80\x80", "\xE1\x9A\x80", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", "\\\"", "\\\n",
      // every other keyword, words that only start like one, and first letters past the last
      "action", "context", "false", "forbid", "has", "like", "then", "act", "contexts", "Action", "zeta", "y",
  };
  std::mt19937 random(20240521);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int compared = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += fragments[pick(random)];
    const std::string expected = reference.render(text);
    ASSERT_EQ(render(text), expected) << "input bytes: " << testing::PrintToString(text);
    ++compared;
  }
  EXPECT_EQ(compared, 30000);
}

TEST(LexerTable, AgreesOnTheHandPickedCases) {
  const ReferenceMatcher reference = make_reference();
  ASSERT_TRUE(reference.all_compiled());
  for (std::string text : {
           "permit(principal == User::\"a\", action in [Action::\"r\"], resource is Photo in Album::\"x\")"
           " when { context.ip like \"10.*\" && !(resource has owner) || -1 <= 2 } unless { ?res != ?resource };",
           "@id(\"p\\\"1\") forbid(principal, action, resource) // done\r\n",
           "a::b:::c====d<==e->f!==g&&&h|||i",
       }) {
    EXPECT_EQ(render(text), reference.render(text)) << text;
  }
}

}  // namespace
