#pragma once
// Whether a restricted expression has a schema value type, as the entity conformance check and
// the validator's check of request contexts ask it. Syntactic: extension calls are judged by
// their declared result type, unknowns by their annotation, nothing is evaluated. The first
// failure is returned.
#include <expected>
#include <variant>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/entities/type_mismatch.h"

namespace orvane_policy_core::entities::conformance {

using TypecheckError = std::variant<json::TypeMismatchError, orvane_policy_core::extensions::ExtensionFunctionLookupError>;

// A value nested too deep for the remaining stack fails as a mismatch whose type is not told.
std::expected<void, TypecheckError> typecheck_restricted_expr_against_schematype(
    const ast::BorrowedRestrictedExpr& expr, const ast::SchemaType& expected,
    const ast::ExtensionFunctionLookup& extensions);

}  // namespace orvane_policy_core::entities::conformance
