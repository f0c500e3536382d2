/*
 * Decodes the escapes in the text of a string or pattern and reports faults with byte ranges into
 * that text. A single pass, decode, hands characters and faults to a callback in text order and
 * goes on after a fault, so one call can report several. Callbacks tell the two apart by type:
 * char32_t is a character, UnescapeErrorKind a fault. to_unescaped_string and to_pattern drop
 * warnings and return either the complete result or the list of errors, while decode_escapes
 * passes on warnings as well.
 */
#include "orvane_policy_core/kernel/unescape.h"

#include <optional>
#include <type_traits>

#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::parser {
namespace {

using Kind = UnescapeErrorKind;

std::optional<unsigned> hex_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<unsigned>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<unsigned>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<unsigned>(c - U'A' + 10);
  return std::nullopt;
}

bool is_skipped_after_continuation(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// White space that a line continuation does not drop, and warns about when it comes first.
bool is_other_white_space(char32_t c) {
  return c == 0x0B || c == 0x0C || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// One pass over the text; `emit(range, value)` receives each piece in order.
template <class Emit>
void decode(std::string_view text, Emit&& emit) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  // i is captured by reference, so the range ends wherever decoding has got to, and scanning
  // resumes there: \xg1 faults on \xg and then yields a plain 1.
  auto fault = [&](std::size_t start, Kind kind) { emit(ByteRange{start, i}, kind); };

  // Decodes one escape whose backslash starts at `start`; `i` is just past the backslash.
  auto escape = [&](std::size_t start) {
    // A lone backslash at the end leaves nothing to decode, and decode_next needs i below n.
    if (i == n) return fault(start, Kind::EndsInBackslash);
    const char32_t e = kernel::decode_next(text, i);
    auto yield = [&](char32_t c) { emit(ByteRange{start, i}, c); };
    switch (e) {
      case U'n': return yield(U'\n');
      case U'r': return yield(U'\r');
      case U't': return yield(U'\t');
      case U'\\': return yield(U'\\');
      case U'0': return yield(U'\0');
      case U'\'': return yield(U'\'');
      case U'"': return yield(U'"');
      case U'x': {
        unsigned digits[2] = {0, 0};
        for (unsigned& digit : digits) {
          if (i == n) return fault(start, Kind::ShortHexEscape);
          auto value = hex_value(kernel::decode_next(text, i));
          if (!value) return fault(start, Kind::BadHexDigit);
          digit = *value;
        }
        // The first digit may be at most 7, which keeps \x within ASCII: \x7f gives 7 * 16 + 15 =
        // 127, while \x80 is refused.
        if (digits[0] >= 8) return fault(start, Kind::HexEscapeOutOfRange);
        return yield(static_cast<char32_t>(digits[0] * 16 + digits[1]));
      }
      case U'u': {
        // A character found in place of the brace has been consumed by now and falls inside the
        // reported range.
        if (i == n || kernel::decode_next(text, i) != U'{') {
          return fault(start, Kind::UnicodeEscapeWithoutBrace);
        }
        if (i == n) return fault(start, Kind::UnterminatedUnicodeEscape);
        const char32_t first = kernel::decode_next(text, i);
        if (first == U'_') return fault(start, Kind::UnderscoreFirstInUnicodeEscape);
        if (first == U'}') return fault(start, Kind::NoUnicodeDigits);
        auto first_value = hex_value(first);
        if (!first_value) return fault(start, Kind::BadUnicodeDigit);
        // Digits beyond the sixth are only counted, so the value cannot overflow.
        std::uint32_t value = *first_value;
        std::size_t count = 1;
        while (true) {
          if (i == n) return fault(start, Kind::UnterminatedUnicodeEscape);
          const char32_t c = kernel::decode_next(text, i);
          if (c == U'_') continue;
          if (c == U'}') break;
          auto digit = hex_value(c);
          if (!digit) return fault(start, Kind::BadUnicodeDigit);
          ++count;
          if (count <= 6) value = value * 16 + *digit;
        }
        if (count > 6) return fault(start, Kind::TooManyUnicodeDigits);
        if (value > kernel::max_code_point) return fault(start, Kind::CodePointOutOfRange);
        if (value >= 0xD800 && value <= 0xDFFF) return fault(start, Kind::SurrogateCodePoint);
        return yield(static_cast<char32_t>(value));
      }
      default:
        return fault(start, Kind::UnknownEscape);
    }
  };

  while (i < n) {
    const std::size_t start = i;
    const char32_t c = kernel::decode_next(text, i);
    // A backslash right before a newline is a line continuation: both vanish, along with the
    // spaces, tabs and line breaks that follow. Backslash, CR, LF does not match and is reported
    // by escape as an unknown escape.
    if (c == U'\\' && i < n && text[i] == '\n') {
      ++i;
      bool several_lines = false;
      while (i < n && is_skipped_after_continuation(text[i])) {
        // The newline that opened the continuation was skipped above, so finding one here means
        // that at least one more line was swallowed.
        several_lines = several_lines || text[i] == '\n';
        ++i;
      }
      if (several_lines) fault(start, Kind::SkippedSeveralLines);
      if (i == n) break;
      // Looks ahead with a copy of i, so the character is still decoded as ordinary text on the
      // next round. The warning's range covers the continuation, not that character.
      std::size_t peek = i;
      if (is_other_white_space(kernel::decode_next(text, peek))) {
        fault(start, Kind::WhitespaceAfterContinuation);
      }
      continue;
    }
    if (c == U'\\') {
      escape(start);
    } else if (c == U'\r') {
      fault(start, Kind::RawCarriageReturn);
    } else if (c == U'"') {
      fault(start, Kind::RawDoubleQuote);
    } else {
      emit(ByteRange{start, i}, c);
    }
  }
}

// Collects the faults of one decode, all sharing one copy of the text.
class FaultList {
 public:
  explicit FaultList(std::string_view text) : text_(text) {}

  void add(Kind kind, ByteRange range) {
    // The text is shared out on the first fault, so input without errors costs no copy.
    if (!shared_) shared_ = share_source(text_);
    faults_.push_back(UnescapeError{kind, shared_, range});
  }
  bool empty() const { return faults_.empty(); }
  UnescapeErrors take() { return std::move(faults_); }

 private:
  // Must stay valid until the first add, which makes the shared copy from it.
  std::string_view text_;
  SourceText shared_;
  UnescapeErrors faults_;
};

}  // namespace

