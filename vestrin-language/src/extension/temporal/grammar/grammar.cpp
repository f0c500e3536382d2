// The temporal grammar's rule table and its parse entry.
#include "vestrin_language/extension/temporal/grammar.h"

#include <vector>

#include "vestrin_language/peg/notation.h"

namespace vestrin_language::extension::temporal {
namespace {

using namespace peg::notation;

// The grammar has no identifier-class rules of its own; these stand in for them inline.
Expr identifier_start() { return choice({range('a', 'z'), range('A', 'Z'), "_"}); }
// Adds digits to the start set, so a name can hold a digit but not begin with one. It also serves
// as the word boundary in the negative lookaheads after `true`, `false`, `principal` and
// `resource`.
Expr identifier_char() { return choice({range('a', 'z'), range('A', 'Z'), range('0', '9'), "_"}); }
Expr identifier_tail() { return star(identifier_char()); }

}  // namespace

std::vector<RuleDef> temporal_rule_table() {
  std::vector<RuleDef> rules;
  const peg::RuleTableWriter add(rule_texts, rules);
  add.layout_rules();

  // Tokens.
  add(Rule::ident, atomic, seq({identifier_start(), identifier_tail()}));
  // The minus sign is part of the token. The digit count is unbounded here, so matching this rule
  // says nothing about whether the value fits an integer type.
  add(Rule::integer, atomic, seq({opt("-"), plus(range('0', '9'))}));
  // A backslash is consumed together with the character after it, so in `"a\"b"` the inner quote
  // does not close the string. The second branch refuses a backslash, which keeps an escape from
  // being split.
  add(Rule::string, atomic,
      seq({"\"",
           star(choice({seq({"\\", any_char()}),
                        seq({not_followed_by("\""), not_followed_by("\\"), any_char()})})),
           "\""}));
  // The lookahead makes `trueish` fail here, so term can go on to read it as an ident.
  add(Rule::kw_true, atomic, seq({"true", not_followed_by(identifier_char())}));
  add(Rule::kw_false, atomic, seq({"false", not_followed_by(identifier_char())}));
  add(Rule::param_ref, atomic, seq({"?", identifier_start(), identifier_tail()}));
  add(Rule::binder_ref, atomic, seq({"$", identifier_start(), identifier_tail()}));
  add(Rule::binder_slot, normal, choice({Rule::param_ref, Rule::binder_ref, Rule::ident}));

  // Entries and the structure of conditions.
  add(Rule::condition_entry, normal, seq({start_of_input(), Rule::condition, Rule::EOI}));
  // agg_expr accepts a bare call and is tried first, so a body that is just `f(1)` arrives as an
  // aggregate, not as a condition.
  add(Rule::temporal_macro_body_entry, normal,
      seq({start_of_input(), choice({Rule::agg_expr, Rule::condition}), Rule::EOI}));
  add(Rule::condition, normal, separated(Rule::conjunct_or_since, "&&"));
  // `since` joins one negated conjunct to one atom: in `a && b since within 1h c` the left side is
  // `b` alone. A leading `!` belongs to the left side.
  add(Rule::conjunct_or_since, normal,
      seq({Rule::neg_conjunct, opt(seq({"since", Rule::within, Rule::atom}))}));
  // A run of `!` is a flat list of bang nodes before one conjunct, so `!!a` adds no nesting to the
  // parse.
  add(Rule::neg_conjunct, normal, seq({star(Rule::bang), Rule::conjunct}));
  add(Rule::bang, normal, literal("!"));
  // The first match wins, so comparison must lead: with call first, `f(x) == 2` would stop after
  // `f(x)`. tp_op precedes call because `tp(x)` also has the shape of a call.
  add(Rule::conjunct, normal,
      choice({Rule::comparison, Rule::parenthesized, Rule::temporal_op, Rule::exists_op,
              Rule::tp_op, Rule::call, Rule::refinable}));
  add(Rule::sigil_cond, normal, Expr(Rule::param_ref));
  add(Rule::refinable, normal,
      seq({choice({Rule::predicate, Rule::sigil_cond}), star(Rule::field_block)}));
  add(Rule::field_block, normal, seq({"{", opt(Rule::named_arg_list), "}"}));
  add(Rule::parenthesized, normal, seq({"(", Rule::condition, ")"}));
  add(Rule::tp_op, normal, seq({"tp", "(", Rule::binder_slot, ")"}));
  // The body is a full condition, so `exists (x: T). a && b` takes in both conjuncts.
  add(Rule::exists_op, normal, seq({"exists", Rule::typed_binder, ".", Rule::condition}));
  add(Rule::temporal_op, normal, choice({Rule::once_op, Rule::previous_op}));
  // The operand is an atom, so `formerly within 1h a && b` covers only `a`; a longer operand needs
  // parentheses.
  add(Rule::once_op, normal, seq({"formerly", Rule::within, Rule::atom}));
  add(Rule::previous_op, normal, seq({"previous", Rule::within, Rule::atom}));
  add(Rule::atom, normal,
      choice({seq({"(", Rule::condition, ")"}), Rule::tp_op, Rule::call, Rule::refinable,
              Rule::comparison}));

  // Predicates, comparisons and aggregates.
  add(Rule::qualified_action, normal,
      seq({Rule::ident, star(seq({"::", Rule::ident})), "::", Rule::string}));
  add(Rule::predicate, normal,
      seq({Rule::qualified_action, "::", Rule::event_kind, "{", opt(Rule::named_arg_list), "}"}));
  add(Rule::event_kind, normal, Expr(Rule::ident));
  add(Rule::named_arg_list, normal, separated(Rule::named_arg, ","));
  add(Rule::named_arg, normal, seq({Rule::field_path, ":", Rule::term}));
  add(Rule::field_path, normal, separated(Rule::ident, "."));
  add(Rule::comparison, normal, seq({Rule::term, Rule::cmp_op, Rule::term}));
  // Two-character operators before their one-character prefixes.
  add(Rule::cmp_op, normal, choice({"<=", ">=", "!=", "==", "<", ">"}));
  // `sum(x)` is still a call: sum_expr needs a binder after `sum`, fails at the parenthesis, and
  // call matches instead.
  add(Rule::agg_expr, normal, choice({Rule::sum_expr, Rule::count_expr, Rule::call}));
  add(Rule::sum_expr, normal,
      seq({"sum", Rule::binder_slot, Rule::for_binders, "where", Rule::condition}));
  add(Rule::count_expr, normal, seq({"count", Rule::for_binders, "where", Rule::condition}));

  // Binders, types and windows.
  add(Rule::for_binders, normal, seq({"for", separated(Rule::typed_binder, ","), "."}));
  add(Rule::typed_binder, normal, seq({"(", Rule::binder_slot, ":", Rule::type_expr, ")"}));
  add(Rule::type_expr, normal, separated(Rule::ident, "::"));
  add(Rule::within, normal, seq({"within", Rule::within_payload}));
  add(Rule::within_payload, normal,
      choice({Rule::param_ref, seq({Rule::integer, Rule::time_unit})}));
  add(Rule::time_unit, normal, choice({"s", "m", "h", "d"}));

  // Macro calls and terms.
  add(Rule::call, normal, seq({Rule::ident, "(", opt(Rule::call_arg_list), ")"}));
  add(Rule::call_arg_list, normal, separated(Rule::call_arg, ","));
  // The interval comes first so that `5m` is not cut to the integer 5. Condition precedes term, so
  // `a == b` is taken whole and `?x` becomes a condition.
  add(Rule::call_arg, normal, choice({Rule::interval_lit, Rule::condition, Rule::term}));
  add(Rule::interval_lit, normal, seq({Rule::integer, Rule::time_unit}));
  // Longer forms stand before their own prefixes: ident placed earlier would take `User` out of
  // `User::"a"`, and agg_expr before decimal_lit would read `decimal("1.0")` as a call.
  add(Rule::term, normal,
      choice({Rule::entity, Rule::decimal_lit, Rule::paren_agg, Rule::agg_expr, Rule::integer,
              Rule::string, Rule::kw_true, Rule::kw_false, Rule::array, Rule::context_field,
              Rule::scope_field, Rule::wildcard, Rule::param_ref, Rule::binder_ref, Rule::ident}));
  add(Rule::paren_agg, normal, seq({"(", Rule::agg_expr, ")"}));
  // The repetition stops at a `::` that no identifier follows, leaving it for the string:
  // `A::B::"x"` gives the idents A and B, then "x".
  add(Rule::entity, normal, seq({Rule::ident, star(seq({"::", Rule::ident})), "::", Rule::string}));
  add(Rule::decimal_lit, normal, seq({"decimal", "(", Rule::string, ")"}));
  add(Rule::array, normal, seq({"[", opt(separated(Rule::term, ",")), "]"}));
  // At least one field is required, so a bare `context` falls through to ident in term, while
  // scope_field accepts a bare `principal`.
  add(Rule::context_field, normal, seq({"context", plus(seq({".", Rule::ident}))}));
  add(Rule::scope_field, normal, seq({Rule::scope_root, star(seq({".", Rule::ident}))}));
  add(Rule::scope_root, atomic,
      seq({choice({"principal", "resource"}), not_followed_by(identifier_char())}));
  add(Rule::wildcard, normal, literal("*"));
  return rules;
}

}  // namespace vestrin_language::extension::temporal
