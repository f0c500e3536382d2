#pragma once
// The event-schema grammar: the text that declares which events the temporal engine records for
// every action and which fields they carry. Its rule enumeration (the numbers and names failure
// reports use; the name is also how messages show a rule), the parse entry, and the six-line
// rendering of a failed parse that `parse_event_schema` puts into its message.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::event_schema {

// Every rule of the grammar, numbered as in parse trees and failure reports. Failure messages
// list rules in ascending number, so the order is part of what users see.
enum class Rule : std::uint16_t {
  EOI = 0,
  WHITESPACE = 1,
  COMMENT = 2,
  ident = 3,
  schema_entry = 4,
  max_window_decl = 5,
  kw_max_window = 6,
  interval = 7,
  integer = 8,
  time_unit = 9,
  event_decl = 10,
  decision_marker = 11,
  kw_decision = 12,
  kw_event = 13,
  binder = 14,
  event_kind = 15,
  field_list = 16,
  field = 17,
  spread = 18,
  named_field = 19,
  pin_marker = 20,
  kw_pin = 21,
  pin_rhs = 22,
  pin_scope = 23,
  pin_scope_root = 24,
  pin_context = 25,
  type_expr = 26,
  selector_call = 27,
  record_type = 28,
  concrete_type = 29,
  selector = 30,
  sel_inputs = 31,
  sel_outputs = 32,
  sel_principal_type = 33,
  sel_resource_type = 34,
  binder_ref = 35,
};

inline constexpr std::size_t event_schema_rule_count = 36;

// The rule's name exactly as the enumeration spells it ("kw_event"); "?" outside it.
std::string_view event_schema_rule_name(Rule rule);

std::ostream& operator<<(std::ostream& out, Rule rule);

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
// expected rules, "recursion limit reached" for too-deep nesting; a report with `internal_error`
// set renders as that error's text alone ("internal error: ...").
std::string render_failure(const peg::FailureReport& report, std::string_view text);

}  // namespace vestrin_language::event_schema
