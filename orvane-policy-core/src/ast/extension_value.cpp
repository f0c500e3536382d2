/*
 * Pairs an extension value with the function and arguments that represent it, so it can be written
 * back as a call expression. to_expr() builds that call, and the restricted form and the printed
 * text both derive from it; the debug form also shows the value.
 */
#include "orvane_policy_core/ast/extension_value.h"

#include "orvane_policy_core/ast/restricted_expr.h"

namespace orvane_policy_core::ast {

// Compares type names and nothing else, so two different values of one type are equivalent, hence
// the weak ordering.
std::weak_ordering cmp_by_type_name(const InternalExtensionValue& a, const InternalExtensionValue& b) {
  return a.type_name() <=> b.type_name();
}

RepresentableExtensionValue::RepresentableExtensionValue(Name func, std::vector<RestrictedExpr> args,
                                                         std::shared_ptr<const InternalExtensionValue> value)
    : func_(std::move(func)), args_(std::move(args)), value_(std::move(value)) {}

// Copying or destroying the argument vector needs the complete RestrictedExpr, which is included
// here.
RepresentableExtensionValue::RepresentableExtensionValue(const RepresentableExtensionValue&) = default;
RepresentableExtensionValue::RepresentableExtensionValue(RepresentableExtensionValue&&) noexcept = default;
RepresentableExtensionValue::~RepresentableExtensionValue() = default;

// Uses func_ and args_ without consulting value_.
Expr RepresentableExtensionValue::to_expr() const {
  std::vector<Expr> args;
  args.reserve(args_.size());
  for (const RestrictedExpr& arg : args_) args.push_back(arg.expr());
  return Expr::call_extension_fn(func_, std::move(args));
}

RestrictedExpr RepresentableExtensionValue::to_restricted_expr() const {
  // A call on restricted arguments is restricted.
  return RestrictedExpr::new_unchecked(to_expr());
}

std::string RepresentableExtensionValue::to_string() const { return ast::to_string(to_expr()); }

std::string RepresentableExtensionValue::debug_form() const {
  std::string out = "RepresentableExtensionValue { func: " + func_.to_string() + ", args: [";
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (i > 0) out += ", ";
    out += args_[i].expr().debug_form();
  }
  // Dereferences value_, so it must not be null.
  out += "], value: " + value_->debug_form() + " }";
  return out;
}

}  // namespace orvane_policy_core::ast
