/*
 * Converts between UTF-8 bytes and code points. Neither direction reports an error: what is
 * ill-formed or cannot be encoded becomes replacement_character.
 */
#include "orvane_policy_core/kernel/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace orvane_policy_core::kernel {

char32_t decode_next(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t length = text.size();
  UChar32 c = 0;
  // Moves i past the sequence and sets c negative when it is ill-formed. The caller must keep i
  // below text.size() on entry.
  U8_NEXT(bytes, i, length, c);
  return c < 0 ? replacement_character : static_cast<char32_t>(c);
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out += decode_next(text, i);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and out-of-range values have no UTF-8 form, so they are swapped before the length
  // is chosen.
  if (c > max_code_point || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Each trailing byte carries six bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace orvane_policy_core::kernel
