#pragma once
// The Vestrin grammar: its rule enumeration, the names by which rules are shown, and the parse
// entry that runs the grammar from any start rule.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::parser {

// Every rule of the Vestrin grammar. The number is the rule's identity in parse trees and
// failure reports, and orders the lists of a failure report. `or` and `and` are spelt with a
// trailing underscore because the plain words are reserved in C++; their rule names stay "or"
// and "and".
enum class Rule : std::uint16_t {
  // End of input, skipping, identifiers.
  EOI = 0,
  WHITESPACE = 1,
  COMMENT = 2,
  ident_start = 3,
  ident_cont = 4,
  ident = 5,
  // Keywords.
  kw_def = 6,
  kw_def_orvane = 7,
  kw_def_temporal = 8,
  kw_true = 9,
  kw_false = 10,
  kw_if = 11,
  kw_then = 12,
  kw_else = 13,
  kw_in = 14,
  kw_has = 15,
  kw_like = 16,
  kw_is = 17,
  kw_permit = 18,
  kw_forbid = 19,
  kw_when = 20,
  kw_unless = 21,
  kw_principal = 22,
  kw_action = 23,
  kw_resource = 24,
  kw_context = 25,
  // Tokens and identifier classes.
  number = 26,
  string = 27,
  slot_principal = 28,
  slot_resource = 29,
  slot_other = 30,
  common_ident = 31,
  special_ident = 32,
  any_ident = 33,
  bare_ident = 34,
  // Entries, policies and macro definitions.
  policy_entry = 35,
  expr_entry = 36,
  policies = 37,
  def_decl = 38,
  def_kind = 39,
  param_list = 40,
  param = 41,
  policy = 42,
  effect = 43,
  scope = 44,
  annotation = 45,
  variable_def = 46,
  cond = 47,
  cond_kw = 48,
  extension_marker = 49,
  dialect_tag = 50,
  guardrails_tag = 51,
  block_inner = 52,
  // Expressions.
  expr = 53,
  if_expr = 54,
  or_ = 55,
  and_ = 56,
  rel = 57,
  rel_op_tail = 58,
  has_tail = 59,
  has_rhs = 60,
  has_if_rhs = 61,
  like_tail = 62,
  is_tail = 63,
  rel_op = 64,
  add = 65,
  mult = 66,
  add_op = 67,
  mult_op = 68,
  unary = 69,
  bang_run = 70,
  dash_run = 71,
  member = 72,
  mem_access = 73,
  access_field = 74,
  access_call = 75,
  access_index = 76,
  primary = 77,
  paren_expr = 78,
  list = 79,
  record = 80,
  rec_init = 81,
  rec_init_if = 82,
  rec_init_expr = 83,
  name = 84,
  ref_ = 85,
  ref_record = 86,
  ref_init = 87,
  slot = 88,
  literal = 89,
};

inline constexpr std::size_t rule_count = 90;

inline constexpr std::uint16_t rule_number(Rule rule) { return static_cast<std::uint16_t>(rule); }

// The rule's own name as the grammar tables write it ("EOI", "kw_def_orvane", "or", "ref_").
// Used in internal-error texts. A number outside the enumeration gives "?".
std::string_view rule_name(Rule rule);

// The text by which error messages name the rule ("identifier", "'if' expression", ...).
// A number outside the enumeration gives "?".
std::string_view rule_display(Rule rule);

// Writes the rule's name.
std::ostream& operator<<(std::ostream& out, Rule rule);

// The grammar's rule table, compiled once by `VestrinParser`.
std::vector<peg::RuleDef> vestrin_rule_table();

// Runs the Vestrin grammar. Whole policy texts start from `Rule::policies`, `def orvane` bodies
// from `Rule::expr_entry`; any rule may start a parse. Offsets in the result are byte offsets
// into `text`, which the returned tree refers to and must outlive. A start rule outside the
// enumeration gives a report with `internal_error` set, never a syntax error.
using VestrinParser = peg::TableParser<Rule, vestrin_rule_table, "the Vestrin grammar">;

}  // namespace vestrin_language::parser
