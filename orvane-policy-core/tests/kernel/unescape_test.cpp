/*
 * Checks the escape decoder on literal texts, from the raw pieces up to finished strings, patterns
 * and diagnostics. The piecewise decoder hands each character, warning or fault to a callback,
 * while the string and pattern conversions return either a value or the list of faults. Warnings
 * leave a conversion successful; faults make it fail, and several can come from one text.
 * Positions are byte offsets into the undecoded text. The tests run tables of cases, and fault
 * lists are compared after both sides are turned into the same printed form.
 */
#include "orvane_policy_core/kernel/unescape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/utf8.h"

namespace {

using orvane_policy_core::ast::PatternElem;
using orvane_policy_core::kernel::append_utf8;
using orvane_policy_core::parser::ByteRange;
using orvane_policy_core::parser::decode_escapes;
using orvane_policy_core::parser::DecodedPiece;
using orvane_policy_core::parser::kind_name;
using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;
using orvane_policy_core::parser::to_pattern;
using orvane_policy_core::parser::to_unescaped_string;
using orvane_policy_core::parser::UnescapeErrorKind;
using orvane_policy_core::parser::UnescapeErrors;
using K = UnescapeErrorKind;

// Expected bytes come from the library's own encoder, so these cases rely on its being right;
// utf8_test.cpp checks it against bytes written out by hand.
std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// An expected fault: its kind and a half-open byte range in the text before decoding. In `a\qb`
// the fault is 1 to 3, covering the backslash and the `q`.
struct Fault {
  K kind;
  std::size_t start, end;
};

// "Kind[start,end)" per fault, so a failing case shows every fault at once.
std::string describe(const UnescapeErrors& errors) {
  std::string out;
  for (const auto& e : errors) {
    out += std::string(kind_name(e.err)) + "[" + std::to_string(e.range.start) + "," +
           std::to_string(e.range.end) + ") ";
  }
  return out;
}
// Must print exactly as the overload above does, down to the trailing space, since the tests
// compare the two results as strings. No faults give an empty string.
std::string describe(const std::vector<Fault>& faults) {
  std::string out;
  for (const auto& f : faults) {
    out += std::string(kind_name(f.kind)) + "[" + std::to_string(f.start) + "," +
           std::to_string(f.end) + ") ";
  }
  return out;
}

TEST(Unescape, DecodesEveryEscape) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\\nb", "a\nb"},
      {"\\n\\r\\t\\\\\\0\\'\\\"", std::string("\n\r\t\\\0'\"", 7)},
      {"\\x41", "A"},
      {"\\x7F", "\x7f"},
      {"\\x7f\\x00", std::string("\x7f\0", 2)},
      {"\\u{41}", "A"},
      {"\\u{0041}", "A"},
      {"\\u{4_1}", "A"},
      {"\\u{41_}", "A"},
      {"\\u{4__1__}", "A"},
      {"\\u{1F600}", utf8(0x1F600)},
      {"\\u{1_F6_00}", utf8(0x1F600)},
      {"\\u{10FFFF}", utf8(0x10FFFF)},
      {"\\u{00000A}", "\n"},  // six digits with leading zeros are fine
      {"\\u{e9}", "\xC3\xA9"},
      {"\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"},
      {"line\nbreak", "line\nbreak"},  // a raw line feed is an ordinary character
      {"*", "*"},
  };
  for (const auto& c : cases) {
    auto got = to_unescaped_string(c.text);
    // The assertion must come before the value is read, as a failed result holds errors instead.
    // It also ends the test, so later cases do not run.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << describe(got.error());
    EXPECT_EQ(*got, c.decoded) << c.text;
  }
}

