#pragma once
// Whether a value, a residual or a restricted expression has a validator type: the check of
// request contexts against the context type of their action. Purely syntactic over literals,
// sets, records and extension calls (judged by the registry's declared types, never run); it
// consults neither the schema nor any entity. The only error is an extension function that the
// registry does not have.
#include <expected>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::types {

using ValueCheckResult = std::expected<bool, orvane_policy_core::extensions::ExtensionFunctionLookupError>;

// Record entries are visited in name order, so the error met first is fixed. A value nested
// too deep for the remaining stack is answered false.
ValueCheckResult typecheck_restricted_expr(const Type& type, const ast::Expr& expr,
                                           const ast::ExtensionFunctionLookup& extensions);

// A value is checked as the restricted expression it denotes; a residual that is not a
// restricted expression is false.
ValueCheckResult typecheck_partial_value(const Type& type, const ast::PartialValue& value,
                                         const ast::ExtensionFunctionLookup& extensions);

}  // namespace orvane_policy_core::validator::types
