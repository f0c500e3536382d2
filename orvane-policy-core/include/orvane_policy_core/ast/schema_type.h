#pragma once
// The schema-level type of a value, as extension functions declare their arguments and results
// and as the entity store checks attributes. Element and attribute types are kept; the runtime
// type of a value drops them.
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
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

 private:
  Variant value_;
};

struct AttributeType {
  SchemaType attr_type;
  bool required = true;
};

}  // namespace orvane_policy_core::ast
