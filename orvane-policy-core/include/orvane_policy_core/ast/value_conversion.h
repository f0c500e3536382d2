#pragma once
// Values back into expressions: a literal node, set and record nodes of converted elements, or
// the rebuilding call of an extension value. The conversions never fail and never recurse.
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::ast {

// The outer node takes the value's location; each element keeps its own.
Expr to_expr(const Value& value);
// The same without an outer location.
Expr to_expr(const ValueKind& kind);

// The same trees as restricted expressions: a value holds nothing a restricted expression may
// not.
RestrictedExpr to_restricted_expr(const Value& value);
RestrictedExpr to_restricted_expr(const ValueKind& kind);

}  // namespace orvane_policy_core::ast
