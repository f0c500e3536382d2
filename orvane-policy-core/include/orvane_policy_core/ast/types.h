#pragma once
// The runtime types of values, as evaluation errors name them.
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::ast {
class SchemaType;
}

namespace orvane_policy_core::ast::types {

enum class TypeKind : std::uint8_t { Bool, Long, String, Set, Record, Entity, Extension };

class Type {
 public:
  static Type bool_type() { return Type(TypeKind::Bool); }
  static Type long_type() { return Type(TypeKind::Long); }
  static Type string_type() { return Type(TypeKind::String); }
  static Type set_type() { return Type(TypeKind::Set); }
  static Type record_type() { return Type(TypeKind::Record); }
  static Type entity(EntityType ty) { return Type(TypeKind::Entity, std::move(ty)); }
  static Type extension(Name name) { return Type(TypeKind::Extension, std::move(name)); }
  // The runtime type of values of a schema type: empty and non-empty sets are both `Set`,
  // records `Record`; element and attribute types are dropped.
  static Type from_schema_type(const SchemaType& schema_type);

  TypeKind kind() const { return kind_; }
  // The entity type of an `Entity` type, else null.
  const EntityType* entity_type() const { return std::get_if<EntityType>(&payload_); }
  // The type name of an `Extension` type, else null.
  const Name* extension_name() const { return std::get_if<Name>(&payload_); }

  // bool, long, string, set, record, (entity of type `User`), or the extension's name.
  std::string to_string() const;

  friend bool operator==(const Type&, const Type&) = default;
  friend std::strong_ordering operator<=>(const Type& a, const Type& b);
  void hash_into(Hasher& hasher) const;

 private:
  explicit Type(TypeKind kind) : kind_(kind) {}
  Type(TypeKind kind, EntityType ty) : kind_(kind), payload_(std::move(ty)) {}
  Type(TypeKind kind, Name name) : kind_(kind), payload_(std::move(name)) {}

  TypeKind kind_;
  std::variant<std::monostate, EntityType, Name> payload_;
};

inline std::ostream& operator<<(std::ostream& out, const Type& t) { return out << t.to_string(); }

}  // namespace orvane_policy_core::ast::types

namespace orvane_policy_core::ast {

// The runtime type of an entity identifier: its entity type, with that name's location.
types::Type type_of(const EntityUID& uid);

}  // namespace orvane_policy_core::ast
