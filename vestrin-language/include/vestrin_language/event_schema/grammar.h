#pragma once
// The event-schema grammar: the text that declares which events the temporal engine records for
// every action and which fields they carry. Its rule enumeration (the numbers and names failure
// reports use; the name is also how messages show a rule), the parse entry, and the six-line
// rendering of a failed parse that `parse_event_schema` puts into its message.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::event_schema {

// Every rule of the grammar, in number order, as parse trees and failure reports number them.
// Failure messages list rules in ascending number, so the order is part of what users see. Each
// rule is named as its enumerator is spelt, which is also how messages show it.
#define VESTRIN_LANGUAGE_EVENT_SCHEMA_RULES(X) \
  X(EOI)                                       \
  X(WHITESPACE)                                \
  X(COMMENT)                                   \
  X(ident)                                     \
  X(schema_entry)                              \
  X(max_window_decl)                           \
  X(kw_max_window)                             \
  X(interval)                                  \
  X(integer)                                   \
  X(time_unit)                                 \
  X(event_decl)                                \
  X(decision_marker)                           \
  X(kw_decision)                               \
  X(kw_event)                                  \
  X(binder)                                    \
  X(event_kind)                                \
  X(field_list)                                \
  X(field)                                     \
  X(spread)                                    \
  X(named_field)                               \
  X(pin_marker)                                \
  X(kw_pin)                                    \
  X(pin_rhs)                                   \
  X(pin_scope)                                 \
  X(pin_scope_root)                            \
  X(pin_context)                               \
  X(type_expr)                                 \
  X(selector_call)                             \
  X(record_type)                               \
  X(concrete_type)                             \
  X(selector)                                  \
  X(sel_inputs)                                \
  X(sel_outputs)                               \
  X(sel_principal_type)                        \
  X(sel_resource_type)                         \
  X(binder_ref)

// `Rule`, `event_schema_rule_count`, `rule_number(rule)`, `event_schema_rule_name(rule)` ("?"
// outside the enumeration), and `out << rule` writing the name.
VESTRIN_PEG_RULES(VESTRIN_LANGUAGE_EVENT_SCHEMA_RULES, event_schema_rule_count,
                  event_schema_rule_name);
#undef VESTRIN_LANGUAGE_EVENT_SCHEMA_RULES

// The grammar's rule table, compiled once by `EventSchemaParser`.
std::vector<peg::RuleDef> event_schema_rule_table();

// Runs the grammar. Texts start from `Rule::schema_entry`, the only start rule in use; offsets in
// the result are byte offsets into `text`, which the returned tree refers to and must outlive.
using EventSchemaParser =
    peg::TableParser<Rule, event_schema_rule_table, "the event schema grammar">;

// "expected a", "expected a or b", "expected a, b, or c": the rule names in the order given.
std::string expected_message(std::span<const peg::RuleId> rules);

// The six-line rendering of a failed parse of `text`:
//    --> line:column
//     |
//   n | source line
//     | ^---
//     |
//     = message
// with the gutter as wide as the line number. The message is `expected_message` of the report's
// expected rules, "recursion limit reached" for too-deep nesting, the limit's message for a text
// past a parser limit (pointing at the start of the text); a report with `internal_error`
// set renders as that error's text alone ("internal error: ...").
std::string render_failure(const peg::FailureReport& report, std::string_view text);

}  // namespace vestrin_language::event_schema
