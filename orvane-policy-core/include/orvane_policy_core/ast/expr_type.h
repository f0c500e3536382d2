#pragma once
// The runtime type an expression is known to have from its form alone, without evaluating it.
#include <optional>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/types.h"

namespace orvane_policy_core::ast {

// Nothing when the form does not tell (variables, attribute accesses, tags, unannotated
// unknowns, calls of unknown functions, branches of different types). Never fails; a chain of
// conditionals too deep to follow on the remaining stack is reported as not telling.
std::optional<types::Type> try_type_of(const Expr& expr, const ExtensionFunctionLookup& extensions);

}  // namespace orvane_policy_core::ast
