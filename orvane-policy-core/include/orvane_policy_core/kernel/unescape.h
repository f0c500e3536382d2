#pragma once
// The decoder of escape sequences in quoted strings of policy and schema text, and the two
// collectors built on it: one for ordinary strings and one for like-patterns, where an unescaped
// star is the wildcard. Every bad escape of a text is reported, in text order, with the byte range
// it covers; callers turn each into an error located at the literal they decoded.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/kernel/pattern_elem.h"

namespace orvane_policy_core::parser {

enum class UnescapeErrorKind : std::uint8_t {
  EndsInBackslash,
  UnknownEscape,
  RawCarriageReturn,
  RawDoubleQuote,
  ShortHexEscape,
  BadHexDigit,
  HexEscapeOutOfRange,
  UnicodeEscapeWithoutBrace,
  UnderscoreFirstInUnicodeEscape,
  NoUnicodeDigits,
  BadUnicodeDigit,
  UnterminatedUnicodeEscape,
  TooManyUnicodeDigits,
  SurrogateCodePoint,
  CodePointOutOfRange,
  // Warnings about line continuations; both collectors ignore them.
  SkippedSeveralLines,
  WhitespaceAfterContinuation,
};

// The kind's name, for diagnostic dumps.
std::string_view kind_name(UnescapeErrorKind kind);
bool is_warning(UnescapeErrorKind kind);

// Start inclusive, end exclusive, in bytes; always on character boundaries.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One step of the decoder: a decoded character or a fault/warning, with the bytes it covers.
struct DecodedPiece {
  ByteRange range;
  std::variant<char32_t, UnescapeErrorKind> value;
};

// Walks `text` from start to end and hands every piece to `receiver` in text order. A line
// continuation (backslash, line feed, then any spaces, tabs, CRs and LFs) yields no character.
// Decoding always resumes after the characters a fault consumed.
void decode_escapes(std::string_view text, const std::function<void(const DecodedPiece&)>& receiver);

// One bad escape. The decoded text is shared by every error of one decode rather than copied
// into each, so a text with many faults costs memory proportional to its length only.
struct UnescapeError {
  UnescapeErrorKind err;
  SourceText input;  // the whole text that was decoded (the literal's content)
  ByteRange range;   // the offending piece within `input`

  // The offending piece, e.g. `\q` for the text `a\qb`.
  std::string_view offending_text() const;
  // "the input `\q` is not a valid escape".
  std::string message() const;
  // A diagnostic with the message, labelled at `literal` (the location of the decoded literal).
  kernel::Diagnostic to_diagnostic(const Loc& literal) const;

  friend bool operator==(const UnescapeError& a, const UnescapeError& b);
};

// Never empty when returned as an error.
using UnescapeErrors = std::vector<UnescapeError>;

// The string a string literal's content denotes, or every fault of it in text order.
std::expected<std::string, UnescapeErrors> to_unescaped_string(std::string_view text);

// The elements of a like-pattern's content: a decoded `*` (however written, `\x2A` included) is
// the wildcard, `\*` is a literal star; or every fault in text order.
std::expected<std::vector<ast::PatternElem>, UnescapeErrors> to_pattern(std::string_view text);

}  // namespace orvane_policy_core::parser
