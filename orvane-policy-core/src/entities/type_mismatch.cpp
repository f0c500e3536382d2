/*
 * Builds the errors for a value that does not fit its expected schema type and turns them into
 * text. Three factory functions each fix one kind of reason and go through the same constructor.
 * The message joins the expected type, the reason's phrase and the value into a sentence, while
 * the debug form prints the same three parts in a struct-like layout.
 */
#include "orvane_policy_core/entities/type_mismatch.h"

#include <algorithm>
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::entities::json {

// Each phrase has to read on from "but it" in message(), so the reason without details gives "does
// not", which ends the sentence as "but it does not" before the value is shown.
std::string TypeMismatchReason::to_string() const {
  return std::visit(
      []<class R>(const R& r) -> std::string {
        if constexpr (std::is_same_v<R, UnexpectedType>) {
          return "actually has type " + r.actual.to_string();
        } else if constexpr (std::is_same_v<R, UnexpectedAttr>) {
          return "contains an unexpected attribute `" + r.attr + "`";
        } else if constexpr (std::is_same_v<R, MissingRequiredAtr>) {
          return "is missing the required attribute `" + r.attr + "`";
        } else {
          return "does not";
        }
      },
      value_);
}

std::string TypeMismatchReason::debug_form() const {
  return std::visit(
      []<class R>(const R& r) -> std::string {
        if constexpr (std::is_same_v<R, UnexpectedType>) {
          return "UnexpectedType(" + r.actual.to_string() + ")";
        } else if constexpr (std::is_same_v<R, UnexpectedAttr>) {
          return "UnexpectedAttr(" + kernel::debug_str(r.attr) + ")";
        } else if constexpr (std::is_same_v<R, MissingRequiredAtr>) {
          return "MissingRequiredAtr(" + kernel::debug_str(r.attr) + ")";
        } else {
          return "None";
        }
      },
      value_);
}

// The type and the value sit behind shared pointers to const, so copies of the error share them
// and they stay fixed once built.
TypeMismatchError::TypeMismatchError(ast::SchemaType expected, TypeMismatchReason reason,
                                     ast::RestrictedExpr actual_val)
    : expected_(std::make_shared<const ast::SchemaType>(std::move(expected))),
      reason_(std::move(reason)),
      actual_val_(std::make_shared<const ast::RestrictedExpr>(std::move(actual_val))) {}

TypeMismatchError TypeMismatchError::type_mismatch(ast::SchemaType expected, std::optional<ast::types::Type> actual_ty,
                                                   ast::RestrictedExpr actual_val) {
  // With no known actual type the reason is None, and the message says just that the value does
  // not have the expected type.
  TypeMismatchReason reason = actual_ty ? TypeMismatchReason(TypeMismatchReason::UnexpectedType{std::move(*actual_ty)})
                                        : TypeMismatchReason(TypeMismatchReason::None{});
  return TypeMismatchError(std::move(expected), std::move(reason), std::move(actual_val));
}

TypeMismatchError TypeMismatchError::unexpected_attr(ast::SchemaType expected, std::string attr,
                                                     ast::RestrictedExpr actual_val) {
  return TypeMismatchError(std::move(expected), TypeMismatchReason(TypeMismatchReason::UnexpectedAttr{std::move(attr)}),
                           std::move(actual_val));
}

TypeMismatchError TypeMismatchError::missing_required_attr(ast::SchemaType expected, std::string attr,
                                                           ast::RestrictedExpr actual_val) {
  return TypeMismatchError(std::move(expected), TypeMismatchReason(TypeMismatchReason::MissingRequiredAtr{std::move(attr)}),
                           std::move(actual_val));
}

std::string TypeMismatchError::message() const {
  return "type mismatch: value was expected to have type " + expected_->to_string() + ", but it " +
         reason_.to_string() + ": `" + display_restricted_expr(actual_val_->expr()) + "`";
}

std::string TypeMismatchError::debug_form() const {
  return "TypeMismatchError { expected: " + expected_->debug_form() + ", mismatch_reason: " + reason_.debug_form() +
         ", actual_val: " + actual_val_->debug_form() + " }";
}

std::string display_restricted_expr(const ast::Expr& expr) {
  if (const auto* set = expr.as<ast::Expr::Set>()) {
    // With little stack left the set is handed to the general printer, so the sorting below is not
    // applied from this level down.
    if (kernel::stack_is_low()) return ast::to_string(expr);
    std::vector<std::string> items;
    items.reserve(set->elems->size());
    for (const ast::Expr& e : *set->elems) items.push_back(display_restricted_expr(e));
    // Sorting works on the finished text and not on the values: 9 and 10 come out as [10, 9],
    // because the character 1 sorts before 9. Sets directly inside this one went through the
    // recursive call, so they are already in their final form when compared.
    std::sort(items.begin(), items.end());
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      out += items[i];
    }
    return out + "]";
  }
  if (const auto* record = expr.as<ast::Expr::Record>()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : *record->fields) {  // the map keeps its keys in byte order
      if (!first) out += ", ";
      first = false;
      // Values go to the general printer and not back through this function, so a set inside a
      // record does not get the sorting above.
      out += "\"" + kernel::escape_debug(key) + "\": " + ast::to_string(value);
    }
    return out + "}";
  }
  return ast::to_string(expr);
}

}  // namespace orvane_policy_core::entities::json
