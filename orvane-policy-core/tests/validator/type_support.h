/*
 * Wraps the validator's type factories in terse functions, so that tests can write types as nested
 * expressions. Text goes through the `::` splitter into entity types, uids and extension types,
 * while the record builders take attribute lists made with the required and optional helpers.
 * Nothing here keeps state.
 */
#pragma once
// Short builders for validator types in tests: `ety("App::User")`, `rec({{"a", req(lng())}})`.
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/validator/types/types.h"

namespace vtest {

namespace t = orvane_policy_core::validator::types;
namespace ast = orvane_policy_core::ast;

// "A::B::C" into a name.
inline ast::Name name(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "A::B::C" the loop collects A and B and leaves `start` at 6, so the rest, C, becomes the
  // base. Text without `::` skips the loop and is all base.
  for (std::size_t pos; (pos = text.find("::", start)) != std::string::npos; start = pos + 2) {
    parts.push_back(text.substr(start, pos - start));
  }
  std::string base = text.substr(start);
  // The result is dereferenced without a test, so pass only text that from_components accepts.
  return *ast::Name::from_components(parts, base);
}
inline ast::EntityType entity_type(const std::string& text) { return ast::EntityType(name(text)); }
inline ast::EntityUID uid(const std::string& type, const std::string& id) {
  return ast::EntityUID(entity_type(type), ast::Eid(id));
}

inline t::Type never() { return t::Type::never(); }
inline t::Type boolean() { return t::Type::primitive_boolean(); }
inline t::Type tru() { return t::Type::singleton_boolean(true); }
inline t::Type fls() { return t::Type::singleton_boolean(false); }
inline t::Type lng() { return t::Type::primitive_long(); }
inline t::Type str() { return t::Type::primitive_string(); }
inline t::Type any_entity() { return t::Type::any_entity_reference(); }
inline t::Type ety(const std::string& text) { return t::Type::named_entity_reference(entity_type(text)); }
inline t::Type union_of(std::vector<std::string> names) {
  std::vector<ast::EntityType> types;
  for (auto& n : names) types.push_back(entity_type(n));
  // The names must form a bound that from_types accepts. Their order does not matter to the
  // lattice tests, which treat B, A and A, B as one union.
  return t::Type::entity_lub(*t::EntityLUB::from_types(std::move(types)));
}
inline t::Type any_set() { return t::Type::any_set(); }
inline t::Type set(t::Type element) { return t::Type::set(std::move(element)); }
inline t::Type ext(const std::string& text) { return t::Type::extension(name(text)); }
inline t::AttributeType req(t::Type ty) { return t::AttributeType::required_attribute(std::move(ty)); }
inline t::AttributeType opt(t::Type ty) { return t::AttributeType::optional_attribute(std::move(ty)); }
// A closed record, which subtyping places below the open one with the same attributes.
inline t::Type rec(std::vector<std::pair<std::string, t::AttributeType>> attrs) {
  return t::Type::record_with_attributes(t::Attributes::with_attributes(std::move(attrs)),
                                         t::OpenTag::ClosedAttributes);
}
inline t::Type open_rec(std::vector<std::pair<std::string, t::AttributeType>> attrs) {
  return t::Type::record_with_attributes(t::Attributes::with_attributes(std::move(attrs)),
                                         t::OpenTag::OpenAttributes);
}

}  // namespace vtest
