#pragma once
// The schema grammar's tables and the token source the LR driver reads them with. Internal to
// the parse entry and its tests.
#include <cstdint>
#include <string_view>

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

// The automaton of the start symbol `Schema`.
const parser::lr::Automaton& schema_automaton();

}  // namespace orvane_policy_core::validator::orvane_schema
