#include "orvane_policy_core/kernel/text_escape.h"

#include <unicode/uchar.h>

#include "orvane_policy_core/kernel/control_escape.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::kernel {
namespace {

void append_code_point_escape(std::string& out, char32_t c) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

// The two-character escapes, shared by every row set; false when `c` has none.
bool append_short_escape(std::string& out, char32_t c) {
  switch (c) {
    case U'\0': out += "\\0"; return true;
    case U'\t': out += "\\t"; return true;
    case U'\r': out += "\\r"; return true;
    case U'\n': out += "\\n"; return true;
    case U'\\': out += "\\\\"; return true;
    case U'"': out += "\\\""; return true;
    case U'\'': out += "\\'"; return true;
    default: return false;
  }
}

bool is_printable(char32_t c) {
  // A plain space has category Zs, which the switch refuses, so it has to be let through first.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
    case U_SPACE_SEPARATOR:      // Zs
      return false;
    default:
      return true;
  }
}

void escape_one(std::string& out, char32_t c, bool first) {
  if (append_short_escape(out, c)) return;
  // Values past the Unicode range show their number; append_utf8 would write replacement_character
  // for them and lose it.
  if (c > max_code_point) {
    append_code_point_escape(out, c);
    return;
  }
  if (first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
    append_code_point_escape(out, c);
    return;
  }
  if (is_printable(c)) {
    append_utf8(out, c);
  } else {
    append_code_point_escape(out, c);
  }
}

}  // namespace

void escape_debug_to(std::string& out, std::string_view text) {
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    // Printable ASCII other than the quoted three stands for itself (none of it extends a
    // grapheme), as `escape_one` would find after a table lookup.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte <= 0x7e && byte != '\\' && byte != '"' && byte != '\'') {
      out += static_cast<char>(byte);
      ++i;
    } else {
      escape_one(out, decode_next(text, i), first);
    }
    first = false;
  }
}

std::string escape_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_debug_to(out, text);
  return out;
}

void escape_debug_char_to(std::string& out, char32_t c) { escape_one(out, c, true); }

std::string escape_debug_char(char32_t c) {
  std::string out;
  escape_debug_char_to(out, c);
  return out;
}

bool is_escaped_control(unsigned char byte) { return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f; }

std::size_t escaped_control_length(std::string_view text, std::size_t at) {
  // Reads past the end give 0, so a sequence cut short fails the range tests below. That 0 also
  // looks like NUL, hence the extra bound check on the lead byte.
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  if (is_escaped_control(static_cast<unsigned char>(lead)) && at < text.size()) return 1;
  // C1: U+0080-U+009F, C2 80-C2 9F.
  if (lead == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
  // Bidi controls: U+202A-U+202E (E2 80 AA-AE) and U+2066-U+2069 (E2 81 A6-A9).
  if (lead == 0xE2) {
    const unsigned second = byte(at + 1);
    const unsigned third = byte(at + 2);
    if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 3;
    if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  }
  return 0;
}

void escape_controls_to(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Only bytes that can start an escaped character need a look.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != 0x7f && byte != 0xC2 && byte != 0xE2) {
      out += text[i++];
      continue;
    }
    const std::size_t length = escaped_control_length(text, i);
    if (length == 0) {
      // Copying one byte is enough: continuation bytes lie in 80-BF and take the fast path above,
      // so malformed text passes through unchanged too.
      out += text[i++];
      continue;
    }
    std::size_t at = i;
    escape_one(out, decode_next(text, at), true);
    i += length;
  }
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_controls_to(out, text);
  return out;
}

void debug_str_to(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = decode_next(text, i);
    // A single quote needs no escape between double quotes. Passing true for the others escapes a
    // grapheme extender anywhere in the text, not just at the start.
    if (c == U'\'') {
      out += '\'';
    } else {
      escape_one(out, c, true);
    }
  }
  out += '"';
}

std::string debug_str(std::string_view text) {
  std::string out;
  debug_str_to(out, text);
  return out;
}

void escape_pattern_elem_to(std::string& out, const ast::PatternElem& elem) {
  if (elem.is_wildcard()) {
    out += '*';
  } else if (*elem.as_char() == U'*') {
    // Escaped so that a literal star cannot be read as the wildcard printed above.
    out += "\\*";
  } else {
    escape_debug_char_to(out, *elem.as_char());
  }
}

std::string escape_pattern(std::span<const ast::PatternElem> elems) {
  std::string out;
  out.reserve(elems.size());
  for (const auto& elem : elems) escape_pattern_elem_to(out, elem);
  return out;
}

}  // namespace orvane_policy_core::kernel
