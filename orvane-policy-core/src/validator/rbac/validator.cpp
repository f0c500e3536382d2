/*
 * Checks policies against a schema and gathers errors and warnings without stopping at the first
 * one. For each template, a single walk of the condition supplies the entity uids and type names
 * for the declaration checks; after them come the test that some action can apply and the
 * typechecker's findings. Linked policies then get a second, smaller pass with their slot values
 * filled in, and the confusable string checks run over all the templates together. The scope test
 * works by turning each constraint into a list of entity types or actions and looking for one
 * action that fits both sides.
 */
#include "orvane_policy_core/validator/rbac/validator.h"

#include <algorithm>
#include <set>

#include "orvane_policy_core/validator/str_checks/expr_iterator.h"
#include "orvane_policy_core/validator/str_checks/str_checks.h"

namespace orvane_policy_core::validator {

namespace ve = diagnostics::validation_errors;
using C = ast::PrincipalOrResourceConstraint;

namespace {
template <class T>
void append(std::vector<T>& out, std::vector<T> more) {
  // Moves the elements out of `more`, which is taken by value, so a caller that passes an lvalue
  // keeps its own vector intact.
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The checks of a policy's entity uids, over one list of them: a policy's uids are gathered once
// for both (the walk costs the policy's whole condition).
std::vector<ValidationError> enum_entity_errors(const schema::ValidatorSchema& schema, const ast::Template& t,
                                                const std::vector<expr_iterator::EntityUidItem>& uids) {
  std::vector<ValidationError> out;
  for (const auto& item : uids) {
    const ast::EntityType& ty = item.uid->entity_type();
    // Action uids are left to action_id_errors.
    if (ty.is_action()) continue;
    const schema::ValidatorEntityType* declared = schema.get_entity_type(ty);
    const std::vector<ast::Eid>* choices = declared ? declared->enum_choices() : nullptr;
    // Null covers both a type the schema does not declare and a declared type without a fixed list
    // of ids. The first is reported by entity_type_errors, so it is not reported again here.
    if (!choices) continue;
    // The result is an error when one is present; an empty optional means the uid is among the
    // choices.
    if (auto err = entities::conformance::is_valid_enumerated_entity(*choices, *item.uid)) {
      out.push_back(ve::InvalidEnumEntity{item.loc, t.id(), std::move(*err)});
    }
  }
  return out;
}

std::vector<ValidationError> action_id_errors(const schema::ValidatorSchema& schema, const ast::Template& t,
                                              const std::vector<expr_iterator::EntityUidItem>& uids) {
  std::vector<ValidationError> out;
  for (const auto& item : uids) {
    if (!item.uid->entity_type().is_action() || schema.get_action_id(*item.uid)) continue;
    out.push_back(ve::UnrecognizedActionId{item.loc, t.id(), item.uid->to_string(),
                                           diagnostics::unrecognized_action_id_help(*item.uid, schema.queries())});
  }
  return out;
}

// The names the schema does not declare (actions aside), each with its suggestion.
std::vector<ValidationError> entity_type_errors(const schema::ValidatorSchema& schema,
                                               const std::vector<expr_iterator::EntityTypeItem>& names,
                                               const ast::Template& t) {
  std::vector<ValidationError> out;
  for (const auto& item : names) {
    if (item.name->is_action() || schema.get_entity_type(*item.name)) continue;
    out.push_back(ve::UnrecognizedEntityType{item.loc, t.id(), item.name->to_string(),
                                             diagnostics::get_suggested_entity_type(*item.name, schema.queries())});
  }
  return out;
}

}  // namespace

ValidationResult Validator::validate(const ast::PolicySet& policies, ValidationMode mode) const {
  ValidationResult result;
  // One typechecker serves every template of the set, whereas the validate_policy overload that
  // takes a mode builds one for each call.
  typecheck::Typechecker checker(*schema_, extensions::ExtensionSchemas::all_available(), mode);
  std::vector<const ast::Template*> templates;
  for (const auto& [id, t] : policies.templates()) {
    // Borrowed pointers: the templates stay owned by `policies`, which must live until the string
    // checks below have run.
    templates.push_back(t.get());
    auto [errors, warnings] = validate_policy(*t, checker);
    append(result.errors, std::move(errors));
    append(result.warnings, std::move(warnings));
  }
  // The templates' own bodies were handled above, so this pass adds only what depends on the
  // values filled into slots.
  for (const auto& [id, policy] : policies.policies()) append(result.errors, validate_slots(policy));
  append(result.warnings, str_checks::confusable_string_checks(templates));
  return result;
}

std::pair<std::vector<ValidationError>, std::vector<ValidationWarning>> Validator::validate_policy(
    const ast::Template& t, ValidationMode mode) const {
  typecheck::Typechecker checker(*schema_, extensions::ExtensionSchemas::all_available(), mode);
  return validate_policy(t, checker);
}

std::pair<std::vector<ValidationError>, std::vector<ValidationWarning>> Validator::validate_policy(
    const ast::Template& t, const typecheck::Typechecker& checker) const {
  // The uids and the type names from one walk of the condition.
  const expr_iterator::PolicyEntityItems items = expr_iterator::policy_entity_items(t.body());
  // The order of the appends below is the order in which errors are reported: undeclared types,
  // enumerated ids, action ids, action application, then type errors.
  std::vector<ValidationError> errors = entity_type_errors(*schema_, items.type_names, t);
  append(errors, enum_entity_errors(*schema_, t, items.uids));
  append(errors, action_id_errors(*schema_, t, items.uids));
  const auto& body = t.body();
  // A slot still open in a template counts as every declared type, so this fails only when no
  // filling with a declared type could make an action apply.
  if (auto e = validate_action_application(body.loc(), t.id(), body.principal_constraint(), body.action_constraint(),
                                           body.resource_constraint())) {
    errors.push_back(std::move(*e));
  }
  typecheck::FindingSet<ValidationError> type_errors;
  typecheck::FindingSet<ValidationWarning> warnings;
  checker.typecheck_policy(t, type_errors, warnings);
  // take() is called on an rvalue and gives up the set's contents, so `type_errors` must not be
  // read after this line.
  append(errors, std::move(type_errors).take());
  return {std::move(errors), std::move(warnings).take()};
}

std::vector<ValidationError> Validator::validate_entity_types(const ast::Template& t) const {
  return entity_type_errors(*schema_, expr_iterator::policy_entity_type_names(t.body()), t);
}

std::vector<ValidationError> Validator::validate_enum_entity(const ast::Template& t) const {
  return enum_entity_errors(*schema_, t, expr_iterator::policy_entity_uids(t.body()));
}

std::vector<ValidationError> Validator::validate_action_ids(const ast::Template& t) const {
  return action_id_errors(*schema_, t, expr_iterator::policy_entity_uids(t.body()));
}

std::vector<ValidationError> Validator::validate_slots(const ast::Policy& policy) const {
  // Without a link id there is nothing to add: validate() has already checked the body through its
  // template, and going on would report the same faults twice.
  if (!policy.link_id()) return {};
  const ast::PolicyID& id = *policy.link_id();
  std::vector<ValidationError> out = validate_entity_types_in_slots(id, policy.values());
  const auto& body = policy.get_template()->body();
  // Runs the template's test again with the policy's own constraints. A template that passes with
  // an open slot can fail here once the slot holds one particular type. The error carries the
  // link's id but the location of the template's body.
  if (auto e = validate_action_application(body.loc(), id, policy.principal_constraint(), policy.action_constraint(),
                                           policy.resource_constraint())) {
    out.push_back(std::move(*e));
  }
  return out;
}

std::vector<ValidationError> Validator::validate_entity_types_in_slots(const ast::PolicyID& id,
                                                                       const ast::SlotValues& values) const {
  std::vector<ValidationError> out;
  // The principal's slot first, then the resource's: never the hash map's order.
  for (ast::SlotId slot : {ast::SlotId::principal(), ast::SlotId::resource()}) {
    auto at = values.find(slot);
    // A slot without a value is skipped, not reported.
    if (at == values.end()) continue;
    const ast::EntityType& ty = at->second.entity_type();
    if (ty.is_action() || schema_->get_entity_type(ty)) continue;
    // There is no source location to give, because the type comes from the slot values and not
    // from the policy text.
    out.push_back(ve::UnrecognizedEntityType{std::nullopt, id, ty.to_string(),
                                             diagnostics::get_suggested_entity_type(ty, schema_->queries())});
  }
  return out;
}

namespace {
// `==` an entity (not a slot): its type.
const ast::EntityType* eq_entity_type(const C& c) {
  const auto* eq = std::get_if<C::Eq>(&c.variant());
  if (!eq) return nullptr;
  const auto* euid = eq->ref.as_euid();
  return euid ? &(*euid)->entity_type() : nullptr;
}
}  // namespace

// Returns nothing when at least one action accepts both a possible principal type and a possible
// resource type, and otherwise an error with two hints. An empty type list on either side, or an
// empty action list, always ends in the error.
std::optional<ValidationError> Validator::validate_action_application(const std::optional<parser::Loc>& loc,
                                                                      const ast::PolicyID& id,
                                                                      const ast::PrincipalConstraint& principal,
                                                                      const ast::ActionConstraint& action,
                                                                      const ast::ResourceConstraint& resource) const {
  const std::vector<ast::EntityType> r = get_entity_types_satisfying_constraint(resource.constraint);
  const std::vector<ast::EntityType> p = get_entity_types_satisfying_constraint(principal.constraint);
  const std::set<ast::EntityType> rs(r.begin(), r.end()), ps(p.begin(), p.end());
  const std::vector<const schema::ValidatorActionId*> specs = get_apply_specs_for_action(action);

  auto intersects = [](const std::set<ast::EntityType>& a, const auto& b) {
    return std::any_of(a.begin(), a.end(), [&](const ast::EntityType& x) { return b.contains(x); });
  };
  for (const schema::ValidatorActionId* a : specs) {
    // Both sides must match in the same action. If one action takes User on Photo and another
    // takes Admin on Album, a policy for User on Album is an error, although each type is accepted
    // somewhere.
    if (intersects(ps, a->principals()) && intersects(rs, a->resources())) return std::nullopt;
  }
  // Whether `in` in place of `==` would have let some action apply.
  auto would_in_fix = [&](const C& c, bool principal_side) {
    const ast::EntityType* ty = eq_entity_type(c);
    if (!ty) return false;
    auto types_of = [&](const schema::ValidatorActionId* a) -> const std::set<ast::EntityType>& {
      return principal_side ? a->principals() : a->resources();
    };
    // When some action already accepts the type, `==` is not what keeps this side from applying,
    // so the hint would mislead.
    if (std::any_of(specs.begin(), specs.end(), [&](auto* a) { return types_of(a).contains(*ty); })) return false;
    const schema::ValidatorEntityType* declared = schema_->get_entity_type(*ty);
    if (!declared || declared->descendants.empty()) return false;
    // For `principal == Group::"g"`, where User is a descendant of Group and an action accepts
    // User but not Group, this gives true: `in` would also cover the users in the group.
    return std::any_of(specs.begin(), specs.end(), [&](auto* a) { return intersects(types_of(a), declared->descendants); });
  };
  // The two hints are worked out separately, so one can be true even though the other side would
  // still keep the action from applying.
  return ve::InvalidActionApplication{loc, id, would_in_fix(principal.constraint, true),
                                      would_in_fix(resource.constraint, false)};
}

// The pointers refer to entries held by the schema and are valid only as long as it is. For `in`
// over overlapping groups the same action can be listed more than once, which does no harm to
// callers that only ask whether any entry fits.
std::vector<const schema::ValidatorActionId*> Validator::get_apply_specs_for_action(const ast::ActionConstraint& c) const {
  std::vector<const schema::ValidatorActionId*> out;
  if (std::holds_alternative<ast::ActionConstraint::Any>(c.variant())) {
    for (const schema::ValidatorActionId& a : schema_->action_ids()) out.push_back(&a);
  } else if (const auto* eq = std::get_if<ast::ActionConstraint::Eq>(&c.variant())) {
    // An undeclared action leaves the list empty, so the policy gets an application error on top
    // of the unrecognized action id.
    if (const auto* a = schema_->get_action_id(*eq->uid)) out.push_back(a);
  } else if (const auto* in = std::get_if<ast::ActionConstraint::In>(&c.variant())) {
    for (const auto& uid : in->uids) {
      const schema::ValidatorActionId* group = schema_->get_action_id(*uid);
      // One undeclared action empties the whole enumeration.
      if (!group) return {};
      for (const ast::EntityUID& d : group->descendants) {
        if (const auto* a = schema_->get_action_id(d)) out.push_back(a);
      }
      // The group is added beside its descendants, because `in` also matches the named action
      // itself.
      out.push_back(group);
    }
  }
  return out;
}

std::vector<ast::EntityType> Validator::get_entity_types_satisfying_constraint(const C& c) const {
  auto all_declared = [&] {
    std::vector<ast::EntityType> out;
    for (const schema::ValidatorEntityType& ty : schema_->entity_types()) out.push_back(ty.name);
    return out;
  };
  auto is_type = [&](const ast::EntityType& ty) -> std::vector<ast::EntityType> {
    // Action types pass without a lookup. Any other undeclared type gives an empty list, which
    // then makes the application test fail.
    if (ty.is_action() || schema_->get_entity_type(ty)) return {ty};
    return {};
  };
  return std::visit(
      [&](const auto& v) -> std::vector<ast::EntityType> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, C::Any>) {
          return all_declared();
        } else if constexpr (std::is_same_v<V, C::Eq>) {
          // The type is returned without checking that it is declared; entity_type_errors reports
          // that separately.
          if (const auto* euid = v.ref.as_euid()) return {(*euid)->entity_type()};
          // An open slot could hold any entity, so it is treated like an unconstrained scope. The
          // `in` case below does the same.
          return all_declared();
        } else if constexpr (std::is_same_v<V, C::In>) {
          if (const auto* euid = v.ref.as_euid()) return schema_->get_entity_types_in((*euid)->entity_type());
          return all_declared();
        } else if constexpr (std::is_same_v<V, C::Is>) {
          return is_type(*v.entity_type);
        } else {
          // For `is T in e`, T is kept only if it is among the types that can be in e's type. With
          // Photo able to be in Album, `is Photo in Album::"a"` gives Photo, while `is User in
          // Album::"a"` gives an empty list. With an open slot after `in`, only the `is` part
          // narrows the result.
          const auto* euid = v.ref.as_euid();
          if (!euid) return is_type(*v.entity_type);
          std::vector<ast::EntityType> out;
          for (ast::EntityType& ty : schema_->get_entity_types_in((*euid)->entity_type())) {
            if (ty == *v.entity_type) out.push_back(std::move(ty));
          }
          return out;
        }
      },
      c.variant());
}

}  // namespace orvane_policy_core::validator
