/*
 * Measures the variable-length tokens: strings, comments and white space. Each function takes the
 * offset where its token starts and returns a length in bytes. They step over non-ASCII text with
 * decode, so a length never ends inside a valid character, and malformed UTF-8 stops the scan.
 */
#include "orvane_policy_core/parser/token_shapes.h"

namespace orvane_policy_core::parser::token_shapes {

// Returns the bytes used, 1 to 4, or 0 for malformed UTF-8, when code_point keeps its old value.
// The offset must be inside the text. For C3 A9 the result is 2 and the code point (3 << 6) | 0x29
// = 0xE9.
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t left = text.size() - at;
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  auto continuation = [&](std::size_t i) { return i < left && (byte(at + i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which have
  // a one-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1)) return 0;
    code_point = (char32_t(b0 & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    // Refuses values that fit in two bytes, such as E0 80 80, and the surrogates, which are not
    // characters.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    code_point = cp;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(at + 1) & 0x3F) << 12) |
                  (char32_t(byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    code_point = cp;
    return 4;
  }
  return 0;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The first unescaped quote ends a string, so there is only one candidate length.
std::size_t string_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  char32_t c = 0;
  while (i < text.size()) {
    const char byte = text[i];
    if (byte == '"') return i + 1 - at;
    if (byte == '\\') {
      if (i + 1 >= text.size()) return 0;
      std::size_t n = decode(text, i + 1, c);
      // The escaped character is skipped whole, so an escaped quote does not end the string. The
      // length is tested first because c is set only when decoding succeeds.
      if (n == 0 || c == U'\n') return 0;
      i += 1 + n;
      continue;
    }
    if (static_cast<unsigned char>(byte) < 0x80) {  // any other ASCII byte is one character
      ++i;
      continue;
    }
    std::size_t n = decode(text, i, c);
    if (n == 0) return 0;
    i += n;
  }
  return 0;
}

// Expects both slashes at the offset. The line ends that follow belong to the comment, blank lines
// included: two slashes, one letter, a carriage return and two newlines measure 6.
std::size_t comment_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  char32_t c = 0;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
    std::size_t n = decode(text, i, c);
    if (n == 0) break;
    i += n;
  }
  while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
  return i - at;
}

std::size_t white_space_length(std::string_view text, std::size_t at) {
  std::size_t i = at;
  char32_t c = 0;
  while (i < text.size()) {
    // ASCII bytes are their own code points: a space or a control from tab to carriage return.
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte != ' ' && (byte < 0x09 || byte > 0x0D)) break;
      ++i;
      continue;
    }
    std::size_t n = decode(text, i, c);
    // Returns what was measured so far, which is 0 when the first character is not white space.
    if (n == 0 || !is_white_space(c)) break;
    i += n;
  }
  return i - at;
}

}  // namespace orvane_policy_core::parser::token_shapes
