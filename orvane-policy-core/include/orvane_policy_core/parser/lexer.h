#pragma once
// The token matcher of policy text. A hand-written matcher for a fixed table of 52 token
// patterns (two of them skipped: line comments and white space): longest match wins, a tie goes
// to the highest pattern index, offsets are bytes of the UTF-8 input. The LR driver asks for one
// token at a time; tokens are slices of the input, never copies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane_policy_core/parser/lexer_core.h"

namespace orvane_policy_core::parser {

// The 50 terminals of the policy grammar, numbered as the parse tables and the expected-token
// lists number them.
enum class Terminal : std::uint8_t {
  StringLiteral,   // STRINGLIT
  Number,          // NUMBER
  Identifier,      // IDENTIFIER
  OtherSlot,       // OTHER_SLOT
  Bang,            // "!"
  BangEq,          // "!="
  Percent,         // "%"
  AmpAmp,          // "&&"
  LParen,          // "("
  RParen,          // ")"
  Star,            // "*"
  Plus,            // "+"
  Comma,           // ","
  Minus,           // "-"
  Dot,             // "."
  Slash,           // "/"
  Colon,           // ":"
  ColonColon,      // "::"
  Semicolon,       // ";"
  Less,            // "<"
  LessEq,          // "<="
  SingleEq,        // "="
  EqEq,            // "=="
  Greater,         // ">"
  GreaterEq,       // ">="
  PrincipalSlot,   // PRINCIPAL_SLOT
  ResourceSlot,    // RESOURCE_SLOT
  At,              // "@"
  LBracket,        // "["
  RBracket,        // "]"
  KwAction,        // ACTION
  KwContext,       // CONTEXT
  KwElse,          // ELSE
  KwFalse,         // FALSE
  KwForbid,        // FORBID
  KwHas,           // HAS
  KwIf,            // IF
  KwIn,            // IN
  KwIs,            // IS
  KwLike,          // LIKE
  KwPermit,        // PERMIT
  KwPrincipal,     // PRINCIPAL
  KwResource,      // RESOURCE
  KwThen,          // THEN
  KwTrue,          // TRUE
  KwUnless,        // UNLESS
  KwWhen,          // WHEN
  LBrace,          // "{"
  PipePipe,        // "||"
  RBrace,          // "}"
};

inline constexpr std::size_t terminal_count = 50;

// Column of the error token in an action table; no pattern ever produces it.
inline constexpr std::size_t error_terminal_index = 50;

constexpr std::size_t terminal_index(Terminal terminal) { return static_cast<std::size_t>(terminal); }

// The terminal with this number, or nothing for a number outside 0..49.
constexpr std::optional<Terminal> terminal_from_index(std::size_t index) {
  return terminal_at<Terminal, terminal_count>(index);
}

// The terminal's name as expected-token lists and messages spell it: named terminals bare
// (`IDENTIFIER`), punctuation with its double quotes (the three characters `"!"`).
std::string_view terminal_name(Terminal terminal);

// Patterns of the token table, in table order.
inline constexpr std::size_t token_pattern_count = 52;
inline constexpr std::size_t comment_pattern = 1;
inline constexpr std::size_t white_space_pattern = 5;

// Only the comment and white-space patterns are skipped.
constexpr bool pattern_is_skipped(std::size_t pattern) {
  return pattern == comment_pattern || pattern == white_space_pattern;
}

// The terminal a pattern produces; nothing for the two skip patterns and for indexes past 51.
std::optional<Terminal> terminal_of_pattern(std::size_t pattern);

// The pattern that produces a terminal.
std::size_t pattern_of_terminal(Terminal terminal);

// One matched token of this table (`BasicToken`).
using Token = BasicToken<Terminal, terminal_of_pattern>;
// Matches the input one token at a time.
class TokenMatcher : public TokenMatcherState {
 public:
  using TokenMatcherState::TokenMatcherState;
  // The next token, nothing at the end of the input (white space and comments skipped), or
  // the invalid token met first.
  std::expected<std::optional<Token>, InvalidToken> next();
};

// Every token of a text, or the first invalid token. For tests and diagnostics; the parser
// pulls tokens from a `TokenMatcher` as it goes.
std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text);

}  // namespace orvane_policy_core::parser
