// Debug names and descriptions of the temporal grammar's rules, indexed by rule number.
#include <array>
#include <ostream>

#include "vestrin_language/extension/temporal/grammar.h"

namespace vestrin_language::extension::temporal {
namespace {

using peg::RuleTexts;

// The position of an entry is its rule number, so the order must follow the numbering of Rule; an
// entry out of place mislabels the rules around it without an error. The first text is the debug
// name, the second the wording shown to users. Rules may share a wording: condition, conjunct and
// atom all read "temporal condition", and error messages fold such repeats into one.
constexpr std::array<RuleTexts, temporal_rule_count> rule_texts{{
    {"EOI", "end of input"},
    {"WHITESPACE", "whitespace"},
    {"COMMENT", "comment"},
    {"ident", "identifier"},
    {"integer", "integer"},
    {"string", "string literal"},
    {"kw_true", "'true'"},
    {"kw_false", "'false'"},
    {"param_ref", "parameter reference"},
    {"binder_ref", "binder reference"},
    {"binder_slot", "binder"},
    {"condition_entry", "temporal condition"},
    {"temporal_macro_body_entry", "temporal macro body"},
    {"condition", "temporal condition"},
    {"conjunct_or_since", "temporal condition"},
    {"neg_conjunct", "temporal condition"},
    {"bang", "'!'"},
    {"conjunct", "temporal condition"},
    {"sigil_cond", "macro parameter"},
    {"refinable", "event predicate"},
    {"field_block", "field injection block"},
    {"parenthesized", "'('"},
    {"tp_op", "'tp'"},
    {"exists_op", "'exists'"},
    {"temporal_op", "'formerly' or 'previous'"},
    {"once_op", "'formerly'"},
    {"previous_op", "'previous'"},
    {"atom", "temporal condition"},
    {"qualified_action", "qualified action"},
    {"predicate", "event predicate"},
    {"event_kind", "event kind"},
    {"named_arg_list", "field binding"},
    {"named_arg", "field binding"},
    {"field_path", "field name"},
    {"comparison", "comparison"},
    {"cmp_op", "comparison operator"},
    {"agg_expr", "aggregation"},
    {"sum_expr", "'sum'"},
    {"count_expr", "'count'"},
    {"for_binders", "'for' clause"},
    {"typed_binder", "typed binder"},
    {"type_expr", "type"},
    {"within", "'within' clause"},
    {"within_payload", "window interval"},
    {"time_unit", "time unit ('s', 'm', 'h', or 'd')"},
    {"call", "macro call"},
    {"call_arg_list", "argument list"},
    {"call_arg", "argument"},
    {"interval_lit", "interval literal"},
    {"term", "value"},
    {"paren_agg", "'('"},
    {"entity", "entity reference"},
    {"decimal_lit", "'decimal(...)'"},
    {"array", "'['"},
    {"context_field", "'context' field"},
    {"scope_field", "'principal' or 'resource'"},
    {"scope_root", "'principal' or 'resource'"},
    {"wildcard", "'*'"},
}};

}  // namespace

// Looks the rule up by number and gives the debug name, which is also what streaming a Rule
// prints.
std::string_view temporal_rule_name(Rule rule) {
  return peg::rule_texts_at(rule_texts, rule_number(rule)).name;
}

// Supplies the wording for parse errors. deduplicate_temporal_descriptions sorts and merges by
// this text, so rewording an entry can change both the order of the expected items and how many of
// them count as distinct.
std::string_view temporal_rule_display(Rule rule) {
  return peg::rule_texts_at(rule_texts, rule_number(rule)).display;
}

// Prints the debug name, so rules that share a display text stay distinguishable in output.
std::ostream& operator<<(std::ostream& out, Rule rule) { return out << temporal_rule_name(rule); }

}  // namespace vestrin_language::extension::temporal
