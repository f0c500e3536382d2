/*
 * Handles results that are either a finished value or a residual expression still to be evaluated.
 * Each function first asks which of the two it has and then hands the work to that side.
 */
#include "orvane_policy_core/ast/partial_value.h"

#include "orvane_policy_core/ast/value_conversion.h"

namespace orvane_policy_core::ast {

PartialValue PartialValue::with_source_loc(std::optional<Loc> loc) const& {
  if (const Value* value = as_value()) return PartialValue(value->with_loc(std::move(loc)));
  return PartialValue(as_residual()->with_source_loc(std::move(loc)));
}

// The rvalue form moves the held value or residual out instead of copying it.
PartialValue PartialValue::with_source_loc(std::optional<Loc> loc) && {
  if (Value* value = std::get_if<Value>(&value_)) return PartialValue(std::move(*value).with_loc(std::move(loc)));
  return PartialValue(std::get<Expr>(std::move(value_)).with_source_loc(std::move(loc)));
}

std::expected<RestrictedExpr, PartialValueToRestrictedExprError> to_restricted_expr(const PartialValue& partial) {
  if (const Value* value = partial.as_value()) return to_restricted_expr(*value);
  const Expr& residual = *partial.as_residual();
  auto checked = is_restricted(residual);
  if (!checked) return std::unexpected(PartialValueToRestrictedExprError{checked.error().expr()});
  // The check just above has passed, so the unchecked constructor is enough.
  return RestrictedExpr::new_unchecked(residual);
}

SplitPartialValues split(std::vector<PartialValue> items) {
  std::vector<Value> values;
  std::vector<Expr> residuals;
  for (PartialValue& item : items) {
    if (const Value* value = item.as_value()) {
      // Once a residual has been seen, later values join the residuals as expressions, which keeps
      // the input order. For [1, r, 2], values is [1] and residuals [r, 2], joined below to [1, r,
      // 2].
      if (residuals.empty()) {
        values.push_back(*value);
      } else {
        residuals.push_back(to_expr(*value));
      }
    } else {
      residuals.push_back(*item.as_residual());
    }
  }
  // Without residuals the values are returned as values; empty input ends here too.
  if (residuals.empty()) return values;
  std::vector<Expr> all;
  all.reserve(values.size() + residuals.size());
  for (const Value& value : values) all.push_back(to_expr(value));
  for (Expr& residual : residuals) all.push_back(std::move(residual));
  return all;
}

}  // namespace orvane_policy_core::ast
