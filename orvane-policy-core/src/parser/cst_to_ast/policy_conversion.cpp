/*
 * Turns the syntax tree of one policy into two forms: a template, whose clauses are folded into a
 * single condition, and a policy tree, which keeps each clause as `when` or `unless`. Both paths
 * convert the effect, annotations, scope and clauses separately and then join the four results, so
 * an error in one part does not stop the others from being read. They share the effect, annotation
 * and scope code and differ in how they treat clauses and absent annotation values. The text entry
 * points parse once and pass the node on.
 */
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

#include <vector>

#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"
#include "orvane_policy_core/parser/cst_to_ast/scope.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace orvane_policy_core::parser::cst_to_ast {
namespace {

// Returns a bare unexpected, which converts to whatever Result the caller returns.
template <class T>
std::unexpected<ParseErrors> empty_node(const cst::Node<T>& node) {
  return fail(to_ast_err(node, ToASTErrorKind::EmptyNodeInvariantViolation{}));
}

// One annotation's key and decoded value.
Result<std::pair<ast::AnyId, std::optional<std::string>>> to_kv_pair(const cst::Node<cst::Annotation>& node,
                                                                     const cst::Annotation& annotation) {
  auto key = to_any_ident(annotation.key);
  // Starts as a success holding no string, so an annotation written without a value stays distinct
  // from one written with an empty string.
  Result<std::optional<std::string>> value = std::optional<std::string>();
  if (annotation.value) {
    auto raw = as_valid_string(*annotation.value);
    if (!raw) {
      value = std::unexpected(std::move(raw.error()));
    } else if (auto decoded = to_unescaped_string(*raw); !decoded) {
      // Located at the whole annotation, not at its string.
      value = std::unexpected(unescape_errors(decoded.error(), node.loc));
    } else {
      value = std::optional<std::string>(std::move(*decoded));
    }
  }
  // Neither side has returned early, so a bad key and a bad value reach this call together.
  auto both = flatten_tuple_2(std::move(key), std::move(value));
  if (!both) return std::unexpected(std::move(both.error()));
  auto& [k, v] = *both;
  return std::pair{std::move(k), std::move(v)};
}

// The expression of one condition clause of a template, or its errors: a clause word other
// than `when` or `unless` is reported alone, and an empty body names the word as written.
struct ClauseBody {
  bool is_when;
  // The body as written; for `unless` the negation is still to be applied by template_conditions.
  ast::Expr expr;
};

Result<ClauseBody> clause_body(const cst::Node<cst::Cond>& node) {
  const cst::Cond* cond = node.get();
  if (!cond) return empty_node(node);
  auto is_when = to_cond_is_when(cond->cond);
  if (!is_when) return std::unexpected(std::move(is_when.error()));
  // The word was accepted above, so its node is present and holds `when` or `unless`.
  if (!cond->expr) return fail(to_ast_err(node, ToASTErrorKind::EmptyClause{cond->cond.node}));
  auto body = to_expr<AstBuilder>(*cond->expr);
  if (!body) return std::unexpected(std::move(body.error()));
  return ClauseBody{*is_when, std::move(*body)};
}

// One clause of the policy tree. The tree keeps what was written, so its reading differs from
// the template's: an empty body is reported at the clause word, naming it only when it is
// `when` or `unless` (a wrong word's own error is then left out), and a body under a wrong word
// is still converted, its errors after the word's.
Result<est::Clause> est_clause(const cst::Node<cst::Cond>& node) {
  const cst::Cond* cond = node.get();
  if (!cond) return fail(to_ast_err(node, ToASTErrorKind::EmptyClause{std::nullopt}));
  auto is_when = to_cond_is_when(cond->cond);
  if (!cond->expr) {
    std::optional<cst::Ident> keyword;
    if (is_when) keyword = cst::Ident::keyword(*is_when ? cst::Ident::Kind::When : cst::Ident::Kind::Unless);
    return fail(to_ast_err(cond->cond, ToASTErrorKind::EmptyClause{std::move(keyword)}));
  }
  auto body = to_expr<est::Builder>(*cond->expr);
  auto both = flatten_tuple_2(std::move(is_when), std::move(body));
  if (!both) return std::unexpected(std::move(both.error()));
  auto& [when, expr] = *both;
  return when ? est::Clause::when(std::move(expr)) : est::Clause::unless(std::move(expr));
}

// Converts every clause, even after one has failed, and returns the conditions in written order
// only if there were no errors. A policy without clauses gives an empty vector.
Result<std::vector<ast::Expr>> template_conditions(const cst::PolicyImpl& policy) {
  ErrorList errors;
  std::vector<ast::Expr> conditions;
  for (const auto& clause : policy.conds) {
    auto body = clause_body(clause);
    if (!body) {
      errors.add(std::move(body.error()));
      continue;
    }
    // `unless { x }` becomes the negation of x, so the conditions can later be joined with `&&`
    // alone.
    ast::Expr expr = body->is_when ? std::move(body->expr)
                                   : builder_at<AstBuilder>(clause.loc).not_(std::move(body->expr));
    // A separate list tells whether this clause holds slots; `errors` may already be filled by
    // earlier clauses.
    ErrorList slot_errors;
    for (const ast::Slot& slot : ast::slots(expr)) {
      std::optional<Loc> loc = slot.loc ? slot.loc : clause.loc;
      // Only body->expr has been moved from, so is_when can still be read.
      slot_errors.add(
          ToASTError{parse_errors::SlotsInConditionClause{slot, body->is_when ? "when" : "unless"}, std::move(loc)});
    }
    if (slot_errors) {
      errors.add(std::move(slot_errors).take());
      continue;
    }
    conditions.push_back(std::move(expr));
  }
  if (errors) return std::unexpected(std::move(errors).take());
  return conditions;
}

// Every clause is converted before transpose turns the list of results into a result of a list.
// Nothing is negated or joined here.
Result<std::vector<est::Clause>> est_conditions(const cst::PolicyImpl& policy) {
  std::vector<Result<est::Clause>> clauses;
  clauses.reserve(policy.conds.size());
  for (const auto& clause : policy.conds) clauses.push_back(est_clause(clause));
  return transpose(std::move(clauses));
}

}  // namespace

