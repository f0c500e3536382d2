/*
 * Builds the `est` form of a policy or template from its data-model form. The two entry points at
 * the end, one for a policy and one for a template, convert the principal and resource constraints
 * first and then meet in `from_parts`, which takes the effect, action constraint, condition and
 * annotations from the template body. A condition that cannot be converted makes the whole
 * conversion fail with that error.
 */
#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/est/policy.h"

namespace orvane_policy_core::est {

namespace json = entities::json;

namespace {

EntityOperand entity(const ast::EntityUID& uid) {
  return EntityOperand{json::EntityUidJson::scope_pair(json::TypeAndId::from(uid))};
}

// A reference that holds no uid becomes a slot, and which slot is decided by the caller's
// position, not read from `ref`.
std::variant<EntityOperand, SlotOperand> operand(const ast::EntityReference& ref, ast::SlotId own_slot) {
  if (auto* uid = ref.as_euid()) return entity(**uid);
  return SlotOperand{own_slot};
}

// `P` fixes both the result type and the slot handed to `operand`, so a principal constraint
// cannot come out with the resource's slot.
template <ScopePosition P>
PositionConstraint<P> position_from_ast(const ast::PrincipalOrResourceConstraint& constraint) {
  using C = PositionConstraint<P>;
  const ast::SlotId slot = C::own_slot();
  using AC = ast::PrincipalOrResourceConstraint;
  return std::visit(
      [&](const auto& c) -> C {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, AC::Any>) {
          return C{All{}};
        } else if constexpr (std::is_same_v<K, AC::Eq>) {
          return C{EqConstraint{operand(c.ref, slot)}};
        } else if constexpr (std::is_same_v<K, AC::In>) {
          return C{PrincipalOrResourceInConstraint{operand(c.ref, slot)}};
        } else if constexpr (std::is_same_v<K, AC::Is>) {
          return C{IsConstraint{std::make_shared<const std::string>(c.entity_type->to_string()), std::nullopt}};
        } else {
          // The remaining alternative has both a type and a reference: `is User in Group::"a"`
          // becomes an `IsConstraint` for `User` with the `in` part nested inside it. An
          // alternative added to the variant later would land here too, if it has those two
          // fields.
          return C{IsConstraint{std::make_shared<const std::string>(c.entity_type->to_string()),
                                PrincipalOrResourceInConstraint{operand(c.ref, slot)}}};
        }
      },
      constraint.variant());
}

kernel::InternalResult<Policy> from_parts(const ast::TemplateBody& body, PrincipalConstraint principal,
                                          ResourceConstraint resource) {
  std::vector<Clause> conditions;
  // The body holds at most one condition expression, so the result has either no clause or a
  // single `when`.
  if (const auto& condition = body.non_scope_condition()) {
    auto converted = est::from_ast(*condition);
    if (!converted) return std::unexpected(std::move(converted.error()));
    conditions.push_back(Clause::when(*std::move(converted)));
  }
  return Policy{body.effect(),
                std::move(principal),
                from_ast(body.action_constraint()),
                std::move(resource),
                std::move(conditions),
                annotations_from(body.annotations())};
}

}  // namespace

PrincipalConstraint from_ast(const ast::PrincipalConstraint& constraint) {
  return position_from_ast<ScopePosition::Principal>(constraint.constraint);
}

ResourceConstraint from_ast(const ast::ResourceConstraint& constraint) {
  return position_from_ast<ScopePosition::Resource>(constraint.constraint);
}

ActionConstraint from_ast(const ast::ActionConstraint& constraint) {
  using AC = ast::ActionConstraint;
  auto pair = [](const ast::EntityUID& uid) { return json::EntityUidJson::scope_pair(json::TypeAndId::from(uid)); };
  return std::visit(
      [&](const auto& c) -> ActionConstraint {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, AC::Any>) {
          return ActionConstraint{All{}};
        } else if constexpr (std::is_same_v<K, AC::Eq>) {
          return ActionConstraint{EqConstraint{EntityOperand{pair(*c.uid)}}};
        } else {
          // The number of uids picks the form: one uid gives `Single`, while none or several give
          // a `Set` in the order listed, so an empty list stays an empty set.
          if (c.uids.size() == 1) return ActionConstraint{ActionInConstraint{ActionInConstraint::Single{pair(*c.uids[0])}}};
          ActionInConstraint::Set set;
          for (const auto& uid : c.uids) set.entities.push_back(pair(*uid));
          return ActionConstraint{ActionInConstraint{std::move(set)}};
        }
      },
      constraint.variant());
}

// The scope constraints are asked of the policy itself, while everything else is read from its
// template's body.
kernel::InternalResult<Policy> from_ast(const ast::Policy& policy) {
  return from_parts(policy.get_template()->body(), from_ast(policy.principal_constraint()),
                    from_ast(policy.resource_constraint()));
}

kernel::InternalResult<Policy> from_ast(const ast::Template& template_) {
  const ast::TemplateBody& body = template_.body();
  return from_parts(body, from_ast(body.principal_constraint()), from_ast(body.resource_constraint()));
}

}  // namespace orvane_policy_core::est