std::string_view kind_name(UnescapeErrorKind kind) {
  switch (kind) {
    case Kind::EndsInBackslash: return "EndsInBackslash";
    case Kind::UnknownEscape: return "UnknownEscape";
    case Kind::RawCarriageReturn: return "RawCarriageReturn";
    case Kind::RawDoubleQuote: return "RawDoubleQuote";
    case Kind::ShortHexEscape: return "ShortHexEscape";
    case Kind::BadHexDigit: return "BadHexDigit";
    case Kind::HexEscapeOutOfRange: return "HexEscapeOutOfRange";
    case Kind::UnicodeEscapeWithoutBrace: return "UnicodeEscapeWithoutBrace";
    case Kind::UnderscoreFirstInUnicodeEscape: return "UnderscoreFirstInUnicodeEscape";
    case Kind::NoUnicodeDigits: return "NoUnicodeDigits";
    case Kind::BadUnicodeDigit: return "BadUnicodeDigit";
    case Kind::UnterminatedUnicodeEscape: return "UnterminatedUnicodeEscape";
    case Kind::TooManyUnicodeDigits: return "TooManyUnicodeDigits";
    case Kind::SurrogateCodePoint: return "SurrogateCodePoint";
    case Kind::CodePointOutOfRange: return "CodePointOutOfRange";
    case Kind::SkippedSeveralLines: return "SkippedSeveralLines";
    case Kind::WhitespaceAfterContinuation: return "WhitespaceAfterContinuation";
  }
  return "UnknownKind";
}

bool is_warning(UnescapeErrorKind kind) {
  return kind == Kind::SkippedSeveralLines || kind == Kind::WhitespaceAfterContinuation;
}

void decode_escapes(std::string_view text, const std::function<void(const DecodedPiece&)>& receiver) {
  decode(text, [&](ByteRange range, auto value) { receiver(DecodedPiece{range, value}); });
}

std::string_view UnescapeError::offending_text() const {
  // Without a text, or with a range that does not fit it, the result is empty. Otherwise the view
  // points into input and must not outlive it.
  if (!input || range.start > range.end || range.end > input->size()) return {};
  return std::string_view(*input).substr(range.start, range.end - range.start);
}

std::string UnescapeError::message() const {
  return "the input `" + std::string(offending_text()) + "` is not a valid escape";
}

kernel::Diagnostic UnescapeError::to_diagnostic(const Loc& literal) const {
  return kernel::Diagnostic(message()).with_label(literal);
}

bool operator==(const UnescapeError& a, const UnescapeError& b) {
  // Errors from separate decodes hold separate copies, so the texts are compared when the pointers
  // differ. Two null inputs are equal; one null input equals no text.
  const bool same_input = a.input == b.input || (a.input && b.input && *a.input == *b.input);
  return a.err == b.err && a.range == b.range && same_input;
}

std::expected<std::string, UnescapeErrors> to_unescaped_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  FaultList faults(text);
  decode(text, [&](ByteRange range, auto value) {
    if constexpr (std::is_same_v<decltype(value), char32_t>) {
      kernel::append_utf8(out, value);
    } else if (!is_warning(value)) {
      faults.add(value, range);
    }
  });
  // A single error discards everything decoded, and the caller gets the errors instead.
  if (!faults.empty()) return std::unexpected(faults.take());
  return out;
}

std::expected<std::vector<ast::PatternElem>, UnescapeErrors> to_pattern(std::string_view text) {
  std::vector<ast::PatternElem> elems;
  FaultList faults(text);
  decode(text, [&](ByteRange range, auto value) {
    if constexpr (std::is_same_v<decltype(value), char32_t>) {
      // The test is on the decoded value, so \x2a gives a wildcard just as a plain star does.
      elems.push_back(value == U'*' ? ast::PatternElem::wildcard()
                                    : ast::PatternElem::character(value));
    } else if (value == Kind::UnknownEscape && range.end - range.start == 2 &&
               text[range.start + 1] == '*') {
      // decode has no escape for a star and reports it as unknown; in a pattern it means a literal
      // star. The length of 2 makes sure that the second byte exists and is the whole escaped
      // character.
      elems.push_back(ast::PatternElem::character(U'*'));
    } else if (!is_warning(value)) {
      faults.add(value, range);
    }
  });
  if (!faults.empty()) return std::unexpected(faults.take());
  return elems;
}

}  // namespace orvane_policy_core::parser
