#pragma once
// Operand expectations and the hints their errors carry. Wherever the checker needs an operand
// of some type it checks the operand, accepts it when its type is a (permissive) subtype of one
// of the expected types, and otherwise records one `UnexpectedType` at the operand with the
// hint of that place and answers a failure whose node has no type, so no enclosing rule reports
// the same operand again. An operand left untyped by its own check is not tested.
//
// The checker itself is passed in (`check(prior, expr)` gives the operand's answer), so these
// rules are written once for every place that uses them.
#include <optional>
#include <span>
#include <vector>

#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/validator/diagnostics/validation_error.h"
#include "orvane_policy_core/validator/typecheck/typecheck_answer.h"
#include "orvane_policy_core/validator/types/lattice.h"

namespace orvane_policy_core::validator::typecheck {

using diagnostics::ValidationError;
using diagnostics::validation_errors::UnexpectedTypeHelp;
using types::Type;

// The hint rules, one per kind of place.
enum class HelpRule : std::uint8_t {
  None,            // conditions, `&&`/`||`, `!`, unary minus, tags, extension arguments
  ArithmeticAdd,   // operands of `+`
  Arithmetic,      // operands of `-`, `*`
  Containment,     // first operand of `contains`, `containsAll`, `containsAny`
  SingleElement,   // second operand of `containsAll`, `containsAny`
  MembershipLeft,  // left operand of `in`
  MembershipRight, // right operand of `in`, operand of `has`
  Emptiness,       // operand of `isEmpty`
  Pattern,         // operand of `like`
  TypeTest,        // operand of `is`
};

// The hint a rule gives for the operand's actual type.
std::optional<UnexpectedTypeHelp> apply_help_rule(HelpRule rule, const Type& actual);
// `ArithmeticAdd` for `Add`, `Arithmetic` for the other arithmetic operators.
HelpRule arithmetic_rule(ast::BinaryOp op);

// What an expectation reads of the checker: the policy id its errors carry and the error list
// it appends to.
struct ExpectationScope {
  const ast::PolicyID& policy_id;
  std::vector<ValidationError>& errors;
  types::ValidationMode mode = types::ValidationMode::Strict;
};

// The test after the operand's check, on its typed node.
TypecheckAnswer expect_one_of_types_after_check(ExpectationScope scope, TypecheckAnswer operand,
                                                const ast::Expr& expr, std::span<const Type> expected,
                                                HelpRule help);

template <class Check>
TypecheckAnswer expect_one_of_types(ExpectationScope scope, const types::CapabilitySet& prior, const ast::Expr& expr,
                                    std::span<const Type> expected, HelpRule help, Check&& check) {
  return expect_one_of_types_after_check(scope, std::forward<Check>(check)(prior, expr), expr, expected, help);
}

template <class Check>
TypecheckAnswer expect_type(ExpectationScope scope, const types::CapabilitySet& prior, const ast::Expr& expr,
                            Type expected, HelpRule help, Check&& check) {
  return expect_one_of_types(scope, prior, expr, std::span<const Type>(&expected, 1), help, std::forward<Check>(check));
}

// Folds the bound from `Never` in order; records one `IncompatibleTypes` at `expr` (with every
// collected type) at the first failure and gives nothing. A missing type gives nothing and
// records nothing: whatever left it untyped was reported already.
std::optional<Type> least_upper_bound_or_error(ExpectationScope scope, const ast::Expr& expr,
                                               std::span<const std::optional<Type>> types,
                                               diagnostics::validation_errors::LubContext context);

}  // namespace orvane_policy_core::validator::typecheck
