#pragma once
// The restricted evaluator: the value of a restricted expression (literals, unknowns, sets,
// records and extension calls) without a request or an entity store. Entity attributes and
// tags, request contexts and extension constructor calls become values through it; it is the
// data model's narrow interpreter for entity and context construction.
//
// Same guard and location rule as the evaluator: each nested step asks the stack guard, and
// every value or residual carries the location of the expression that produced it.
#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace orvane_policy_core::evaluator {

class RestrictedEvaluator final : public ast::RestrictedExprInterpreter, public ast::PartialInterpreter {
 public:
  // Borrows the registry, which must outlive the evaluator.
  explicit RestrictedEvaluator(const extensions::Extensions& extensions) : extensions_(extensions) {}

  // A value, or a residual where an unknown remains.
  ast::EvalResult<ast::PartialValue> partial_interpret(ast::BorrowedRestrictedExpr expr) const override;
  ast::EvalResult<ast::PartialValue> partial_interpret(const ast::RestrictedExpr& expr) const override {
    return partial_interpret(expr.as_borrowed());
  }
  // The value; a residual is a `NonValue` error.
  ast::EvalResult<ast::Value> interpret(ast::BorrowedRestrictedExpr expr) const;

 private:
  ast::EvalResult<ast::PartialValue> partial_interpret(const ast::Expr& expr) const;

  const extensions::Extensions& extensions_;
};

}  // namespace orvane_policy_core::evaluator
