#pragma once
// The Vestrin grammar: its rule enumeration, the names by which rules are shown, and the parse
// entry that runs the grammar from any start rule.
#include <vector>

#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::parser {

// Every rule of the Vestrin grammar, in number order: X(enumerator, display text[, name]). The
// number is the rule's identity in parse trees and failure reports, and orders the lists of a
// failure report. The display text is how error messages name the rule ("identifier", "'if'
// expression", ...); the name, used in internal-error texts, is the enumerator as spelt ("EOI",
// "kw_def_orvane", "ref_") but for `or` and `and`: they are spelt with a trailing underscore
// because the plain words are reserved in C++, and their names stay "or" and "and".
#define VESTRIN_LANGUAGE_PARSER_RULES(X)                   \
  /* End of input, skipping, identifiers. */               \
  X(EOI, "end of input")                                   \
  X(WHITESPACE, "whitespace")                              \
  X(COMMENT, "comment")                                    \
  X(ident_start, "identifier")                             \
  X(ident_cont, "identifier")                              \
  X(ident, "identifier")                                   \
  /* Keywords. */                                          \
  X(kw_def, "'def'")                                       \
  X(kw_def_orvane, "'orvane'")                             \
  X(kw_def_temporal, "'temporal'")                         \
  X(kw_true, "'true'")                                     \
  X(kw_false, "'false'")                                   \
  X(kw_if, "'if'")                                         \
  X(kw_then, "'then'")                                     \
  X(kw_else, "'else'")                                     \
  X(kw_in, "'in'")                                         \
  X(kw_has, "'has'")                                       \
  X(kw_like, "'like'")                                     \
  X(kw_is, "'is'")                                         \
  X(kw_permit, "'permit'")                                 \
  X(kw_forbid, "'forbid'")                                 \
  X(kw_when, "'when'")                                     \
  X(kw_unless, "'unless'")                                 \
  X(kw_principal, "'principal'")                           \
  X(kw_action, "'action'")                                 \
  X(kw_resource, "'resource'")                             \
  X(kw_context, "'context'")                               \
  /* Tokens and identifier classes. */                     \
  X(number)                                                \
  X(string, "string literal")                              \
  X(slot_principal, "'?principal'")                        \
  X(slot_resource, "'?resource'")                          \
  X(slot_other, "template slot")                           \
  X(common_ident, "identifier")                            \
  X(special_ident, "identifier")                           \
  X(any_ident, "identifier")                               \
  X(bare_ident, "identifier")                              \
  /* Entries, policies and macro definitions. */           \
  X(policy_entry, "policy")                                \
  X(expr_entry, "expression")                              \
  X(policies, "`permit`, `forbid`, or a macro definition") \
  X(def_decl, "macro definition")                          \
  X(def_kind, "'orvane' or 'temporal'")                    \
  X(param_list, "parameter list")                          \
  X(param, "parameter")                                    \
  X(policy)                                                \
  X(effect, "'permit' or 'forbid'")                        \
  X(scope)                                                 \
  X(annotation)                                            \
  X(variable_def, "scope variable")                        \
  X(cond, "condition clause")                              \
  X(cond_kw, "'when' or 'unless'")                         \
  X(extension_marker, "temporal block")                    \
  X(dialect_tag, "`temporal`")                             \
  X(guardrails_tag, "`{`")                                 \
  X(block_inner, "block body")                             \
  /* Expressions. */                                       \
  X(expr, "expression")                                    \
  X(if_expr, "'if' expression")                            \
  X(or_, "expression", "or")                               \
  X(and_, "expression", "and")                             \
  X(rel, "expression")                                     \
  X(rel_op_tail, "comparison")                             \
  X(has_tail, "'has'")                                     \
  X(has_rhs, "attribute name")                             \
  X(has_if_rhs, "attribute name")                          \
  X(like_tail, "'like'")                                   \
  X(is_tail, "'is'")                                       \
  X(rel_op, "comparison operator")                         \
  X(add, "expression")                                     \
  X(mult, "expression")                                    \
  X(add_op, "'+' or '-'")                                  \
  X(mult_op, "'*'")                                        \
  X(unary, "expression")                                   \
  X(bang_run, "'!'")                                       \
  X(dash_run, "'-'")                                       \
  X(member, "expression")                                  \
  X(mem_access, "'.', '(', or '['")                        \
  X(access_field, "'.'")                                   \
  X(access_call, "'('")                                    \
  X(access_index, "'['")                                   \
  X(primary, "expression")                                 \
  X(paren_expr, "'('")                                     \
  X(list, "'['")                                           \
  X(record, "'{'")                                         \
  X(rec_init, "record entry")                              \
  X(rec_init_if, "'if' record key")                        \
  X(rec_init_expr, "record entry")                         \
  X(name)                                                  \
  X(ref_, "entity reference")                              \
  X(ref_record, "entity record")                           \
  X(ref_init, "entity record field")                       \
  X(slot, "template slot")                                 \
  X(literal)

// `Rule`, `rule_count`, `rule_number(rule)`, `rule_name(rule)` and `rule_display(rule)` ("?"
// for a number outside the enumeration), and `out << rule` writing the name.
VESTRIN_PEG_RULES(VESTRIN_LANGUAGE_PARSER_RULES, rule_count, rule_name, rule_display);
#undef VESTRIN_LANGUAGE_PARSER_RULES

// The grammar's rule table, compiled once by `VestrinParser`.
std::vector<peg::RuleDef> vestrin_rule_table();

// Runs the Vestrin grammar. Whole policy texts start from `Rule::policies`, `def orvane` bodies
// from `Rule::expr_entry`; any rule may start a parse. Offsets in the result are byte offsets
// into `text`, which the returned tree refers to and must outlive. A start rule outside the
// enumeration gives a report with `internal_error` set, never a syntax error.
using VestrinParser = peg::TableParser<Rule, vestrin_rule_table, "the Vestrin grammar">;

}  // namespace vestrin_language::parser
