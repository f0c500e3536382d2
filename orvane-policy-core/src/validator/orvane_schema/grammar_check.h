#pragma once
// Runs the schema grammar over a text without building anything: the language check on which the
// syntax-tree binding is built. The first syntax error, or the first invalid token, ends it.
#include <expected>
#include <string_view>
#include <variant>

#include "orvane_policy_core/parser/lr_driver.h"

namespace orvane_policy_core::validator::orvane_schema {

using GrammarCheckError = parser::lr::DriverError<std::monostate>;

std::expected<void, GrammarCheckError> check_grammar(std::string_view text);

// The schema grammar's tables, for tests and the parse entry.
const parser::lr::Automaton& schema_automaton();

}  // namespace orvane_policy_core::validator::orvane_schema
