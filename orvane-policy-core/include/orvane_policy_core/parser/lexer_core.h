#pragma once
// The core both token matchers share (policy text and schema text): the token, the invalid
// token, and the matcher that walks a text with a table's longest-match function. Each lexer
// keeps only its own table: its terminals, its pattern rows and that function.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane_policy_core/parser/token_shapes.h"

namespace orvane_policy_core::parser {

// No token can start at `location` (a byte offset): an unmatched character, an unterminated
// string or a string whose backslash precedes a line feed (located at its opening quote).
struct InvalidToken {
  std::size_t location = 0;
  friend bool operator==(const InvalidToken&, const InvalidToken&) = default;
};

// One matched token: byte offsets into the input (end exclusive), the table row that matched,
// and the matched slice itself (quotes and escapes of a string literal kept as written).
// `terminal_of` is the table's row-to-terminal mapping.
template <class Terminal, std::optional<Terminal> (*terminal_of)(std::size_t)>
struct BasicToken {
  std::size_t start = 0;
  std::size_t pattern = 0;
  std::string_view text;
  std::size_t end = 0;

  Terminal terminal() const { return *terminal_of(pattern); }
  friend bool operator==(const BasicToken&, const BasicToken&) = default;
};

// Matches the input one token at a time with the table's `longest` match, passing over the
// rows `skipped` says are skipped. After an invalid token it keeps reporting that same error;
// the driver stops asking at the first one anyway.
template <class Token, token_shapes::Match (*longest)(std::string_view, std::size_t),
          bool (*skipped)(std::size_t)>
class BasicTokenMatcher {
 public:
  explicit BasicTokenMatcher(std::string_view text) : text_(text) {}

  // The next token, std::nullopt at the end of the input (white space and comments skipped),
  // or the invalid token met first.
  std::expected<std::optional<Token>, InvalidToken> next() {
    return token_shapes::next_token<Token, InvalidToken>(text_, offset_, failure_, longest,
                                                         skipped);
  }

  // Byte offset where the next match starts.
  std::size_t offset() const { return offset_; }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  std::optional<InvalidToken> failure_;
};

// The terminal numbered `index` of an enumeration of `count` terminals; nothing past it.
template <class Terminal, std::size_t count>
constexpr std::optional<Terminal> terminal_at(std::size_t index) {
  if (index >= count) return std::nullopt;
  return static_cast<Terminal>(index);
}

}  // namespace orvane_policy_core::parser
