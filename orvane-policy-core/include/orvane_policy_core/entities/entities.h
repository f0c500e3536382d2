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
#include "orvane_policy_core/transitive_closure/transitive_closure.h"

namespace orvane_policy_core::extensions {
class Extensions;
}

namespace orvane_policy_core::entities {

// The map the store keeps: uid to shared entity, iterating in insertion order. Replacing the
// entity of a uid keeps its position. Usable as a transitive-closure map.
class EntityMap {
 public:
  using value_type = std::pair<ast::EntityUID, ast::SharedEntity>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator find(const ast::EntityUID& uid);
  const_iterator find(const ast::EntityUID& uid) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void insert_or_assign(ast::EntityUID uid, ast::SharedEntity entity);
  // The entries in order; the map is left empty.
  std::vector<value_type> release();

 private:
  std::vector<value_type> entries_;
  std::unordered_map<ast::EntityUID, std::size_t, ast::KeyedHash<ast::EntityUID>> index_;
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
