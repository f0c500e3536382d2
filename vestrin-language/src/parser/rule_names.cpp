// Names and display names of the Vestrin grammar's rules, indexed by rule number.
#include <array>
#include <ostream>

#include "vestrin_language/parser/grammar.h"

namespace vestrin_language::parser {
namespace {

using peg::RuleTexts;

// Each grammar rule number maps to a pair of texts: the name, which is the rule's identifier, and
// the display text, which is wording for people. The functions below turn a Rule into its number
// and read one half of that row, so the table's order is what ties a text to its rule. Rule number
// 5, for example, gives "ident" and "identifier". A rule added, removed or moved in the grammar
// needs the same change here, or the rows after it describe the wrong rules. Surplus rows do not
// compile, but a swapped pair does.
constexpr std::array<RuleTexts, rule_count> rule_texts{{
    {"EOI", "end of input"},
    {"WHITESPACE", "whitespace"},
    {"COMMENT", "comment"},
    {"ident_start", "identifier"},
    {"ident_cont", "identifier"},
    {"ident", "identifier"},
    {"kw_def", "'def'"},
    {"kw_def_orvane", "'orvane'"},
    {"kw_def_temporal", "'temporal'"},
    {"kw_true", "'true'"},
    {"kw_false", "'false'"},
    {"kw_if", "'if'"},
    {"kw_then", "'then'"},
    {"kw_else", "'else'"},
    {"kw_in", "'in'"},
    {"kw_has", "'has'"},
    {"kw_like", "'like'"},
    {"kw_is", "'is'"},
    {"kw_permit", "'permit'"},
    {"kw_forbid", "'forbid'"},
    {"kw_when", "'when'"},
    {"kw_unless", "'unless'"},
    {"kw_principal", "'principal'"},
    {"kw_action", "'action'"},
    {"kw_resource", "'resource'"},
    {"kw_context", "'context'"},
    {"number", "number"},
    {"string", "string literal"},
    {"slot_principal", "'?principal'"},
    {"slot_resource", "'?resource'"},
    {"slot_other", "template slot"},
    {"common_ident", "identifier"},
    {"special_ident", "identifier"},
    {"any_ident", "identifier"},
    {"bare_ident", "identifier"},
    {"policy_entry", "policy"},
    {"expr_entry", "expression"},
    {"policies", "`permit`, `forbid`, or a macro definition"},
    {"def_decl", "macro definition"},
    {"def_kind", "'orvane' or 'temporal'"},
    {"param_list", "parameter list"},
    {"param", "parameter"},
    {"policy", "policy"},
    {"effect", "'permit' or 'forbid'"},
    {"scope", "scope"},
    {"annotation", "annotation"},
    {"variable_def", "scope variable"},
    {"cond", "condition clause"},
    {"cond_kw", "'when' or 'unless'"},
    {"extension_marker", "temporal block"},
    {"dialect_tag", "`temporal`"},
    {"guardrails_tag", "`{`"},
    {"block_inner", "block body"},
    {"expr", "expression"},
    {"if_expr", "'if' expression"},
    {"or", "expression"},
    {"and", "expression"},
    {"rel", "expression"},
    {"rel_op_tail", "comparison"},
    {"has_tail", "'has'"},
    {"has_rhs", "attribute name"},
    {"has_if_rhs", "attribute name"},
    {"like_tail", "'like'"},
    {"is_tail", "'is'"},
    {"rel_op", "comparison operator"},
    {"add", "expression"},
    {"mult", "expression"},
    {"add_op", "'+' or '-'"},
    {"mult_op", "'*'"},
    {"unary", "expression"},
    {"bang_run", "'!'"},
    {"dash_run", "'-'"},
    {"member", "expression"},
    {"mem_access", "'.', '(', or '['"},
    {"access_field", "'.'"},
    {"access_call", "'('"},
    {"access_index", "'['"},
    {"primary", "expression"},
    {"paren_expr", "'('"},
    {"list", "'['"},
    {"record", "'{'"},
    {"rec_init", "record entry"},
    {"rec_init_if", "'if' record key"},
    {"rec_init_expr", "record entry"},
    {"name", "name"},
    {"ref_", "entity reference"},
    {"ref_record", "entity record"},
    {"ref_init", "entity record field"},
    {"slot", "template slot"},
    {"literal", "literal"},
}};

}  // namespace

// Names are distinct across the table, so this text, unlike the display one, identifies a single
// rule.
std::string_view rule_name(Rule rule) {
  return peg::rule_texts_at(rule_texts, rule_number(rule)).name;
}

// Several rules share one text: `or`, `add` and `unary` all give "expression", so a list built
// from different rules can repeat itself unless equal texts are merged. Quotes around tokens are
// part of the text, as in "'def'", and a caller that adds its own would double them.
std::string_view rule_display(Rule rule) {
  return peg::rule_texts_at(rule_texts, rule_number(rule)).display;
}

// Streams the name rather than the display text, so `or` and `add` stay distinguishable in output.
std::ostream& operator<<(std::ostream& out, Rule rule) { return out << rule_name(rule); }

}  // namespace vestrin_language::parser
