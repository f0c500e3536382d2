#pragma once
// The validator's static types: a small lattice over booleans (possibly narrowed to one literal),
// integers, strings, entities (any entity, or a non-empty set of entity types), sets, records
// and extension types, with `Never` as its bottom.
//
// Types are immutable values. A set's element type, a record's attribute map and an entity
// bound's name set are shared, so copying a type costs a few reference counts whatever its size.
// Equality is structural (names without their locations; shared parts that are the same object
// are equal at once), the total order is the variants' order and then their fields, and hashing
// agrees with equality. Printing is the form validation messages show.
//
// The lattice operations (`lattice.h`) and the schema-dependent queries (`schema_queries.h`)
// are kept apart so that this header stays the plain value vocabulary every validator area
// shares.
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::validator::types {

using ast::EntityType;
using ast::Name;

enum class BoolType : std::uint8_t { AnyBool, True, False };
enum class OpenTag : std::uint8_t { OpenAttributes, ClosedAttributes };
// Every caller of this system validates strictly; the permissive rules serve the merge of the
// attributes of several entity types and the checker's expectation tests.
enum class ValidationMode : std::uint8_t { Strict, Permissive };
inline bool is_permissive(ValidationMode mode) { return mode == ValidationMode::Permissive; }

// Why two types have no least upper bound, in this order.
enum class LubHelp : std::uint8_t { AttributeQualifier, RecordWidth, EntityType, EntityRecord, None };
// The fixed help text of each reason.
std::string_view lub_help_text(LubHelp help);
// "AttributeQualifier", ...: the reason's name.
std::string_view lub_help_name(LubHelp help);

class Type;
struct AttributeType;

// A non-empty set of entity types in name order (basename first, then path). A one-element
// set is the ordinary entity type; larger ones come from merging entity types. The set can
// only be built non-empty, so the invariant needs no run-time check afterwards.
class EntityLUB {
 public:
  static EntityLUB single_entity(EntityType ty);
  // Nothing for an empty list; duplicates merge.
  static std::optional<EntityLUB> from_types(std::vector<EntityType> types);

  const std::set<EntityType>& lub_elements() const { return *elements_; }
  std::size_t size() const { return elements_->size(); }
  bool contains(const EntityType& ty) const { return elements_->contains(ty); }
  // The only entity type, or null when there are several.
  const EntityType* get_single_entity() const;
  std::optional<EntityType> into_single_entity() const;
  // Every element of this set is in `other`.
  bool is_subset_of(const EntityLUB& other) const;
  bool is_disjoint_from(const EntityLUB& other) const;
  EntityLUB union_with(const EntityLUB& other) const;

  friend bool operator==(const EntityLUB& a, const EntityLUB& b);
  friend std::strong_ordering operator<=>(const EntityLUB& a, const EntityLUB& b);
  void hash_into(ast::Hasher& hasher) const;

 private:
  explicit EntityLUB(std::shared_ptr<const std::set<EntityType>> elements)
      : elements_(std::move(elements)) {}
  std::shared_ptr<const std::set<EntityType>> elements_;
};

struct AnyEntity {
  friend bool operator==(AnyEntity, AnyEntity) = default;
  friend std::strong_ordering operator<=>(AnyEntity, AnyEntity) = default;
};

// An entity of any type, or of one of the types of a bound (`AnyEntity` orders first).
class EntityKind {
 public:
  EntityKind(AnyEntity any) : value_(any) {}
  EntityKind(EntityLUB lub) : value_(std::move(lub)) {}

  bool is_any_entity() const { return value_.index() == 0; }
  const EntityLUB* lub() const { return std::get_if<EntityLUB>(&value_); }
  const std::variant<AnyEntity, EntityLUB>& variant() const { return value_; }

  friend bool operator==(const EntityKind&, const EntityKind&) = default;
  friend std::strong_ordering operator<=>(const EntityKind& a, const EntityKind& b);
  void hash_into(ast::Hasher& hasher) const;

 private:
  std::variant<AnyEntity, EntityLUB> value_;
};

// A shared, immutable map from attribute name to attribute type, in the names' byte order.
class Attributes {
 public:
  using Map = std::map<std::string, AttributeType>;

  // No attributes.
  Attributes();
  // For a name given twice, the last pair wins.
  static Attributes with_attributes(std::vector<std::pair<std::string, AttributeType>> pairs);
  // The map as it stands: what `with_attributes` gives for its entries, without a list of pairs
  // beside the map.
  static Attributes with_map(Map map);
  // Every attribute required.
  static Attributes with_required_attributes(std::vector<std::pair<std::string, Type>> pairs);

  const Map& map() const;
  const std::shared_ptr<const Map>& shared() const { return attrs_; }
  std::size_t size() const;
  bool empty() const;
  // Exact name bytes; null when absent.
  const AttributeType* get_attr(std::string_view name) const;
  // The names in order.
  std::vector<std::string> keys() const;
  // Whether both maps hold exactly the same names.
  bool same_names(const Attributes& other) const;

  friend bool operator==(const Attributes& a, const Attributes& b);
  friend std::strong_ordering operator<=>(const Attributes& a, const Attributes& b);
  void hash_into(ast::Hasher& hasher) const;

 private:
  explicit Attributes(std::shared_ptr<const Map> attrs) : attrs_(std::move(attrs)) {}
  std::shared_ptr<const Map> attrs_;
};

class Type {
 public:
  struct Never {
    friend bool operator==(Never, Never) = default;
  };
  struct Bool {
    BoolType bool_type = BoolType::AnyBool;
    friend bool operator==(Bool, Bool) = default;
  };
  struct Long {
    friend bool operator==(Long, Long) = default;
  };
  struct String {
    friend bool operator==(String, String) = default;
  };
  struct Entity {
    EntityKind kind;
  };
  struct Set {
    // Absent: nothing is known of the elements (a set of anything).
    std::shared_ptr<const Type> element_type;
  };
  struct Record {
    Attributes attrs;
    OpenTag open_attributes = OpenTag::ClosedAttributes;
  };
  struct ExtensionType {
    Name name;
  };
  using Variant = std::variant<Never, Bool, Long, String, Entity, Set, Record, ExtensionType>;
  // The variant indexes, in order.
  enum class Kind : std::uint8_t { Never, Bool, Long, String, Entity, Set, Record, ExtensionType };

  template <class V>
    requires std::constructible_from<Variant, V>
  Type(V v) : value_(std::move(v)) {}

  static Type never() { return Never{}; }
  static Type primitive_boolean() { return Bool{BoolType::AnyBool}; }
  static Type singleton_boolean(bool value) { return Bool{value ? BoolType::True : BoolType::False}; }
  static Type primitive_long() { return Long{}; }
  static Type primitive_string() { return String{}; }
  static Type any_entity_reference() { return Entity{AnyEntity{}}; }
  static Type named_entity_reference(EntityType ty) { return Entity{EntityLUB::single_entity(std::move(ty))}; }
  static Type entity_lub(EntityLUB lub) { return Entity{std::move(lub)}; }
  // The set of anything.
  static Type any_set() { return Set{}; }
  static Type set(Type element) { return Set{std::make_shared<const Type>(std::move(element))}; }
  // The open record with no attributes: the type of any record.
  static Type any_record() { return Record{Attributes(), OpenTag::OpenAttributes}; }
  static Type record_with_attributes(Attributes attrs, OpenTag open) { return Record{std::move(attrs), open}; }
  static Type closed_record_with_required_attributes(std::vector<std::pair<std::string, Type>> pairs) {
    return Record{Attributes::with_required_attributes(std::move(pairs)), OpenTag::ClosedAttributes};
  }
  static Type extension(Name name) { return ExtensionType{std::move(name)}; }

  const Variant& variant() const { return value_; }
  Kind kind() const { return static_cast<Kind>(value_.index()); }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }
  // The entity kind of an entity type, else null.
  const EntityKind* entity_kind() const;

  // The form messages show: "Bool", "__orvane::internal::True", "Set<Long>",
  // "{a: Long,b?: String,}", "__orvane::internal::Union<A, B>", ...
  std::string to_string() const;

  friend bool operator==(const Type& a, const Type& b);
  friend std::strong_ordering operator<=>(const Type& a, const Type& b);
  void hash_into(ast::Hasher& hasher) const;

 private:
  Variant value_;
};

struct AttributeType {
  Type attr_type;
  bool is_required = true;

  static AttributeType required_attribute(Type ty) { return AttributeType{std::move(ty), true}; }
  static AttributeType optional_attribute(Type ty) { return AttributeType{std::move(ty), false}; }

  friend bool operator==(const AttributeType&, const AttributeType&) = default;
  // `attr_type` first, then `is_required` with false first.
  friend std::strong_ordering operator<=>(const AttributeType& a, const AttributeType& b);
  void hash_into(ast::Hasher& hasher) const;
};

inline std::ostream& operator<<(std::ostream& out, const Type& t) { return out << t.to_string(); }

}  // namespace orvane_policy_core::validator::types

template <>
struct std::hash<orvane_policy_core::validator::types::Type>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::validator::types::Type> {};
