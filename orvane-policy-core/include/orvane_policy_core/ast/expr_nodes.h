#pragma once
// Expression nodes made once, in place, from operands given up by their maker. The builder
// (`expr_tree_builder.h`) hands every operand down a chain of by-value calls, a move and a
// release at each step; readers and the lowering, which make a node for every few bytes of text,
// use these instead. The shapes are the builder's: the same kinds, two Boolean literals under
// `&&` or `||` folded into one, every node located.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orvane_policy_core/ast/expr.h"

namespace orvane_policy_core::ast::nodes {

using Loc = parser::Loc;

inline Expr::Ref share(Expr&& e) { return Expr::Ref::make(std::move(e)); }

inline Expr make(Expr::Kind&& kind, Loc&& loc) { return Expr(std::move(kind), std::optional<Loc>(std::move(loc))); }

inline Expr var(Var v, Loc&& loc) { return make(Expr::Var{v}, std::move(loc)); }

inline Expr unary(UnaryOp op, Expr&& e, Loc&& loc) { return make(Expr::UnaryApp{op, share(std::move(e))}, std::move(loc)); }

inline Expr binary(BinaryOp op, Expr&& a, Expr&& b, Loc&& loc) {
  return make(Expr::BinaryApp{op, share(std::move(a)), share(std::move(b))}, std::move(loc));
}

inline Expr get_attr(Expr&& e, std::string attr, Loc&& loc) {
  return make(Expr::GetAttr{share(std::move(e)), std::move(attr)}, std::move(loc));
}

inline const bool* bool_literal(const Expr& e) {
  const auto* lit = e.as<Expr::Lit>();
  return lit != nullptr ? lit->lit.as_bool() : nullptr;
}

// `a && b`; two Boolean literals fold into one: b's value when a is true, else false.
inline Expr and_(Expr&& a, Expr&& b, Loc&& loc) {
  const bool* x = bool_literal(a);
  const bool* y = bool_literal(b);
  if (x != nullptr && y != nullptr) return make(Expr::Lit{Literal(*x && *y)}, std::move(loc));
  return make(Expr::And{share(std::move(a)), share(std::move(b))}, std::move(loc));
}

// `a || b`; two Boolean literals fold into one: true when a is true, else b's value.
inline Expr or_(Expr&& a, Expr&& b, Loc&& loc) {
  const bool* x = bool_literal(a);
  const bool* y = bool_literal(b);
  if (x != nullptr && y != nullptr) return make(Expr::Lit{Literal(*x || *y)}, std::move(loc));
  return make(Expr::Or{share(std::move(a)), share(std::move(b))}, std::move(loc));
}

}  // namespace orvane_policy_core::ast::nodes
