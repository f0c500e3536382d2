#pragma once
// Small helpers the typing rules share for building typed nodes and reading their types.
#include <memory>
#include <optional>
#include <utility>

#include "orvane_policy_core/validator/types/typed_expr.h"

namespace orvane_policy_core::validator::typecheck::detail {

using types::Type;
using types::TypedExpr;

inline TypedExpr::Ref share(TypedExpr e) { return TypedExpr::Ref::make(std::move(e)); }

template <class K>
TypedExpr typed(K kind, const std::optional<parser::Loc>& loc, std::optional<Type> ty) {
  return TypedExpr(typename TypedExpr::Kind(std::move(kind)), loc, std::move(ty));
}

inline bool has_bool_type(const std::optional<Type>& ty, types::BoolType which) {
  const auto* b = ty ? ty->as<Type::Bool>() : nullptr;
  return b && b->bool_type == which;
}
inline bool is_true(const std::optional<Type>& ty) { return has_bool_type(ty, types::BoolType::True); }
inline bool is_false(const std::optional<Type>& ty) { return has_bool_type(ty, types::BoolType::False); }

// The same node with another type.
inline TypedExpr retyped(const TypedExpr& e, std::optional<Type> ty) { return TypedExpr(e.expr_kind(), e.source_loc(), std::move(ty)); }

}  // namespace orvane_policy_core::validator::typecheck::detail
