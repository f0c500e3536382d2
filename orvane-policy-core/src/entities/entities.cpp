/*
 * Builds and extends a set of entities keyed by uid, held as a vector of entries with an index of
 * their positions beside it. Each builder fills an EntityMap, puts entities through the schema's
 * checker when a schema is given, settles the ancestor closure by the chosen mode where parents
 * may have changed, and wraps the finished map in Entities. The adders run on an rvalue and take
 * over its map, so a failure yields an error and no set. Failed checks, duplicates and closure
 * errors all come back as EntitiesError.
 */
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

// The closure error goes behind a shared pointer to const, so copies of the EntitiesError share
// one object.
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
    // One pass takes one side: with `actions` false the action entities are skipped, with true the
    // others are. This lets a caller put the closure between two passes.
    if (uid.entity_type().is_action() != actions) continue;
    if (auto checked = check(checker, *entity); !checked) return checked;
  }
  return {};
}

// The closure by mode; `compute` is what `Compute` runs.
template <class Compute>
std::expected<void, EntitiesError> close(EntityMap& map, ClosureMode mode, Compute&& compute) {
  // An empty result means success. A mode that is neither Verify nor Compute therefore leaves the
  // map untouched and reports nothing, so the ancestors count as closed on the caller's word.
  transitive_closure::TcResult<ast::EntityUID> error;
  if (mode == ClosureMode::Verify) error = transitive_closure::enforce_tc_and_dag(map);
  else if (mode == ClosureMode::Compute) error = compute();
  if (error) return std::unexpected(closure_error(std::move(*error)));
  return {};
}

}  // namespace

// ---- the map

EntityMap::EntityMap(const EntityMap& other, std::size_t extra) {
  // Covers the copied entries and those to come: 10 held with an `extra` of 5 makes room for 15.
  const std::size_t room = other.size() + extra;
  entries_.reserve(room);
  entries_ = other.entries_;  // into the room reserved
  index_ = other.index_;
  index_.reserve(room, entries_.size(), key_at());
}

void EntityMap::reserve(std::size_t count) {
  entries_.reserve(count);
  index_.reserve(count, entries_.size(), key_at());
}

void EntityMap::insert_or_assign(ast::EntityUID uid, ast::SharedEntity entity) {
  // The index is given the position the new entry will have before that entry exists, so the
  // emplace_back below has to follow. With 3 entries held, a new uid is indexed at 3 and then
  // stored there.
  const std::size_t held = index_.find_or_insert(uid, entries_.size(), key_at());
  if (held != Index::none) {
    // A known uid keeps its position and its stored key; the entity alone is replaced.
    entries_[held].second = std::move(entity);
    return;
  }
  entries_.emplace_back(std::move(uid), std::move(entity));
}

std::vector<EntityMap::value_type> EntityMap::release() {
  // Cleared together with the entries, since its positions would otherwise point into an emptied
  // vector.
  index_.clear();
  return std::exchange(entries_, {});
}

// ---- errors

std::string EntitiesError::message() const {
  // The variant's index picks the text, so the table must keep the order of the alternatives.
  // Closure and conformance errors print their fixed text without the details they carry.
  std::string_view text = entities_error_texts[value_.index()];
  if (auto* e = as<Serialization>()) return kernel::fill_template(text, {e->error.message()});
  if (auto* e = as<Duplicate>()) return kernel::fill_template(text, {e->uid.to_string()});
  return std::string(text);
}

// ---- building

std::expected<void, EntitiesError> update_entity_map(EntityMap& map, ast::SharedEntity entity) {
  const ast::Entity& given = *entity;  // the entity stays where it is when the handle moves
  // The lambda gives the handle away for a new uid. For a known one the handle must stay here,
  // because deep_eq still reads `given` through it.
  auto [at, inserted] = map.find_or_emplace(given.uid(), [&] { return std::move(entity); });
  // The same entity given twice is accepted and the first one is kept; the same uid with different
  // content is a Duplicate.
  if (inserted || at->second->deep_eq(given)) return {};
  return std::unexpected(EntitiesError::Duplicate{given.uid()});
}

