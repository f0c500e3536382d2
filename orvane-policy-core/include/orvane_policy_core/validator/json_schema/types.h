#pragma once
// The schema document model: an Orvane schema as it was declared. A `Fragment` holds
// namespaces, each with its common types, entity types and actions, and the type expressions
// inside them.
//
// Every structure is a template over the name stage `N` of the references it holds:
// `schema::RawName` (as written), `schema::ConditionalName` (candidates) or
// `ast::InternalName` (fully qualified). The names of declarations (map keys) are never
// staged: they are identifiers qualified only by the namespace they sit in. References are
// names, never pointers.
//
// Every structure copies deeply (a set's element is owned) and shares only names, texts and
// locations. Locations are carried along and never compared. Maps are ordered, so every walk
// and every printing follows key order. Type expressions of any depth are freed without deep
// recursion, and every pass over them (type_walk.h) keeps its own stack; copying and comparing
// recurse once per level in small frames, so producers bound the nesting they accept (the
// JSON reader stops at the stack guard), and each level asks for stack room, so a caller on a
// small stack is not overflowed by a depth the producers allowed.
#include <compare>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/entities/json_value.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/kernel/stack_switch.h"
#include "orvane_policy_core/validator/schema/raw_name.h"

namespace orvane_policy_core::validator::json_schema {

using parser::Loc;
using schema::ConditionalName;
using schema::RawName;

// Frees a box's value without recursion proportional to the tree's height: the first release
// on a thread drains a work list, and the boxes inside the value being freed only add their
// values to it.
template <class T>
void release_boxed(std::unique_ptr<T> value) {
  thread_local std::vector<std::unique_ptr<T>>* pending = nullptr;
  if (!value) return;
  if (pending != nullptr) {
    pending->push_back(std::move(value));
    return;
  }
  std::vector<std::unique_ptr<T>> work;
  pending = &work;
  work.push_back(std::move(value));
  while (!work.empty()) {
    std::unique_ptr<T> next = std::move(work.back());
    work.pop_back();
    next.reset();
  }
  pending = nullptr;
}

// An optional owned value that copies deeply, one pointer wide: for a part most declarations
// leave out (an entity type's tags), which held in place would widen every declaration of a
// large schema by the part's size.
template <class T>
class MaybeBox {
 public:
  MaybeBox() = default;
  MaybeBox(std::nullopt_t) {}  // NOLINT: as an empty optional
  MaybeBox(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: as an optional
  MaybeBox(std::optional<T> value) {  // NOLINT: as the optional it stands for
    if (value) value_ = std::make_unique<T>(*std::move(value));
  }
  MaybeBox(const MaybeBox& other) : value_(copied(other)) {}
  MaybeBox(MaybeBox&&) noexcept = default;
  MaybeBox& operator=(const MaybeBox& other) {
    if (this != &other) value_ = copied(other);
    return *this;
  }
  MaybeBox& operator=(MaybeBox&& other) noexcept {
    if (this != &other) {
      release_boxed(std::move(value_));
      value_ = std::move(other.value_);
    }
    return *this;
  }
  ~MaybeBox() { release_boxed(std::move(value_)); }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    release_boxed(std::move(value_));
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

  friend bool operator==(const MaybeBox& a, const MaybeBox& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return kernel::with_stack_room([&] { return *a.value_ == *b.value_; });
  }

 private:
  static std::unique_ptr<T> copied(const MaybeBox& other) {
    if (!other.value_) return nullptr;
    return kernel::with_stack_room([&] { return std::make_unique<T>(*other.value_); });
  }

  std::unique_ptr<T> value_;  // null: absent
};

// One owned value that copies deeply (a set's element, an attribute's type): a `MaybeBox` that
// is never empty, so copying, freeing and comparing are the same code.
template <class T>
class Box {
 public:
  explicit Box(T value) : box_(std::move(value)) {}

  const T& get() const { return *box_; }
  T& get() { return *box_; }
  const T& operator*() const { return *box_; }
  const T* operator->() const { return box_.operator->(); }

  friend bool operator==(const Box&, const Box&) = default;

 private:
  MaybeBox<T> box_;  // holds a value, except in a moved-from box
};

// The name of a common type: an unreserved identifier that is none of the schema's own type
// words.
class CommonTypeId;

// `CommonTypeId::make` refused the identifier; it is handed back.
struct ReservedCommonTypeNameError {
  ast::UnreservedId id;
};

class CommonTypeId {
 public:
  // Refuses "Bool", "Boolean", "Entity", "Extension", "Long", "Record", "Set", "String" and
  // "EntityOrCommon" (whole text, case-sensitive). The last is a kind word of the JSON form of
  // types: a common type of that name in the empty namespace could be written but never read
  // back, so it is refused here with the others.
  static std::expected<CommonTypeId, ReservedCommonTypeNameError> make(ast::UnreservedId id);
  // True for the nine words `make` refuses.
  static bool is_reserved_basename(std::string_view text);

