/*
 * Translates between validator types and core schema types, recursing through set elements and
 * record attributes. to_schema_type can fail, and a failure deep inside a set or record ends the
 * whole conversion. from_schema_type has a result for each alternative, but a round trip may lose
 * detail, since the boolean types True and False come back as the general boolean.
 */
#include "orvane_policy_core/validator/types/schema_type_conversion.h"

#include <map>

namespace orvane_policy_core::validator::types {

std::expected<ast::SchemaType, std::string> to_schema_type(const Type& type) {
  using ast::SchemaType;
  switch (type.kind()) {
    case Type::Kind::Never: return std::unexpected("'Never' type is not representable in core::SchemaType");
    // Which boolean type it was is dropped here: True, False and AnyBool give the same result.
    case Type::Kind::Bool: return SchemaType(SchemaType::Bool{});
    case Type::Kind::Long: return SchemaType(SchemaType::Long{});
    case Type::Kind::String: return SchemaType(SchemaType::String{});
    case Type::Kind::Entity: {
      const EntityLUB* lub = type.entity_kind()->lub();
      if (!lub) return std::unexpected("any-entity type is not representable in core::SchemaType: AnyEntity");
      // Only a bound of exactly one type can be expressed: {User} becomes an Entity of User, while
      // {User, Group} falls through to the error.
      if (const EntityType* single = lub->get_single_entity()) return SchemaType(SchemaType::Entity{*single});
      return std::unexpected("non-singleton LUB type is not representable in core::SchemaType");
    }
    case Type::Kind::Set: {
      const auto& element = type.as<Type::Set>()->element_type;
      // A missing element type maps to EmptySet, which from_schema_type turns back into any_set.
      // This test also guards the dereference below.
      if (!element) return SchemaType(SchemaType::EmptySet{});
      auto converted = to_schema_type(*element);
      // The inner error is passed up unchanged, so a set of Never reports the message for Never
      // and does not mention the set.
      if (!converted) return converted;
      return SchemaType::set_of(std::move(*converted));
    }
    case Type::Kind::Record: {
      const auto* record = type.as<Type::Record>();
      std::map<std::string, ast::AttributeType> attrs;
      for (const auto& [name, attr] : record->attrs.map()) {
        auto converted = to_schema_type(attr.attr_type);
        if (!converted) return converted;
        // The required flag and, below, the openness of the record are carried over, so both
        // survive a round trip.
        attrs.emplace(name, ast::AttributeType{std::move(*converted), attr.is_required});
      }
      return SchemaType::record_of(std::move(attrs), record->open_attributes == OpenTag::OpenAttributes);
    }
    case Type::Kind::ExtensionType: return SchemaType(SchemaType::Extension{type.as<Type::ExtensionType>()->name});
  }
  // Each case above returns, so this is reached only for a kind that the switch does not list; a
  // new kind needs its own case to avoid the message about Never.
  return std::unexpected("'Never' type is not representable in core::SchemaType");
}

Type from_schema_type(const ast::SchemaType& type) {
  using ast::SchemaType;
  return std::visit(
      []<class K>(const K& k) -> Type {
        if constexpr (std::is_same_v<K, SchemaType::Bool>) {
          return Type::primitive_boolean();
        } else if constexpr (std::is_same_v<K, SchemaType::Long>) {
          return Type::primitive_long();
        } else if constexpr (std::is_same_v<K, SchemaType::String>) {
          return Type::primitive_string();
        } else if constexpr (std::is_same_v<K, SchemaType::Set>) {
          return Type::set(from_schema_type(*k.element_ty));
        } else if constexpr (std::is_same_v<K, SchemaType::EmptySet>) {
          return Type::any_set();
        } else if constexpr (std::is_same_v<K, SchemaType::Record>) {
          std::vector<std::pair<std::string, AttributeType>> attrs;
          for (const auto& [name, attr] : *k.attrs) {
            // Attribute types convert by recursion and cannot fail, so unlike in the other
            // direction there is no error to pass on.
            attrs.emplace_back(name, AttributeType{from_schema_type(attr.attr_type), attr.required});
          }
          return Type::record_with_attributes(Attributes::with_attributes(std::move(attrs)),
                                              k.open_attrs ? OpenTag::OpenAttributes : OpenTag::ClosedAttributes);
        } else if constexpr (std::is_same_v<K, SchemaType::Entity>) {
          return Type::named_entity_reference(k.ty);
        } else {
          // This branch takes whatever alternative is left and reads its name, so a new schema
          // type needs a branch of its own before it.
          return Type::extension(k.name);
        }
      },
      type.variant());
}

}  // namespace orvane_policy_core::validator::types
