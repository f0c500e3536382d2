/*
 * Tests typed operands against the types an operator accepts, and folds the types of several
 * expressions into one common type. Failures are added to the error list of the scope passed in,
 * with a hint chosen from the operator's help rule and the actual type. A missing type makes
 * either check fail without a further error.
 */
#include "orvane_policy_core/validator/typecheck/expectations.h"

namespace orvane_policy_core::validator::typecheck {

namespace ve = diagnostics::validation_errors;

// Returns nothing when the rule has no advice for the actual type, and the error then goes out
// without a hint.
std::optional<UnexpectedTypeHelp> apply_help_rule(HelpRule rule, const Type& actual) {
  const Type::Kind kind = actual.kind();
  switch (rule) {
    case HelpRule::None: return std::nullopt;
    // `+` shares the set hint by falling through: a String gives the concatenation hint, a Set the
    // set hint, a Bool none.
    case HelpRule::ArithmeticAdd:
      if (kind == Type::Kind::String) return UnexpectedTypeHelp::ConcatenationNotSupported;
      [[fallthrough]];
    case HelpRule::Arithmetic:
      if (kind == Type::Kind::Set) return UnexpectedTypeHelp::SetOperationsNotSupported;
      return std::nullopt;
    case HelpRule::Containment:
      if (kind == Type::Kind::String) return UnexpectedTypeHelp::TryUsingLike;
      if (kind == Type::Kind::Entity) return UnexpectedTypeHelp::TryUsingIn;
      if (kind == Type::Kind::Record) return UnexpectedTypeHelp::TryUsingHas;
      return std::nullopt;
    // Given whatever the actual type is, as are the hints for MembershipLeft and TypeTest.
    case HelpRule::SingleElement: return UnexpectedTypeHelp::TryUsingSingleContains;
    case HelpRule::MembershipLeft: return UnexpectedTypeHelp::TryUsingContains;
    case HelpRule::MembershipRight:
      if (kind == Type::Kind::String) return UnexpectedTypeHelp::TryUsingLike;
      if (kind == Type::Kind::Set) return UnexpectedTypeHelp::TryUsingContains;
      return std::nullopt;
    case HelpRule::Emptiness:
      if (kind == Type::Kind::String) return UnexpectedTypeHelp::TryUsingEqEmptyString;
      return std::nullopt;
    case HelpRule::Pattern:
      if (kind == Type::Kind::Entity) return UnexpectedTypeHelp::TryUsingIs;
      return std::nullopt;
    case HelpRule::TypeTest: return UnexpectedTypeHelp::TypeTestNotSupported;
  }
  return std::nullopt;
}

HelpRule arithmetic_rule(ast::BinaryOp op) { return op == ast::BinaryOp::Add ? HelpRule::ArithmeticAdd : HelpRule::Arithmetic; }

// The first expected type that fits is enough, and the operand's capabilities are passed on with
// it.
TypecheckAnswer expect_one_of_types_after_check(ExpectationScope scope, TypecheckAnswer operand,
                                                const ast::Expr& expr, std::span<const Type> expected,
                                                HelpRule help) {
  return std::move(operand).then_typecheck([&](TypedExpr typed, types::CapabilitySet caps) -> TypecheckAnswer {
    const std::optional<Type>& actual = typed.data();
    if (!actual) return TypecheckAnswer::failure(std::move(typed));
    for (const Type& want : expected) {
      // Always the permissive relation: strictness enters through the operator rules.
      if (types::is_subtype(*actual, want, types::ValidationMode::Permissive)) {
        return TypecheckAnswer::success(std::move(typed), std::move(caps));
      }
    }
    scope.errors.push_back(ve::UnexpectedType{expr.source_loc(), scope.policy_id,
                                              std::vector<Type>(expected.begin(), expected.end()), *actual,
                                              apply_help_rule(help, *actual)});
    // The node is rebuilt without its type, so later rules see a missing type instead of a wrong
    // one.
    return TypecheckAnswer::failure(TypedExpr(typed.expr_kind(), typed.source_loc(), std::nullopt));
  });
}

std::optional<Type> least_upper_bound_or_error(ExpectationScope scope, const ast::Expr& expr,
                                               std::span<const std::optional<Type>> types,
                                               diagnostics::validation_errors::LubContext context) {
  // Missing types are looked for before the fold, so a list with one unknown member gives no
  // misleading mismatch error.
  for (const auto& t : types) {
    if (!t) return std::nullopt;
  }
  // `Never` is the bottom type, so the first step yields the first type itself. An empty list
  // returns `Never`.
  Type acc = Type::never();
  for (const auto& t : types) {
    auto next = types::least_upper_bound(acc, *t, scope.mode);
    if (!next) {
      // The types are copied for the message only: a long list that agrees copies none.
      std::vector<Type> collected;
      collected.reserve(types.size());
      for (const auto& each : types) collected.push_back(*each);
      // The error names the whole list, not just the pair at which the fold stopped.
      scope.errors.push_back(ValidationError::incompatible_types(expr.source_loc(), scope.policy_id,
                                                                 std::move(collected), next.error(), context));
      return std::nullopt;
    }
    acc = std::move(*next);
  }
  return acc;
}

}  // namespace orvane_policy_core::validator::typecheck