std::expected<Entities, EntitiesError> Entities::from_entities(std::vector<ast::Entity> entities,
                                                               const json::schema::Schema* schema, ClosureMode mode,
                                                               const extensions::Extensions& extensions) {
  EntityMap map;
  map.reserve(entities.size());
  for (ast::Entity& entity : entities) {
    if (auto inserted = update_entity_map(map, ast::SharedEntity::moved_from(std::move(entity))); !inserted)
      return std::unexpected(std::move(inserted.error()));
  }
  // Non-action entities are checked before the closure, on their ancestors as given; actions
  // after it, so their full ancestor sets meet the schema's definition.
  std::optional<conformance::EntitySchemaConformanceChecker> checker;
  // Without a schema the optional stays empty, and that is what turns the checks off.
  if (schema) checker.emplace(*schema, extensions);
  if (checker) {
    if (auto checked = check_all(*checker, map, false); !checked) return std::unexpected(std::move(checked.error()));
  }
  if (auto closed = close(map, mode, [&] { return transitive_closure::compute_tc(map, true); }); !closed)
    return std::unexpected(std::move(closed.error()));
  if (schema) {
    if (auto checked = check_all(*checker, map, true); !checked) return std::unexpected(std::move(checked.error()));
    // The schema's own actions go in after the closure, so they are held with the ancestors the
    // schema gives them.
    std::vector<std::shared_ptr<const ast::Entity>> actions = schema->action_entities();
    map.reserve(map.size() + actions.size());  // room taken once, not doubled step by step
    for (std::shared_ptr<const ast::Entity>& action : actions) {
      // The uid copied once, into its entry; an entity given for it is replaced, as by an
      // assignment.
      auto [at, added] = map.find_or_emplace(action->uid(), [&] { return ast::SharedEntity(std::move(action)); });
      // Relies on the lambda having run for a new uid only; otherwise `action` would already be
      // empty here.
      if (!added) at->second = ast::SharedEntity(std::move(action));
    }
  }
  return Entities(std::move(map));
}

std::expected<Entities, EntitiesError> Entities::add_entities(std::vector<ast::Entity> entities,
                                                              const json::schema::Schema* schema, ClosureMode mode,
                                                              const extensions::Extensions& extensions) && {
  // Taken over, not copied: on an error below it is dropped together with the entities added so
  // far.
  EntityMap map = std::move(map_);
  map.reserve(map.size() + entities.size());
  // The updated uids in the order they are met, so a repair and its report follow input order;
  // only a repair reads them.
  std::vector<ast::EntityUID> updated;
  // Answers membership quickly, while `updated` keeps the order; `mark` fills both, so a uid is
  // listed once.
  std::unordered_set<ast::EntityUID, ast::KeyedHash<ast::EntityUID>> is_updated;
  auto mark = [&](const ast::EntityUID& uid) {
    if (is_updated.insert(uid).second) updated.push_back(uid);
  };
  std::optional<conformance::EntitySchemaConformanceChecker> checker;
  if (schema) checker.emplace(*schema, extensions);
  for (ast::Entity& entity : entities) {
    // Here an entity is checked as given, action or not, before it enters the map and before the
    // closure.
    if (checker) {
      if (auto checked = check(*checker, entity); !checked) return std::unexpected(std::move(checked.error()));
    }
    // Has to come before the next statement, which moves the entity away along with its uid.
    if (mode == ClosureMode::Compute) mark(entity.uid());
    if (auto inserted = update_entity_map(map, ast::SharedEntity::moved_from(std::move(entity))); !inserted)
      return std::unexpected(std::move(inserted.error()));
  }
  auto repair = [&] {
    // Every entity below an updated one must be expanded again; the set grows as the pass goes.
    for (const auto& [uid, entity] : map) {
      for (const ast::EntityUID& ancestor : entity->ancestors()) {
        // One updated ancestor is enough. If photo lists album as an ancestor and album is given
        // again with a new parent, photo is marked too, so that the repair can bring it the new
        // ancestor.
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

std::expected<Entities, EntitiesError> Entities::add_bare_entities(std::span<const ast::EntityUID* const> uids,
                                                                   const json::schema::Schema* schema,
                                                                   const extensions::Extensions& extensions) && {
  // No closure step follows in this method: a bare entity has no parents, so it adds no path
  // between the entities already held.
  EntityMap map = std::move(map_);
  map.reserve(map.size() + uids.size());
  std::optional<conformance::EntitySchemaConformanceChecker> checker;
  if (schema) checker.emplace(*schema, extensions);
  for (const ast::EntityUID* uid : uids) {
    if (checker) {
      if (auto checked = check(*checker, ast::Entity::with_uid(*uid)); !checked)
        return std::unexpected(std::move(checked.error()));
    }
    auto [at, inserted] = map.find_or_emplace(*uid, [&] { return ast::SharedEntity::bare(*uid); });
    // Deeply equal to a bare entity of the same uid: nothing but the uid.
    const ast::Entity& held = *at->second;
    // A uid already held passes if its entity is bare as well. One with a single attribute, say,
    // is not overwritten but reported as a Duplicate.
    if (!inserted && !(held.attrs().empty() && held.tags().empty() && held.parents().empty() &&
                       held.indirect_ancestors().empty()))
      return std::unexpected(EntitiesError::Duplicate{*uid});
  }
  return Entities(std::move(map));
}

// Gives null for an unknown uid. Otherwise the caller shares ownership, so the entity can outlive
// this set.
std::shared_ptr<const ast::Entity> Entities::shared_entity(const ast::EntityUID& uid) const {
  auto at = map_.find(uid);
  return at == map_.end() ? nullptr : at->second.share();
}

std::vector<ast::Entity> Entities::into_entities() && {
  std::vector<ast::Entity> out;
  // The size must be read before release() empties the map.
  out.reserve(map_.size());
  for (auto& [uid, entity] : map_.release()) out.push_back(std::move(entity).take());
  return out;
}

}  // namespace orvane_policy_core::entities
