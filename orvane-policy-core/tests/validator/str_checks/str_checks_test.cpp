#include "orvane_policy_core/validator/str_checks/str_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "validator/policy_text_support.h"

namespace {

namespace sc = orvane_policy_core::validator::str_checks;
namespace ast = orvane_policy_core::ast;
using orvane_policy_core::validator::diagnostics::ValidationWarning;
using policy_text::tmpl;

std::string u(char32_t c) {
  std::string out;
  orvane_policy_core::kernel::append_utf8(out, c);
  return out;
}

// "<kind> <message>" of a warning, or "none".
std::string kernel_escape(std::span<const ast::PatternElem> pattern) {
  return orvane_policy_core::kernel::escape_pattern(pattern);
}

std::string describe(const std::optional<ValidationWarning>& w) {
  return w ? std::to_string(w->kind_index()) + " " + w->message() : "none";
}

TEST(AllowedIdentifierTable, HasTheGeneratedShape) {
  auto ranges = sc::allowed_identifier_ranges();
  ASSERT_EQ(ranges.size(), 556u);
  EXPECT_EQ(ranges.front(), (std::pair<char32_t, char32_t>{0x27, 0x27}));
  EXPECT_EQ(ranges.back(), (std::pair<char32_t, char32_t>{0x31350, 0x323AF}));
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].second) << i;
    if (i > 0) {
      EXPECT_LT(ranges[i - 1].second, ranges[i].first) << i;
    }
  }
}

TEST(AllowedIdentifierTable, Membership) {
  struct Case {
    char32_t c;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {U' ', true},      {U'~', true},      {0x7F, false},     {0x07, false},  {0xE9, true},    // é
      {0x430, true},     {0x1D400, false},  {0x31350, true},   {0x323AF, true}, {0x323B0, false},
      {0x2EBF0, false},  {0xA7AE, false},   {0x200C, true},    {0xB7, true},    {0xD7, false},  // ×
  };
  for (const auto& c : cases) EXPECT_EQ(sc::is_allowed_identifier_char(c.c), c.allowed) << std::hex << uint32_t(c.c);
}