  const ast::UnreservedId& id() const { return id_; }
  const std::string& to_string() const { return id_.as_str(); }

  friend bool operator==(const CommonTypeId&, const CommonTypeId&) = default;
  friend std::strong_ordering operator<=>(const CommonTypeId&, const CommonTypeId&) = default;

 private:
  explicit CommonTypeId(ast::UnreservedId id) : id_(std::move(id)) {}
  ast::UnreservedId id_;
};

template <class N>
struct Type;

// One attribute of a record: its type, its annotations, and whether it must be present.
template <class N>
struct TypeOfAttribute {
  Box<Type<N>> ty;
  est::Annotations annotations;
  bool required = true;

  TypeOfAttribute(Type<N> type, est::Annotations annotations = {}, bool required = true)
      : ty(std::move(type)), annotations(std::move(annotations)), required(required) {}
  friend bool operator==(const TypeOfAttribute&, const TypeOfAttribute&) = default;
};

// Attributes by name (any text), in ascending byte order.
template <class N>
using AttributesMap = std::map<std::string, TypeOfAttribute<N>>;

template <class N>
struct RecordType {
  AttributesMap<N> attributes;
  bool additional_attributes = false;  // true: an open record
  friend bool operator==(const RecordType&, const RecordType&) = default;
};

// The kinds of a type expression. The first eight are the type variants; `CommonTypeRef`
// names a common type.
namespace kinds {
struct String {
  friend bool operator==(const String&, const String&) = default;
};
struct Long {
  friend bool operator==(const Long&, const Long&) = default;
};
struct Boolean {
  friend bool operator==(const Boolean&, const Boolean&) = default;
};
template <class N>
struct Set {
  Box<Type<N>> element;
  friend bool operator==(const Set&, const Set&) = default;
};
template <class N>
struct Entity {
  N name;
  friend bool operator==(const Entity&, const Entity&) = default;
};
// A name that denotes a common type or an entity type; which one is decided later.
template <class N>
struct EntityOrCommon {
  N type_name;
  friend bool operator==(const EntityOrCommon&, const EntityOrCommon&) = default;
};
// Extension type names are never staged or qualified.
struct Extension {
  ast::UnreservedId name;
  friend bool operator==(const Extension&, const Extension&) = default;
};
template <class N>
struct CommonTypeRef {
  N type_name;
  friend bool operator==(const CommonTypeRef&, const CommonTypeRef&) = default;
};
}  // namespace kinds

// A type expression with its optional location in schema text. The two alternatives of the
// model (a type variant, or a reference to a common type) are held as one variant: the
// variant's index order is the type variants' declaration order, then the reference.
template <class N>
struct Type {
  using Kind = std::variant<kinds::String, kinds::Long, kinds::Boolean, kinds::Set<N>, RecordType<N>,
                            kinds::Entity<N>, kinds::EntityOrCommon<N>, kinds::Extension, kinds::CommonTypeRef<N>>;
  Kind kind;
  std::optional<Loc> loc;

  Type(Kind kind, std::optional<Loc> loc = std::nullopt) : kind(std::move(kind)), loc(std::move(loc)) {}

  static Type string() { return Type(kinds::String{}); }
  static Type long_() { return Type(kinds::Long{}); }
  static Type boolean() { return Type(kinds::Boolean{}); }
  static Type set(Type element) { return Type(kinds::Set<N>{Box<Type>(std::move(element))}); }
  static Type record(AttributesMap<N> attributes, bool additional = false) {
    return Type(RecordType<N>{std::move(attributes), additional});
  }
  static Type entity(N name) { return Type(kinds::Entity<N>{std::move(name)}); }
  static Type entity_or_common(N name) { return Type(kinds::EntityOrCommon<N>{std::move(name)}); }
  static Type extension(ast::UnreservedId name) { return Type(kinds::Extension{std::move(name)}); }
  static Type common_type_ref(N name) { return Type(kinds::CommonTypeRef<N>{std::move(name)}); }

  template <class K>
  const K* as() const { return std::get_if<K>(&kind); }
  bool is_common_type_ref() const { return std::holds_alternative<kinds::CommonTypeRef<N>>(kind); }

