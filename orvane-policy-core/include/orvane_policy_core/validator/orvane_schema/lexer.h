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
// The 36 patterns of the token table, white space at row 4 (`parser::PatternLayout`).
using Patterns = parser::PatternLayout<Terminal, terminal_count, 4>;
using parser::terminal_index;
// As expected lists spell it: named terminals bare (`IDENTIFIER`), punctuation in double quotes.
std::string_view terminal_name(Terminal terminal);

// No pattern matches any text at `location`: an unmatched character, or the opening quote of a
// string that is not closed (or whose backslash precedes a line feed). The policy matcher's.
using InvalidToken = parser::InvalidToken;
using Token = parser::BasicToken<Terminal, Patterns::terminal_of>;
using TokenMatcher = parser::BasicTokenMatcher<Token>;

// Every token of a text, or the first invalid token (for tests and tools).
std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text);

}  // namespace orvane_policy_core::validator::orvane_schema

namespace orvane_policy_core::parser {
template <>
std::expected<std::optional<validator::orvane_schema::Token>, InvalidToken> validator::orvane_schema::TokenMatcher::next();
}  // namespace orvane_policy_core::parser
