#pragma once
// Orvane expression nodes as the lowering makes them: each node built once, in place, by the
// data model's makers, since a set's lowering makes tens of thousands of nodes.
#include "orvane_policy_core/ast/expr_nodes.h"

namespace vestrin_language::orvaneify::nodes {

using orvane_policy_core::ast::Expr;
using orvane_policy_core::ast::nodes::and_;
using orvane_policy_core::ast::nodes::binary;
using orvane_policy_core::ast::nodes::get_attr;
using orvane_policy_core::ast::nodes::Loc;
using orvane_policy_core::ast::nodes::make;
using orvane_policy_core::ast::nodes::or_;
using orvane_policy_core::ast::nodes::share;
using orvane_policy_core::ast::nodes::unary;
using orvane_policy_core::ast::nodes::var;

}  // namespace vestrin_language::orvaneify::nodes
