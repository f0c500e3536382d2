#pragma once
// The token matcher of schema text: a fixed table of 36 token patterns (two of them skipped:
// line comments and white space), longest match first, a tie to the highest pattern index,
// offsets in bytes of the UTF-8 input. Keywords are always their keyword terminal; the grammar
// decides where a keyword may stand for an identifier. Strings, comments, white space and
// identifiers have the policy text's shapes (`parser/token_shapes.h`).
//
// The matcher is hand-written and keeps no state beyond its position, so there is nothing to
// build per process; tokens are slices of the input, never copies.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane_policy_core/parser/lexer_core.h"

namespace orvane_policy_core::validator::orvane_schema {

// The 34 terminals of the schema grammar, numbered as its tables and expected lists number them.
enum class Terminal : std::uint8_t {
  StringLiteral,  // STRINGLIT
  Number,         // NUMBER
  Identifier,     // IDENTIFIER
  LParen,         // "("
  RParen,         // ")"
  Comma,          // ","
  Colon,          // ":"
  ColonColon,     // "::"
  Semicolon,      // ";"
  Less,           // "<"
  Eq,             // "="
  Greater,        // ">"
  Question,       // "?"
  At,             // "@"
  KwBool,         // BOOL
  KwLong,         // LONG
  KwSet,          // SET
  KwString,       // STRING
  LBracket,       // "["
  RBracket,       // "]"
  KwAction,       // ACTION
  KwAppliesTo,    // APPLIESTO
  KwAttributes,   // ATTRIBUTES
  KwContext,      // CONTEXT
  KwEntity,       // ENTITY
  KwEnum,         // ENUM
  KwIn,           // IN
  KwNamespace,    // NAMESPACE
  KwPrincipal,    // PRINCIPAL
  KwResource,     // RESOURCE
  KwTags,         // TAGS
  KwType,         // TYPE
  LBrace,         // "{"
  RBrace,         // "}"
};

inline constexpr std::size_t terminal_count = 34;
constexpr std::size_t terminal_index(Terminal terminal) { return static_cast<std::size_t>(terminal); }
// The terminal with this number, or nothing for a number outside 0..33.
constexpr std::optional<Terminal> terminal_from_index(std::size_t index) {
  return parser::terminal_at<Terminal, terminal_count>(index);
}
// As expected lists spell it: named terminals bare (`IDENTIFIER`), punctuation in double quotes.
std::string_view terminal_name(Terminal terminal);

inline constexpr std::size_t token_pattern_count = 36;
inline constexpr std::size_t comment_pattern = 1;
inline constexpr std::size_t white_space_pattern = 4;
constexpr bool pattern_is_skipped(std::size_t pattern) {
  return pattern == comment_pattern || pattern == white_space_pattern;
}
// The terminal a pattern produces; nothing for the two skipped patterns and past the table.
std::optional<Terminal> terminal_of_pattern(std::size_t pattern);
std::size_t pattern_of_terminal(Terminal terminal);

// One matched token of this table (`parser::BasicToken`).
using Token = parser::BasicToken<Terminal, terminal_of_pattern>;
// No pattern matches any text at `location`: an unmatched character, or the opening quote of a
// string that is not closed (or whose backslash precedes a line feed). The policy matcher's.
using InvalidToken = parser::InvalidToken;
// Matches the input one token at a time.
class TokenMatcher : public parser::TokenMatcherState {
 public:
  using TokenMatcherState::TokenMatcherState;
  // The next token, nothing at the end of the input (white space and comments skipped), or
  // the invalid token met first.
  std::expected<std::optional<Token>, InvalidToken> next();
};

// Every token of a text, or the first invalid token (for tests and tools).
std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text);

}  // namespace orvane_policy_core::validator::orvane_schema
