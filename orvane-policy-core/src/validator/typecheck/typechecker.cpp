/*
 * Typechecks a policy template once for each request environment of the schema and merges the
 * outcomes into errors and warnings. typecheck_policy drives typecheck_by_request_env, which
 * expands each stored environment through link_request_env and passes each linked one to
 * single_env_typechecking. There the type found for the condition decides between Success, Fail
 * and Irrelevant. The object keeps no state between policies beyond the environments built in the
 * constructor.
 */
#include "orvane_policy_core/validator/typecheck/typechecker.h"

#include <algorithm>

#include "validator/typecheck/typed_nodes.h"

namespace orvane_policy_core::validator::typecheck {

Typechecker::Typechecker(const schema::ValidatorSchema& schema, const extensions::ExtensionSchemas& extensions,
                         types::ValidationMode mode)
    : schema_(schema), extensions_(extensions), mode_(mode) {
  for (const schema::SchemaRequestEnv& env : schema.unlinked_request_envs()) {
    envs_.push_back(RequestEnv::DeclaredAction{*env.principal_type, *env.action, *env.resource_type, *env.context_type,
                                               std::nullopt, std::nullopt});
  }
}

bool Typechecker::typecheck_policy(const ast::Template& t, FindingSet<ValidationError>& errors,
                                   FindingSet<ValidationWarning>& warnings) const {
  // Stays true only while each environment turns out Irrelevant. With no environments at all it
  // also stays true, so the policy gets the warning yet still passes.
  bool impossible = true;
  bool ok = true;
  for (auto& [env, check] : typecheck_by_request_env(t)) {
    std::visit(
        [&](auto& outcome) {
          using O = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<O, PolicyCheck::Success>) {
            impossible = false;
          } else {
            // An Irrelevant outcome can carry errors as well, and these fail the policy just as
            // those of a Fail do.
            if (!outcome.errors.empty()) ok = false;
            for (ValidationError& e : outcome.errors) errors.insert(std::move(e));
            if constexpr (std::is_same_v<O, PolicyCheck::Fail>) {
              // A Fail rejects the policy even if its error list is empty, and it suppresses the
              // impossible-policy warning because the condition was not shown to be false.
              impossible = false;
              ok = false;
            }
          }
        },
        check.variant());
  }
  if (impossible) warnings.insert(ValidationWarning::impossible_policy(t.body().loc(), t.id()));
  return ok;
}

std::vector<std::pair<RequestEnv, PolicyCheck>> Typechecker::typecheck_by_request_env(const ast::Template& t) const {
  const ast::Expr condition = t.body().condition();
  std::vector<std::pair<RequestEnv, PolicyCheck>> out;
  for (const RequestEnv& unlinked : envs_) {
    for (RequestEnv& env : link_request_env(unlinked, t)) {
      PolicyCheck check = single_env_typechecking(env, t.id(), condition);
      out.emplace_back(std::move(env), std::move(check));
    }
  }
  return out;
}

std::vector<RequestEnv> Typechecker::link_request_env(const RequestEnv& env, const ast::Template& t) const {
  const RequestEnv::DeclaredAction* declared = env.declared();
  // Without a declared action there are no principal and resource types to link from, so the
  // environment passes through unchanged.
  if (!declared) return {env};
  std::vector<RequestEnv> out;
  const auto& body = t.body();
  // Builds the cross product of both slots: 2 principal links and 3 resource links give 6
  // environments. The principal link is passed as an lvalue because the inner loop reuses it,
  // while each resource link is used once and can be moved.
  for (auto& p : possible_slot_links(t, ast::SlotId::principal(), declared->principal, body.principal_constraint().constraint)) {
    for (auto& r : possible_slot_links(t, ast::SlotId::resource(), declared->resource, body.resource_constraint().constraint)) {
      out.push_back(env.link(p, std::move(r)));
    }
  }
  return out;
}

std::vector<std::optional<ast::EntityType>> Typechecker::possible_slot_links(
    const ast::Template& t, ast::SlotId slot, const ast::EntityType& var_type,
    const ast::PrincipalOrResourceConstraint& c) const {
  const bool has_slot = std::any_of(t.slots().begin(), t.slots().end(), [&](const ast::Slot& s) { return s.id == slot; });
  // One empty link, not an empty list: link_request_env multiplies the two lists, so an empty one
  // would drop the environment altogether.
  if (!has_slot) return {std::nullopt};
  using C = ast::PrincipalOrResourceConstraint;
  auto is_slot = [](const ast::EntityReference& ref) { return ref.is_slot(); };
  std::vector<std::optional<ast::EntityType>> out;
  const auto& v = c.variant();
  const bool in_slot = (std::holds_alternative<C::In>(v) && is_slot(std::get<C::In>(v).ref)) ||
                       (std::holds_alternative<C::IsIn>(v) && is_slot(std::get<C::IsIn>(v).ref));
  if (in_slot) {
    // The slot may hold any type the variable's type can be a member of, or that type itself.
    for (const schema::ValidatorEntityType& ty : schema_.entity_types()) {
      if (ty.has_descendant_entity_type(var_type)) out.emplace_back(ty.name);
    }
    out.emplace_back(var_type);
  } else if (std::holds_alternative<C::Eq>(v) && is_slot(std::get<C::Eq>(v).ref)) {
    out.emplace_back(var_type);
  } else {
    // The slot occurs in the template, but this constraint does not tie it to the variable through
    // an equality or membership test, so each entity type of the schema is a candidate.
    for (const schema::ValidatorEntityType& ty : schema_.entity_types()) out.emplace_back(ty.name);
  }
  return out;
}

PolicyCheck Typechecker::single_env_typechecking(const RequestEnv& env, const ast::PolicyID& id,
                                                 const ast::Expr& condition) const {
  SingleEnvTypechecker checker(schema_, extensions_, id, env, mode_);
  Errors errors;
  TypecheckAnswer answer =
      expect_type(ExpectationScope{id, errors, mode_}, types::CapabilitySet{}, condition, Type::primitive_boolean(),
                  HelpRule::None, [&](const types::CapabilitySet& p, const ast::Expr& e) { return checker.typecheck(p, e, errors); });
  // A failure with only the errors found before the limit would let an
  // unchecked policy pass; the limit is reported as an error of its own.
  if (answer.is_recursion_limit()) errors.push_back(diagnostics::validation_errors::RecursionLimit{condition.source_loc(), id});
  // Has to be read before the next line, which moves the expression out of the answer.
  const bool is_success = answer.is_success();
  std::optional<TypedExpr> typed = std::move(answer).into_typed_expr();
  // A check stopped by the recursion limit has no typed condition and never counts as false.
  if (typed && detail::is_false(typed->data())) return PolicyCheck::Irrelevant{std::move(errors), std::move(*typed)};
  if (is_success) return PolicyCheck::Success{std::move(*typed)};
  return PolicyCheck::Fail{std::move(errors)};
}

}  // namespace orvane_policy_core::validator::typecheck
