/*
 * Rvalue-only conversions that consume an answer: a success can be demoted to a failure that keeps
 * its expression, and the typed expression, if one exists, can be moved out.
 */
#include "orvane_policy_core/validator/typecheck/typecheck_answer.h"

namespace orvane_policy_core::validator::typecheck {

TypecheckAnswer TypecheckAnswer::into_fail() && {
  if (auto* s = std::get_if<Success>(&value_)) return failure(std::move(s->expr));
  return std::move(*this);
}

std::optional<TypedExpr> TypecheckAnswer::into_typed_expr() && {
  if (auto* s = std::get_if<Success>(&value_)) return std::move(s->expr);
  if (auto* e = std::get_if<Failure>(&value_)) return std::move(e->expr);
  return std::nullopt;
}

}  // namespace orvane_policy_core::validator::typecheck
