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

// The plain definition: a table of which pattern prefixes match which text prefixes.
bool reference_match(std::u32string_view pattern, std::string_view text) {
  std::vector<std::vector<bool>> m(pattern.size() + 1, std::vector<bool>(text.size() + 1, false));
  m[0][0] = true;
  for (std::size_t p = 1; p <= pattern.size(); ++p) {
    for (std::size_t t = 0; t <= text.size(); ++t) {
      if (pattern[p - 1] == U'*') {
        m[p][t] = m[p - 1][t] || (t > 0 && m[p][t - 1]);
      } else {
        m[p][t] = t > 0 && m[p - 1][t - 1] && static_cast<char32_t>(text[t - 1]) == pattern[p - 1];
      }
    }
  }
  return m[pattern.size()][text.size()];
}

// Every pattern over {a, b, *} up to 5 elements against every text over {a, b} up to 6
// characters: the segment search agrees with the definition.
TEST(PatternMatch, AgreesWithTheDefinitionOnEverySmallCase) {
  auto all = [](std::u32string_view alphabet, std::size_t max_length) {
    std::vector<std::u32string> out = {U""};
    for (std::size_t begin = 0, length = 0; length < max_length; ++length) {
      const std::size_t end = out.size();
      for (std::size_t i = begin; i < end; ++i) {
        for (char32_t c : alphabet) out.push_back(out[i] + c);
      }
      begin = end;
    }
    return out;
  };
  std::vector<std::string> texts;
  for (const auto& t : all(U"ab", 6)) texts.emplace_back(t.begin(), t.end());
  int faults = 0;
  for (const auto& spec : all(U"ab*", 5)) {
    const Pattern p = pat(spec);
    for (const auto& text : texts) {
      if (p.wildcard_match(text) != reference_match(spec, text) && ++faults <= 10) {
        ADD_FAILURE() << "pattern " << p.to_string() << " text \"" << text << "\"";
      }
    }
  }
  EXPECT_EQ(faults, 0);
}

// A pattern whose literal runs almost match everywhere: resuming the last wildcard at each
// position costs the product of the two lengths; the segment search stays linear.
TEST(PatternMatch, NearMissesCostLinearTime) {
  struct Size {
    std::size_t run, text;
  };
  std::vector<Size> sizes = {{2000, 200000}};
#if !defined(__SANITIZE_ADDRESS__)
  sizes.push_back({10000, 1000000});  // 10^10 steps resumed from the last wildcard
#endif
  for (const auto& [run, length] : sizes) {
    const std::u32string a_run(run, U'a');
    const std::string as(length, 'a');
    EXPECT_FALSE(pat(U"*" + a_run + U"b").wildcard_match(as)) << run;
    EXPECT_FALSE(pat(U"*" + a_run + U"b*").wildcard_match(as)) << run;
    EXPECT_TRUE(pat(U"*" + a_run + U"b*").wildcard_match(as + "b" + as)) << run;
    EXPECT_TRUE(pat(U"a*" + a_run + U"*" + a_run + U"b").wildcard_match(as + "b")) << run;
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
