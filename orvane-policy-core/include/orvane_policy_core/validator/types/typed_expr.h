#pragma once
// The typed expression tree: the data model's expression with an optional validator type on
// every node (absent where the checker could not type the node). Errors that quote a typed
// expression print it through its untyped form.
#include <optional>
#include <string>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::types {

// What the expression tree asks of its node data, found by argument-dependent lookup.
void hash_expr_data(ast::Hasher& hasher, const std::optional<Type>& data);
void debug_expr_data(std::string& out, const std::optional<Type>& data);

using TypedExpr = ast::BasicExpr<std::optional<Type>>;

}  // namespace orvane_policy_core::validator::types

namespace orvane_policy_core::ast {
extern template class BasicExpr<std::optional<validator::types::Type>>;
}

namespace orvane_policy_core::validator::types {

// The same tree without types, locations kept. Guarded by the stack guard: a tree too deep
// for the remaining stack gives the internal error "recursion limit reached".
kernel::InternalResult<ast::Expr> to_untyped(const TypedExpr& expr);

// The policy text of a typed expression.
std::string to_string(const TypedExpr& expr);

}  // namespace orvane_policy_core::validator::types