TEST(Unescape, LineContinuationsDropTheBreakAndIndentation) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // After a backslash and line feed, spaces, tabs, carriage returns and further line feeds are
  // skipped; the first other character ends the skipping and is kept. The form feed literal is
  // split before `cd` because C++ would otherwise read those letters as more hex digits.
  const Case cases[] = {
      {"ab\\\n    cd", "abcd"},
      {"ab\\\n\t \r\n  \n cd", "abcd"},         // several lines skipped (a warning only)
      {"ab\\\n", "ab"},                          // continuation at the very end
      {"ab\\\n" + utf8(0xA0) + "cd", "ab" + utf8(0xA0) + "cd"},  // no-break space is kept
      {"ab\\\n\x0c" "cd", "ab\x0c" "cd"},        // form feed is kept
      {"ab\\\n  \\\n  cd", "abcd"},              // two continuations in a row
  };
  for (const auto& c : cases) {
    auto got = to_unescaped_string(c.text);
    ASSERT_TRUE(got.has_value()) << describe(got.error());
    EXPECT_EQ(*got, c.decoded);
  }
}

TEST(Unescape, WarnsAboutContinuationsWithoutFailing) {
  struct Case {
    std::string text;
    std::vector<K> warnings;
  };
  // Crossing a second line feed gives the first warning; stopping at whitespace that is not
  // skipped, such as U+3000 or a vertical tab, gives the second. The last case does both, in that
  // order.
  const Case cases[] = {
      {"a\\\n  b", {}},
      {"a\\\n \n b", {K::SkippedSeveralLines}},
      {"a\\\n" + utf8(0x3000) + "b", {K::WhitespaceAfterContinuation}},
      {"a\\\n\n\x0b" "b", {K::SkippedSeveralLines, K::WhitespaceAfterContinuation}},
  };
  for (const auto& c : cases) {
    std::vector<K> warnings;
    std::size_t characters = 0;
    decode_escapes(c.text, [&](const DecodedPiece& piece) {
      // Warnings and faults share one kind type, so this list would also catch a fault, and the
      // comparison below shows there was none.
      if (auto* kind = std::get_if<K>(&piece.value)) {
        warnings.push_back(*kind);
      } else {
        ++characters;
      }
    });
    EXPECT_EQ(warnings, c.warnings) << c.text;
    // Each text has at least `a` and `b` around the continuation, so a decoder that stopped at the
    // warning would fall short.
    EXPECT_GE(characters, 2u);
    EXPECT_TRUE(to_unescaped_string(c.text).has_value());
  }
}