// Nests to the right: for [a, b, c] it starts with c, makes b && c at i = 1, then a && (b && c) at
// i = 0. Each `&&` gets the location passed in.
std::optional<ast::Expr> join_conditions(std::vector<ast::Expr> conditions, const std::optional<Loc>& loc) {
  // Must come first: back() is undefined on an empty vector, and size() - 1 would wrap.
  if (conditions.empty()) return std::nullopt;
  ast::Expr joined = std::move(conditions.back());
  for (std::size_t i = conditions.size() - 1; i-- > 0;) {
    joined = builder_at<AstBuilder>(loc).and_(std::move(conditions[i]), std::move(joined));
  }
  return joined;
}

Result<ast::Effect> to_effect(const cst::Node<cst::Ident>& node) {
  const cst::Ident* ident = node.get();
  if (!ident) return empty_node(node);
  if (ident->kind == cst::Ident::Kind::Permit) return ast::Effect::Permit;
  if (ident->kind == cst::Ident::Kind::Forbid) return ast::Effect::Forbid;
  return fail(to_ast_err(node, ToASTErrorKind::InvalidEffect{*ident}));
}

// A false inside the Result means `unless`, not failure, so callers must test the Result before
// reading the bool.
Result<bool> to_cond_is_when(const cst::Node<cst::Ident>& node) {
  const cst::Ident* ident = node.get();
  if (!ident) return empty_node(node);
  if (ident->kind == cst::Ident::Kind::When) return true;
  if (ident->kind == cst::Ident::Kind::Unless) return false;
  return fail(to_ast_err(node, ToASTErrorKind::InvalidCondition{*ident}));
}

// Collects the errors of all annotations and returns the map only if there were none. make_value
// decides what an absent value becomes, which lets the two policy forms share this loop.
template <class V>
Result<std::map<ast::AnyId, V>> get_ast_annotations(const cst::PolicyImpl& policy,
                                                    const AnnotationValueMaker<V>& make_value) {
  ErrorList errors;
  std::map<ast::AnyId, V> annotations;
  for (const auto& node : policy.annotations) {
    const cst::Annotation* annotation = node.get();
    if (!annotation) {
      errors.add(to_ast_err(node, ToASTErrorKind::EmptyNodeInvariantViolation{}));
      continue;
    }
    auto pair = to_kv_pair(node, *annotation);
    if (!pair) {
      errors.add(std::move(pair.error()));
      continue;
    }
    auto& [key, value] = *pair;
    // The first occurrence stays and each repeat is reported at its own node. A key whose earlier
    // annotation failed to convert was not stored, so it does not count as a duplicate.
    if (annotations.contains(key)) {
      errors.add(to_ast_err(node, ToASTErrorKind::DuplicateAnnotation{key}));
      continue;
    }
    annotations.emplace(std::move(key), make_value(std::move(value), node.loc));
  }
  if (errors) return std::unexpected(std::move(errors).take());
  return annotations;
}

