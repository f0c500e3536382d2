#pragma once
// The token shapes that the policy text and the schema text share: how long a string literal,
// a line comment, a run of white space, an identifier or a run of digits is when it starts at
// a given byte. Both token matchers measure their candidates with these, so the two languages
// agree byte for byte on what those tokens are.
//
// Ill-formed UTF-8 matches no shape: it ends strings and comments early (a string then has no
// closing quote) and is never white space.
#include <cstddef>
#include <string_view>

namespace orvane_policy_core::parser::token_shapes {

// Decodes one well-formed UTF-8 character at `at` into `code_point` and returns its byte length,
// or 0 for ill-formed bytes (truncated, overlong, surrogate, past U+10FFFF).
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point);

// The 25 code points of Unicode White_Space.
bool is_white_space(char32_t c);

bool is_ident_start(unsigned char c);
bool is_ident_continue(unsigned char c);
bool is_digit(unsigned char c);

// `[_a-zA-Z0-9]*` from `at` (the caller has checked the first character).
std::size_t identifier_length(std::string_view text, std::size_t at);
// `[0-9]*` from `at`.
std::size_t digits_length(std::string_view text, std::size_t at);
// A string at the quote at `at`: quote, items, quote, where an item is a backslash with any
// character but a line feed, or any character but a quote or a backslash. 0 when it is not
// closed.
std::size_t string_length(std::string_view text, std::size_t at);
// `//` at `at`, every character up to the first line feed or carriage return, then every line
// feed and carriage return that follows.
std::size_t comment_length(std::string_view text, std::size_t at);
// White-space characters from `at`; 0 when there are none.
std::size_t white_space_length(std::string_view text, std::size_t at);

}  // namespace orvane_policy_core::parser::token_shapes
