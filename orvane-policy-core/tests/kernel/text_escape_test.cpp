#include "orvane_policy_core/kernel/text_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/kernel/control_escape.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace {

using orvane_policy_core::ast::PatternElem;
using orvane_policy_core::kernel::append_utf8;
using orvane_policy_core::kernel::escape_debug;
using orvane_policy_core::kernel::escape_debug_char;
using orvane_policy_core::kernel::escape_pattern;
using orvane_policy_core::parser::to_pattern;
using orvane_policy_core::parser::to_unescaped_string;

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

struct TextCase {
  std::string input;
  std::string escaped;
};

TEST(EscapeDebug, EscapesQuotesControlsAndInvisibleCharacters) {
  const TextCase cases[] = {
      {"", ""},
      {"alice", "alice"},
      {"a'\"b", "a\\'\\\"b"},
      {"\t\n\\", "\\t\\n\\\\"},
      {"\r", "\\r"},
      {std::string("a\0b", 3), "a\\0b"},
      {"it's", "it\\'s"},
      {"C:\\tmp", "C:\\\\tmp"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"\\x\n", "\\\\x\\n"},
      {"a b", "a b"},                                  // the plain space stays
      {"\x07", "\\u{7}"},                              // Cc
      {"\x1f\x7f", "\\u{1f}\\u{7f}"},                  // Cc
      {utf8(0x85) + utf8(0x9F), "\\u{85}\\u{9f}"},     // C1 controls
      {"\xC3\xA9", "\xC3\xA9"},                        // e-acute is printable
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                // U+4E2D
      {utf8(0x1F600), utf8(0x1F600)},                  // emoji (So)
      {utf8(0xA0), "\\u{a0}"},                         // Zs no-break space
      {utf8(0x3000), "\\u{3000}"},                     // Zs ideographic space
      {utf8(0x200B), "\\u{200b}"},                     // Cf zero width space
      {utf8(0xAD), "\\u{ad}"},                         // Cf soft hyphen
      {utf8(0xFEFF), "\\u{feff}"},                     // Cf byte order mark
      {utf8(0x2028) + utf8(0x2029), "\\u{2028}\\u{2029}"},  // Zl, Zp
      {utf8(0xE000), "\\u{e000}"},                     // Co
      {utf8(0x10FFFD), "\\u{10fffd}"},                 // Co, plane 16
      {utf8(0x0378), "\\u{378}"},                      // Cn unassigned
      {utf8(0xFFFF), "\\u{ffff}"},                     // Cn noncharacter
  };
  for (const auto& c : cases) EXPECT_EQ(escape_debug(c.input), c.escaped) << c.input;
}

// ASCII takes a shorter road through the text escape than through the one-character escape;
// both must write every character alike, first in the text or later.
TEST(EscapeDebug, AsciiEscapesAsTheOneCharacterEscapeDoes) {
  std::string faults;
  for (char32_t c = 0; c < 0x80; ++c) {
    const std::string one = escape_debug_char(c);
    std::string alone;
    append_utf8(alone, c);
    const std::string later = escape_debug("a" + alone);
    if (escape_debug(alone) != one || later != "a" + one) faults += escape_debug_char(c) + " ";
  }
  EXPECT_EQ(faults, "");
}

TEST(EscapeDebug, GraphemeExtendIsEscapedOnlyFirst) {
  const std::string acute = utf8(0x301);
  const TextCase cases[] = {
      {acute, "\\u{301}"},
      {acute + "e", "\\u{301}e"},
      {"e" + acute, "e" + acute},
      {"e" + acute + acute, "e" + acute + acute},
      // A Grapheme_Extend format character (ZWNJ) is escaped anywhere: it is Cf.
      {"a" + utf8(0x200C), "a\\u{200c}"},
      // A special character first does not make the next one "first".
      {"\n" + acute, "\\n" + acute},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_debug(c.input), c.escaped) << c.escaped;
}

TEST(EscapeDebug, ResultHasNoLineBreakAndReadsBack) {
  const std::string texts[] = {
      "",
      "plain",
      "a'\"b\\c",
      std::string("\0\t\r\n", 4),
      utf8(0x301) + "x" + utf8(0x301),
      utf8(0xA0) + utf8(0x200B) + utf8(0xE000) + utf8(0x378) + utf8(0x2028) + utf8(0x1B),
      "*not a wildcard*",
      utf8(0x10FFFF) + utf8(0x1F600) + "\xC3\xA9",
  };
  for (const auto& text : texts) {
    std::string escaped = escape_debug(text);
    EXPECT_EQ(escaped.find('\n'), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find('\r'), std::string::npos) << escaped;
    auto back = to_unescaped_string(escaped);
    ASSERT_TRUE(back.has_value()) << escaped;
    EXPECT_EQ(*back, text);
  }
}

TEST(EscapeDebug, IllFormedBytesBecomeTheReplacementCharacter) {
  EXPECT_EQ(escape_debug("a\xFF" "b"), "a" + utf8(0xFFFD) + "b");
  EXPECT_EQ(escape_debug("\xC3"), utf8(0xFFFD));  // truncated sequence at the end
}

