#pragma once
// One request environment: the principal type, action, resource type and context type a
// policy is checked under, plus the entity types assumed for the template's slots. The
// environment of an undeclared action carries nothing (every variable is of any entity type,
// the context any record); the schema's enumeration never produces it.
#include <optional>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::typecheck {

using types::Type;

class RequestEnv {
 public:
  struct DeclaredAction {
    ast::EntityType principal;
    ast::EntityUID action;
    ast::EntityType resource;
    Type context;
    std::optional<ast::EntityType> principal_slot;
    std::optional<ast::EntityType> resource_slot;
  };
  struct UndeclaredAction {};

  RequestEnv(DeclaredAction env) : value_(std::move(env)) {}
  RequestEnv(UndeclaredAction env) : value_(env) {}

  // The entity type holding just the principal's type (any entity when undeclared).
  Type principal_type() const;
  Type resource_type() const;
  // A copy of the context type (any record when undeclared).
  Type context_type() const;
  // The declared action's uid, or null.
  const ast::EntityUID* action_entity_uid() const;
  const std::optional<ast::EntityType>* principal_slot_type() const;
  const std::optional<ast::EntityType>* resource_slot_type() const;
  const DeclaredAction* declared() const { return std::get_if<DeclaredAction>(&value_); }

  // The same environment with the slot types replaced; the undeclared one is returned unchanged.
  RequestEnv link(std::optional<ast::EntityType> principal_slot, std::optional<ast::EntityType> resource_slot) const;

 private:
  std::variant<DeclaredAction, UndeclaredAction> value_;
};

}  // namespace orvane_policy_core::validator::typecheck
