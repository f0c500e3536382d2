#pragma once
// The core both token matchers share (policy text and schema text): the token, the invalid
// token, and the state of a matcher. Each lexer keeps only its own table (its terminals, its
// pattern rows and its longest match) and the one-line `next()` over it.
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

// What every token matcher holds: the text, the position, and the invalid token once met
// (reported again on every later call; the driver stops asking at the first one anyway). Each
// lexer derives its `TokenMatcher` and defines `next()` as its table's longest match over
// `token_shapes::next_token`.
class TokenMatcherState {
 public:
  explicit TokenMatcherState(std::string_view text) : text_(text) {}

  // Byte offset where the next match starts.
  std::size_t offset() const { return offset_; }

 protected:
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
