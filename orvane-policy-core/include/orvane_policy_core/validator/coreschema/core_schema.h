#pragma once
// The validated schema as the entity store sees it: `CoreSchema` answers the store's schema
// interface for a borrowed `ValidatorSchema`, and `EntityTypeDescription` the per-type questions
// of its conformance check. The store never learns of the validator's types: declared types are
// handed over as the store's value types.
//
// A view owns nothing and must not outlive the schema. A description holds its entity type's
// record, a copy of its own or the schema's shared with the schema (`at`), and the set of its
// allowed ancestor types, so it outlives the view that made it. The ancestor set is the
// schema's own, shared: a description costs the same whatever the hierarchy.
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/entities/schema.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace orvane_policy_core::validator::coreschema {

class EntityTypeDescription final : public entities::json::schema::EntityTypeDescription {
 public:
  // Nothing when the schema does not declare `type`.
  static std::optional<EntityTypeDescription> make(const schema::ValidatorSchema& schema, const ast::EntityType& type);
  // The description of the declared type at `position` in `schema->entity_types()`: the same as
  // `make` by its name gives, without searching for it and without copying the record (the
  // description keeps the schema alive instead).
  static EntityTypeDescription at(const std::shared_ptr<const schema::ValidatorSchema>& schema, std::size_t position);

  // Ascending by name.
  std::vector<std::string> required_attrs() const override;
  std::optional<ast::SchemaType> attr_type(std::string_view attr) const override;
  std::optional<ast::SchemaType> tag_type() const override;
  // Every declared type whose descendants hold this one (the type itself when it is its own).
  const kernel::IndexedSubset<ast::EntityType>& allowed_ancestor_types() const override { return parent_types_; }
  bool has_open_attributes() const override;
  std::optional<std::span<const ast::Eid>> enumerated_eids() const override;

  const schema::ValidatorEntityType& definition() const { return *definition_; }

 private:
  EntityTypeDescription(std::shared_ptr<const schema::ValidatorEntityType> definition,
                        kernel::IndexedSubset<ast::EntityType> parents)
      : definition_(std::move(definition)), parent_types_(std::move(parents)) {}

  std::shared_ptr<const schema::ValidatorEntityType> definition_;  // never null
  kernel::IndexedSubset<ast::EntityType> parent_types_;
};

class CoreSchema final : public entities::json::schema::Schema {
 public:
  explicit CoreSchema(const schema::ValidatorSchema& schema) : schema_(&schema) {}

  std::shared_ptr<const entities::json::schema::EntityTypeDescription> entity_type(
      const ast::EntityType& type) const override;
  std::shared_ptr<const ast::Entity> action(const ast::EntityUID& uid) const override;
  // In the schema's order (by name).
  std::vector<ast::EntityType> entity_types_with_basename(const ast::UnreservedId& basename) const override;
  std::vector<std::shared_ptr<const ast::Entity>> action_entities() const override;

 private:
  const schema::ValidatorSchema* schema_;
};

}  // namespace orvane_policy_core::validator::coreschema
