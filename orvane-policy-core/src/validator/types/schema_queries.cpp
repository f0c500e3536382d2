/*
 * Resolves entity literals and attributes against the schema. Attribute lookups on an entity bound
 * go through get_attribute_types, which joins the attributes of its member types, while
 * may_have_attr asks the weaker question whether some value of the type could have the attribute.
 * Literals and attributes that cannot be resolved give nullopt.
 */
#include "orvane_policy_core/validator/types/schema_queries.h"

#include "orvane_policy_core/validator/types/lattice.h"

namespace orvane_policy_core::validator::types {

std::optional<Type> euid_literal(const ast::EntityUID& uid, const ValidatorSchemaQueries& schema) {
  if (uid.entity_type().is_action()) {
    auto action = schema.get_action_id(uid);
    if (!action) return std::nullopt;
    return Type::named_entity_reference(action->entity_type());
  }
  auto ty = schema.get_entity_type(uid.entity_type());
  if (!ty) return std::nullopt;
  return Type::named_entity_reference(ty->name);
}

bool may_have_attr(const ValidatorSchemaQueries& schema, const Type& type, std::string_view attr) {
  switch (type.kind()) {
    case Type::Kind::Never: return true;
    case Type::Kind::Record: {
      const auto* record = type.as<Type::Record>();
      return record->open_attributes == OpenTag::OpenAttributes || record->attrs.get_attr(attr) != nullptr;
    }
    case Type::Kind::Entity: {
      const EntityLUB* lub = type.entity_kind()->lub();
      // Any entity type could be meant, so nothing rules the attribute out.
      if (!lub) return true;
      std::vector<EntityTypeFacts> known;
      for (const EntityType& ty : lub->lub_elements()) {
        auto facts = schema.get_entity_type(ty);
        // A non-action type that is unknown or open could carry the attribute, which settles the
        // answer. An unknown action type merely contributes nothing.
        if (!ty.is_action() && (!facts || facts->open_attributes == OpenTag::OpenAttributes)) return true;
        if (facts) known.push_back(std::move(*facts));
      }
      for (const EntityTypeFacts& facts : known) {
        // One member type with the attribute is enough. If only one of two closed types declares
        // it, the answer is true although lookup_attribute_type finds nothing, as the join keeps
        // shared names only.
        if (facts.attributes.get_attr(attr)) return true;
      }
      return false;
    }
    default: return false;
  }
}

Attributes get_attribute_types(const EntityLUB& lub, const ValidatorSchemaQueries& schema) {
  std::optional<Attributes> acc;
  for (const EntityType& ty : lub.lub_elements()) {
    auto facts = schema.get_entity_type(ty);
    // A type unknown to the schema counts as having no attributes, which empties the joined
    // result.
    Attributes attrs = facts ? facts->attributes : Attributes();
    // The first member seeds the result; a join that began with empty attributes would stay empty.
    acc = acc ? permissive_least_upper_bound(*acc, attrs) : std::move(attrs);
  }
  return acc ? std::move(*acc) : Attributes();  // a bound is never empty
}

std::optional<AttributeType> lookup_attribute_type(const ValidatorSchemaQueries& schema, const Type& type,
                                                   std::string_view attr) {
  const AttributeType* found = nullptr;
  // Declared outside the branch because found may point into it until the copy in the return
  // statement.
  Attributes entity_attrs;
  if (const auto* record = type.as<Type::Record>()) {
    found = record->attrs.get_attr(attr);
  } else if (const EntityKind* kind = type.entity_kind(); kind && kind->lub()) {
    entity_attrs = get_attribute_types(*kind->lub(), schema);
    found = entity_attrs.get_attr(attr);
  }
  if (!found) return std::nullopt;
  return std::optional<AttributeType>(*found);
}

std::vector<std::string> all_known_attrs(const EntityKind& kind, const ValidatorSchemaQueries& schema) {
  if (!kind.lub()) return {};
  return get_attribute_types(*kind.lub(), schema).keys();
}

}  // namespace orvane_policy_core::validator::types
