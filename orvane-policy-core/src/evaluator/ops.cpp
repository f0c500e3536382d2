/*
 * Applies the comparison, arithmetic and unary operators to operands that are already values,
 * giving a new value or an evaluation error. Equality takes operands of any types, while the
 * orderings need two longs or two extension values of one orderable type. Arithmetic and negation
 * work on signed 64-bit longs and report overflow instead of wrapping. No state is kept between
 * calls; the extension registry passed in supplies the orderable types that an error message
 * lists.
 */
#include "orvane_policy_core/evaluator/ops.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::evaluator {
namespace {

using ast::types::Type;

constexpr std::string_view comparison_advice = "Only types {} support comparison";

// The extension object of a value whose type supports ordering, else null.
const ast::InternalExtensionValue* orderable(const ast::Value& v) {
  // The returned pointer is borrowed from `v`, so it must not be used after `v` is gone.
  const ast::RepresentableExtensionValue* ext = v.as_extension();
  if (!ext || !ext->value()->supports_operator_overloading()) return nullptr;
  return ext->value().get();
}

EvaluationError comparison_type_error(const ast::Value& a, const extensions::Extensions& extensions) {
  std::vector<Type> expected = valid_comparison_op_types(extensions);
  // The error keeps the types in registry order, but the message lists a sorted copy, so its
  // wording does not depend on that order.
  std::vector<Type> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  std::string listed;
  for (const Type& t : sorted) {
    if (!listed.empty()) listed += ", ";
    listed += t.to_string();
  }
  return EvaluationError(evaluation_errors::TypeError{std::move(expected), a.type_of(),
                                                      kernel::fill_template(comparison_advice, {listed}), a.loc()});
}

ast::EvalResult<ast::Value> order(RelationOp op, const ast::Value& a, const ast::Value& b,
                                  const extensions::Extensions& extensions) {
  const std::int64_t* x = a.as_lit() ? a.as_lit()->as_long() : nullptr;
  const std::int64_t* y = b.as_lit() ? b.as_lit()->as_long() : nullptr;
  if (x && y) return ast::Value(op == RelationOp::Less ? *x < *y : *x <= *y);
  const ast::InternalExtensionValue* ea = orderable(a);
  const ast::InternalExtensionValue* eb = orderable(b);
  // Without the type name test, `cmp_extvalue` could order values of two different extension types
  // by type name, and a datetime compared with a duration would give an answer instead of a type
  // error.
  if (ea && eb && ea->type_name() == eb->type_name()) {
    std::weak_ordering o = ea->cmp_extvalue(*eb);
    return ast::Value(op == RelationOp::Less ? o < 0 : o <= 0);
  }
  // From here the returns only choose which operand to blame: a long or orderable operand sets the
  // expected type and the other one is reported. `1 < "a"` expects a long and blames the string.
  // With no such operand, the left one is reported against the full list of types.
  if (x) return std::unexpected(EvaluationError::type_error_single(Type::long_type(), b));
  if (y) return std::unexpected(EvaluationError::type_error_single(Type::long_type(), a));
  if (ea) return std::unexpected(EvaluationError::type_error_single(Type::extension(ea->type_name()), b));
  if (eb) return std::unexpected(EvaluationError::type_error_single(Type::extension(eb->type_name()), a));
  return std::unexpected(comparison_type_error(a, extensions));
}

}  // namespace

ast::BinaryOp to_binary_op(ArithOp op) {
  switch (op) {
    case ArithOp::Add: return ast::BinaryOp::Add;
    case ArithOp::Sub: return ast::BinaryOp::Sub;
    case ArithOp::Mul: return ast::BinaryOp::Mul;
  }
  return ast::BinaryOp::Add;
}

std::vector<Type> valid_comparison_op_types(const extensions::Extensions& extensions) {
  std::vector<Type> types = {Type::long_type()};
  for (ast::Name& name : extensions.types_with_operator_overloading()) types.push_back(Type::extension(std::move(name)));
  return types;
}

ast::EvalResult<ast::Value> binary_relation(RelationOp op, const ast::Value& a, const ast::Value& b,
                                            const extensions::Extensions& extensions) {
  if (op == RelationOp::Eq) return ast::Value(a == b);
  return order(op, a, b, extensions);
}

ast::EvalResult<ast::Value> binary_arith(ArithOp op, ast::Value a, ast::Value b, std::optional<parser::Loc> loc) {
  // `x` and `y` point into `a` and `b`, so they must not be read once the overflow error has moved
  // the operands away.
  const std::int64_t* x = a.as_lit() ? a.as_lit()->as_long() : nullptr;
  if (!x) return std::unexpected(EvaluationError::type_error_single(Type::long_type(), a));
  const std::int64_t* y = b.as_lit() ? b.as_lit()->as_long() : nullptr;
  if (!y) return std::unexpected(EvaluationError::type_error_single(Type::long_type(), b));
  std::int64_t result = 0;
  bool overflow = false;
  switch (op) {
    case ArithOp::Add: overflow = __builtin_add_overflow(*x, *y, &result); break;
    case ArithOp::Sub: overflow = __builtin_sub_overflow(*x, *y, &result); break;
    case ArithOp::Mul: overflow = __builtin_mul_overflow(*x, *y, &result); break;
  }
  if (overflow) return std::unexpected(EvaluationError::binary_op_overflow(to_binary_op(op), std::move(a), std::move(b), std::move(loc)));
  return ast::Value(result);
}

ast::EvalResult<ast::Value> unary_app(ast::UnaryOp op, ast::Value v, std::optional<parser::Loc> loc) {
  switch (op) {
    case ast::UnaryOp::Not: {
      auto b = v.get_as_bool();
      if (!b) return std::unexpected(std::move(b.error()));
      return ast::Value(!*b);
    }
    case ast::UnaryOp::Neg: {
      const std::int64_t* x = v.as_lit() ? v.as_lit()->as_long() : nullptr;
      if (!x) return std::unexpected(EvaluationError::type_error_single(Type::long_type(), v));
      std::int64_t result = 0;
      // Zero minus `x` overflows for one input only, -9223372036854775808, whose positive
      // counterpart is one above the largest long.
      if (__builtin_sub_overflow(std::int64_t{0}, *x, &result))
        return std::unexpected(EvaluationError::unary_op_overflow(op, std::move(v), std::move(loc)));
      return ast::Value(result);
    }
    case ast::UnaryOp::IsEmpty: {
      const ast::Set* set = v.as_set();
      if (!set) return std::unexpected(EvaluationError::type_error_single(Type::set_type(), v));
      return ast::Value(set->empty());
    }
  }
  return ast::Value(false);
}

}  // namespace orvane_policy_core::evaluator
