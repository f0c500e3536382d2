/*
 * Hands out the grammar's LR automaton for the start symbol `Schema`, so callers need not name the
 * tables.
 */
#include "validator/orvane_schema/automaton.h"

#include "orvane_policy_core/validator/orvane_schema/schema_grammar_tables.h"

namespace orvane_policy_core::validator::orvane_schema {

const parser::lr::Automaton& schema_automaton() {
  return grammar::schema_grammar_automaton(grammar::SchemaGrammarStart::Schema);
}

}  // namespace orvane_policy_core::validator::orvane_schema
