#pragma once
// What the entity store and its conformance check need of a schema, and nothing more, so the
// entity module knows nothing of the validator: the description of a declared entity type, the
// schema's own action entities, and the declared types sharing a basename (for suggestions).
//
// The validated schema implements it through its adapter (`CoreSchema`); `NoEntitiesSchema`
// declares nothing. Implementations are only read, possibly from several threads at once.
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/kernel/indexed_subset.h"
#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/schema_type.h"

namespace orvane_policy_core::entities::json::schema {

// One declared entity type, as the conformance check reads it.
class EntityTypeDescription {
 public:
  virtual ~EntityTypeDescription() = default;

  // The names of the required attributes, in ascending name order.
  virtual std::vector<std::string> required_attrs() const = 0;
  // The declared type of the attribute, or nothing when the type declares no such attribute.
  virtual std::optional<ast::SchemaType> attr_type(std::string_view attr) const = 0;
  // The type of every tag, or nothing when the type declares no tags (always nothing for an
  // enumerated type).
  virtual std::optional<ast::SchemaType> tag_type() const = 0;
  // Every declared type an entity of this type may have as an ancestor: those of which this type
  // is a descendant in the schema's closed type hierarchy.
  virtual const kernel::IndexedSubset<ast::EntityType>& allowed_ancestor_types() const = 0;
  // Whether entities may carry attributes the schema does not declare; false for an enumerated
  // type.
  virtual bool has_open_attributes() const = 0;
  // For an enumerated type, its allowed ids in declaration order (never empty); nothing for an
  // ordinary type. The span stays valid as long as the description.
  virtual std::optional<std::span<const ast::Eid>> enumerated_eids() const = 0;
};

class Schema {
 public:
  virtual ~Schema() = default;

  // The description of a declared type, or null.
  virtual std::shared_ptr<const EntityTypeDescription> entity_type(const ast::EntityType& type) const = 0;
  // The schema's own action entity of that uid (shared, not copied), or null.
  virtual std::shared_ptr<const ast::Entity> action(const ast::EntityUID& uid) const = 0;
  // Every declared entity type whose basename is `basename`, in any namespace.
  virtual std::vector<ast::EntityType> entity_types_with_basename(const ast::UnreservedId& basename) const = 0;
  // The schema's action entities, shared with the schema.
  virtual std::vector<std::shared_ptr<const ast::Entity>> action_entities() const = 0;
};

// The schema that declares nothing: no entity type, no action.
class NoEntitiesSchema final : public Schema {
 public:
  std::shared_ptr<const EntityTypeDescription> entity_type(const ast::EntityType&) const override { return nullptr; }
  std::shared_ptr<const ast::Entity> action(const ast::EntityUID&) const override { return nullptr; }
  std::vector<ast::EntityType> entity_types_with_basename(const ast::UnreservedId&) const override { return {}; }
  std::vector<std::shared_ptr<const ast::Entity>> action_entities() const override { return {}; }
};

}  // namespace orvane_policy_core::entities::json::schema
