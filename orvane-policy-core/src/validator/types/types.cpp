/*
 * Gives the validator's types their equality, total order, hashing and printed form. A Type is a
 * tagged union: each walk looks at the alternative's index first, then goes down into entity
 * kinds, set elements or attribute maps, and the maps lead back to Type through AttributeType, so
 * the walks are recursive. Entity sets and attribute maps sit behind shared pointers to const
 * data, which lets comparisons settle on equal pointers before looking at contents. Equality,
 * order and hash depend on the same fields, so a new field has to be added to all three.
 */
#include "orvane_policy_core/validator/types/types.h"

#include <algorithm>
#include <array>

namespace orvane_policy_core::validator::types {

namespace {

// Rows are found by the numeric value of a LubHelp, so their order has to follow the enum. Both
// views point at string literals, which live as long as the program.
struct LubHelpRow {
  std::string_view name;
  std::string_view text;
};

// The reasons in their declared order.
constexpr std::array<LubHelpRow, 5> lub_help_rows{{
    {"AttributeQualifier",
     "Corresponding attributes of compatible record types must have the same optionality, either "
     "both being required or both being optional"},
    {"RecordWidth", "Compatible record types must have exactly the same attributes"},
    {"EntityType",
     "Different entity types are never compatible even when their attributes would be compatible"},
    {"EntityRecord",
     "Entity and record types are never compatible even when their attributes would be compatible"},
    {"None", "Types must be exactly equal to be compatible"},
}};

// Lexicographic order of two sorted ranges under `cmp`, a shorter prefix first.
template <class It, class Cmp>
std::strong_ordering lexicographic(It a, It a_end, It b, It b_end, Cmp cmp) {
  // The first unequal pair decides, and the lengths then play no part: {1, 5} sorts before {1, 4 +
  // 3} because 5 < 7.
  for (; a != a_end && b != b_end; ++a, ++b) {
    if (auto c = cmp(*a, *b); c != 0) return c;
  }
  // Reached when one range is a prefix of the other: {1, 5} sorts before {1, 5, 0}.
  if (a == a_end && b == b_end) return std::strong_ordering::equal;
  return a == a_end ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace

// The value indexes the array directly with no range check, so `help` must lie between 0 and 4.
std::string_view lub_help_text(LubHelp help) { return lub_help_rows[static_cast<std::size_t>(help)].text; }
std::string_view lub_help_name(LubHelp help) { return lub_help_rows[static_cast<std::size_t>(help)].name; }

// ---- EntityLUB ----

EntityLUB EntityLUB::single_entity(EntityType ty) {
  return EntityLUB(std::make_shared<const std::set<EntityType>>(std::set<EntityType>{std::move(ty)}));
}

std::optional<EntityLUB> EntityLUB::from_types(std::vector<EntityType> types) {
  // With this test a LUB built in this file has at least one element: single_entity starts with
  // one and union_with only adds.
  if (types.empty()) return std::nullopt;
  // The set sorts the types and drops repeats, so {B, A, B} and {A, B} give equal LUBs.
  return EntityLUB(std::make_shared<const std::set<EntityType>>(std::make_move_iterator(types.begin()),
                                                                std::make_move_iterator(types.end())));
}

const EntityType* EntityLUB::get_single_entity() const {
  // The pointer leads into the shared set and is good only while some LUB still holds that set.
  // Two or more elements give null.
  return elements_->size() == 1 ? &*elements_->begin() : nullptr;
}

std::optional<EntityType> EntityLUB::into_single_entity() const {
  if (const EntityType* ty = get_single_entity()) return *ty;
  return std::nullopt;
}

bool EntityLUB::is_subset_of(const EntityLUB& other) const {
  if (elements_ == other.elements_) return true;
  // std::includes needs both ranges sorted by the same order, which std::set provides, and then
  // takes a single pass over the two.
  return std::includes(other.elements_->begin(), other.elements_->end(), elements_->begin(), elements_->end());
}

bool EntityLUB::is_disjoint_from(const EntityLUB& other) const {
  // Looks up each element in the other set and stops at the first one found there: {A, B} and {B,
  // C} are not disjoint because of B.
  return std::none_of(elements_->begin(), elements_->end(),
                      [&](const EntityType& ty) { return other.elements_->contains(ty); });
}

EntityLUB EntityLUB::union_with(const EntityLUB& other) const {
  // Nothing would be added, so the result shares this set: {A, B} joined with {B} allocates
  // nothing, while {B} joined with {A, B} builds a new set.
  if (other.is_subset_of(*this)) return *this;
  // The elements are const and may be shared with other LUBs, so the merge works on a copy.
  std::set<EntityType> merged = *elements_;
  merged.insert(other.elements_->begin(), other.elements_->end());
  return EntityLUB(std::make_shared<const std::set<EntityType>>(std::move(merged)));
}

bool operator==(const EntityLUB& a, const EntityLUB& b) {
  return a.elements_ == b.elements_ || *a.elements_ == *b.elements_;
}

std::strong_ordering operator<=>(const EntityLUB& a, const EntityLUB& b) {
  if (a.elements_ == b.elements_) return std::strong_ordering::equal;
  // Elements outrank size: {A, C} sorts after {A, B, D}, since C is greater than B in second
  // place.
  return lexicographic(a.elements_->begin(), a.elements_->end(), b.elements_->begin(), b.elements_->end(),
                       [](const EntityType& x, const EntityType& y) { return x <=> y; });
}

void EntityLUB::hash_into(ast::Hasher& hasher) const {
  // The count goes in first so that the end of this set is part of the hash and its elements
  // cannot run into whatever is hashed next.
  hasher.write_u64(elements_->size());
  for (const EntityType& ty : *elements_) ty.hash_into(hasher);
}

// ---- EntityKind ----

std::strong_ordering operator<=>(const EntityKind& a, const EntityKind& b) {
  if (auto c = a.value_.index() <=> b.value_.index(); c != 0) return c;
  // The indexes are equal here, so b holds a LUB whenever a does and both can be dereferenced.
  if (a.lub()) return *a.lub() <=> *b.lub();
  return std::strong_ordering::equal;
}

void EntityKind::hash_into(ast::Hasher& hasher) const {
  hasher.write_u64(value_.index());
  if (const EntityLUB* l = lub()) l->hash_into(hasher);
}

// ---- Attributes ----

namespace {
// Created on first use, which C++ makes safe across threads, and then shared by each
// default-constructed Attributes. It also means attrs_ is not null after default construction, as
// map() and size() rely on.
const std::shared_ptr<const Attributes::Map>& empty_attribute_map() {
  static const auto empty = std::make_shared<const Attributes::Map>();
  return empty;
}
}  // namespace

Attributes::Attributes() : attrs_(empty_attribute_map()) {}

// A repeated name keeps its last type: the pairs ("a", Long), ("a", Bool) leave one attribute `a`
// of type Bool.
Attributes Attributes::with_attributes(std::vector<std::pair<std::string, AttributeType>> pairs) {
  Map map;
  // Pairs mostly come in name order: each is tried at the end first, so a long list in order
  // is placed without a search per name.
  for (auto& [name, ty] : pairs) map.insert_or_assign(map.end(), std::move(name), std::move(ty));
  return Attributes(std::make_shared<const Map>(std::move(map)));
}

Attributes Attributes::with_map(Map map) {
  // An empty map is replaced by the shared one, so comparing two such results ends at the pointer
  // test.
  if (map.empty()) return Attributes();
  return Attributes(std::make_shared<const Map>(std::move(map)));
}

Attributes Attributes::with_required_attributes(std::vector<std::pair<std::string, Type>> pairs) {
  std::vector<std::pair<std::string, AttributeType>> attrs;
  attrs.reserve(pairs.size());
  // Marks each type as required and leaves repeated names to with_attributes, where the last pair
  // wins.
  for (auto& [name, ty] : pairs) attrs.emplace_back(std::move(name), AttributeType::required_attribute(std::move(ty)));
  return with_attributes(std::move(attrs));
}

const Attributes::Map& Attributes::map() const { return *attrs_; }
std::size_t Attributes::size() const { return attrs_->size(); }
bool Attributes::empty() const { return attrs_->empty(); }

const AttributeType* Attributes::get_attr(std::string_view name) const {
  auto it = attrs_->find(std::string(name));
  // Null means the name is not declared. Otherwise the pointer leads into the shared map and lasts
  // only as long as that map is held.
  return it == attrs_->end() ? nullptr : &it->second;
}

std::vector<std::string> Attributes::keys() const {
  std::vector<std::string> out;
  out.reserve(attrs_->size());
  for (const auto& entry : *attrs_) out.push_back(entry.first);
  return out;
}

bool Attributes::same_names(const Attributes& other) const {
  if (attrs_ == other.attrs_) return true;
  // Has to come before std::equal, which gets no end for the second range and would read past a
  // shorter map.
  if (attrs_->size() != other.attrs_->size()) return false;
  // Both maps iterate in name order, so equal names line up pair by pair. Types and optionality
  // are ignored: {a: Long} and {a?: Bool} have the same names.
  return std::equal(attrs_->begin(), attrs_->end(), other.attrs_->begin(),
                    [](const auto& x, const auto& y) { return x.first == y.first; });
}

bool operator==(const Attributes& a, const Attributes& b) {
  return a.attrs_ == b.attrs_ || *a.attrs_ == *b.attrs_;
}

std::strong_ordering operator<=>(const Attributes& a, const Attributes& b) {
  if (a.attrs_ == b.attrs_) return std::strong_ordering::equal;
  return lexicographic(a.attrs_->begin(), a.attrs_->end(), b.attrs_->begin(), b.attrs_->end(),
                       [](const auto& x, const auto& y) -> std::strong_ordering {
                         // compare() yields an int whose sign `<=> 0` turns into an ordering. The
                         // name outranks the type, so `a` of any type sorts before `b`.
                         if (auto c = x.first.compare(y.first) <=> 0; c != 0) return c;
                         return x.second <=> y.second;
                       });
}

void Attributes::hash_into(ast::Hasher& hasher) const {
  hasher.write_u64(attrs_->size());
  for (const auto& [name, ty] : *attrs_) {
    hasher.write_str(name);
    ty.hash_into(hasher);
  }
}

// ---- AttributeType ----

std::strong_ordering operator<=>(const AttributeType& a, const AttributeType& b) {
  if (auto c = a.attr_type <=> b.attr_type; c != 0) return c;
  // false sorts before true, so of two attributes with equal types the optional one comes first.
  return a.is_required <=> b.is_required;
}

void AttributeType::hash_into(ast::Hasher& hasher) const {
  attr_type.hash_into(hasher);
  hasher.write_bool(is_required);
}

// ---- Type ----

const EntityKind* Type::entity_kind() const {
  const Entity* e = as<Entity>();
  return e ? &e->kind : nullptr;
}

bool operator==(const Type& a, const Type& b) {
  // Past this test both sides hold the same alternative, so the as<> results for b below are
  // non-null whenever those for a are.
  if (a.value_.index() != b.value_.index()) return false;
  switch (a.kind()) {
    case Type::Kind::Never:
    case Type::Kind::Long:
    case Type::Kind::String: return true;
    case Type::Kind::Bool: return a.as<Type::Bool>()->bool_type == b.as<Type::Bool>()->bool_type;
    case Type::Kind::Entity: return a.as<Type::Entity>()->kind == b.as<Type::Entity>()->kind;
    case Type::Kind::Set: {
      const auto& x = a.as<Type::Set>()->element_type;
      const auto& y = b.as<Type::Set>()->element_type;
      // Equal pointers cover a shared element type and also two nulls, that is, two sets of
      // anything.
      if (x == y) return true;
      // A single null makes the sets unequal: a set of anything differs from a set with a stated
      // element type.
      return x && y && *x == *y;
    }
    case Type::Kind::Record: {
      const auto* x = a.as<Type::Record>();
      const auto* y = b.as<Type::Record>();
      return x->open_attributes == y->open_attributes && x->attrs == y->attrs;
    }
    case Type::Kind::ExtensionType: return a.as<Type::ExtensionType>()->name == b.as<Type::ExtensionType>()->name;
  }
  return false;
}

std::strong_ordering operator<=>(const Type& a, const Type& b) {
  if (auto c = a.value_.index() <=> b.value_.index(); c != 0) return c;
  switch (a.kind()) {
    case Type::Kind::Never:
    case Type::Kind::Long:
    case Type::Kind::String: return std::strong_ordering::equal;
    case Type::Kind::Bool: return a.as<Type::Bool>()->bool_type <=> b.as<Type::Bool>()->bool_type;
    case Type::Kind::Entity: return a.as<Type::Entity>()->kind <=> b.as<Type::Entity>()->kind;
    case Type::Kind::Set: {
      const auto& x = a.as<Type::Set>()->element_type;
      const auto& y = b.as<Type::Set>()->element_type;
      if (x == y) return std::strong_ordering::equal;
      if (!x) return std::strong_ordering::less;  // the set of anything first
      if (!y) return std::strong_ordering::greater;
      return *x <=> *y;
    }
    case Type::Kind::Record: {
      const auto* x = a.as<Type::Record>();
      const auto* y = b.as<Type::Record>();
      // The attributes decide before the open tag, so {a: Long} closed and open sort next to each
      // other, ahead of {b: Long} of either kind.
      if (auto c = x->attrs <=> y->attrs; c != 0) return c;
      return x->open_attributes <=> y->open_attributes;
    }
    case Type::Kind::ExtensionType: return a.as<Type::ExtensionType>()->name <=> b.as<Type::ExtensionType>()->name;
  }
  return std::strong_ordering::equal;
}

void Type::hash_into(ast::Hasher& hasher) const {
  // The index is all that tells Never, Long and String apart, since they write nothing more.
  hasher.write_u64(value_.index());
  switch (kind()) {
    case Kind::Never:
    case Kind::Long:
    case Kind::String: break;
    case Kind::Bool: hasher.write_u64(static_cast<std::uint64_t>(as<Bool>()->bool_type)); break;
    case Kind::Entity: as<Entity>()->kind.hash_into(hasher); break;
    case Kind::Set: {
      const auto& element = as<Set>()->element_type;
      // The flag separates a set of anything from a set with an element type, and keeps a null
      // pointer from being followed.
      hasher.write_bool(element != nullptr);
      if (element) element->hash_into(hasher);
      break;
    }
    case Kind::Record:
      as<Record>()->attrs.hash_into(hasher);
      hasher.write_u64(static_cast<std::uint64_t>(as<Record>()->open_attributes));
      break;
    case Kind::ExtensionType: as<ExtensionType>()->name.hash_into(hasher); break;
  }
}

namespace {

// Appends to one buffer, so nested types need no strings of their own. A closed record with a
// required `a` of type Long and an optional `b` of type Set<Bool> prints as {a: Long,b?:
// Set<Bool>,}.
void print_type(std::string& out, const Type& t) {
  switch (t.kind()) {
    case Type::Kind::Never: out += "__orvane::internal::Never"; return;
    case Type::Kind::Bool:
      switch (t.as<Type::Bool>()->bool_type) {
        case BoolType::AnyBool: out += "Bool"; return;
        case BoolType::True: out += "__orvane::internal::True"; return;
        case BoolType::False: out += "__orvane::internal::False"; return;
      }
      return;
    case Type::Kind::Long: out += "Long"; return;
    case Type::Kind::String: out += "String"; return;
    case Type::Kind::Entity: {
      const EntityKind& kind = t.as<Type::Entity>()->kind;
      // Has to return before lub() is dereferenced below, because this kind carries no LUB.
      if (kind.is_any_entity()) {
        out += "__orvane::internal::AnyEntity";
        return;
      }
      const EntityLUB& lub = *kind.lub();
      // A lone type prints as its bare name. Two or more print as a Union, in the set's sorted
      // order.
      if (const EntityType* single = lub.get_single_entity()) {
        out += single->to_string();
        return;
      }
      out += "__orvane::internal::Union<";
      bool first = true;
      for (const EntityType& ty : lub.lub_elements()) {
        if (!first) out += ", ";
        first = false;
        out += ty.to_string();
      }
      out += '>';
      return;
    }
    case Type::Kind::Set: {
      const auto& element = t.as<Type::Set>()->element_type;
      out += "Set<";
      if (element) {
        print_type(out, *element);
      } else {
        out += "__orvane::internal::Any";
      }
      out += '>';
      return;
    }
    case Type::Kind::Record: {
      const auto* record = t.as<Type::Record>();
      if (record->open_attributes == OpenTag::OpenAttributes) out += "__orvane::internal::OpenRecord";
      out += '{';
      for (const auto& [name, attr] : record->attrs.map()) {
        out += name;
        if (!attr.is_required) out += '?';
        out += ": ";
        print_type(out, attr.attr_type);
        // The comma follows the last attribute too, and a record without attributes prints as {}.
        out += ',';
      }
      out += '}';
      return;
    }
    case Type::Kind::ExtensionType: out += t.as<Type::ExtensionType>()->name.to_string(); return;
  }
}

}  // namespace

std::string Type::to_string() const {
  std::string out;
  print_type(out, *this);
  return out;
}

}  // namespace orvane_policy_core::validator::types
