/*
 * Evaluates expressions built only from literals, unknowns, extension calls, sets and records.
 * `partial_interpret` calls itself for each child through the shared helpers, so a nested node
 * gets the same stack check and location rule as the root, and an unknown survives as a residual.
 * `interpret` runs on top of it and accepts only a complete value.
 */
#include "orvane_policy_core/evaluator/restricted_evaluator.h"

#include "evaluator/internal.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::evaluator {

using namespace detail;

namespace {

// Indexed by `kind_index()`, so the names must stay in the order of the expression kinds, and a
// new kind needs its name at the matching position.
constexpr const char* kind_names[] = {"Lit", "Var", "Slot", "Unknown", "If", "And", "Or", "UnaryApp", "BinaryApp",
                                      "ExtensionFunctionApp", "GetAttr", "HasAttr", "Like", "Is", "Set", "Record"};

// A restricted expression holds none of the other kinds; one reaching us came in unchecked. It
// is reported as our internal error, in the frame extension failures use, naming the kind.
EvaluationError unrestricted_kind(const Expr& expr) {
  std::string kind = kind_names[expr.kind_index()];
  return EvaluationError::extension_function_execution(
      ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(kind))),
      kernel::InternalError("restricted expression holds a `" + kind + "` expression").message(), std::nullopt);
}

}  // namespace

ast::EvalResult<PartialValue> RestrictedEvaluator::partial_interpret(ast::BorrowedRestrictedExpr expr) const {
  return partial_interpret(expr.expr());
}

ast::EvalResult<PartialValue> RestrictedEvaluator::partial_interpret(const Expr& expr) const {
  // This return skips the location step below; the enclosing node, whose own call sees the error
  // come back, adds its location if the error has none.
  if (kernel::stack_is_low()) return std::unexpected(EvaluationError::recursion_limit());
  auto child = [&](const Expr& e) { return partial_interpret(e); };
  Result result = [&]() -> Result {
    switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
      case ast::ExprKindIndex::Lit: return Value(expr.as<Expr::Lit>()->lit);
      case ast::ExprKindIndex::Unknown: return PartialValue(expr);
      case ast::ExprKindIndex::ExtensionFunctionApp:
        return eval_extension_call(*expr.as<Expr::ExtensionFunctionApp>(), extensions_, child);
      case ast::ExprKindIndex::Set: return eval_set(*expr.as<Expr::Set>(), child);
      case ast::ExprKindIndex::Record: return eval_record(*expr.as<Expr::Record>(), child);
      default: return std::unexpected(unrestricted_kind(expr));
    }
  }();
  // One named result returned on every path, so it is never moved on the way out.
  if (result) result->set_source_loc(expr.source_loc());
  else if (!result.error().source_loc()) result.error() = std::move(result.error()).with_maybe_source_loc(expr.source_loc());
  return result;
}

ast::EvalResult<Value> RestrictedEvaluator::interpret(ast::BorrowedRestrictedExpr expr) const {
  Result result = partial_interpret(expr);
  if (!result) return std::unexpected(std::move(result.error()));
  auto content = std::move(*result).into_variant();
  if (Value* v = std::get_if<Value>(&content)) return std::move(*v);
  Expr residual = std::get<Expr>(std::move(content));
  // Read before the call below, because the arguments may be evaluated in any order and `residual`
  // could already have been moved from.
  auto loc = residual.source_loc();
  return std::unexpected(EvaluationError::non_value(std::move(residual), std::move(loc)));
}

}  // namespace orvane_policy_core::evaluator
