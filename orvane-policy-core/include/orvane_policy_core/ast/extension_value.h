#pragma once
// The interface of extension values (decimals, IP addresses, date-times, durations), so that
// values can compare, order, print and rebuild one without knowing its concrete type.
#include <compare>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/restricted_expr.h"

namespace orvane_policy_core::ast {

class ExtensionValue {
 public:
  virtual ~ExtensionValue() = default;
  // A diagnostic rendering of the concrete value.
  virtual std::string debug_form() const = 0;
  // The extension type's name, e.g. `decimal`.
  virtual Name type_name() const = 0;
  // Whether the ordering operators apply to values of this type.
  virtual bool supports_operator_overloading() const = 0;
  // The extension-function call, with literal arguments, that rebuilds the value.
  virtual RestrictedExpr canonical_repr() const = 0;
};

class InternalExtensionValue : public ExtensionValue {
 public:
  // The concrete type, so that a value of the same type can recognise this one and read it
  // (with dynamic_cast).
  const std::type_info& concrete_type() const { return typeid(*this); }
  // True exactly when `other` has this concrete type and is equal to this value.
  virtual bool equals_extvalue(const InternalExtensionValue& other) const = 0;
  // The concrete type's own order for a value of the same type; otherwise the order of the two
  // type names (`cmp_by_type_name`).
  virtual std::weak_ordering cmp_extvalue(const InternalExtensionValue& other) const = 0;
};

// The order of two extension values of different concrete types.
std::weak_ordering cmp_by_type_name(const InternalExtensionValue& a, const InternalExtensionValue& b);

// An extension value as a value holds it: with the call that made it.
class RepresentableExtensionValue {
 public:
  RepresentableExtensionValue(Name func, std::vector<RestrictedExpr> args,
                              std::shared_ptr<const InternalExtensionValue> value);
  RepresentableExtensionValue(const RepresentableExtensionValue&);
  RepresentableExtensionValue(RepresentableExtensionValue&&) noexcept;
  ~RepresentableExtensionValue();

  const Name& func() const { return func_; }
  const std::vector<RestrictedExpr>& args() const { return args_; }
  const std::shared_ptr<const InternalExtensionValue>& value() const { return value_; }

  Name type_name() const { return value_->type_name(); }

  // The call of `func` on the recorded arguments, with no source location.
  RestrictedExpr to_restricted_expr() const;
  Expr to_expr() const;

  // The printed form of the rebuilding call, e.g. `decimal("1.5")`.
  std::string to_string() const;
  std::string debug_form() const;

 private:
  Name func_;
  std::vector<RestrictedExpr> args_;
  std::shared_ptr<const InternalExtensionValue> value_;
};

}  // namespace orvane_policy_core::ast