TEST(Unescape, ReportsEveryFaultWithItsByteRange) {
  struct Case {
    std::string text;
    std::vector<Fault> faults;
  };
  const Case cases[] = {
      {"\\", {{K::EndsInBackslash, 0, 1}}},
      {"ab\\", {{K::EndsInBackslash, 2, 3}}},
      {"a\\qb", {{K::UnknownEscape, 1, 3}}},
      {"\\*", {{K::UnknownEscape, 0, 2}}},  // a literal star exists only in patterns
      {"\\\r", {{K::UnknownEscape, 0, 2}}},  // not RawCarriageReturn
      {"\\" + utf8(0xE9), {{K::UnknownEscape, 0, 3}}},  // the range keeps whole characters
      {"a\rb", {{K::RawCarriageReturn, 1, 2}}},
      {"a\"b", {{K::RawDoubleQuote, 1, 2}}},
      {"\\x", {{K::ShortHexEscape, 0, 2}}},
      {"\\x4", {{K::ShortHexEscape, 0, 3}}},
      {"\\xG1", {{K::BadHexDigit, 0, 3}}},
      {"\\x4G", {{K::BadHexDigit, 0, 4}}},
      {"\\x8G", {{K::BadHexDigit, 0, 4}}},  // digits are checked before the range
      {"\\x" + utf8(0xE9) + "1", {{K::BadHexDigit, 0, 4}}},
      {"\\x80", {{K::HexEscapeOutOfRange, 0, 4}}},
      {"\\xFF", {{K::HexEscapeOutOfRange, 0, 4}}},
      {"\\u", {{K::UnicodeEscapeWithoutBrace, 0, 2}}},
      {"\\u41", {{K::UnicodeEscapeWithoutBrace, 0, 3}}},
      {"\\u{", {{K::UnterminatedUnicodeEscape, 0, 3}}},
      {"\\u{41", {{K::UnterminatedUnicodeEscape, 0, 5}}},
      {"\\u{4_", {{K::UnterminatedUnicodeEscape, 0, 5}}},
      {"\\u{_41}", {{K::UnderscoreFirstInUnicodeEscape, 0, 4}}},
      {"\\u{}", {{K::NoUnicodeDigits, 0, 4}}},
      {"\\u{x}", {{K::BadUnicodeDigit, 0, 4}}},
      {"\\u{12x4}", {{K::BadUnicodeDigit, 0, 6}}},
      {"\\u{1 }", {{K::BadUnicodeDigit, 0, 5}}},
      {"\\u{1234567}", {{K::TooManyUnicodeDigits, 0, 11}}},
      {"\\u{0000041}", {{K::TooManyUnicodeDigits, 0, 11}}},  // leading zeros count
      {"\\u{FFFFFFFFFFFF}", {{K::TooManyUnicodeDigits, 0, 16}}},  // no overflow into a valid value
      {"\\u{D800}", {{K::SurrogateCodePoint, 0, 8}}},
      {"\\u{dfff}", {{K::SurrogateCodePoint, 0, 8}}},
      {"\\u{110000}", {{K::CodePointOutOfRange, 0, 10}}},
      {"\\u{FFFFFF}", {{K::CodePointOutOfRange, 0, 10}}},
      // Several faults, each reported in text order; decoding resumes after each.
      {"\\q\\w", {{K::UnknownEscape, 0, 2}, {K::UnknownEscape, 2, 4}}},
      {"x\\u{12x4}\"\\", {{K::BadUnicodeDigit, 1, 7}, {K::RawDoubleQuote, 9, 10},
                          {K::EndsInBackslash, 10, 11}}},
      {utf8(0xE9) + "\\xG\r", {{K::BadHexDigit, 2, 5}, {K::RawCarriageReturn, 5, 6}}},
      {"ok\\\n  \\z", {{K::UnknownEscape, 6, 8}}},  // ranges count the skipped bytes
  };
  for (const auto& c : cases) {
    auto got = to_unescaped_string(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // One comparison covers the number, order, kinds and ranges of the faults.
    EXPECT_EQ(describe(got.error()), describe(c.faults)) << c.text;
    // Each fault carries the whole input, not just its own piece.
    for (const auto& e : got.error()) EXPECT_EQ(*e.input, c.text);
  }
}

TEST(Unescape, FaultsShareOneCopyOfTheText) {
  auto got = to_unescaped_string("\\q\\w\\e");
  ASSERT_FALSE(got.has_value());
  ASSERT_EQ(got.error().size(), 3u);
  // Compares addresses, so equal texts held in separate copies would fail here.
  EXPECT_EQ(got.error()[0].input.get(), got.error()[2].input.get());
}

TEST(Unescape, MessageQuotesTheOffendingPiece) {
  struct Case {
    std::string text;
    std::string piece;
  };
  const Case cases[] = {
      {"a\\qb", "\\q"},
      {"\\xG1", "\\xG"},
      {"\\u{12x4}", "\\u{12x"},
      {"a\rb", "\r"},
  };
  for (const auto& c : cases) {
    auto got = to_unescaped_string(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().front().offending_text(), c.piece);
    EXPECT_EQ(got.error().front().message(), "the input `" + c.piece + "` is not a valid escape");
  }
}

TEST(Unescape, DiagnosticIsLocatedAtTheLiteral) {
  auto got = to_unescaped_string("\\q");
  ASSERT_FALSE(got.has_value());
  auto source = share_source("\"\\q\"");
  // The decoded text has no quotes, but the location covers the whole quoted literal, 4 bytes. The
  // label therefore shows the full literal, while the message names only the bad escape.
  auto diagnostic = got.error().front().to_diagnostic(Loc::make(0, 4, source));
  EXPECT_EQ(diagnostic.render(), "the input `\\q` is not a valid escape");
  ASSERT_EQ(diagnostic.labels().size(), 1u);
  EXPECT_EQ(diagnostic.labels()[0].loc.snippet(), "\"\\q\"");
}

TEST(Unescape, DecoderReportsPiecesInTextOrder) {
  std::vector<std::pair<ByteRange, std::variant<char32_t, K>>> pieces;
  decode_escapes("a\\x41" + utf8(0xE9) + "\\q", [&](const DecodedPiece& p) {
    pieces.emplace_back(p.range, p.value);
  });
  // The ranges meet without gaps: 1 byte for `a`, 4 for `\x41`, 2 for the accented letter and 2
  // for `\q`, 9 in all. The fault arrives as a piece like the others.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].first, (ByteRange{0, 1}));
  EXPECT_EQ(std::get<char32_t>(pieces[0].second), U'a');
  EXPECT_EQ(pieces[1].first, (ByteRange{1, 5}));
  EXPECT_EQ(std::get<char32_t>(pieces[1].second), U'A');
  EXPECT_EQ(pieces[2].first, (ByteRange{5, 7}));
  EXPECT_EQ(std::get<char32_t>(pieces[2].second), char32_t{0xE9});
  EXPECT_EQ(pieces[3].first, (ByteRange{7, 9}));
  EXPECT_EQ(std::get<K>(pieces[3].second), K::UnknownEscape);
}

TEST(UnescapePattern, StarsBecomeWildcardsUnlessEscaped) {
  const auto c = [](char32_t ch) { return PatternElem::character(ch); };
  const auto w = PatternElem::wildcard();
  struct Case {
    std::string text;
    std::vector<PatternElem> elems;
  };
  const Case cases[] = {
      {"", {}},
      {"a*b", {c(U'a'), w, c(U'b')}},
      {"a\\*b", {c(U'a'), c(U'*'), c(U'b')}},
      {"\\x2A", {w}},  // the wildcard test looks at the decoded character
      {"\\u{2a}", {w}},
      {"**", {w, w}},  // adjacent wildcards are kept
      {"\\n\\\\", {c(U'\n'), c(U'\\')}},
      {utf8(0xE9) + "*", {c(0xE9), w}},
      {"a\\\n  *", {c(U'a'), w}},
  };
  for (const auto& cs : cases) {
    auto got = to_pattern(cs.text);
    ASSERT_TRUE(got.has_value()) << cs.text << ": " << describe(got.error());
    EXPECT_EQ(*got, cs.elems) << cs.text;
  }
}

TEST(UnescapePattern, OtherFaultsStillFail) {
  struct Case {
    std::string text;
    std::vector<Fault> faults;
  };
  // `\*` is accepted here, though plain strings reject it, so the second case reports only the
  // empty braces at bytes 3 to 7.
  const Case cases[] = {
      {"\\q*", {{K::UnknownEscape, 0, 2}}},
      {"*\\*\\u{}", {{K::NoUnicodeDigits, 3, 7}}},
      {"a\"*\\", {{K::RawDoubleQuote, 1, 2}, {K::EndsInBackslash, 3, 4}}},
  };
  for (const auto& c : cases) {
    auto got = to_pattern(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(describe(got.error()), describe(c.faults)) << c.text;
  }
}

TEST(PatternElem, EqualityOrderAndHash) {
  using E = PatternElem;
  EXPECT_EQ(E::wildcard(), E::wildcard());
  // The wildcard must stay distinct from the zero character, so zero cannot stand for it.
  EXPECT_NE(E::wildcard(), E::character(0));
  EXPECT_NE(E::character(U'a'), E::character(U'b'));
  EXPECT_LT(E::character(U'a'), E::character(U'b'));
  EXPECT_LT(E::character(0x10FFFF), E::wildcard());  // characters sort before the wildcard
  EXPECT_FALSE(E::wildcard() < E::wildcard());
  EXPECT_EQ(E::character(U'x').as_char(), U'x');
  EXPECT_EQ(E::wildcard().as_char(), std::nullopt);
  std::hash<E> hash;
  EXPECT_EQ(hash(E::character(U'q')), hash(E::character(U'q')));
  // Unequal values may normally share a hash; this pins the pair apart, so a changed hash must
  // still separate them.
  EXPECT_NE(hash(E::wildcard()), hash(E::character(0)));
}

}  // namespace
