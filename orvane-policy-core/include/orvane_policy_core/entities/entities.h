#pragma once
// The entity store: every entity one authorization may consult, by uid. Built once per request
// from a list of entities (checked against a schema when one is given, ancestor sets closed
// transitively), then only read: with closed ancestor sets, "is A in B" is a lookup in A's set.
//
// The store iterates in insertion order (a hash index beside an ordered list), so whatever is
// reported when several entities are at fault, and the order of `into_entities`, never depends
// on a hash. Entities are shared: the schema's action entities join a store without a copy, and
// the closure copies an entity only when it must add an ancestor to one held elsewhere.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/entities/conformance.h"
#include "orvane_policy_core/entities/json_err.h"
#include "orvane_policy_core/entities/schema.h"
#include "orvane_policy_core/kernel/position_table.h"
#include "orvane_policy_core/transitive_closure/transitive_closure.h"

namespace orvane_policy_core::extensions {
class Extensions;
}

namespace orvane_policy_core::entities {

// The map the store keeps: uid to shared entity, iterating in insertion order. Replacing the
// entity of a uid keeps its position. Usable as a transitive-closure map.
//
// The index is a `kernel::PositionTable` over the uids' cached hashes: a lookup hashes nothing
// and allocates nothing, and copying a map (every request copies the schema's store of actions)
// copies two flat arrays instead of a node per uid.
class EntityMap {
 public:
  using value_type = std::pair<ast::EntityUID, ast::SharedEntity>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  EntityMap() = default;
  // A copy with room for `extra` more entries, so that adding them moves nothing.
  EntityMap(const EntityMap& other, std::size_t extra);

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator find(const ast::EntityUID& uid) { return entries_.begin() + position(uid); }
  const_iterator find(const ast::EntityUID& uid) const { return entries_.begin() + position(uid); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Room for `count` entries in all.
  void reserve(std::size_t count);

  void insert_or_assign(ast::EntityUID uid, ast::SharedEntity entity);
  // The entry of `uid`, made from `uid` and `make()` (a `SharedEntity`) when there is none, and
  // whether it was made: one lookup either way. `uid` must not lie in this map.
  template <class Make>
  std::pair<iterator, bool> find_or_emplace(const ast::EntityUID& uid, Make&& make) {
    const std::size_t held = index_.find_or_insert(uid, entries_.size(), key_at());
    if (held != Index::none) return {entries_.begin() + held, false};
    entries_.emplace_back(uid, make());
    return {entries_.end() - 1, true};
  }
  // The entries in order; the map is left empty.
  std::vector<value_type> release();

 private:
  using Index = kernel::PositionTable<ast::KeyedHash<ast::EntityUID>>;

  auto key_at() const {
    return [this](std::size_t position) -> const ast::EntityUID& { return entries_[position].first; };
  }
  // The position of `uid` among the entries, or their count when absent.
  std::size_t position(const ast::EntityUID& uid) const {
    const std::size_t held = index_.find(uid, key_at());
    return held == Index::none ? entries_.size() : held;
  }

  std::vector<value_type> entries_;
  Index index_;
};

// What a build does about the closure of the ancestor sets.
enum class ClosureMode : std::uint8_t {
  Trust,    // taken as given
  Verify,   // must already be closed and acyclic
  Compute,  // closed now; a cycle is an error
};

class EntitiesError {
 public:
  struct Serialization {
    json::JsonSerializationError error;
  };
  struct Deserialization {
    json::JsonDeserializationError error;
  };
  struct Duplicate {
    ast::EntityUID uid;
  };
  struct TransitiveClosureError {
    std::shared_ptr<const transitive_closure::TcError<ast::EntityUID>> error;
  };
  struct InvalidEntity {
    std::shared_ptr<const conformance::EntitySchemaConformanceError> error;
  };
  using Variant = std::variant<Serialization, Deserialization, Duplicate, TransitiveClosureError, InvalidEntity>;

  template <class V>
    requires std::constructible_from<Variant, V>
  EntitiesError(V v) : value_(std::move(v)) {}

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  // "duplicate entity entry `User::\"alice\"`", "transitive closure computation/enforcement
  // error", ... The carried error is not printed except for `Serialization`'s.
  std::string message() const;

 private:
  Variant value_;
};

class Entities {
 public:
  // The empty store.
  Entities() = default;

  // Inserts the entities in order (a uid given twice must come with deeply equal entities);
  // with a schema (`CoreSchema`, `NoEntitiesSchema`), checks every non-action entity, closes the ancestor sets by `mode`, checks
  // the action entities, and then puts in the schema's own action entities, replacing any of
  // the same uid. The first failure ends the build.
  static std::expected<Entities, EntitiesError> from_entities(std::vector<ast::Entity> entities,
                                                              const json::schema::Schema* schema, ClosureMode mode,
                                                              const extensions::Extensions& extensions);
  // The same for entities added to this store: each is checked (actions too) before it is
  // inserted; `Compute` then repairs the closure from the updated uids and every entity whose
  // ancestors include one of them. After a failure the store is gone.
  std::expected<Entities, EntitiesError> add_entities(std::vector<ast::Entity> entities,
                                                      const json::schema::Schema* schema, ClosureMode mode,
                                                      const extensions::Extensions& extensions) &&;

  // What `add_entities` of `ast::Entity::with_uid` of each uid in `Trust` mode gives (the same
  // checks, the same errors, the same entries in the same order), without building an entity
  // for a uid already present. No uid may lie in this store.
  std::expected<Entities, EntitiesError> add_bare_entities(std::span<const ast::EntityUID* const> uids,
                                                           const json::schema::Schema* schema,
                                                           const extensions::Extensions& extensions) &&;
  // A copy with room for `extra` more entities, so that adding them moves none.
  Entities copy_with_room(std::size_t extra) const { return Entities(EntityMap(map_, extra)); }

  // The entity of that uid, or null. Locations of the uid play no part.
  const ast::Entity* entity(const ast::EntityUID& uid) const {
    auto at = map_.find(uid);
    return at == map_.end() ? nullptr : &*at->second;
  }
  std::shared_ptr<const ast::Entity> shared_entity(const ast::EntityUID& uid) const;

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // The entries in insertion order.
  const EntityMap& map() const { return map_; }

  // Consumes the store: its entities in order, each taken over when nobody else holds it and
  // copied otherwise.
  std::vector<ast::Entity> into_entities() &&;

 private:
  explicit Entities(EntityMap map) : map_(std::move(map)) {}

  EntityMap map_;
};

// The insertion rule: a new uid is inserted; a uid already present keeps its entity when the
// incoming one is deeply equal, and otherwise fails with `Duplicate`.
std::expected<void, EntitiesError> update_entity_map(EntityMap& map, ast::SharedEntity entity);

}  // namespace orvane_policy_core::entities
