#pragma once
// The few answers the validator's types need from the validated schema, as an interface the
// validated schema implements, and the type queries built on them: the type of an entity
// literal, whether a type may have an attribute, an attribute's type, and the attributes known
// for an entity bound.
//
// The interface keeps the types free of the schema model: the schema depends on the types (its
// declared types are validator types), never the other way round.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::types {

// What the schema records of one declared entity type.
struct EntityTypeFacts {
  EntityType name;
  Attributes attributes;
  OpenTag open_attributes = OpenTag::ClosedAttributes;
};

class ValidatorSchemaQueries {
 public:
  virtual ~ValidatorSchemaQueries() = default;
  // The declared entity type of that name, or nothing.
  virtual std::optional<EntityTypeFacts> get_entity_type(const EntityType& ty) const = 0;
  // The declared action of that uid (its uid as the schema records it), or nothing.
  virtual std::optional<ast::EntityUID> get_action_id(const ast::EntityUID& uid) const = 0;
  // Every declared entity type and every declared action, in any order (callers that depend on
  // an order sort them).
  virtual std::vector<EntityType> entity_type_names() const = 0;
  virtual std::vector<ast::EntityUID> action_ids() const = 0;
};

// The type of an entity literal: an action's (basename `Action`) when the schema declares that
// action, else the entity type's when the schema declares it; nothing when undeclared.
std::optional<Type> euid_literal(const ast::EntityUID& uid, const ValidatorSchemaQueries& schema);

// Whether a value of `type` can have the attribute: open records, `AnyEntity`, `Never`, and
// entity bounds with an unknown or open member always can.
bool may_have_attr(const ValidatorSchemaQueries& schema, const Type& type, std::string_view attr);

// The attribute's type on a record, or on the attributes known for an entity bound.
std::optional<AttributeType> lookup_attribute_type(const ValidatorSchemaQueries& schema, const Type& type,
                                                   std::string_view attr);

// The first member's attributes (empty when undeclared), merged permissively with each further
// member's in name order.
Attributes get_attribute_types(const EntityLUB& lub, const ValidatorSchemaQueries& schema);

// The names `get_attribute_types` gives, in order; none for `AnyEntity`.
std::vector<std::string> all_known_attrs(const EntityKind& kind, const ValidatorSchemaQueries& schema);

}  // namespace orvane_policy_core::validator::types
