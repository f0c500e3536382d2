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
#include "orvane_policy_core/ast/node_arena.h"

namespace orvane_policy_core::ast::nodes {

using Loc = parser::Loc;

inline Expr make(Expr::Kind&& kind, Loc&& loc) { return Expr(std::move(kind), std::optional<Loc>(std::move(loc))); }

inline Expr var(Var v, Loc&& loc) { return make(Expr::Var{v}, std::move(loc)); }

inline const bool* bool_literal(const Expr& e) {
  const auto* lit = e.as<Expr::Lit>();
  return lit != nullptr ? lit->lit.as_bool() : nullptr;
}

// The makers of nodes with operands, which they share: in an arena when given one (a reader's
// nodes, freed a few blocks at a time), else each in its own heap block.
class Maker {
 public:
  // Nodes in `arena`, or on the heap when there is none.
  explicit Maker(NodeArena* arena = nullptr) : arena_(arena) {}

  Expr::Ref share(Expr&& e) const {
    return arena_ != nullptr ? arena_->share(std::move(e)) : std::make_shared<const Expr>(std::move(e));
  }

  Expr unary(UnaryOp op, Expr&& e, Loc&& loc) const { return make(Expr::UnaryApp{op, share(std::move(e))}, std::move(loc)); }

  Expr binary(BinaryOp op, Expr&& a, Expr&& b, Loc&& loc) const {
    return make(Expr::BinaryApp{op, share(std::move(a)), share(std::move(b))}, std::move(loc));
  }

  Expr get_attr(Expr&& e, std::string attr, Loc&& loc) const {
    return make(Expr::GetAttr{share(std::move(e)), std::move(attr)}, std::move(loc));
  }

  // `a && b`; two Boolean literals fold into one: b's value when a is true, else false.
  Expr and_(Expr&& a, Expr&& b, Loc&& loc) const {
    const bool* x = bool_literal(a);
    const bool* y = bool_literal(b);
    if (x != nullptr && y != nullptr) return make(Expr::Lit{Literal(*x && *y)}, std::move(loc));
    return make(Expr::And{share(std::move(a)), share(std::move(b))}, std::move(loc));
  }

  // `a || b`; two Boolean literals fold into one: true when a is true, else b's value.
  Expr or_(Expr&& a, Expr&& b, Loc&& loc) const {
    const bool* x = bool_literal(a);
    const bool* y = bool_literal(b);
    if (x != nullptr && y != nullptr) return make(Expr::Lit{Literal(*x || *y)}, std::move(loc));
    return make(Expr::Or{share(std::move(a)), share(std::move(b))}, std::move(loc));
  }

 private:
  NodeArena* arena_ = nullptr;
};

// The same makers with every node in its own heap block.
inline Expr::Ref share(Expr&& e) { return Maker{}.share(std::move(e)); }
inline Expr unary(UnaryOp op, Expr&& e, Loc&& loc) { return Maker{}.unary(op, std::move(e), std::move(loc)); }
inline Expr binary(BinaryOp op, Expr&& a, Expr&& b, Loc&& loc) {
  return Maker{}.binary(op, std::move(a), std::move(b), std::move(loc));
}
inline Expr get_attr(Expr&& e, std::string attr, Loc&& loc) { return Maker{}.get_attr(std::move(e), std::move(attr), std::move(loc)); }
inline Expr and_(Expr&& a, Expr&& b, Loc&& loc) { return Maker{}.and_(std::move(a), std::move(b), std::move(loc)); }
inline Expr or_(Expr&& a, Expr&& b, Loc&& loc) { return Maker{}.or_(std::move(a), std::move(b), std::move(loc)); }

}  // namespace orvane_policy_core::ast::nodes
