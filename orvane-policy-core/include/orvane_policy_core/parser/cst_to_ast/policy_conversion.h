#pragma once
// A policy's syntax tree into a data-model template and into the policy tree, and the text
// entries that read one policy into both. Effect, annotations, scope and conditions are each
// converted completely and all their errors reported, in that order.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/annotation.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy_core::parser::cst_to_ast {

// The id a policy read from text gets when none is given.
inline constexpr std::string_view default_policy_id = "policy0";

Result<ast::Effect> to_effect(const cst::Node<cst::Ident>& node);
// True for `when`, false for `unless`.
Result<bool> to_cond_is_when(const cst::Node<cst::Ident>& node);

// The annotations of a policy, keyed and ordered by key. `make_value` receives the decoded value
// (none when the annotation has no value) and the annotation's location.
template <class V>
using AnnotationValueMaker = std::function<V(std::optional<std::string>, const std::optional<Loc>&)>;
template <class V>
Result<std::map<ast::AnyId, V>> get_ast_annotations(const cst::PolicyImpl& policy, const AnnotationValueMaker<V>& make_value);

// A policy's `when` / `unless` clauses as its template holds them: c1 && (c2 && (... && cn)),
// each join located at the policy; nothing when it has none.
std::optional<ast::Expr> join_conditions(std::vector<ast::Expr> conditions, const std::optional<Loc>& loc);

// The data model's template of one policy.
Result<ast::Template> to_policy_template(const cst::Node<cst::Policy>& node, ast::PolicyID id);

// One policy's text into its data-model template under `id`, through the syntax tree and the
// conversion.
Result<ast::Template> parse_policy_template(std::string_view text, ast::PolicyID id);

// The policy tree of one policy.
Result<est::Policy> to_est_policy(const cst::Node<cst::Policy>& node);

// One policy's text into both forms; the policy tree's conversion runs only once the template
// converted, so the two never report errors together.
Result<std::pair<est::Policy, ast::Template>> parse_policy_or_template_to_est_and_ast(std::optional<ast::PolicyID> id,
                                                                                      std::string_view text);
Result<est::Policy> parse_policy_or_template_to_est(std::string_view text);

}  // namespace orvane_policy_core::parser::cst_to_ast
