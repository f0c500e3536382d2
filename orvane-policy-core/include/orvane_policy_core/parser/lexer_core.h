#pragma once
// The core both token matchers share (policy text and schema text): the token, the invalid
// token, the matcher, and the layout that maps patterns to terminals. Each lexer keeps only its
// own table (its terminals, its names, where white space stands, its longest match) and the
// one-line `next()` over it.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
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
// (reported again on every later call; the driver stops asking at the first one anyway).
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

// The token matcher of one table. `next()` gives the next token, nothing at the end of the input
// (white space and comments skipped), or the invalid token met first; each lexer defines it in
// its own file as its table's longest match over `token_shapes::next_token`, so the match is
// compiled together with its table.
template <class Token>
class BasicTokenMatcher : public TokenMatcherState {
 public:
  using TokenMatcherState::TokenMatcherState;
  std::expected<std::optional<Token>, InvalidToken> next();
};

// The number of a terminal, as the parse tables and expected-token lists number it.
template <class Terminal>
  requires std::is_enum_v<Terminal>
constexpr std::size_t terminal_index(Terminal terminal) {
  return static_cast<std::size_t>(terminal);
}

// How both token tables order their patterns, so the mapping between patterns and terminals
// follows from where white space stands: the string literal first (terminal 0), the line
// comment, the terminals before white space in terminal order, white space, then the remaining
// terminals in order. The comment and white-space patterns are the only ones skipped.
template <class Terminal, std::size_t terminals, std::size_t white_space_at>
struct PatternLayout {
  static constexpr std::size_t pattern_count = terminals + 2;
  static constexpr std::size_t comment = 1;
  static constexpr std::size_t white_space = white_space_at;

  static constexpr bool is_skipped(std::size_t pattern) { return pattern == comment || pattern == white_space; }

  // The terminal numbered `index`; nothing past the last.
  static constexpr std::optional<Terminal> terminal_at(std::size_t index) {
    if (index >= terminals) return std::nullopt;
    return static_cast<Terminal>(index);
  }

  // The terminal a pattern produces; nothing for the skipped patterns and past the table.
  static constexpr std::optional<Terminal> terminal_of(std::size_t pattern) {
    if (pattern == 0) return static_cast<Terminal>(0);
    if (pattern >= 2 && pattern < white_space) return static_cast<Terminal>(pattern - 1);
    if (pattern > white_space && pattern < pattern_count) return static_cast<Terminal>(pattern - 2);
    return std::nullopt;
  }

  // The pattern that produces a terminal.
  static constexpr std::size_t pattern_of(Terminal terminal) {
    const std::size_t index = terminal_index(terminal);
    if (index == 0) return 0;
    return index + 1 < white_space ? index + 1 : index + 2;
  }
};

}  // namespace orvane_policy_core::parser
