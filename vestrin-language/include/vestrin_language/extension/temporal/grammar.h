#pragma once
// The temporal grammar: the language of `temporal { ... }` blocks and `def temporal` bodies.
// Its rule enumeration, the names by which rules are shown, and the parse entry.
#include <vector>

#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::extension::temporal {

// Every rule of the temporal grammar, in number order, as parse trees and failure reports number
// them: X(enumerator, the description by which failure messages name an expected rule). The
// debug name is the enumerator as spelt.
#define VESTRIN_LANGUAGE_TEMPORAL_RULES(X)            \
  X(EOI, "end of input")                              \
  X(WHITESPACE, "whitespace")                         \
  X(COMMENT, "comment")                               \
  X(ident, "identifier")                              \
  X(integer)                                          \
  X(string, "string literal")                         \
  X(kw_true, "'true'")                                \
  X(kw_false, "'false'")                              \
  X(param_ref, "parameter reference")                 \
  X(binder_ref, "binder reference")                   \
  X(binder_slot, "binder")                            \
  X(condition_entry, "temporal condition")            \
  X(temporal_macro_body_entry, "temporal macro body") \
  X(condition, "temporal condition")                  \
  X(conjunct_or_since, "temporal condition")          \
  X(neg_conjunct, "temporal condition")               \
  X(bang, "'!'")                                      \
  X(conjunct, "temporal condition")                   \
  X(sigil_cond, "macro parameter")                    \
  X(refinable, "event predicate")                     \
  X(field_block, "field injection block")             \
  X(parenthesized, "'('")                             \
  X(tp_op, "'tp'")                                    \
  X(exists_op, "'exists'")                            \
  X(temporal_op, "'formerly' or 'previous'")          \
  X(once_op, "'formerly'")                            \
  X(previous_op, "'previous'")                        \
  X(atom, "temporal condition")                       \
  X(qualified_action, "qualified action")             \
  X(predicate, "event predicate")                     \
  X(event_kind, "event kind")                         \
  X(named_arg_list, "field binding")                  \
  X(named_arg, "field binding")                       \
  X(field_path, "field name")                         \
  X(comparison)                                       \
  X(cmp_op, "comparison operator")                    \
  X(agg_expr, "aggregation")                          \
  X(sum_expr, "'sum'")                                \
  X(count_expr, "'count'")                            \
  X(for_binders, "'for' clause")                      \
  X(typed_binder, "typed binder")                     \
  X(type_expr, "type")                                \
  X(within, "'within' clause")                        \
  X(within_payload, "window interval")                \
  X(time_unit, "time unit ('s', 'm', 'h', or 'd')")   \
  X(call, "macro call")                               \
  X(call_arg_list, "argument list")                   \
  X(call_arg, "argument")                             \
  X(interval_lit, "interval literal")                 \
  X(term, "value")                                    \
  X(paren_agg, "'('")                                 \
  X(entity, "entity reference")                       \
  X(decimal_lit, "'decimal(...)'")                    \
  X(array, "'['")                                     \
  X(context_field, "'context' field")                 \
  X(scope_field, "'principal' or 'resource'")         \
  X(scope_root, "'principal' or 'resource'")          \
  X(wildcard, "'*'")

// `Rule`, `temporal_rule_count`, `rule_number(rule)`, `temporal_rule_name(rule)` and
// `temporal_rule_display(rule)` ("?" for a number outside the enumeration), and `out << rule`
// writing the debug name.
VESTRIN_PEG_RULES(VESTRIN_LANGUAGE_TEMPORAL_RULES, temporal_rule_count, temporal_rule_name,
                  temporal_rule_display);
#undef VESTRIN_LANGUAGE_TEMPORAL_RULES

// The grammar's rule table, compiled once by `TemporalParser`.
std::vector<peg::RuleDef> temporal_rule_table();

// Runs the temporal grammar. Block texts start from `Rule::condition_entry`, `def temporal`
// bodies from `Rule::temporal_macro_body_entry`; any rule may start a parse. Offsets in the
// result are byte offsets into `text`, which the returned tree refers to and must outlive.
// A start rule outside the enumeration gives a report with `internal_error` set.
using TemporalParser = peg::TableParser<Rule, temporal_rule_table, "the temporal grammar">;

}  // namespace vestrin_language::extension::temporal
