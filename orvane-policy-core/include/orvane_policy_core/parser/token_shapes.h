#pragma once
// The token shapes that the policy text and the schema text share: how long a string literal,
// a line comment, a run of white space, an identifier or a run of digits is when it starts at
// a given byte. Both token matchers measure their candidates with these, so the two languages
// agree byte for byte on what those tokens are.
//
// Ill-formed UTF-8 matches no shape: it ends strings and comments early (a string then has no
// closing quote) and is never white space.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane_policy_core::parser::token_shapes {

// Decodes one well-formed UTF-8 character at `at` into `code_point` and returns its byte length,
// or 0 for ill-formed bytes (truncated, overlong, surrogate, past U+10FFFF).
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point);

// The 25 code points of Unicode White_Space.
bool is_white_space(char32_t c);

// Inline: the matchers test them on every byte of a word.
constexpr bool is_ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// One load per byte of a word.
inline constexpr std::array<bool, 256> ident_continue_bytes = [] {
  std::array<bool, 256> bytes{};
  for (unsigned c = 0; c < 256; ++c) bytes[c] = is_ident_start(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c));
  return bytes;
}();
inline bool is_ident_continue(unsigned char c) { return ident_continue_bytes[c]; }

// `[_a-zA-Z0-9]*` from `at` (the caller has checked the first character).
inline std::size_t identifier_length(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ident_continue(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}
// `[0-9]*` from `at`.
inline std::size_t digits_length(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}
// A string at the quote at `at`: quote, items, quote, where an item is a backslash with any
// character but a line feed, or any character but a quote or a backslash. 0 when it is not
// closed.
std::size_t string_length(std::string_view text, std::size_t at);
// `//` at `at`, every character up to the first line feed or carriage return, then every line
// feed and carriage return that follows.
std::size_t comment_length(std::string_view text, std::size_t at);
// White-space characters from `at`; 0 when there are none.
std::size_t white_space_length(std::string_view text, std::size_t at);

// The winner at one position: its pattern and the length of its match. A zero length means
// only the empty white-space match was possible, which is an invalid token.
struct Match {
  std::size_t pattern = 0;
  std::size_t length = 0;
};

// A word of a table that matches as its own pattern where an identifier would.
struct Keyword {
  std::string_view word;
  std::size_t pattern;
};

// The matching loop of both matchers: from `offset`, take the longest match (`longest(text, at)`),
// pass over skipped patterns (`skipped(pattern)`), and give the next `Token{start, pattern, text,
// end}`, nothing at the end, or the first `Invalid{location}` (kept in `failure` and given
// again on every later call).
template <class Token, class Invalid, class Longest, class Skipped>
std::expected<std::optional<Token>, Invalid> next_token(std::string_view text, std::size_t& offset,
                                                        std::optional<Invalid>& failure, Longest&& longest,
                                                        Skipped&& skipped) {
  if (failure) return std::unexpected(*failure);
  while (offset < text.size()) {
    const std::size_t start = offset;
    const Match match = longest(text, start);
    if (match.length == 0) {
      failure = Invalid{start};
      return std::unexpected(*failure);
    }
    offset = start + match.length;
    if (skipped(match.pattern)) continue;
    return Token{start, match.pattern, text.substr(start, match.length), offset};
  }
  return std::optional<Token>{};
}

// Every token a matcher gives, or its first invalid token.
template <class Token, class Invalid, class Matcher>
std::expected<std::vector<Token>, Invalid> all_tokens(Matcher matcher) {
  std::vector<Token> tokens;
  for (;;) {
    auto next = matcher.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return tokens;
    tokens.push_back(**next);
  }
}

}  // namespace orvane_policy_core::parser::token_shapes
