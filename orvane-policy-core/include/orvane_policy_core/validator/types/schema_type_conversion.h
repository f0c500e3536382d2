#pragma once
// Declared attribute and tag types are validator types; the entity store checks values against
// schema value types. This is the one conversion between them. Types no declaration can have
// (`Never`, any entity, a union of entity types) fail with a plain text, which the schema's
// callers treat as an internal error.
#include <expected>
#include <string>

#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::types {

// Boolean types of any narrowing become `Bool`; a set of anything `EmptySet`; a record keeps
// its names, optionality and openness. The first attribute or element that does not convert
// ends the conversion with its text.
std::expected<ast::SchemaType, std::string> to_schema_type(const Type& type);

// The other way, for the declared types of extension functions: `Bool` is any boolean,
// `EmptySet` the set of anything, records keep names, optionality and openness. Always defined.
Type from_schema_type(const ast::SchemaType& type);

}  // namespace orvane_policy_core::validator::types
