#pragma once
// The policy tree's expression builder. It has no state and drops every location it is given;
// `!=`, `>`, `>=` and `is ... in` make nodes of their own, and `&&`/`||` never fold literals, so
// an expression keeps the shape it was written in.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/ast/pattern.h"
#include "orvane_policy_core/ast/unknown.h"
#include "orvane_policy_core/est/expr.h"

namespace orvane_policy_core::est {

class Builder {
 public:
  using Expr = est::Expr;
  using SharedExpr = ExprRef;
  using Error = ast::ExpressionConstructionError;

  static SharedExpr share(Expr e) { return est::share(std::move(e)); }

  Builder with_maybe_source_loc(const parser::Loc*) && { return *this; }

  Expr val(const ast::Literal& lit) &&;
  Expr var(ast::Var var) &&;
  Expr slot(ast::SlotId slot) &&;
  // A call of "unknown" whose one argument is the name as a string; the type is dropped.
  Expr unknown(const ast::Unknown& unknown) &&;
  Expr ite(Expr test, Expr then_expr, Expr else_expr) &&;
  Expr not_(Expr e) &&;
  Expr neg(Expr e) &&;
  Expr is_empty(Expr e) &&;
  Expr and_(Expr a, Expr b) &&;
  Expr or_(Expr a, Expr b) &&;
  Expr is_eq(Expr a, Expr b) &&;
  Expr noteq(Expr a, Expr b) &&;
  Expr less(Expr a, Expr b) &&;
  Expr lesseq(Expr a, Expr b) &&;
  Expr greater(Expr a, Expr b) &&;
  Expr greatereq(Expr a, Expr b) &&;
  Expr add(Expr a, Expr b) &&;
  Expr sub(Expr a, Expr b) &&;
  Expr mul(Expr a, Expr b) &&;
  Expr is_in(Expr a, Expr b) &&;
  Expr contains(Expr a, Expr b) &&;
  Expr contains_all(Expr a, Expr b) &&;
  Expr contains_any(Expr a, Expr b) &&;
  Expr get_tag(Expr a, Expr b) &&;
  Expr has_tag(Expr a, Expr b) &&;
  Expr unary_app(ast::UnaryOp op, Expr e) &&;
  Expr binary_app(ast::BinaryOp op, Expr a, Expr b) &&;
  Expr get_attr(Expr e, std::string attr) &&;
  Expr has_attr(Expr e, std::string attr) &&;
  Expr get_attr_shared(SharedExpr e, std::string attr) &&;
  Expr has_attr_shared(SharedExpr e, std::string attr) &&;
  Expr like(Expr e, const ast::Pattern& pattern) &&;
  Expr is_entity_type(Expr e, const ast::EntityType& type) &&;
  Expr is_in_entity_type(Expr e, const ast::EntityType& type, Expr in_entity) &&;
  Expr set(std::vector<Expr> elems) &&;
  // The first repeated name fails with the duplicate-key error "in record literal".
  std::expected<Expr, Error> record(std::vector<std::pair<std::string, Expr>> pairs) &&;
  Expr call_extension_fn(const ast::Name& fn_name, std::vector<Expr> args) &&;
  Expr call_extension_fn(const ast::Name& fn_name, expr_builder::NonEmpty<Expr> args) &&;

  // `e has a1.a2...an` as the conjunction of single tests along the path.
  Expr extended_has_attr(Expr e, expr_builder::NonEmpty<std::string> path) &&;
};

static_assert(expr_builder::ExprBuilder<Builder>);

// A data-model expression in the policy tree; the tree is read, never changed.
kernel::InternalResult<Expr> from_ast(const ast::Expr& expr);

}  // namespace orvane_policy_core::est
