#pragma once
// The result of evaluating something that may still hold unknowns: a value, or a residual
// expression.
#include <optional>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::ast {

class PartialValue {
 public:
  PartialValue(Value value) : value_(std::move(value)) {}
  PartialValue(Expr residual) : value_(std::move(residual)) {}

  bool is_value() const { return value_.index() == 0; }
  const Value* as_value() const { return std::get_if<Value>(&value_); }
  const Expr* as_residual() const { return std::get_if<Expr>(&value_); }
  const std::variant<Value, Expr>& variant() const { return value_; }

  // The same content located at `loc`, whichever form it has.
  PartialValue with_source_loc(std::optional<Loc> loc) const&;
  PartialValue with_source_loc(std::optional<Loc> loc) &&;
  // Locates this one at `loc`, in place.
  void set_source_loc(std::optional<Loc> loc) {
    if (Value* value = std::get_if<Value>(&value_)) value->set_loc(std::move(loc));
    else std::get<Expr>(value_).set_source_loc(std::move(loc));
  }
  // The content, moved out.
  std::variant<Value, Expr> into_variant() && { return std::move(value_); }

  // Values compare as values, residuals as expressions; never by location.
  friend bool operator==(const PartialValue&, const PartialValue&) = default;

 private:
  std::variant<Value, Expr> value_;
};

// A residual that is not a restricted expression; holds the offending sub-expression.
struct PartialValueToRestrictedExprError {
  Expr expr;
};

// A value converts as values do; a residual only when it is itself restricted.
std::expected<RestrictedExpr, PartialValueToRestrictedExprError> to_restricted_expr(const PartialValue& partial);

// All values: the values. Any residual: every item as an expression (values converted, keeping
// their locations), each at its position.
using SplitPartialValues = std::variant<std::vector<Value>, std::vector<Expr>>;
SplitPartialValues split(std::vector<PartialValue> items);

}  // namespace orvane_policy_core::ast
