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

void escape_controls_to(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_escaped_control(byte)) {
      escape_one(out, byte, true);
    } else {
      out += c;
    }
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
