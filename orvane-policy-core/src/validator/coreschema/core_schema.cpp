/*
 * Answers questions about entity types and actions by reading a validator schema, in the form the
 * entity-handling code expects. A type description pairs one entity type's definition with its
 * ancestor set, and every attribute or tag query reads that pair without going back to the schema.
 * The definition is either a copy made after a lookup by name or a pointer that shares ownership
 * with the schema. Type queries convert validator types to schema types on each call.
 */
#include "orvane_policy_core/validator/coreschema/core_schema.h"

#include "orvane_policy_core/validator/types/schema_type_conversion.h"

namespace orvane_policy_core::validator::coreschema {

namespace {

// Every type a schema declares for an attribute or for tags converts (one entity type per
// reference, never the empty or the any-entity type), so a failure cannot occur for a built
// schema; it would read as an undeclared type.
std::optional<ast::SchemaType> store_type(const types::Type& type) {
  auto converted = types::to_schema_type(type);
  if (!converted) return std::nullopt;
  return *std::move(converted);
}

}  // namespace

// An undeclared type gives nullopt. For a declared one the definition is copied, so the
// description stays usable after the schema reference is gone. The ancestor set is dereferenced
// untested, which relies on the schema holding a set for every type it can find.
std::optional<EntityTypeDescription> EntityTypeDescription::make(const schema::ValidatorSchema& schema,
                                                                 const ast::EntityType& type) {
  const schema::ValidatorEntityType* found = schema.get_entity_type(type);
  if (!found) return std::nullopt;
  return EntityTypeDescription(std::make_shared<const schema::ValidatorEntityType>(*found), *schema.ancestor_set(type));
}

// The aliasing shared_ptr points at the entity type but counts as an owner of the whole schema, so
// nothing is copied and the definition cannot dangle. The position must be in range, and it
// indexes two lists that have to keep the same order.
EntityTypeDescription EntityTypeDescription::at(const std::shared_ptr<const schema::ValidatorSchema>& schema,
                                                std::size_t position) {
  return EntityTypeDescription(std::shared_ptr<const schema::ValidatorEntityType>(schema, &schema->entity_types()[position]),
                               schema->entity_ancestor_sets()[position]);
}

std::vector<std::string> EntityTypeDescription::required_attrs() const {
  std::vector<std::string> out;
  for (const auto& [name, attribute] : definition_->attributes.map()) {
    if (attribute.is_required) out.push_back(name);
  }
  return out;
}

std::optional<ast::SchemaType> EntityTypeDescription::attr_type(std::string_view attr) const {
  const types::AttributeType* attribute = definition_->attr(attr);
  if (!attribute) return std::nullopt;
  return store_type(attribute->attr_type);
}

std::optional<ast::SchemaType> EntityTypeDescription::tag_type() const {
  const types::Type* tags = definition_->tag_type();
  if (!tags) return std::nullopt;
  return store_type(*tags);
}

bool EntityTypeDescription::has_open_attributes() const {
  return definition_->open_attributes() == types::OpenTag::OpenAttributes;
}

// Nullopt means the type is not enumerated. The span does not own the ids, so it must not outlive
// the storage it views.
std::optional<std::span<const ast::Eid>> EntityTypeDescription::enumerated_eids() const {
  const auto* choices = definition_->enum_choices();
  if (!choices) return std::nullopt;
  return std::span<const ast::Eid>(*choices);
}

std::shared_ptr<const entities::json::schema::EntityTypeDescription> CoreSchema::entity_type(
    const ast::EntityType& type) const {
  auto description = EntityTypeDescription::make(*schema_, type);
  if (!description) return nullptr;
  return std::make_shared<const EntityTypeDescription>(*std::move(description));
}

std::shared_ptr<const ast::Entity> CoreSchema::action(const ast::EntityUID& uid) const {
  const auto* entity = schema_->get_action_entity(uid);
  // The lookup yields a pointer to a shared pointer, which is null for an undeclared action, so it
  // is tested before the dereference.
  return entity ? *entity : nullptr;
}

std::vector<ast::EntityType> CoreSchema::entity_types_with_basename(const ast::UnreservedId& basename) const {
  std::vector<ast::EntityType> out;
  for (const auto& entity : schema_->entity_types()) {
    if (entity.name.basename() == basename) out.push_back(entity.name);
  }
  return out;
}

std::vector<std::shared_ptr<const ast::Entity>> CoreSchema::action_entities() const {
  return schema_->action_entities();
}

}  // namespace orvane_policy_core::validator::coreschema