  // The location takes no part.
  friend bool operator==(const Type& a, const Type& b) { return a.kind == b.kind; }
};

// An entity shape or an action context: meant to be a record or a reference to one.
template <class N>
struct AttributesOrContext {
  Type<N> ty;
  friend bool operator==(const AttributesOrContext&, const AttributesOrContext&) = default;
};

template <class N>
struct StandardEntityType {
  std::vector<N> member_of_types;  // declaration order, repetitions kept
  AttributesOrContext<N> shape;    // the empty closed record: no attributes declared
  MaybeBox<Type<N>> tags;  // absent: no tags declared
  friend bool operator==(const StandardEntityType&, const StandardEntityType&) = default;
};

// The only ids of an enumerated entity type, in declaration order; never empty.
struct EnumEntityType {
  std::vector<ast::Eid> choices;
  friend bool operator==(const EnumEntityType&, const EnumEntityType&) = default;
};

template <class N>
struct EntityType {
  std::variant<StandardEntityType<N>, EnumEntityType> kind;
  est::Annotations annotations;
  std::optional<Loc> loc;
  friend bool operator==(const EntityType& a, const EntityType& b) {
    return a.kind == b.kind && a.annotations == b.annotations;
  }
};

// A reference to an action: its id, and its action type when one is written.
template <class N>
struct ActionEntityUID {
  std::string id;
  std::optional<N> ty;

  // The type (as written, for a conditional name), "::", the id quoted and escaped; without a
  // type the type's name is `Action`: `Action::"view"`.
  std::string to_string() const;
  // `ActionEntityUID { id: "view", ty: Some(...) }`.
  std::string debug() const;

  friend bool operator==(const ActionEntityUID&, const ActionEntityUID&) = default;
  friend auto operator<=>(const ActionEntityUID&, const ActionEntityUID&) = default;
};

template <class N>
struct ApplySpec {
  std::vector<N> resource_types;   // declaration order
  std::vector<N> principal_types;  // declaration order
  AttributesOrContext<N> context;
  friend bool operator==(const ApplySpec&, const ApplySpec&) = default;
};

// Action attributes hold values, not names; a declaration that carries them (even none) is
// refused when the validator's namespace definitions are built.
using ActionAttributes = std::map<std::string, entities::json::OrvaneValueJson>;

template <class N>
struct ActionType {
  std::optional<ActionAttributes> attributes;
  std::optional<ApplySpec<N>> applies_to;
  std::optional<std::vector<ActionEntityUID<N>>> member_of;
  est::Annotations annotations;
  std::optional<Loc> loc;
  friend bool operator==(const ActionType& a, const ActionType& b) {
    return a.attributes == b.attributes && a.applies_to == b.applies_to && a.member_of == b.member_of &&
           a.annotations == b.annotations;
  }
};

template <class N>
struct CommonType {
  Type<N> ty;
  est::Annotations annotations;
  std::optional<Loc> loc;
  friend bool operator==(const CommonType& a, const CommonType& b) {
    return a.ty == b.ty && a.annotations == b.annotations;
  }
};

// The declarations of one namespace, keyed by basename; no location of its own.
template <class N>
struct NamespaceDefinition {
  std::map<CommonTypeId, CommonType<N>> common_types;
  std::map<ast::UnreservedId, EntityType<N>> entity_types;
  std::map<std::string, ActionType<N>> actions;
  est::Annotations annotations;
  friend bool operator==(const NamespaceDefinition&, const NamespaceDefinition&) = default;
};

// One schema document. The absent key is the empty namespace and orders first; named
// namespaces follow the name order (basename, then path).
template <class N>
struct Fragment {
  std::map<std::optional<ast::Name>, NamespaceDefinition<N>> namespaces;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

// The namespace a fragment key stands for, as the passes take it.
inline std::optional<ast::InternalName> namespace_name(const std::optional<ast::Name>& key) {
  if (!key) return std::nullopt;
  return key->internal();
}

// The text of an action reference's type part as it prints.
std::string action_type_text(const std::optional<RawName>& ty);
std::string action_type_text(const std::optional<ConditionalName>& ty);
std::string action_type_text(const std::optional<ast::InternalName>& ty);
std::string name_debug(const RawName& name);
std::string name_debug(const ConditionalName& name);
std::string name_debug(const ast::InternalName& name);

template <class N>
std::string ActionEntityUID<N>::to_string() const {
  return action_type_text(ty) + "::\"" + ast::Eid(id).escaped() + "\"";
}

template <class N>
std::string ActionEntityUID<N>::debug() const {
  std::string out = "ActionEntityUID { id: \"" + ast::Eid(id).escaped() + "\", ty: ";
  out += ty ? "Some(" + name_debug(*ty) + ")" : std::string("None");
  return out + " }";
}

}  // namespace orvane_policy_core::validator::json_schema
