#include "orvane_policy_core/ast/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane_policy_core::ast::Hasher;
using orvane_policy_core::ast::Pattern;
using orvane_policy_core::ast::PatternElem;

// A pattern from a compact text: `*` is a wildcard, `#` a literal star, all else characters.
Pattern pat(std::u32string_view spec) {
  std::vector<PatternElem> elems;
  for (char32_t c : spec) {
    if (c == U'*') elems.push_back(PatternElem::wildcard());
    else if (c == U'#') elems.push_back(PatternElem::character(U'*'));
    else elems.push_back(PatternElem::character(c));
  }
  return Pattern(std::move(elems));
}

struct MatchCase {
  std::u32string pattern;
  std::string text;
  bool matches;
};

TEST(PatternMatch, WholeTextMatchesWithBacktracking) {
  const MatchCase cases[] = {
      {U"", "", true},          {U"", "a", false},        {U"*", "", true},
      {U"*", "anything", true}, {U"**", "", true},        {U"a**b", "axxb", true},
      {U"a*b", "ab", true},     {U"a*b", "axb", true},    {U"a*b", "axxb", true},
      {U"a*b", "axbx", false},  {U"*a", "ba", true},      {U"*a", "aa", true},
      {U"a*", "abc", true},     {U"*ab*", "xxaby", true}, {U"*ab*", "ab", true},
      {U"a", "A", false},       {U"a", "ab", false},      {U"#", "*", true},
      {U"#", "x", false},       {U"a*", "a*", true},      {U"*", "***", true},
      {U"é", "é", true},        {U"é", "e", false},       {U"a*b*c", "abxbxc", true},
      {U"a*b*c", "acb", false}, {U"*bc", "abcbc", true},  {U"ab*", "a", false},
      // texts beyond ASCII are matched by character, ASCII ones by byte: both must agree
      {U"c*é", "cxé", true},    {U"caf*", "café", true},  {U"*é*", "caféx", true},
      {U"caf?", "café", false}, {U"é", "e", false},       {U"e*", "éa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pat(c.pattern).wildcard_match(c.text), c.matches)
        << "pattern " << pat(c.pattern).to_string() << " text " << c.text;
  }
}

TEST(PatternPrint, EscapesStarsQuotesAndControls) {
  EXPECT_EQ(pat(U"a*#\"").to_string(), "a*\\*\\\"");
  EXPECT_EQ(pat(U"\t").to_string(), "\\t");
  EXPECT_EQ(pat(U"").to_string(), "");
  EXPECT_EQ(pat(U"x y\u0301").to_string(), "x y\\u{301}");
}

TEST(PatternEquality, ElementsDecideNotSharing) {
  Pattern a = pat(U"a*b");
  Pattern copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_EQ(&a.elems(), &copy.elems());  // copies share one list
  EXPECT_EQ(a, pat(U"a*b"));
  EXPECT_NE(a, pat(U"a*c"));
  EXPECT_NE(a, pat(U"a#b"));  // a literal star is not a wildcard
  EXPECT_NE(a, pat(U"a*"));

  auto hash = [](const Pattern& p) {
    Hasher h(7);
    p.hash_into(h);
    return h.finish();
  };
  EXPECT_EQ(hash(a), hash(pat(U"a*b")));
  EXPECT_NE(hash(pat(U"*")), hash(pat(U"#")));
}

TEST(PatternOrder, ElementsFirstThenLength) {
  // A character sorts before a wildcard; a prefix sorts first.
  EXPECT_LT(pat(U"ab"), pat(U"a*"));
  EXPECT_LT(pat(U"a"), pat(U"ab"));
  EXPECT_LT(pat(U"ab"), pat(U"b"));
  EXPECT_LT(pat(U"a#"), pat(U"a*"));
  EXPECT_EQ(pat(U"a*") <=> pat(U"a*"), std::strong_ordering::equal);
}

}  // namespace
