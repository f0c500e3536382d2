// The notation grammar tables are written in: literals, ranges, references, and the
// sequence, choice, repetition and look-ahead combinators over them.
#include "peg/peg_internal.h"

namespace vestrin_language::peg {

// The pointer must be non-null and NUL-terminated, because it is read as a string view.
Expr::Expr(const char* literal_text) : Expr(literal(literal_text)) {}
Expr::Expr(std::string_view literal_text) : Expr(literal(literal_text)) {}

// Holds just the number, so rules can refer to themselves or to later ones; `Grammar::build`
// rejects numbers outside the table.
Expr Expr::reference_to(RuleId rule) { return rule_ref(rule); }

Expr literal(std::string_view text) {
  ExprNode node{Op::literal};
  // The node owns a copy, so the caller's text need not outlive it.
  node.text = std::string(text);
  return ExprFactory::make(std::move(node));
}

// Both ends are included; with `first` above `last` it matches nothing.
Expr range(char32_t first, char32_t last) {
  ExprNode node{Op::range};
  node.first = first;
  node.last = last;
  return ExprFactory::make(std::move(node));
}

Expr any_char() { return ExprFactory::make(ExprNode{Op::any_char}); }
Expr start_of_input() { return ExprFactory::make(ExprNode{Op::start_of_input}); }
Expr end_of_input() { return ExprFactory::make(ExprNode{Op::end_of_input}); }

Expr rule_ref(RuleId rule) {
  ExprNode node{Op::rule_ref};
  node.rule = rule;
  return ExprFactory::make(std::move(node));
}

Expr seq(std::initializer_list<Expr> items) { return ExprFactory::nary(Op::sequence, items); }
// Order matters, since the first match wins: `choice({"a", "ab"})` on "ab" consumes just "a". With
// no alternatives it fails, whereas an empty `seq` succeeds.
Expr choice(std::initializer_list<Expr> alternatives) {
  return ExprFactory::nary(Op::choice, alternatives);
}
Expr opt(Expr item) { return ExprFactory::unary(Op::optional, std::move(item)); }
// An item that matches without consuming ends the repetition, so `star(opt(x))` cannot loop
// forever.
Expr star(Expr item) { return ExprFactory::unary(Op::zero_or_more, std::move(item)); }
Expr plus(Expr item) { return ExprFactory::unary(Op::one_or_more, std::move(item)); }
Expr not_followed_by(Expr item) {
  return ExprFactory::unary(Op::negative_look_ahead, std::move(item));
}
Expr followed_by(Expr item) { return ExprFactory::unary(Op::positive_look_ahead, std::move(item)); }

// `>>` binds tighter than `|`, so `a >> b | c` means `(a >> b) | c`.
Expr operator>>(Expr first, Expr second) { return seq({std::move(first), std::move(second)}); }
Expr operator|(Expr first, Expr second) { return choice({std::move(first), std::move(second)}); }

}  // namespace vestrin_language::peg
