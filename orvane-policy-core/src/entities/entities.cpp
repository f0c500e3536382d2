#include "orvane_policy_core/entities/entities.h"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::entities {
namespace {

// The messages of `EntitiesError`, by kind; "{}" stands for the one argument.
constexpr std::array<std::string_view, 5> entities_error_texts = {
    "error during entity serialization: {}",
    "error during entity deserialization",
    "duplicate entity entry `{}`",
    "transitive closure computation/enforcement error",
    "entity does not conform to the schema",
};

EntitiesError closure_error(transitive_closure::TcError<ast::EntityUID> error) {
  return EntitiesError::TransitiveClosureError{
      std::make_shared<const transitive_closure::TcError<ast::EntityUID>>(std::move(error))};
}

std::expected<void, EntitiesError> check(const conformance::EntitySchemaConformanceChecker& checker,
                                         const ast::Entity& entity) {
  auto checked = checker.validate_entity(entity);
  if (!checked) {
    return std::unexpected(EntitiesError::InvalidEntity{
        std::make_shared<const conformance::EntitySchemaConformanceError>(std::move(checked.error()))});
  }
  return {};
}

// Checks the action entities of the map (`actions`) or all the others, in the map's order.
std::expected<void, EntitiesError> check_all(const conformance::EntitySchemaConformanceChecker& checker,
                                             const EntityMap& map, bool actions) {
  for (const auto& [uid, entity] : map) {
    if (uid.entity_type().is_action() != actions) continue;
    if (auto checked = check(checker, *entity); !checked) return checked;
  }
  return {};
}

// The closure by mode; `compute` is what `Compute` runs.
template <class Compute>
std::expected<void, EntitiesError> close(EntityMap& map, ClosureMode mode, Compute&& compute) {
  transitive_closure::TcResult<ast::EntityUID> error;
  if (mode == ClosureMode::Verify) error = transitive_closure::enforce_tc_and_dag(map);
  else if (mode == ClosureMode::Compute) error = compute();
  if (error) return std::unexpected(closure_error(std::move(*error)));
  return {};
}

}  // namespace

// ---- the map

EntityMap::iterator EntityMap::find(const ast::EntityUID& uid) {
  auto at = index_.find(uid);
  return at == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at->second);
}

EntityMap::const_iterator EntityMap::find(const ast::EntityUID& uid) const {
  auto at = index_.find(uid);
  return at == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at->second);
}

void EntityMap::insert_or_assign(ast::EntityUID uid, ast::SharedEntity entity) {
  auto at = index_.find(uid);
  if (at != index_.end()) {
    entries_[at->second].second = std::move(entity);
    return;
  }
  index_.emplace(uid, entries_.size());
  entries_.emplace_back(std::move(uid), std::move(entity));
}

std::vector<EntityMap::value_type> EntityMap::release() {
  index_.clear();
  return std::exchange(entries_, {});
}

// ---- errors

std::string EntitiesError::message() const {
  std::string_view text = entities_error_texts[value_.index()];
  if (auto* e = as<Serialization>()) return kernel::fill_template(text, {e->error.message()});
  if (auto* e = as<Duplicate>()) return kernel::fill_template(text, {e->uid.to_string()});
  return std::string(text);
}

// ---- building

std::expected<void, EntitiesError> update_entity_map(EntityMap& map, ast::SharedEntity entity) {
  auto at = map.find(entity->uid());
  if (at == map.end()) {
    ast::EntityUID uid = entity->uid();
    map.insert_or_assign(std::move(uid), std::move(entity));
    return {};
  }
  if (at->second->deep_eq(*entity)) return {};
  return std::unexpected(EntitiesError::Duplicate{entity->uid()});
}

std::expected<Entities, EntitiesError> Entities::from_entities(std::vector<ast::Entity> entities,
                                                               const json::schema::Schema* schema, ClosureMode mode,
                                                               const extensions::Extensions& extensions) {
  EntityMap map;
  for (ast::Entity& entity : entities) {
    if (auto inserted = update_entity_map(map, ast::SharedEntity(std::move(entity))); !inserted)
      return std::unexpected(std::move(inserted.error()));
  }
  // Non-action entities are checked before the closure, on their ancestors as given; actions
  // after it, so their full ancestor sets meet the schema's definition.
  std::optional<conformance::EntitySchemaConformanceChecker> checker;
  if (schema) checker.emplace(*schema, extensions);
  if (checker) {
    if (auto checked = check_all(*checker, map, false); !checked) return std::unexpected(std::move(checked.error()));
  }
  if (auto closed = close(map, mode, [&] { return transitive_closure::compute_tc(map, true); }); !closed)
    return std::unexpected(std::move(closed.error()));
  if (schema) {
    if (auto checked = check_all(*checker, map, true); !checked) return std::unexpected(std::move(checked.error()));
    for (std::shared_ptr<const ast::Entity>& action : schema->action_entities()) {
      ast::EntityUID uid = action->uid();
      map.insert_or_assign(std::move(uid), ast::SharedEntity(std::move(action)));
    }
  }
  return Entities(std::move(map));
}

std::expected<Entities, EntitiesError> Entities::add_entities(std::vector<ast::Entity> entities,
                                                              const json::schema::Schema* schema, ClosureMode mode,
                                                              const extensions::Extensions& extensions) && {
  EntityMap map = std::move(map_);
  // The updated uids in the order they are met, so a repair and its report follow input order.
  std::vector<ast::EntityUID> updated;
  std::unordered_set<ast::EntityUID, ast::KeyedHash<ast::EntityUID>> is_updated;
  auto mark = [&](const ast::EntityUID& uid) {
    if (is_updated.insert(uid).second) updated.push_back(uid);
  };
  std::optional<conformance::EntitySchemaConformanceChecker> checker;
  if (schema) checker.emplace(*schema, extensions);
  for (ast::Entity& entity : entities) {
    if (checker) {
      if (auto checked = check(*checker, entity); !checked) return std::unexpected(std::move(checked.error()));
    }
    mark(entity.uid());
    if (auto inserted = update_entity_map(map, ast::SharedEntity(std::move(entity))); !inserted)
      return std::unexpected(std::move(inserted.error()));
  }
  auto repair = [&] {
    // Every entity below an updated one must be expanded again; the set grows as the pass goes.
    for (const auto& [uid, entity] : map) {
      for (const ast::EntityUID& ancestor : entity->ancestors()) {
        if (is_updated.contains(ancestor)) {
          mark(uid);
          break;
        }
      }
    }
    return transitive_closure::repair_tc(map, std::span<const ast::EntityUID>(updated), true);
  };
  if (auto closed = close(map, mode, repair); !closed) return std::unexpected(std::move(closed.error()));
  return Entities(std::move(map));
}

std::shared_ptr<const ast::Entity> Entities::shared_entity(const ast::EntityUID& uid) const {
  auto at = map_.find(uid);
  return at == map_.end() ? nullptr : at->second.share();
}

std::vector<ast::Entity> Entities::into_entities() && {
  std::vector<ast::Entity> out;
  out.reserve(map_.size());
  for (auto& [uid, entity] : map_.release()) out.push_back(std::move(entity).take());
  return out;
}

}  // namespace orvane_policy_core::entities
