/*
 * Checks text against the schema grammar by running the table-driven parser with a binding whose
 * values are all empty. Tokens come from SchemaTokens, and the automaton is the one that parse.cpp
 * also uses.
 */
#include "validator/orvane_schema/grammar_check.h"

#include "orvane_policy_core/validator/orvane_schema/lexer.h"
#include "orvane_policy_core/validator/orvane_schema/schema_grammar_tables.h"

namespace orvane_policy_core::validator::orvane_schema {

namespace lr = parser::lr;

namespace {

// Builds nothing: every symbol is a placeholder.
struct CheckBinding {
  using Value = std::monostate;
  using UserError = std::monostate;
  Value token_value(const lr::Token&) { return {}; }
  Value error_value(lr::RecoveryEntry&&) { return {}; }
  std::expected<Value, lr::ReduceFailure<UserError>> reduce(std::size_t, std::span<lr::StackEntry<Value>>, std::size_t,
                                                            std::size_t) {
    // Reductions succeed unconditionally, so a failure can come from the tokens or the tables but
    // not from the meaning of a declaration.
    return Value{};
  }
};

}  // namespace

const lr::Automaton& schema_automaton() { return grammar::schema_grammar_automaton(grammar::SchemaGrammarStart::Schema); }

std::expected<void, GrammarCheckError> check_grammar(std::string_view text) {
  CheckBinding binding;
  SchemaTokens tokens(text);
  lr::Driver<CheckBinding, SchemaTokens> driver(schema_automaton(), binding, tokens, lr::Recovery::StopAtFirstError);
  auto accepted = driver.run();
  // The driver's error is passed on as it is; an accepted value is empty and is dropped.
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  return {};
}

}  // namespace orvane_policy_core::validator::orvane_schema
