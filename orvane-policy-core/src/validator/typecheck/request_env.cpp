/*
 * Gives the types of the request variables and template slots in one request environment, read
 * from its declared action. Without a declared action, entity variables may be any entity, the
 * context any record, and the pointer getters return null.
 */
#include "orvane_policy_core/validator/typecheck/request_env.h"

namespace orvane_policy_core::validator::typecheck {

Type RequestEnv::principal_type() const {
  if (const auto* d = declared()) return Type::named_entity_reference(d->principal);
  return Type::any_entity_reference();
}

Type RequestEnv::resource_type() const {
  if (const auto* d = declared()) return Type::named_entity_reference(d->resource);
  return Type::any_entity_reference();
}

Type RequestEnv::context_type() const {
  if (const auto* d = declared()) return d->context;
  return Type::any_record();
}

const ast::EntityUID* RequestEnv::action_entity_uid() const {
  const auto* d = declared();
  return d ? &d->action : nullptr;
}

// Null means no declared action; a pointer to an empty optional means that the slot has no type.
const std::optional<ast::EntityType>* RequestEnv::principal_slot_type() const {
  const auto* d = declared();
  return d ? &d->principal_slot : nullptr;
}

const std::optional<ast::EntityType>* RequestEnv::resource_slot_type() const {
  const auto* d = declared();
  return d ? &d->resource_slot : nullptr;
}

// Works on a copy, overwriting both slots even with nullopt; without a declared action the
// arguments are dropped.
RequestEnv RequestEnv::link(std::optional<ast::EntityType> principal_slot,
                            std::optional<ast::EntityType> resource_slot) const {
  const auto* d = declared();
  if (!d) return *this;
  DeclaredAction linked = *d;
  linked.principal_slot = std::move(principal_slot);
  linked.resource_slot = std::move(resource_slot);
  return linked;
}

}  // namespace orvane_policy_core::validator::typecheck
