// The event-schema grammar's rule table and its parse entry.
#include "vestrin_language/event_schema/grammar.h"

#include <vector>

#include "vestrin_language/peg/notation.h"

namespace vestrin_language::event_schema {
namespace {

using namespace peg::notation;

// Used both for the tail of an identifier and for the end of a keyword, so the two agree on where
// a word stops: "eventual" is not the keyword "event" plus a rest.
Expr word_char() { return choice({range('a', 'z'), range('A', 'Z'), range('0', '9'), "_"}); }
// A keyword is a whole word: no identifier character may follow it.
Expr keyword(std::string_view word) { return seq({literal(word), not_followed_by(word_char())}); }

}  // namespace

std::vector<RuleDef> event_schema_rule_table() {
  std::vector<RuleDef> rules;
  const peg::RuleTableWriter add(rule_texts, rules);
  add.layout_rules();
  add(Rule::ident, atomic,
      seq({choice({range('a', 'z'), range('A', 'Z'), "_"}), star(word_char())}));

  // The schema and its window cap.
  add(Rule::schema_entry, normal,
      seq({start_of_input(), opt(Rule::max_window_decl), star(Rule::event_decl), Rule::EOI}));
  // The entry rule takes at most one of these, and only ahead of the event declarations.
  add(Rule::max_window_decl, normal, seq({Rule::kw_max_window, "=", Rule::interval}));
  add(Rule::kw_max_window, atomic, keyword("max_window"));
  add(Rule::interval, normal, seq({Rule::integer, Rule::time_unit}));
  add(Rule::integer, atomic, plus(range('0', '9')));
  // `build_max_window` in parse.cpp switches on the same four letters; a new unit must be added in
  // both places.
  add(Rule::time_unit, normal, choice({"s", "m", "h", "d"}));

  // Declarations.
  add(Rule::event_decl, normal,
      seq({opt(Rule::decision_marker), Rule::kw_event, "<", Rule::binder, ">", "::",
           Rule::event_kind, "{", opt(Rule::field_list), "}"}));
  // The tree builder only tests whether this node is there, which is what makes an event a
  // decision.
  add(Rule::decision_marker, normal, Expr(Rule::kw_decision));
  add(Rule::kw_decision, atomic, keyword("decision"));
  add(Rule::kw_event, atomic, keyword("event"));
  add(Rule::binder, normal, Expr(Rule::ident));
  add(Rule::event_kind, normal, Expr(Rule::ident));

  // Fields.
  add(Rule::field_list, normal, seq({separated(Rule::field, ","), opt(",")}));
  add(Rule::field, normal, choice({Rule::spread, Rule::named_field}));
  add(Rule::spread, normal, seq({"...", Rule::selector, "(", Rule::binder_ref, ")"}));
  add(Rule::named_field, normal,
      seq({opt(Rule::pin_marker), Rule::ident, ":", Rule::type_expr, opt(Rule::pin_rhs)}));
  // The lookahead lets "pin" serve as a field name too. In "pin: T" no identifier follows the
  // word, so the marker fails and "pin" is read as the name; in "pin a: T" it marks field a. The
  // lookahead consumes nothing, leaving the name and colon for `named_field`.
  add(Rule::pin_marker, normal,
      seq({Rule::kw_pin, peg::followed_by(seq({Rule::ident, ":"}))}));
  add(Rule::kw_pin, atomic, keyword("pin"));
  add(Rule::pin_rhs, normal, seq({"=", choice({Rule::pin_scope, Rule::pin_context})}));
  add(Rule::pin_scope, normal, seq({Rule::pin_scope_root, star(seq({".", Rule::ident}))}));
  add(Rule::pin_scope_root, atomic,
      seq({choice({"principal", "resource"}), not_followed_by(word_char())}));
  // Needs at least one segment, whereas a scope may be a bare "principal". "context" is no rule of
  // its own, so it does not show up in the path that is built.
  add(Rule::pin_context, normal, seq({"context", plus(seq({".", Rule::ident}))}));

  // Types and selectors.
  add(Rule::type_expr, normal,
      choice({Rule::selector_call, Rule::record_type, Rule::concrete_type}));
  add(Rule::selector_call, normal, seq({Rule::selector, "(", Rule::binder_ref, ")"}));
  add(Rule::record_type, normal, seq({"{", opt(Rule::field_list), "}"}));
  // Must stay the last choice in `type_expr`: it would match just the word of "inputs(e)" and
  // leave the parenthesis unread. A plain "inputs" with no call still ends up here as a type name.
  add(Rule::concrete_type, normal, separated(Rule::ident, "::"));
  add(Rule::selector, normal,
      choice({Rule::sel_inputs, Rule::sel_outputs, Rule::sel_principal_type,
              Rule::sel_resource_type}));
  add(Rule::sel_inputs, atomic, keyword("inputs"));
  add(Rule::sel_outputs, atomic, keyword("outputs"));
  add(Rule::sel_principal_type, atomic, keyword("principalType"));
  add(Rule::sel_resource_type, atomic, keyword("resourceType"));
  // Any identifier is accepted here; `build_bound_selector` checks that it is the event's binder.
  add(Rule::binder_ref, normal, Expr(Rule::ident));
  return rules;
}

}  // namespace vestrin_language::event_schema
