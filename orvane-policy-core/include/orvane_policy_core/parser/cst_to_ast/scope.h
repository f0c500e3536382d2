#pragma once
// A policy's scope: the three constraints on principal, action and resource, with every rule
// about their number, order, variables and operators; and the entity references a scope
// accepts on the right of `==` and `in`.
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy_core::parser::cst_to_ast {

// `principal`, `action` or `resource`; anything else is `InvalidScopeVariable`.
Result<ast::Var> to_var(const cst::Node<cst::Ident>& node);

// What the right of a scope operator may be. Each reads the operand through the expression
// levels and refuses, at the first level that is not a plain pass-through, every other shape.
// `var` is the constrained variable: it decides which slot matches and which hint a name gets.

// An entity reference, or the slot of `var` (`?principal` for principal, `?resource` for
// resource).
Result<ast::EntityReference> to_entity_reference(const cst::Node<cst::Expr>& node, ast::Var var);
// Exactly one entity reference.
Result<ast::EntityUID> to_single_entity(const cst::Node<cst::Expr>& node, ast::Var var);
// One entity reference, or a bracketed list of them (`multiple` set for the list form).
struct OneOrMultipleRefs {
  std::vector<ast::EntityUID> uids;
  bool multiple = false;
};
Result<OneOrMultipleRefs> to_one_or_multiple_refs(const cst::Node<cst::Expr>& node, ast::Var var);

using ScopeConstraints = std::tuple<ast::PrincipalConstraint, ast::ActionConstraint, ast::ResourceConstraint>;

// The three constraints of a policy's scope, or every error of the three positions and of any
// surplus elements, in that order.
Result<ScopeConstraints> extract_scope(const cst::PolicyImpl& policy);

}  // namespace orvane_policy_core::parser::cst_to_ast