TEST(PermissableText, StringsAndIdentifiers) {
  const ast::PolicyID id("p0");
  struct Case {
    std::string text;
    bool identifier;
    std::string expected;
  };
  const std::string rlo = u(0x202E), cyr_a = u(0x430), greek_alpha = u(0x3B1), math_a = u(0x1D400);
  const std::vector<Case> cases = {
      {"hello world", false, "none"},
      {"abc 123 !?", true, "none"},
      {"", false, "none"},
      {"", true, "none"},
      {"a" + rlo + "b", false, "1 for policy `p0`, string `\"a" + rlo + "b\"` contains BIDI control characters"},
      // BIDI wins over mixed scripts.
      {"a" + cyr_a + rlo, false, "1 for policy `p0`, string `\"a" + cyr_a + rlo + "\"` contains BIDI control characters"},
      {"latin" + greek_alpha, false, "0 for policy `p0`, string `\"latin" + greek_alpha + "\"` contains mixed scripts"},
      {"x" + rlo, true, "2 for policy `p0`, identifier `x" + rlo + "` contains BIDI control characters"},
      {"p" + cyr_a + "y", true, "3 for policy `p0`, identifier `p" + cyr_a + "y` contains mixed scripts"},
      // A character outside the profile is reported before any script test.
      {"a" + math_a + cyr_a, true,
       "4 for policy `p0`, identifier `a" + math_a + cyr_a +
           "` contains the character `" + math_a +
           "` which is not a printable ASCII character and falls outside of the General Security Profile for "
           "Identifiers"},
      {"k\x07", true,
       "4 for policy `p0`, identifier `k\\u{7}` contains the character `\\u{7}` which is not a printable ASCII "
       "character and falls outside of the General Security Profile for Identifiers"},
      // Common and Inherited characters fit every script; Han with Hiragana is Japanese.
      {u(0x65E5) + u(0x672C) + u(0x3054) + "123", false, "none"},
      {u(0x65E5) + u(0xAC00), false, "none"},     // Han and Hangul: Korean
      {u(0x3042) + u(0xAC00), false, "0 for policy `p0`, string `\"" + u(0x3042) + u(0xAC00) + "\"` contains mixed scripts"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto got = describe(c.identifier ? sc::permissable_ident(std::nullopt, id, c.text)
                                     : sc::permissable_str(std::nullopt, id, c.text));
    if (got != c.expected) faults += "\n[" + c.text + "] got: " + got + "\n   want: " + c.expected;
  }
  EXPECT_EQ(faults, "");
}

// The script data knows every character Unicode 15.1 added, even where the platform's ICU data
// predates them: the ideographs of Extension I as Han, the four ideographic description
// characters as Common and the stroke U+31EF as Han, like their neighbours; code points around
// them stay unassigned.
TEST(SingleScript, UnicodeFifteenOneCharacters) {
  struct Case {
    std::string text;
    bool single;
  };
  const std::string ext_i_first = u(0x2EBF0), ext_i_last = u(0x2EE5D);
  const std::vector<Case> cases = {
      {ext_i_first + ext_i_last, true},
      {u(0x4E00) + ext_i_first, true},          // with Han from the base block
      {ext_i_last + u(0x3042), true},           // with Hiragana: Japanese
      {ext_i_first + u(0xAC00), true},          // with Hangul: Korean
      {ext_i_first + u(0x3105), true},          // with Bopomofo
      {ext_i_first + " 1, 2", true},            // Common characters fit
      {"a" + ext_i_first, false},               // with Latin
      {ext_i_last + u(0x430), false},           // with Cyrillic
      {u(0x4E00) + u(0x2EE5E), false},          // just past the block: no script
      {u(0x4E00) + u(0x2EBEF), false},          // just before it
      {u(0x4E00) + u(0x2FFC), true},            // description characters are Common
      {u(0x2FFF) + u(0x3042), true},
      {"a" + u(0x2FFD) + u(0x2FFE), true},
      {u(0x4E00) + u(0x31EF), true},            // the stroke is Han
      {u(0x31EF) + u(0x3042), true},
      {u(0x31EF) + u(0xAC00), true},
      {"a" + u(0x31EF), false},
      {u(0x31EF) + u(0x430), false},
      {u(0x4E00) + u(0x31E4), false},           // between the strokes and U+31EF: unassigned
      {u(0x4E00) + u(0x31EE), false},
      {u(0x4E00) + u(0x3000), true},            // the block after the description characters
  };
  std::string faults;
  for (const Case& c : cases) {
    if (sc::is_single_script(c.text) != c.single) faults += "[" + c.text + "]\n";
  }
  // Each new character mixes with the scripts exactly as a neighbour its version already had.
  const std::pair<char32_t, char32_t> like_neighbour[] = {
      {0x2FFC, 0x2FF0}, {0x2FFD, 0x2FFB}, {0x2FFE, 0x2FF0}, {0x2FFF, 0x2FFB}, {0x31EF, 0x31C0}, {0x31EF, 0x31E3}};
  for (const auto& [added, neighbour] : like_neighbour) {
    for (const std::string& other : {std::string("a"), u(0x4E00), u(0x3042), u(0x430), u(0xAC00)}) {
      if (sc::is_single_script(other + u(added)) != sc::is_single_script(other + u(neighbour))) {
        faults += "[" + other + u(added) + "] unlike [" + other + u(neighbour) + "]\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
  const ast::PolicyID id("p0");
  EXPECT_FALSE(sc::permissable_str(std::nullopt, id, u(0x4E00) + ext_i_first));
  EXPECT_EQ(describe(sc::permissable_str(std::nullopt, id, "a" + ext_i_first)),
            "0 for policy `p0`, string `\"a" + ext_i_first + "\"` contains mixed scripts");
}

// A `like` pattern is judged from its characters with the script data strings use, never from
// its printed text: an escape's letters (`\u{2ffc}`, `\n`) are no Latin text, a character the
// platform's data predates is known, and the wildcard fits every script. The warning shows the
// pattern as printed.
TEST(PermissableText, PatternsFromTheirCharacters) {
  const ast::PolicyID id("p0");
  const auto chars = [](std::u32string_view text) {
    std::vector<ast::PatternElem> out;
    for (char32_t c : text) out.push_back(c == U'*' ? ast::PatternElem::wildcard() : ast::PatternElem::character(c));
    return out;
  };
  struct Case {
    std::u32string text;  // `*` is the wildcard
    std::string expected;
  };
  const std::string han = u(0x6F22);
  const std::vector<Case> cases = {
      {U"\x6F22\x2FFC", "none"},  // a description character added in 15.1: Common
      {U"\x6F22\x2FF0", "none"},
      {U"\x6F22\x2FFF*\x3042", "none"},
      {U"\x6F22\x31EF", "none"},  // the stroke added in 15.1: Han
      {U"a\x31EF", "0 for policy `p0`, string `\"a\\u{31ef}\"` contains mixed scripts"},
      {U"a\x2EBF0", "0 for policy `p0`, string `\"a\\u{2ebf0}\"` contains mixed scripts"},
      {U"*a*\x2EE5D*", "0 for policy `p0`, string `\"*a*\\u{2ee5d}*\"` contains mixed scripts"},
      {U"\x6F22\x2EBF0", "none"},
      {U"\x6F22\n\t", "none"},  // control characters are Common, whatever their escapes spell
      {U"\x6F22*", "none"},
      {U"a*\x3B1", "0 for policy `p0`, string `\"a*" + u(0x3B1) + "\"` contains mixed scripts"},
      {U"x\x202Ey", "1 for policy `p0`, string `\"x\\u{202e}y\"` contains BIDI control characters"},
      {U"", "none"},
      {U"***", "none"},
  };
  std::string faults;
  for (const Case& c : cases) {
    const auto pattern = chars(c.text);
    const std::string got = describe(sc::permissable_pattern(std::nullopt, id, pattern));
    if (got != c.expected) faults += "\n" + kernel_escape(pattern) + " got: " + got + "\n   want: " + c.expected;
  }
  EXPECT_EQ(faults, "");
  // Without wildcards, a pattern and the string of the same characters get the same verdict.
  const char32_t samples[] = {U'a', U'1', U' ', 0x3B1, 0x430, 0x3042, 0xAC00, 0x6F22, 0x2FF0, 0x2FFC, 0x2FFF,
                              0x31C0, 0x31EF, 0x2EBF0, 0x2EE5D, 0x2EE5E, 0x0301, U'\n', 0x7F, 0x9B, 0x2066};
  for (char32_t a : samples) {
    for (char32_t b : samples) {
      const std::u32string pair{a, b};
      const auto pattern = chars(pair);
      const auto as_pattern = sc::permissable_pattern(std::nullopt, id, pattern);
      const auto as_string = sc::permissable_str(std::nullopt, id, u(a) + u(b));
      if (as_pattern.has_value() != as_string.has_value() ||
          (as_pattern && as_pattern->kind_index() != as_string->kind_index())) {
        faults += "\n" + kernel_escape(pattern) + ": " + describe(as_pattern) + " / " + describe(as_string);
      }
    }
  }
  EXPECT_EQ(faults, "");
  // Through the lints, as written in a policy.
  auto t0 = tmpl("t0", "permit(principal, action, resource) when { resource.name like \"" + han +
                           "\\u{2FFC}\" && resource.name like \"*a" + u(0x2EBF0) + "\" };");
  ASSERT_TRUE(t0);
  std::vector<const ast::Template*> templates = {t0.get()};
  std::vector<std::string> got;
  for (const auto& w : sc::confusable_string_checks(templates)) got.push_back(w.message());
  EXPECT_EQ(got, (std::vector<std::string>{"for policy `t0`, string `\"*a\\u{2ebf0}\"` contains mixed scripts"}));
}

TEST(ConfusableStringChecks, OrderAndTexts) {
  const std::string cyr_o = u(0x43E), greek_a = u(0x3B1);
  auto t0 = tmpl("t0", "permit(principal == User::\"al" + cyr_o + "\", action, resource) when { context[\"f" + cyr_o +
                           "o\"] == \"x" + greek_a + "\" && resource.name like \"*" + greek_a + "a\\*\" };");
  auto t1 = tmpl("t1", "forbid(principal, action, resource) when { {\"b" + cyr_o + "\": 1, a: \"x" + greek_a + "\"} has c };");
  auto t2 = tmpl("t2", "permit(principal, action, resource);");
  ASSERT_TRUE(t0 && t1 && t2);
  std::vector<const ast::Template*> templates = {t0.get(), t1.get(), t2.get()};
  auto warnings = sc::confusable_string_checks(templates);
  std::vector<std::string> got;
  for (const auto& w : warnings) got.push_back(w.message());
  const std::vector<std::string> want = {
      // The condition's operands come last to first: the `like` before the equality.
      "for policy `t0`, string `\"*" + greek_a + "a\\*\"` contains mixed scripts",
      "for policy `t0`, string `\"x" + greek_a + "\"` contains mixed scripts",
      "for policy `t0`, identifier `f" + cyr_o + "o` contains mixed scripts",
      // The scope comes first in the conjunction, so last in the walk.
      "for policy `t0`, identifier `al" + cyr_o + "` contains mixed scripts",
      "for policy `t1`, identifier `b" + cyr_o + "` contains mixed scripts",
      "for policy `t1`, string `\"x" + greek_a + "\"` contains mixed scripts",
  };
  EXPECT_EQ(got, want);
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings[0].source_loc().has_value());
  EXPECT_EQ(warnings[0].policy_id(), ast::PolicyID("t0"));
}

// Names repeat along a condition, clean and mixed ones interleaved and across policies: every use
// of a mixed name warns, and no clean name ever does.
TEST(ConfusableStringChecks, RepeatedNamesWarnAtEachUse) {
  const std::string mixed = "f" + u(0x43E) + "o";
  // In walk order: t0's `foo`s, then its two `fоo` steps one after the other; then t1's `fоo`.
  auto t0 = tmpl("t0", "permit(principal, action, resource) when { context[\"" + mixed + "\"][\"" + mixed +
                           "\"] has foo && context.foo has foo };");
  auto t1 = tmpl("t1", "permit(principal, action, resource) when { context has \"" + mixed + "\" && context.foo has foo };");
  ASSERT_TRUE(t0 && t1);
  std::vector<const ast::Template*> templates = {t0.get(), t1.get()};
  auto warnings = sc::confusable_string_checks(templates);
  std::vector<std::string> got;
  for (const auto& w : warnings) got.push_back(w.message());
  const std::string t0_says = "for policy `t0`, identifier `" + mixed + "` contains mixed scripts";
  const std::string t1_says = "for policy `t1`, identifier `" + mixed + "` contains mixed scripts";
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  EXPECT_EQ(got, (std::vector<std::string>{t0_says, t0_says, t1_says}));
}

TEST(ValidationWarningValue, EqualityCoversEveryField) {
  const ast::PolicyID a("a"), b("b");
  EXPECT_EQ(ValidationWarning::impossible_policy(std::nullopt, a), ValidationWarning::impossible_policy(std::nullopt, a));
  EXPECT_NE(ValidationWarning::impossible_policy(std::nullopt, a), ValidationWarning::impossible_policy(std::nullopt, b));
  EXPECT_NE(ValidationWarning::mixed_script_string(std::nullopt, a, "x"),
            ValidationWarning::mixed_script_identifier(std::nullopt, a, "x"));
  EXPECT_NE(ValidationWarning::confusable_identifier(std::nullopt, a, "x", U'x'),
            ValidationWarning::confusable_identifier(std::nullopt, a, "x", U'y'));
  EXPECT_EQ(ValidationWarning::impossible_policy(std::nullopt, a).message(),
            "for policy `a`, policy is impossible: the policy expression evaluates to false for all valid requests");
  std::hash<ValidationWarning> h;
  EXPECT_EQ(h(ValidationWarning::mixed_script_string(std::nullopt, a, "x")),
            h(ValidationWarning::mixed_script_string(std::nullopt, a, "x")));
}

}  // namespace
