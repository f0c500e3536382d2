/*
 * Checks UTF-8 decoding and encoding against bytes written by hand, including input that has no
 * valid form and turns into U+FFFD.
 */
#include "orvane_policy_core/kernel/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvane_policy_core::kernel::append_utf8;
using orvane_policy_core::kernel::decode_utf8;

TEST(Utf8, DecodesScalarValuesAndReplacesIllFormedBytes) {
  struct Case {
    std::string text;
    std::u32string decoded;
  };
  // A cut-off but well-started sequence gives one replacement, while the three bytes of an encoded
  // surrogate give three. Literals are split where a following `a` or `b` would be read as a hex
  // digit.
  const Case cases[] = {
      {"", U""},
      {"az", U"az"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00e9\u4e2d\U0001F600"},
      {"a\xFF" "b", U"a\uFFFDb"},
      {"\xC3", U"\uFFFD"},                  // truncated at the end
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is ill-formed
      {"\xE4\xB8" "a", U"\uFFFDa"},         // truncated in the middle: one replacement
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.text), c.decoded) << c.text;
}

TEST(Utf8, EncodesEachLengthAndReplacesNonScalarValues) {
  struct Case {
    char32_t c;
    std::string encoded;
  };
  // Values sit on both sides of each length change, such as 0x7FF and 0x800.
  const Case cases[] = {
      {U'a', "a"},          {0x7F, "\x7f"},
      {0x80, "\xC2\x80"},   {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.c);
    EXPECT_EQ(out, c.encoded) << static_cast<unsigned>(c.c);
  }
}

}  // namespace
