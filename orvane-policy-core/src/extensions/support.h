#pragma once
// What every extension's functions share: wrapping a value object as an extension value, and
// reading one back out of an argument with the standard type errors.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/ast/value_conversion.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::extensions {

inline constexpr std::string_view forgot_constructor_advice = "maybe you forgot to apply the `{}` constructor?";
inline constexpr std::string_view downcast_failed = "already typechecked, so this downcast should succeed";
inline constexpr std::string_view decimal_downcast_failed = "already typechecked, so this downcast should succeed!";

// A value object with the call that rebuilds it, located at `loc`.
inline ast::Value extension_value(ast::Name func, std::vector<ast::RestrictedExpr> args,
                                  std::shared_ptr<const ast::InternalExtensionValue> object,
                                  std::optional<parser::Loc> loc) {
  return ast::Value(ast::ValueKind(std::make_shared<const ast::RepresentableExtensionValue>(
                        std::move(func), std::move(args), std::move(object))),
                    std::move(loc));
}

// A constructor's result: the object with the constructor applied to the argument as written,
// carrying the argument's location.
inline ast::Value constructed_value(const ast::Name& constructor, const ast::Value& arg,
                                    std::shared_ptr<const ast::InternalExtensionValue> object) {
  return extension_value(constructor, {ast::to_restricted_expr(arg)}, std::move(object), arg.loc());
}

// The `T` inside `value` when its type name is `type_name`; a string gets the type error with
// the advice to apply `constructor`, any other value the plain type error. An object of another
// class under the same type name is a broken invariant, reported as an execution error of the
// extension `type_name` with the internal-error text `downcast_text` (never an abort).
template <class T>
ast::EvalResult<const T*> extension_arg(const ast::Value& value, const ast::Name& type_name,
                                        const ast::Name& constructor,
                                        std::string_view downcast_text = downcast_failed) {
  if (const auto* ext = value.as_extension()) {
    if (ext->type_name() == type_name) {
      if (const auto* object = dynamic_cast<const T*>(ext->value().get())) return object;
      return std::unexpected(evaluator::EvaluationError::extension_function_execution(
          type_name, kernel::InternalError(std::string(downcast_text)).message(), std::nullopt));
    }
  }
  const auto* lit = value.as_lit();
  if (lit && lit->kind() == ast::LiteralKind::String) {
    return std::unexpected(evaluator::EvaluationError::type_error_with_advice_single(
        ast::types::Type::extension(type_name), value,
        kernel::fill_template(forgot_constructor_advice, {constructor.to_string()})));
  }
  return std::unexpected(evaluator::EvaluationError::type_error_single(ast::types::Type::extension(type_name), value));
}

// Equality with another extension value: true when it is of the same class and equal.
template <class T>
bool equals_same_class(const T& self, const ast::InternalExtensionValue& other) {
  const auto* same = dynamic_cast<const T*>(&other);
  return same && *same == self;
}

// The class's own order against a value of the same class, otherwise the type names' order.
template <class T>
std::weak_ordering cmp_same_class(const T& self, const ast::InternalExtensionValue& other) {
  if (const auto* same = dynamic_cast<const T*>(&other)) return self <=> *same;
  return ast::cmp_by_type_name(self, other);
}

// The string of a constructor's argument, or the type error expecting a string.
inline ast::EvalResult<std::string_view> string_arg(const ast::Value& value) {
  auto text = value.get_as_string();
  if (!text) return std::unexpected(std::move(text.error()));
  return text->get().view();
}

}  // namespace orvane_policy_core::extensions
