#pragma once
// The error of a value that does not have the type the schema declares for it: another type, an
// attribute the record type does not declare, or a required attribute missing. The conformance
// errors and the JSON conversion errors wrap it with their context.
//
// `display_restricted_expr` prints the offending value for the message: set elements sorted by
// their text and record entries by key, so the message does not depend on the order a value
// happened to be built in.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/ast/types.h"

namespace orvane_policy_core::entities::json {

class TypeMismatchReason {
 public:
  struct UnexpectedType {
    ast::types::Type actual;
  };
  struct UnexpectedAttr {
    std::string attr;
  };
  // Spelled as the reason is known.
  struct MissingRequiredAtr {
    std::string attr;
  };
  struct None {};
  using Variant = std::variant<UnexpectedType, UnexpectedAttr, MissingRequiredAtr, None>;

  TypeMismatchReason(Variant value) : value_(std::move(value)) {}
  const Variant& variant() const { return value_; }
  // "actually has type long", "contains an unexpected attribute `a`",
  // "is missing the required attribute `a`", "does not".
  std::string to_string() const;
  std::string debug_form() const;

 private:
  Variant value_;
};

class TypeMismatchError {
 public:
  // Reason `UnexpectedType` when the value's runtime type is known, else `None`.
  static TypeMismatchError type_mismatch(ast::SchemaType expected, std::optional<ast::types::Type> actual_ty,
                                         ast::RestrictedExpr actual_val);
  static TypeMismatchError unexpected_attr(ast::SchemaType expected, std::string attr, ast::RestrictedExpr actual_val);
  static TypeMismatchError missing_required_attr(ast::SchemaType expected, std::string attr,
                                                 ast::RestrictedExpr actual_val);

  const ast::SchemaType& expected() const { return *expected_; }
  const TypeMismatchReason& mismatch_reason() const { return reason_; }
  const ast::RestrictedExpr& actual_val() const { return *actual_val_; }

  // "type mismatch: value was expected to have type long, but it actually has type string: `\"x\"`".
  std::string message() const;
  std::string debug_form() const;

 private:
  TypeMismatchError(ast::SchemaType expected, TypeMismatchReason reason, ast::RestrictedExpr actual_val);
  std::shared_ptr<const ast::SchemaType> expected_;
  TypeMismatchReason reason_;
  std::shared_ptr<const ast::RestrictedExpr> actual_val_;
};

// Sets: elements printed by this function, sorted bytewise, in "[...]". Records: entries by key,
// `"key": value` with the value as policy text. Anything else: its policy text. Nothing is
// shortened. A value nested too deep to print on the remaining stack prints its policy text.
std::string display_restricted_expr(const ast::Expr& expr);

}  // namespace orvane_policy_core::entities::json
