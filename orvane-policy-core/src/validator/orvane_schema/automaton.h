#pragma once
// The schema grammar's tables and the token source the LR driver reads them with. Internal to
// the parse entry and its tests.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/validator/orvane_schema/lexer.h"

namespace orvane_policy_core::validator::orvane_schema {

// The schema matcher's tokens as the driver reads them: terminal numbers and byte spans. With
// `from`, the tokens of the text from that offset on (a token boundary), spans still counted from
// the text's start.
class SchemaTokens {
 public:
  explicit SchemaTokens(std::string_view text, std::size_t from = 0) : matcher_(text.substr(from)), from_(from) {}
  parser::lr::LexStep next() {
    auto step = matcher_.next();
    if (!step) return parser::lr::LexError{from_ + step.error().location};
    if (!*step) return parser::lr::EndOfInput{};
    const Token& token = **step;
    return parser::lr::Token{static_cast<std::uint16_t>(terminal_index(token.terminal())), from_ + token.start,
                             from_ + token.end};
  }

 private:
  TokenMatcher matcher_;
  std::size_t from_;
};

// The automaton of the start symbol `Schema`.
const parser::lr::Automaton& schema_automaton();

}  // namespace orvane_policy_core::validator::orvane_schema
