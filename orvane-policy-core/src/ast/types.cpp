/*
 * Gives a runtime type its text, its order and its hash, each taken from the kind first and then
 * from the entity type or extension name, if it has one.
 */
#include "orvane_policy_core/ast/types.h"

#include "orvane_policy_core/ast/schema_type.h"

namespace orvane_policy_core::ast::types {

// One conversion, kept with the schema type that knows its own variants.
Type Type::from_schema_type(const SchemaType& schema_type) { return schema_type.to_runtime_type(); }

std::string Type::to_string() const {
  switch (kind_) {
    case TypeKind::Bool: return "bool";
    case TypeKind::Long: return "long";
    case TypeKind::String: return "string";
    case TypeKind::Set: return "set";
    case TypeKind::Record: return "record";
    case TypeKind::Entity: return "(entity of type `" + entity_type()->to_string() + "`)";
    case TypeKind::Extension: return extension_name()->to_string();
  }
  // Reached only when `kind_` holds none of the values listed above.
  return {};
}

std::strong_ordering operator<=>(const Type& a, const Type& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  // The kinds are equal here, so `b` is dereferenced unchecked: it must carry a name whenever `a`
  // does.
  if (const EntityType* x = a.entity_type()) return *x <=> *b.entity_type();
  if (const Name* x = a.extension_name()) return *x <=> *b.extension_name();
  return std::strong_ordering::equal;
}

void Type::hash_into(Hasher& hasher) const {
  hasher.write_u64(static_cast<std::uint64_t>(kind_));
  // Feeds the same parts that `<=>` compares; a part added to one belongs in the other.
  if (const EntityType* ty = entity_type()) ty->hash_into(hasher);
  if (const Name* name = extension_name()) name->hash_into(hasher);
}

}  // namespace orvane_policy_core::ast::types

namespace orvane_policy_core::ast {

types::Type type_of(const EntityUID& uid) { return types::Type::entity(uid.entity_type()); }

}  // namespace orvane_policy_core::ast