TEST(EscapeDebugChar, EscapesGraphemeExtendWhereverUsed) {
  struct Case {
    char32_t c;
    std::string escaped;
  };
  const Case cases[] = {
      {U'a', "a"},         {U'\'', "\\'"},           {U'"', "\\\""},
      {U'\0', "\\0"},      {U'\t', "\\t"},           {U'*', "*"},
      {0x301, "\\u{301}"}, {0xA0, "\\u{a0}"},        {0xE9, "\xC3\xA9"},
      {0xD800, "\\u{d800}"},  // a lone surrogate value (Cs)
      {0x110000, "\\u{110000}"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_debug_char(c.c), c.escaped) << static_cast<unsigned>(c.c);
}

TEST(EscapePattern, WritesWildcardsStarsAndEscapedCharacters) {
  using E = PatternElem;
  struct Case {
    std::vector<PatternElem> elems;
    std::string printed;
  };
  const Case cases[] = {
      {{}, ""},
      {{E::character(U'a'), E::wildcard(), E::character(U'*'), E::character(U'"')}, "a*\\*\\\""},
      {{E::character(U'\t')}, "\\t"},
      {{E::wildcard(), E::wildcard()}, "**"},
      {{E::character(U'e'), E::character(0x301)}, "e\\u{301}"},  // escaped in every position
      {{E::character(U'\\'), E::character(0xA0)}, "\\\\\\u{a0}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_pattern(c.elems), c.printed);
    auto back = to_pattern(c.printed);
    ASSERT_TRUE(back.has_value()) << c.printed;
    EXPECT_EQ(*back, c.elems) << c.printed;
  }
}

}  // namespace

namespace {

// Messages quote input as it stands, but a character that can steer a terminal must not reach
// it raw: C0 (save tab and line feed), DEL, C1 and the bidi controls are escaped as the debug
// escaping writes them, and every other byte, quotes, backslashes, other format characters and
// ill-formed bytes included, is kept.
TEST(EscapeControls, EscapesC0DelC1AndBidiControlsOnly) {
  using orvane_policy_core::kernel::escape_controls;
  using orvane_policy_core::kernel::escaped_control_length;
  using orvane_policy_core::kernel::is_escaped_control;
  using namespace std::string_literals;
  const TextCase cases[] = {
      {"", ""},
      {"plain `name` \"q\" 'q' \\ \xC3\xA4", "plain `name` \"q\" 'q' \\ \xC3\xA4"},
      {"line\none\ttab", "line\none\ttab"},
      {"\0"s, "\\0"},
      {"x\x1b[2Jy", "x\\u{1b}[2Jy"},
      {"cr\r", "cr\\r"},
      {"\x01\x08\x0b\x0c\x1f", "\\u{1}\\u{8}\\u{b}\\u{c}\\u{1f}"},
      {"del\x7f", "del\\u{7f}"},
      // C1: the first, a terminal's CSI, the last; U+00A0 is kept, and a lead byte before DEL is
      // kept while the DEL is escaped.
      {"c1 \xC2\x80\xC2\x9B" "2J\xC2\x9F \xC2\xA0\xC2\x7F", "c1 \\u{80}\\u{9b}2J\\u{9f} \xC2\xA0\xC2\\u{7f}"},
      // Bidi embeddings, overrides and isolates; U+2029, U+2065, U+206A and U+200F are kept.
      {"\u202A\u202B\u202C\u202D\u202Ex", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}x"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\u2029\u2065\u206A\u200F\u2029", "\u2029\u2065\u206A\u200F\u2029"},
      // Cut off or ill-formed sequences are kept byte for byte.
      {"bad \xff\xfe \xC2 \xE2\x80 \xE2\x81", "bad \xff\xfe \xC2 \xE2\x80 \xE2\x81"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(escape_controls(c.input), c.escaped) << c.escaped;
  for (int byte = 0; byte < 256; ++byte) {
    const bool want = (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f;
    EXPECT_EQ(is_escaped_control(static_cast<unsigned char>(byte)), want) << byte;
    // Each escaped character reads back through the string decoder as itself.
    if (want) {
      const std::string one(1, static_cast<char>(byte));
      EXPECT_EQ(to_unescaped_string(escape_controls(one)), one) << byte;
    }
  }
  // Every code point below U+3000: escaped exactly when it is one of the classes, and then read
  // back through the string decoder as itself.
  for (char32_t c = 1; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    orvane_policy_core::kernel::append_utf8(one, c);
    const bool want = (c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c <= 0x9F) ||
                      (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    EXPECT_EQ(escaped_control_length(one, 0), want ? one.size() : 0) << static_cast<unsigned>(c);
    const std::string escaped = escape_controls(one);
    EXPECT_EQ(escaped != one, want) << static_cast<unsigned>(c);
    if (want) EXPECT_EQ(to_unescaped_string(escaped), one) << static_cast<unsigned>(c);
  }
}

}  // namespace
