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

// The 52 patterns of the token table, white space at row 5 (`PatternLayout`).
using Patterns = PatternLayout<Terminal, terminal_count, 5>;

// The terminal's name as expected-token lists and messages spell it: named terminals bare
// (`IDENTIFIER`), punctuation with its double quotes (the three characters `"!"`).
std::string_view terminal_name(Terminal terminal);

using Token = BasicToken<Terminal, Patterns::terminal_of>;
// The LR driver pulls one token at a time from it.
using TokenMatcher = BasicTokenMatcher<Token>;
template <>
std::expected<std::optional<Token>, InvalidToken> TokenMatcher::next();

// Every token of a text, or the first invalid token. For tests and diagnostics; the parser
// pulls tokens from a `TokenMatcher` as it goes.
std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text);

}  // namespace orvane_policy_core::parser
