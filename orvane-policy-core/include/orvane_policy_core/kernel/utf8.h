#pragma once
// UTF-8 reading and writing shared by the escapers, the string decoder and the name search.
// Every reader here treats an ill-formed byte sequence as one U+FFFD per maximal ill-formed
// subsequence, so no input makes them fail or read past the end.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_policy_core::kernel {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr char32_t max_code_point = 0x10FFFF;

// Reads the character starting at byte `i` (which must be below `text.size()`) and moves `i`
// past it.
char32_t decode_next(std::string_view text, std::size_t& i);

// The whole text as Unicode scalar values.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 form of a scalar value; a surrogate or a value above U+10FFFF appends
// U+FFFD instead.
void append_utf8(std::string& out, char32_t c);

}  // namespace orvane_policy_core::kernel