// The template's body is in this source file, so a value type wanted elsewhere must be
// instantiated here; a new one needs its own line.
template Result<std::map<ast::AnyId, ast::Annotation>> get_ast_annotations(
    const cst::PolicyImpl&, const AnnotationValueMaker<ast::Annotation>&);
template Result<std::map<ast::AnyId, std::optional<ast::Annotation>>> get_ast_annotations(
    const cst::PolicyImpl&, const AnnotationValueMaker<std::optional<ast::Annotation>>&);

Result<ast::Template> to_policy_template(const cst::Node<cst::Policy>& node, ast::PolicyID id) {
  const cst::Policy* policy = node.get();
  if (!policy) return empty_node(node);
  const cst::PolicyImpl& impl = policy->impl;
  auto effect = to_effect(impl.effect);
  auto annotations = get_ast_annotations<ast::Annotation>(
      impl, [](std::optional<std::string> value, const std::optional<Loc>& loc) {
        // A template does not tell a missing annotation value from an empty one: both become an
        // empty string.
        return ast::Annotation{value ? std::move(*value) : std::string(), loc};
      });
  auto scope = extract_scope(impl);
  auto conditions = template_conditions(impl);
  auto all = flatten_tuple_4(std::move(effect), std::move(annotations), std::move(scope), std::move(conditions));
  if (!all) return std::unexpected(std::move(all.error()));
  auto& [e, a, s, c] = *all;
  auto& [principal, action, resource] = s;
  // With no clauses the condition passed is nullopt. The joining `&&` nodes take the location of
  // the whole policy.
  return ast::Template(std::move(id), node.loc, std::move(a), e, std::move(principal), std::move(action),
                       std::move(resource), join_conditions(std::move(c), node.loc));
}

Result<ast::Template> parse_policy_template(std::string_view text, ast::PolicyID id) {
  auto node = parse_policy(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_policy_template(*node, std::move(id));
}

Result<est::Policy> to_est_policy(const cst::Node<cst::Policy>& node) {
  const cst::Policy* policy = node.get();
  if (!policy) return empty_node(node);
  const cst::PolicyImpl& impl = policy->impl;
  auto effect = to_effect(impl.effect);
  auto annotations = get_ast_annotations<std::optional<ast::Annotation>>(
      impl, [](std::optional<std::string> value, const std::optional<Loc>& loc) -> std::optional<ast::Annotation> {
        if (!value) return std::nullopt;
        return ast::Annotation{std::move(*value), loc};
      });
  // The scope is read into the same AST constraints as the template's and translated by
  // est::from_ast below, so both forms refuse the same scopes.
  auto scope = extract_scope(impl);
  auto conditions = est_conditions(impl);
  auto all = flatten_tuple_4(std::move(effect), std::move(annotations), std::move(scope), std::move(conditions));
  if (!all) return std::unexpected(std::move(all.error()));
  auto& [e, a, s, c] = *all;
  auto& [principal, action, resource] = s;
  return est::Policy{e,
                     est::from_ast(principal),
                     est::from_ast(action),
                     est::from_ast(resource),
                     std::move(c),
                     std::move(a)};
}

// Both forms are built from the same node. A template failure returns before the policy tree is
// tried, so the caller gets the template's errors, not the differing ones of est_clause.
Result<std::pair<est::Policy, ast::Template>> parse_policy_or_template_to_est_and_ast(std::optional<ast::PolicyID> id,
                                                                                      std::string_view text) {
  auto node = parse_policy(text);
  if (!node) return std::unexpected(std::move(node.error()));
  auto template_ = to_policy_template(*node, id ? std::move(*id) : ast::PolicyID(std::string(default_policy_id)));
  if (!template_) return std::unexpected(std::move(template_.error()));
  auto policy = to_est_policy(*node);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return std::pair{std::move(*policy), std::move(*template_)};
}

// The template is built and dropped, so its rules still apply: a slot in a `when` clause is
// refused here by template_conditions.
Result<est::Policy> parse_policy_or_template_to_est(std::string_view text) {
  auto both = parse_policy_or_template_to_est_and_ast(std::nullopt, text);
  if (!both) return std::unexpected(std::move(both.error()));
  return std::move(both->first);
}

}  // namespace orvane_policy_core::parser::cst_to_ast
