#pragma once
// The temporal grammar: the language of `temporal { ... }` blocks and `def temporal` bodies.
// Its rule enumeration, the names by which rules are shown, and the parse entry.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::extension::temporal {

// Every rule of the temporal grammar, numbered as in parse trees and failure reports.
enum class Rule : std::uint16_t {
  EOI = 0,
  WHITESPACE = 1,
  COMMENT = 2,
  ident = 3,
  integer = 4,
  string = 5,
  kw_true = 6,
  kw_false = 7,
  param_ref = 8,
  binder_ref = 9,
  binder_slot = 10,
  condition_entry = 11,
  temporal_macro_body_entry = 12,
  condition = 13,
  conjunct_or_since = 14,
  neg_conjunct = 15,
  bang = 16,
  conjunct = 17,
  sigil_cond = 18,
  refinable = 19,
  field_block = 20,
  parenthesized = 21,
  tp_op = 22,
  exists_op = 23,
  temporal_op = 24,
  once_op = 25,
  previous_op = 26,
  atom = 27,
  qualified_action = 28,
  predicate = 29,
  event_kind = 30,
  named_arg_list = 31,
  named_arg = 32,
  field_path = 33,
  comparison = 34,
  cmp_op = 35,
  agg_expr = 36,
  sum_expr = 37,
  count_expr = 38,
  for_binders = 39,
  typed_binder = 40,
  type_expr = 41,
  within = 42,
  within_payload = 43,
  time_unit = 44,
  call = 45,
  call_arg_list = 46,
  call_arg = 47,
  interval_lit = 48,
  term = 49,
  paren_agg = 50,
  entity = 51,
  decimal_lit = 52,
  array = 53,
  context_field = 54,
  scope_field = 55,
  scope_root = 56,
  wildcard = 57,
};

inline constexpr std::size_t temporal_rule_count = 58;

inline constexpr std::uint16_t rule_number(Rule rule) { return static_cast<std::uint16_t>(rule); }

// The rule's debug name, exactly as the enumeration spells it ("condition_entry").
// A number outside the enumeration gives "?".
std::string_view temporal_rule_name(Rule rule);

// The description by which failure messages name an expected rule ("temporal condition").
// A number outside the enumeration gives "?".
std::string_view temporal_rule_display(Rule rule);

// Writes the rule's debug name.
std::ostream& operator<<(std::ostream& out, Rule rule);

// The grammar's rule table, compiled once by `TemporalParser`.
std::vector<peg::RuleDef> temporal_rule_table();

// Runs the temporal grammar. Block texts start from `Rule::condition_entry`, `def temporal`
// bodies from `Rule::temporal_macro_body_entry`; any rule may start a parse. Offsets in the
// result are byte offsets into `text`, which the returned tree refers to and must outlive.
// A start rule outside the enumeration gives a report with `internal_error` set.
using TemporalParser = peg::TableParser<Rule, temporal_rule_table, "the temporal grammar">;

}  // namespace vestrin_language::extension::temporal
