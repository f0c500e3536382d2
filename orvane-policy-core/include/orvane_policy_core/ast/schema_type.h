#pragma once
// The schema-level type of a value, as extension functions declare their arguments and results
// and as the entity store checks attributes. Element and attribute types are kept; the runtime
// type of a value drops them. Equality is structural (names without their locations) and hashing
// agrees with it, so a type can key a hash map. Printing is the form type-mismatch messages show:
// "bool", "[long]", "[]", "`App::User`", "decimal", "{ \"a\" => (required) long, .. }".
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/types.h"

namespace orvane_policy_core::ast {

struct AttributeType;

class SchemaType {
 public:
  struct Bool {};
  struct Long {};
  struct String {};
  struct Set {
    std::shared_ptr<const SchemaType> element_ty;
  };
  struct EmptySet {};
  struct Record {
    std::shared_ptr<const std::map<std::string, AttributeType>> attrs;
    bool open_attrs = false;
  };
  struct Entity {
    EntityType ty;
  };
  struct Extension {
    Name name;
  };
  using Variant = std::variant<Bool, Long, String, Set, EmptySet, Record, Entity, Extension>;

  template <class V>
    requires std::constructible_from<Variant, V>
  SchemaType(V v) : value_(std::move(v)) {}

  static SchemaType set_of(SchemaType element) {
    return Set{std::make_shared<const SchemaType>(std::move(element))};
  }
  static SchemaType record_of(std::map<std::string, AttributeType> attrs, bool open_attrs = false);

  const Variant& variant() const { return value_; }

  // Extension type names inside: an extension type's own, a set's element type's, a record's
  // attribute types' in attribute order.
  std::vector<Name> contained_ext_types() const;
  // The runtime type: sets (empty or not) are `Set`, records `Record`; inner types dropped.
  types::Type to_runtime_type() const;

  std::string to_string() const;
  // The developer form: kind names with their fields, `Set { element_ty: Long }`.
  std::string debug_form() const;

  friend bool operator==(const SchemaType& a, const SchemaType& b);
  void hash_into(Hasher& hasher) const;

 private:
  Variant value_;
};

struct AttributeType {
  SchemaType attr_type;
  bool required = true;

  // "(required) long", "(optional) [string]".
  std::string to_string() const;
  // `AttributeType { attr_type: Long, required: true }`.
  std::string debug_form() const;
  friend bool operator==(const AttributeType&, const AttributeType&) = default;
  void hash_into(Hasher& hasher) const;
};

inline std::ostream& operator<<(std::ostream& out, const SchemaType& t) { return out << t.to_string(); }

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::SchemaType>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::SchemaType> {};
