#pragma once
// The JSON form of schema types and record attributes, in the JSON library's in-memory value
// model with members kept in insertion order (`nlohmann::ordered_json`): the order members are
// written in and the order a reader meets them in are both part of the form.
//
// Writing takes fully qualified types and cannot fail. Reading yields types whose names are as
// written, ready for qualification; it stops at the first error and returns its message (the
// texts are this module's, in the reader's fixed check order; no library text leaks out). Types
// read carry no location. Nesting too deep for the stack fails with "recursion limit reached".
#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/validator/json_schema/types.h"

namespace orvane_policy_core::validator::json_schema {

using Json = nlohmann::ordered_json;

// {"type": kind word, then the kind's members}; a common-type reference is {"type": name}.
Json to_json(const Type<ast::InternalName>& type);
// The type's members, then "annotations" (only when there are any), then "required": false
// (only for an optional attribute).
Json to_json(const TypeOfAttribute<ast::InternalName>& attribute);

// Set and record types nested deeper than this are refused with "recursion limit reached", as
// the text form refuses them: a count, so the outcome does not depend on the caller's stack
// (the stack guard stays as the last resort). `depth` is the nesting already read around `json`.
inline constexpr std::size_t max_type_nesting = 1000;

std::expected<Type<RawName>, std::string> type_from_json(const Json& json, std::size_t depth = 0);
std::expected<TypeOfAttribute<RawName>, std::string> attribute_from_json(const Json& json, std::size_t depth = 0);
// The value of "attributes": attribute name to attribute object, ordered by name.
std::expected<AttributesMap<RawName>, std::string> attributes_from_json(const Json& json, std::size_t depth = 0);
// The value of "annotations": key (any identifier, normalized) to a string or null.
std::expected<est::Annotations, std::string> annotations_from_json(const Json& json);

}  // namespace orvane_policy_core::validator::json_schema
