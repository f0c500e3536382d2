#pragma once
// Runs the schema grammar over a text without building anything: the language check on which the
// syntax-tree binding is built. The first syntax error, or the first invalid token, ends it.
#include <expected>
#include <string_view>
#include <variant>

#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/validator/orvane_schema/lexer.h"

namespace orvane_policy_core::validator::orvane_schema {

// The schema matcher's tokens as the driver reads them: terminal numbers and byte spans.
class SchemaTokens {
 public:
  explicit SchemaTokens(std::string_view text) : matcher_(text) {}
  parser::lr::LexStep next() {
    auto step = matcher_.next();
    if (!step) return parser::lr::LexError{step.error().location};
    if (!*step) return parser::lr::EndOfInput{};
    const Token& token = **step;
    return parser::lr::Token{static_cast<std::uint16_t>(terminal_index(token.terminal())), token.start, token.end};
  }

 private:
  TokenMatcher matcher_;
};

using GrammarCheckError = parser::lr::DriverError<std::monostate>;

std::expected<void, GrammarCheckError> check_grammar(std::string_view text);

// The schema grammar's tables, for tests and the parse entry.
const parser::lr::Automaton& schema_automaton();

}  // namespace orvane_policy_core::validator::orvane_schema
