// What the rest of the system asks a finished schema: lookups, hierarchy queries, request
// environments, the action entities, and the checks of a request against the schema.
#include <algorithm>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/entities/conformance.h"
#include "orvane_policy_core/validator/coreschema/core_schema.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "orvane_policy_core/validator/types/value_check.h"

namespace orvane_policy_core::validator::schema {

// The position found also indexes `entity_ancestors_`, so the two must keep the same order. The
// pointer refers to the schema's own storage and must not outlive it; null means the type is
// undeclared.
const ValidatorEntityType* ValidatorSchema::get_entity_type(const EntityType& ty) const {
  const auto at = entity_position(ty);
  return at ? &entity_types_[*at] : nullptr;
}

// `action_ids_` and `action_entities_` share the positions given by `action_position`, so
// reordering one without the other would pair an action with the wrong entity.
const ValidatorActionId* ValidatorSchema::get_action_id(const EntityUID& uid) const {
  const auto at = action_position(uid);
  return at ? &action_ids_[*at] : nullptr;
}

const std::shared_ptr<const ast::Entity>* ValidatorSchema::get_action_entity(const EntityUID& uid) const {
  const auto at = action_position(uid);
  return at ? &action_entities_[*at] : nullptr;
}

// Works on positions rather than types: `action_types_` must be sorted for the binary search, and
// each row of `action_types_reached_` must hold ascending positions. With `action_types_` = [A, B,
// C] and row 0 = [1, 2], A reaches both B and C.
bool ValidatorSchema::action_type_reaches(const EntityType& ancestor, const EntityType& descendant) const {
  auto position = [&](const EntityType& type) -> std::optional<std::size_t> {
    auto at = std::lower_bound(action_types_.begin(), action_types_.end(), type);
    if (at == action_types_.end() || !(*at == type)) return std::nullopt;
    return static_cast<std::size_t>(at - action_types_.begin());
  };
  const auto a = position(ancestor);
  // The descendant is looked up after the ancestor is found, so an empty `d` covers either type
  // being absent.
  const auto d = a ? position(descendant) : std::nullopt;
  if (!d) return false;
  const std::vector<std::uint32_t>& reached = action_types_reached_[*a];
  return std::binary_search(reached.begin(), reached.end(), static_cast<std::uint32_t>(*d));
}

// The type itself goes last, after its descendants, and is added even when undeclared: an unknown
// type yields a list of just itself, not an empty one.
std::vector<EntityType> ValidatorSchema::get_entity_types_in(const EntityType& ty) const {
  std::vector<EntityType> out;
  if (const auto* entity = get_entity_type(ty)) out.assign(entity->descendants.begin(), entity->descendants.end());
  out.push_back(ty);
  return out;
}

// Nullopt means an undeclared type, while an empty vector means a declared type without ancestors.
std::optional<std::vector<EntityType>> ValidatorSchema::ancestors(const EntityType& ty) const {
  const IndexedSubset<EntityType>* found = ancestor_set(ty);
  if (!found) return std::nullopt;
  return std::vector<EntityType>(found->begin(), found->end());
}

const IndexedSubset<EntityType>* ValidatorSchema::ancestor_set(const EntityType& ty) const {
  const auto at = entity_position(ty);
  return at ? &entity_ancestors_[*at] : nullptr;
}

// The store is handed entities by value, so each shared one is copied and the schema keeps its
// own.
std::expected<entities::Entities, entities::EntitiesError> ValidatorSchema::action_entities_store() const {
  std::vector<ast::Entity> copies;
  copies.reserve(action_entities_.size());
  for (const auto& entity : action_entities_) copies.push_back(*entity);
  return entities::Entities::from_entities(std::move(copies), nullptr, entities::ClosureMode::Trust,
                                           extensions::Extensions::all_available());
}

// One environment for each principal and resource pair of an action: two principal types and three
// resource types give six, and an action lacking either kind gives none. The environments hold
// pointers into this schema, so they must not outlive it.
std::vector<SchemaRequestEnv> ValidatorSchema::unlinked_request_envs() const {
  std::vector<SchemaRequestEnv> out;
  for (const auto& action : action_ids_) {
    for (const EntityType& principal : action.applies_to.principal_types) {
      for (const EntityType& resource : action.applies_to.resource_types) {
        out.push_back(SchemaRequestEnv{&principal, &action.name, &resource, &action.context});
      }
    }
  }
  return out;
}

// Uids that are not actions are skipped, but one undeclared action discards the whole result.
// Duplicates are kept: if `a` is a descendant of `g` and has none itself, asking for [`g`, `a`]
// gives `a` once under `g` and once for itself.
std::optional<std::vector<EntityUID>> ValidatorSchema::get_actions_in_set(std::span<const EntityUID> uids) const {
  std::vector<EntityUID> out;
  for (const EntityUID& uid : uids) {
    if (!uid.entity_type().is_action()) continue;
    const ValidatorActionId* action = get_action_id(uid);
    if (!action) return std::nullopt;
    out.insert(out.end(), action->descendants.begin(), action->descendants.end());
    out.push_back(uid);
  }
  return out;
}

std::optional<bool> ValidatorSchema::is_action_in_set(const EntityUID& action, std::span<const EntityUID> uids) const {
  bool member = false;
  for (const EntityUID& uid : uids) {
    if (!uid.entity_type().is_action()) continue;
    const ValidatorActionId* declared = get_action_id(uid);
    if (!declared) return std::nullopt;
    // The loop goes on after a match, because an undeclared action later in the list must still
    // turn the answer into nullopt. `action` itself is not checked for being declared.
    member = member || uid == action || declared->descendants.contains(action);
  }
  return member;
}

std::vector<std::string> ValidatorSchema::extension_type_texts(const extensions::Extensions& extensions) {
  std::vector<std::string> out;
  for (const ast::Name& name : extensions.ext_types()) out.push_back(name.to_string());
  return out;
}

// ---- the validator types' view ----

std::optional<types::EntityTypeFacts> ValidatorSchema::Queries::get_entity_type(const EntityType& ty) const {
  const ValidatorEntityType* entity = schema_->get_entity_type(ty);
  if (!entity) return std::nullopt;
  return types::EntityTypeFacts{entity->name, entity->attributes, entity->open_attributes()};
}

std::optional<EntityUID> ValidatorSchema::Queries::get_action_id(const EntityUID& uid) const {
  const ValidatorActionId* action = schema_->get_action_id(uid);
  if (!action) return std::nullopt;
  return action->name;
}

std::vector<EntityType> ValidatorSchema::Queries::entity_type_names() const {
  std::vector<EntityType> out;
  for (const auto& entity : schema_->entity_types()) out.push_back(entity.name);
  return out;
}

std::vector<EntityUID> ValidatorSchema::Queries::action_ids() const {
  std::vector<EntityUID> out;
  for (const auto& action : schema_->action_ids()) out.push_back(action.name);
  return out;
}

// ---- request checks ----

namespace {

using coreschema::RequestValidationError;

// A principal's or resource's type must be declared, and an enumerated type's id one of its
// choices.
template <class Undeclared>
std::expected<void, RequestValidationError> check_scope_entity(const ValidatorSchema& schema, const EntityUID& uid) {
  const ValidatorEntityType* entity = schema.get_entity_type(uid.entity_type());
  if (!entity) return std::unexpected(Undeclared{uid.entity_type()});
  if (const auto* choices = entity->enum_choices()) {
    // Despite the name, the call returns the error when the id is not among the choices, so a
    // value here means failure.
    if (auto invalid = entities::conformance::is_valid_enumerated_entity(*choices, uid)) {
      return std::unexpected(std::move(*invalid));
    }
  }
  return {};
}

}  // namespace

// A null pointer stands for a part that is not known and skips its checks. The first failure is
// returned, in the order principal, resource, action, so an undeclared principal type is reported
// ahead of an undeclared action. Whether the action applies to the types is tested last, and needs
// the action to be known.
std::expected<void, RequestValidationError> ValidatorSchema::validate_scope_variables(const EntityUID* principal,
                                                                                      const EntityUID* action,
                                                                                      const EntityUID* resource) const {
  if (principal) {
    if (auto checked = check_scope_entity<coreschema::UndeclaredPrincipalTypeError>(*this, *principal); !checked) {
      return checked;
    }
  }
  if (resource) {
    if (auto checked = check_scope_entity<coreschema::UndeclaredResourceTypeError>(*this, *resource); !checked) {
      return checked;
    }
  }
  if (action) {
    const ValidatorActionId* declared = get_action_id(*action);
    // Made before the null test because the undeclared error and both type checks below take the
    // same shared uid.
    auto shared = std::make_shared<const EntityUID>(*action);
    if (!declared) return std::unexpected(coreschema::UndeclaredActionError{std::move(shared)});
    if (principal) {
      if (auto checked = declared->check_principal_type(principal->entity_type(), shared); !checked) return checked;
    }
    if (resource) {
      if (auto checked = declared->check_resource_type(resource->entity_type(), shared); !checked) return checked;
    }
  }
  return {};
}

// Three steps, each relying on the one before: the action must be declared to supply the context
// type, the uids inside the context are checked next, and the value as a whole is then compared
// with that type.
std::expected<void, RequestValidationError> ValidatorSchema::validate_context(
    const ast::Context& context, const EntityUID& action, const extensions::Extensions& extensions) const {
  const ValidatorActionId* declared = get_action_id(action);
  if (!declared) return std::unexpected(coreschema::UndeclaredActionError{std::make_shared<const EntityUID>(action)});
  ast::PartialValue value = context.to_partial_value();
  // Ids of enumerated types and action uids inside the context, seen through the store's view.
  if (auto checked = entities::conformance::validate_euids_in_partial_value(coreschema::CoreSchema(*this), value);
      !checked) {
    const auto& error = checked.error();
    if (const auto* invalid = error.as<entities::conformance::InvalidEnumEntityError>()) {
      return std::unexpected(*invalid);
    }
    const auto* undeclared = error.as<entities::conformance::EntitySchemaConformanceError::UndeclaredAction>();
    ast::EntityUID uid = undeclared ? undeclared->uid : action;  // the check raises no other kind
    return std::unexpected(coreschema::UndeclaredActionError{std::make_shared<const EntityUID>(std::move(uid))});
  }
  // Two outcomes are nested here: an outer error means the typecheck itself failed and is passed
  // on, while an inner false means the value does not fit the declared type and becomes an
  // `InvalidContextError`.
  auto typed = types::typecheck_partial_value(declared->context, value, extensions);
  if (!typed) return std::unexpected(std::move(typed.error()));
  if (!*typed) {
    return std::unexpected(coreschema::InvalidContextError{context, std::make_shared<const EntityUID>(action)});
  }
  return {};
}

std::expected<void, RequestValidationError> ValidatorSchema::validate_request(
    const ast::Request& request, const extensions::Extensions& extensions) const {
  // Gives null for an entry whose uid is not known, the form `validate_scope_variables` reads as
  // absent. The pointer borrows from the request, which outlives this call.
  auto known = [](const ast::EntityUIDEntry& entry) -> const EntityUID* {
    const auto* k = entry.as_known();
    return k ? k->euid.get() : nullptr;
  };
  const EntityUID* principal = known(request.principal());
  const EntityUID* action = known(request.action());
  const EntityUID* resource = known(request.resource());
  if (auto checked = validate_scope_variables(principal, action, resource); !checked) return checked;
  // The context is checked when the action is known, since the expected type comes from the
  // action's declaration. With an unknown action, or no context in the request, the scope checks
  // alone decide.
  if (action && request.context()) {
    if (auto checked = validate_context(*request.context(), *action, extensions); !checked) return checked;
  }
  return {};
}

}  // namespace orvane_policy_core::validator::schema
