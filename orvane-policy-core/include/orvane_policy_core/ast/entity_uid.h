#pragma once
// How an entity is named: its entity type, its id and the pair of both, printed `Type::"id"`.
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::ast {

// An entity type is a name; it adds nothing but the action test.
class EntityType {
 public:
  explicit EntityType(Name&& name) : name_(std::move(name)) {}
  explicit EntityType(const Name& name) : name_(name) {}

  const Name& name() const { return name_; }
  operator const Name&() const { return name_; }
  const InternalName& internal_name() const { return name_.internal(); }
  UnreservedId basename() const { return name_.basename(); }
  const std::vector<Id>& path() const { return name_.path(); }
  const std::optional<Loc>& loc() const { return name_.loc(); }

  // The same type whose name carries `loc` in place of its own location.
  EntityType with_loc(std::optional<Loc> loc) const { return EntityType(name_.with_loc(std::move(loc))); }

  // True exactly when the basename is "Action", whatever the namespace.
  bool is_action() const { return name_.internal().basename().as_str() == "Action"; }

  std::string to_string() const { return name_.to_string(); }

  friend bool operator==(const EntityType&, const EntityType&) = default;
  friend std::strong_ordering operator<=>(const EntityType& a, const EntityType& b) { return a.name_ <=> b.name_; }
  void hash_into(Hasher& hasher) const { name_.hash_into(hasher); }

 private:
  Name name_;
};

// An entity id: any text at all, unchecked.
class Eid {
 public:
  explicit Eid(std::string&& text) : text_(std::move(text)) {}
  explicit Eid(const std::string& text) : text_(text) {}

  const std::string& as_str() const { return text_; }
  // Another text in this id's room (see `EntityUID::reuse_for`).
  void assign(std::string_view text) {
    text_.resize(text.size());  // within the room of a text as long: no allocation
    std::char_traits<char>::copy(text_.data(), text.data(), text.size());
  }
  // The id escaped for printing between double quotes (the quotes are not included).
  std::string escaped() const;

  friend bool operator==(const Eid&, const Eid&) = default;
  friend std::strong_ordering operator<=>(const Eid& a, const Eid& b) { return a.text_.compare(b.text_) <=> 0; }
  void hash_into(Hasher& hasher) const { hasher.write_str(text_); }

 private:
  std::string text_;
};

// An entity type with an id. Locations (of the whole identifier and of the type's name) are
// carried but never compared, hashed, ordered or printed.
//
// The hash of the type and id is computed once, when the uid is made: a uid is immutable, and
// every authorization looks uids up in the entity store and in ancestor sets many times, so
// hashing the texts again on each lookup would dominate a decision. Equality compares the
// cached hashes first, so two different uids are told apart without reading their texts.
class EntityUID {
 public:
  EntityUID(EntityType type, Eid eid, std::optional<Loc> loc = std::nullopt)
      : type_(std::move(type)), eid_(std::move(eid)), loc_(std::move(loc)), hash_(compute_hash(type_, eid_)) {}
  // The type made in place from its checked name: a reader's name and id each move once.
  EntityUID(Name&& type_name, Eid&& eid, std::optional<Loc> loc)
      : type_(std::move(type_name)), eid_(std::move(eid)), loc_(std::move(loc)), hash_(compute_hash(type_, eid_)) {}

  const EntityType& entity_type() const { return type_; }
  const Eid& eid() const { return eid_; }
  const std::optional<Loc>& loc() const { return loc_; }
  EntityUID with_loc(std::optional<Loc> loc) const { return EntityUID(*this, std::move(loc)); }
  // The hasher once it has taken `type`'s part of a uid hash: the uids of one type hash from it.
  static Hasher hashed_type(const EntityType& type) {
    Hasher hasher;
    type.hash_into(hasher);
    return hasher;
  }
  // Makes this the uid of `type` (its type already when null) with id `id`, its hash made from
  // `hashed`, which must be `hashed_type` of that type; its location is kept. A uid is immutable
  // while anything else refers to it: only its one holder may call this, to reuse a uid it alone
  // holds (one made for a text it no longer needs), sparing an allocation per new text.
  void reuse_for(const EntityType* type, const Hasher& hashed, std::string_view id) {
    if (type != nullptr) type_ = *type;
    eid_.assign(id);
    Hasher hasher = hashed;
    eid_.hash_into(hasher);
    hash_ = hasher.finish();
  }

  // `Ns::User::"alice"`.
  std::string to_string() const;

  // The keyed hash of the type and the id (equal uids have equal hashes).
  std::uint64_t hash() const { return hash_; }

  friend bool operator==(const EntityUID& a, const EntityUID& b) {
    return a.hash_ == b.hash_ && a.eid_ == b.eid_ && a.type_ == b.type_;
  }
  // Entity type first, then the id; identifiers of one type therefore order by id.
  friend std::strong_ordering operator<=>(const EntityUID& a, const EntityUID& b) {
    if (auto c = a.type_ <=> b.type_; c != 0) return c;
    return a.eid_ <=> b.eid_;
  }
  void hash_into(Hasher& hasher) const { hasher.write_u64(hash_); }

 private:
  // A copy located elsewhere keeps the hash.
  EntityUID(const EntityUID& other, std::optional<Loc> loc)
      : type_(other.type_), eid_(other.eid_), loc_(std::move(loc)), hash_(other.hash_) {}

  static std::uint64_t compute_hash(const EntityType& type, const Eid& eid) {
    Hasher hasher;
    type.hash_into(hasher);
    eid.hash_into(hasher);
    return hasher.finish();
  }

  EntityType type_;
  Eid eid_;
  std::optional<Loc> loc_;
  std::uint64_t hash_;
};

inline std::ostream& operator<<(std::ostream& out, const EntityType& t) { return out << t.to_string(); }
inline std::ostream& operator<<(std::ostream& out, const EntityUID& uid) { return out << uid.to_string(); }

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::EntityType>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::EntityType> {};
template <>
struct std::hash<orvane_policy_core::ast::Eid> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::Eid> {};
// Hash containers of uids take the cached hash as it is.
template <>
struct orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::EntityUID> {
  std::size_t operator()(const orvane_policy_core::ast::EntityUID& uid) const noexcept {
    return static_cast<std::size_t>(uid.hash());
  }
};
template <>
struct std::hash<orvane_policy_core::ast::EntityUID>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::EntityUID> {};
