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

namespace {

using namespace orvane_policy_core::parser;

// The token table, row by row: pattern text and whether its match is skipped.
const std::pair<const char*, bool> token_table[token_pattern_count] = {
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

class ReferenceMatcher {
 public:
  ReferenceMatcher() {
    RE2::Options options;
    options.set_longest_match(true);
    options.set_dot_nl(true);
    for (const auto& [pattern, skip] : token_table) {
      patterns_.push_back(std::make_unique<RE2>(pattern, options));
      skipped_.push_back(skip);
    }
  }

  bool all_compiled() const {
    for (const auto& re : patterns_)
      if (!re->ok()) return false;
    return true;
  }

  // Same rendering as the matcher under test: NAME(start,end) ... then !invalid@N.
  std::string render(const std::string& text) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t best_length = 0;
      std::optional<std::size_t> best;
      for (std::size_t row = 0; row < patterns_.size(); ++row) {
        re2::StringPiece match;
        if (!patterns_[row]->Match(text, at, text.size(), RE2::ANCHOR_START, &match, 1)) continue;
        if (!best || match.size() >= best_length) {
          best = row;
          best_length = match.size();
        }
      }
      if (!best || (skipped_[*best] && best_length == 0)) return append(out, "!invalid@" + std::to_string(at));
      const std::size_t start = at;
      at += best_length;
      if (skipped_[*best]) continue;
      append(out, std::string(terminal_name(*terminal_of_pattern(*best))) + "(" + std::to_string(start) + "," +
                      std::to_string(at) + ")");
    }
    return out;
  }

 private:
  std::vector<std::unique_ptr<RE2>> patterns_;
  std::vector<bool> skipped_;

  static std::string& append(std::string& out, const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
    return out;
  }
};

std::string render(std::string_view text) {
  TokenMatcher matcher(text);
  std::string out;
  for (;;) {
    auto next = matcher.next();
    if (!next) {
      if (!out.empty()) out += ' ';
      return out + "!invalid@" + std::to_string(next.error().location);
    }
    if (!*next) return out;
    if (!out.empty()) out += ' ';
    const Token& token = **next;
    out += std::string(terminal_name(token.terminal())) + "(" + std::to_string(token.start) + "," +
           std::to_string(token.end) + ")";
  }
}

TEST(LexerTable, AgreesWithTheTokenTableOnRandomTexts) {
  const ReferenceMatcher reference;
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
  const ReferenceMatcher reference;
  ASSERT_TRUE(reference.all_compiled());
  for (std::string text : {
           "permit(principal == User::\"a\", action in [Action::\"r\"], resource is Photo in Album::\"x\")"
           " when { context.ip like \"10.*\" && !(resource has owner) || -1 <= 2 } unless { ?res != ?resource };",
           "@id(\"p\\\"1\") forbid(principal, action, resource) // done\r\n",
           "a::b:::c====d<==e->f!==g&&&h|||i",
       })
    EXPECT_EQ(render(text), reference.render(text)) << text;
}

}  // namespace
