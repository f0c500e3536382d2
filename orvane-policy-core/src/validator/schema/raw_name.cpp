/*
 * Turns a type name as written in a schema into an ordered list of candidate full names and later
 * settles on one of them. `conditionally_qualify_with` builds the list while a single namespace is
 * being read, when the definitions elsewhere may not be known yet. `resolve` runs once an
 * `AllDefs` has been collected and takes the first candidate defined there with a fitting kind. A
 * name with no match becomes a `TypeNotDefinedError`, which can be joined with others so that one
 * message reports them together.
 */
#include "orvane_policy_core/validator/schema/raw_name.h"

#include <utility>

#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "orvane_policy_core/validator/schema/all_defs.h"

namespace orvane_policy_core::validator::schema {

std::string_view debug_name(ReferenceType kind) {
  switch (kind) {
    case ReferenceType::Common: return "Common";
    case ReferenceType::Entity: return "Entity";
    case ReferenceType::CommonOrEntity: return "CommonOrEntity";
  }
  // Reached when the value matches no enumerator, which a cast could produce; it keeps a return on
  // that path.
  return "CommonOrEntity";
}

std::string debug_name(const ast::InternalName& name) { return name.to_string(); }

RawName RawName::new_from_unreserved(ast::UnreservedId id, std::optional<parser::Loc> loc) {
  return RawName(ast::InternalName::unqualified_name(id.id(), std::move(loc)));
}

std::expected<RawName, parser::ParseErrors> RawName::from_normalized_str(std::string_view text) {
  auto name = parser::cst_to_ast::from_normalized_str<ast::InternalName>(text);
  if (!name) return std::unexpected(std::move(name.error()));
  return RawName(*std::move(name));
}

// The order of the candidates is their priority, because `resolve` stops at the first match.
// `User` read in namespace `App` gives [`App::User`, `User`], so the namespace's own type hides
// one of the same name in the empty namespace. `Other::User`, or a name read without a namespace,
// gives just itself.
ConditionalName RawName::conditionally_qualify_with(const std::optional<ast::InternalName>& ns,
                                                    ReferenceType kind) const {
  std::vector<ast::InternalName> possibilities;
  if (!name_.is_unqualified() || !ns) {
    possibilities.push_back(name_);
  } else {
    possibilities.push_back(name_.qualify_with(ns));
    possibilities.push_back(name_);
  }
  return ConditionalName(std::move(possibilities), kind, *this);
}

std::string RawName::debug() const { return "RawName(" + debug_name(name_) + ")"; }

ConditionalName::ConditionalName(std::vector<ast::InternalName> possibilities, ReferenceType reference_type,
                                 RawName raw)
    : possibilities_(std::move(possibilities)), reference_type_(reference_type), raw_(std::move(raw)) {}

// Candidates are the outer loop and kinds the inner test: with `CommonOrEntity`, an entity type
// `App::T` wins over a common type `T`. The returned name does not say which kind matched.
std::expected<ast::InternalName, TypeNotDefinedError> ConditionalName::resolve(const AllDefs& defs) const {
  for (const auto& candidate : possibilities_) {
    bool accepted = false;
    switch (reference_type_) {
      case ReferenceType::Common: accepted = defs.is_defined_as_common(candidate); break;
      case ReferenceType::Entity: accepted = defs.is_defined_as_entity(candidate); break;
      case ReferenceType::CommonOrEntity:
        accepted = defs.is_defined_as_common(candidate) || defs.is_defined_as_entity(candidate);
        break;
    }
    if (accepted) return candidate;
  }
  return std::unexpected(TypeNotDefinedError{{*this}});
}

std::string ConditionalName::debug() const {
  std::string out = "ConditionalName { possibilities: [";
  for (std::size_t i = 0; i < possibilities_.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_name(possibilities_[i]);
  }
  out += "], reference_type: ";
  out += debug_name(reference_type_);
  out += ", raw: " + raw_.debug() + " }";
  return out;
}

// Compares the candidate lists first, then the kind, then the raw name, so two names with equal
// candidates but different kinds stay distinct in a set.
std::strong_ordering operator<=>(const ConditionalName& a, const ConditionalName& b) {
  if (auto c = std::lexicographical_compare_three_way(a.possibilities_.begin(), a.possibilities_.end(),
                                                       b.possibilities_.begin(), b.possibilities_.end());
      c != 0) {
    return c;
  }
  if (auto c = a.reference_type_ <=> b.reference_type_; c != 0) return c;
  return a.raw_ <=> b.raw_;
}

TypeNotDefinedError TypeNotDefinedError::join_nonempty(TypeNotDefinedError first, std::vector<TypeNotDefinedError> rest) {
  for (auto& error : rest) {
    for (auto& name : error.undefined_types) first.undefined_types.push_back(std::move(name));
  }
  return first;
}

// `errors` must hold at least one element, since `front()` on an empty vector is undefined. The
// moved-from front is erased so that it isn't joined to itself as part of the rest.
TypeNotDefinedError TypeNotDefinedError::join_nonempty(std::vector<TypeNotDefinedError> errors) {
  TypeNotDefinedError first = std::move(errors.front());
  errors.erase(errors.begin());
  return join_nonempty(std::move(first), std::move(errors));
}

// Lists names as the schema wrote them, not their candidates: an unresolved `User` in `App` is
// reported as `User`.
std::string TypeNotDefinedError::message() const {
  std::string out = undefined_types.size() > 1 ? "failed to resolve types: " : "failed to resolve type: ";
  for (std::size_t i = 0; i < undefined_types.size(); ++i) {
    if (i > 0) out += ", ";
    out += undefined_types[i].raw().to_string();
  }
  return out;
}

std::string TypeNotDefinedError::debug() const {
  std::string out = "TypeNotDefinedError { undefined_types: [";
  for (std::size_t i = 0; i < undefined_types.size(); ++i) {
    if (i > 0) out += ", ";
    out += undefined_types[i].debug();
  }
  return out + "] }";
}

}  // namespace orvane_policy_core::validator::schema
