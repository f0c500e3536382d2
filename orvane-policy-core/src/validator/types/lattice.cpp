/*
 * Orders validator types and joins them. is_subtype compares two types by structure, and
 * least_upper_bound tries it in both directions before joining kind by kind, recursing through
 * sets, records and attributes. The mode is handed down through the recursion: permissive joins
 * differing entity types and drops record attributes that cannot be joined, where strict returns a
 * LubHelp reason.
 */
#include "orvane_policy_core/validator/types/lattice.h"

namespace orvane_policy_core::validator::types {

bool is_subtype(const Attributes& sub, const Attributes& sup, ValidationMode mode) {
  // Only the names in sup are looked up, so extra attributes in sub pass here; record_is_subtype
  // adds the name comparison where the width matters.
  for (const auto& [name, sup_attr] : sup.map()) {
    const AttributeType* sub_attr = sub.get_attr(name);
    if (!sub_attr) return false;
    if (is_permissive(mode)) {
      // Permissive mode lets a required attribute stand in for an optional one but not the
      // reverse; strict mode wants equal flags.
      if (sup_attr.is_required && !sub_attr->is_required) return false;
    } else if (sup_attr.is_required != sub_attr->is_required) {
      return false;
    }
    if (!is_subtype(sub_attr->attr_type, sup_attr.attr_type, mode)) return false;
  }
  return true;
}

namespace {

bool entity_is_subtype(const EntityKind& sub, const EntityKind& sup, ValidationMode mode) {
  // Past this line sub is known to have a bound, which is what allows sub.lub() to be dereferenced
  // below.
  if (sub.is_any_entity()) return sup.is_any_entity();
  // In permissive mode {User} is a subtype of {User, Group} and of any entity. Strict mode accepts
  // only an equal bound, so there a named type is not even a subtype of any entity.
  if (is_permissive(mode)) return sup.is_any_entity() || sub.lub()->is_subset_of(*sup.lub());
  return sup.lub() && *sub.lub() == *sup.lub();
}

bool record_is_subtype(const Type::Record& sub, const Type::Record& sup, ValidationMode mode) {
  // An open record may hold attributes beyond those listed, which a closed supertype rules out.
  if (sub.open_attributes == OpenTag::OpenAttributes && sup.open_attributes == OpenTag::ClosedAttributes) {
    return false;
  }
  // Width subtyping needs permissive mode and an open supertype: {a: Long, b: Bool} is then a
  // subtype of open {a: Long}. Other cases fall through to the return below, which demands the
  // same names on both sides.
  if (is_permissive(mode) && sup.open_attributes == OpenTag::OpenAttributes &&
      is_subtype(sub.attrs, sup.attrs, mode)) {
    return true;
  }
  return sub.attrs.same_names(sup.attrs) && is_subtype(sub.attrs, sup.attrs, mode);
}

}  // namespace

bool is_subtype(const Type& sub, const Type& sup, ValidationMode mode) {
  switch (sub.kind()) {
    case Type::Kind::Never: return true;
    case Type::Kind::Bool: {
      const auto* c = sup.as<Type::Bool>();
      // True fits AnyBool and True but not False, and AnyBool fits only itself.
      return c && (c->bool_type == BoolType::AnyBool || c->bool_type == sub.as<Type::Bool>()->bool_type);
    }
    case Type::Kind::Long:
    case Type::Kind::String: return sup.kind() == sub.kind();
    case Type::Kind::Entity: {
      const EntityKind* sup_kind = sup.entity_kind();
      return sup_kind && entity_is_subtype(*sub.entity_kind(), *sup_kind, mode);
    }
    case Type::Kind::Set: {
      const auto* s = sup.as<Type::Set>();
      if (!s) return false;
      // A set type without an element type is above all other set types. The reverse does not
      // hold: a sub without an element type is rejected below when sup has one.
      if (!s->element_type) return true;
      const auto& element = sub.as<Type::Set>()->element_type;
      return element && is_subtype(*element, *s->element_type, mode);
    }
    case Type::Kind::Record: {
      const auto* r = sup.as<Type::Record>();
      return r && record_is_subtype(*sub.as<Type::Record>(), *r, mode);
    }
    case Type::Kind::ExtensionType: {
      const auto* e = sup.as<Type::ExtensionType>();
      return e && e->name == sub.as<Type::ExtensionType>()->name;
    }
  }
  return false;
}

LubResult<EntityKind> least_upper_bound(const EntityKind& a, const EntityKind& b, ValidationMode mode) {
  const bool permissive = is_permissive(mode);
  if (a.lub() && b.lub()) {
    // Permissive {User} and {Group} join to {User, Group}. In strict mode this line is reached
    // only with equal bounds, so the union changes nothing.
    if (permissive || *a.lub() == *b.lub()) return EntityKind(a.lub()->union_with(*b.lub()));
    return std::unexpected(LubHelp::EntityType);
  }
  if (a.lub()) {  // against AnyEntity
    if (permissive) return EntityKind(AnyEntity{});
    return std::unexpected(LubHelp::EntityType);
  }
  // Here a is AnyEntity; strict mode joins it only with another AnyEntity.
  if (permissive || b.is_any_entity()) return EntityKind(AnyEntity{});
  return std::unexpected(LubHelp::EntityType);
}

LubResult<AttributeType> least_upper_bound(const AttributeType& a, const AttributeType& b, ValidationMode mode) {
  auto ty = least_upper_bound(a.attr_type, b.attr_type, mode);
  if (!ty) return std::unexpected(ty.error());
  if (!is_permissive(mode) && a.is_required != b.is_required) return std::unexpected(LubHelp::AttributeQualifier);
  // The flags can differ here only in permissive mode, where required joined with optional gives
  // optional, since a value from one side may lack the attribute.
  return AttributeType{std::move(*ty), a.is_required && b.is_required};
}

Attributes permissive_least_upper_bound(const Attributes& a, const Attributes& b) {
  std::vector<std::pair<std::string, AttributeType>> merged;
  for (const auto& [name, attr] : a.map()) {
    const AttributeType* other = b.get_attr(name);
    if (!other) continue;
    // A pair of types without a common bound drops the attribute and reports nothing: {a: Long, b:
    // Bool} and {a: String, b: Bool} join to {b: Bool}.
    if (auto lub = least_upper_bound(attr, *other, ValidationMode::Permissive)) merged.emplace_back(name, std::move(*lub));
  }
  return Attributes::with_attributes(std::move(merged));
}

LubResult<Attributes> least_upper_bound(const Attributes& a, const Attributes& b, ValidationMode mode) {
  if (is_permissive(mode)) return permissive_least_upper_bound(a, b);
  if (!a.same_names(b)) return std::unexpected(LubHelp::RecordWidth);
  std::vector<std::pair<std::string, AttributeType>> merged;
  merged.reserve(a.size());
  for (const auto& [name, attr] : a.map()) {
    // The same_names check above guarantees that b has this name, so the dereference is valid.
    auto lub = least_upper_bound(attr, *b.get_attr(name), mode);
    if (!lub) return std::unexpected(lub.error());
    merged.emplace_back(name, std::move(*lub));
  }
  return Attributes::with_attributes(std::move(merged));
}

namespace {

// Whether `names` holds every name of `a` and of `b` (it holds no other by construction).
bool covers_union(const Attributes& names, const Attributes& a, const Attributes& b) {
  for (const auto& entry : a.map()) {
    if (!names.get_attr(entry.first)) return false;
  }
  for (const auto& entry : b.map()) {
    if (!names.get_attr(entry.first)) return false;
  }
  return true;
}

}  // namespace

LubResult<Type> least_upper_bound(const Type& a, const Type& b, ValidationMode mode) {
  // These two tests settle equal types, Never on either side and the set without an element type.
  // What goes on below is a pair where neither type is a subtype of the other, such as True and
  // False, which join to the general boolean.
  if (is_subtype(a, b, mode)) return b;
  if (is_subtype(b, a, mode)) return a;
  if (a.as<Type::Bool>() && b.as<Type::Bool>()) return Type::primitive_boolean();
  if (a.entity_kind() && b.entity_kind()) {
    auto kind = least_upper_bound(*a.entity_kind(), *b.entity_kind(), mode);
    if (!kind) return std::unexpected(kind.error());
    return Type(Type::Entity{std::move(*kind)});
  }
  if ((a.entity_kind() && b.as<Type::Record>()) || (a.as<Type::Record>() && b.entity_kind())) {
    return std::unexpected(LubHelp::EntityRecord);
  }
  const auto* sa = a.as<Type::Set>();
  const auto* sb = b.as<Type::Set>();
  if (sa && sb) {
    if (!sa->element_type || !sb->element_type) return Type::any_set();
    auto element = least_upper_bound(*sa->element_type, *sb->element_type, mode);
    if (!element) return std::unexpected(element.error());
    return Type::set(std::move(*element));
  }
  const auto* ra = a.as<Type::Record>();
  const auto* rb = b.as<Type::Record>();
  if (ra && rb) {
    auto attrs = least_upper_bound(ra->attrs, rb->attrs, mode);
    if (!attrs) return std::unexpected(attrs.error());
    // The result stays closed only if no name was lost in the join. Closed {a, b} and closed {a,
    // c}, with the same type for a, join in permissive mode to an open {a}, because a value may
    // still carry b or c.
    const bool closed = ra->open_attributes == OpenTag::ClosedAttributes &&
                        rb->open_attributes == OpenTag::ClosedAttributes &&
                        covers_union(*attrs, ra->attrs, rb->attrs);
    return Type::record_with_attributes(std::move(*attrs),
                                        closed ? OpenTag::ClosedAttributes : OpenTag::OpenAttributes);
  }
  return std::unexpected(LubHelp::None);
}

LubResult<Type> reduce_to_least_upper_bound(std::span<const Type> types, ValidationMode mode) {
  // Never is a subtype of every type, so the first step yields the first type itself, and an empty
  // span yields Never.
  Type acc = Type::never();
  for (const Type& t : types) {
    auto next = least_upper_bound(acc, t, mode);
    if (!next) return next;
    acc = std::move(*next);
  }
  return acc;
}

bool are_types_disjoint(const Type& a, const Type& b) {
  const EntityKind* ka = a.entity_kind();
  const EntityKind* kb = b.entity_kind();
  // False means that disjointness is not proven: non-entity types and AnyEntity end here, and only
  // two known bounds are compared.
  if (!ka || !kb || !ka->lub() || !kb->lub()) return false;
  return ka->lub()->is_disjoint_from(*kb->lub());
}

}  // namespace orvane_policy_core::validator::types
