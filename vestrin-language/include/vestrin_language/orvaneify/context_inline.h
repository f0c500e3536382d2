#pragma once
// Replacing action contexts written as a common-type name by the record the name stands for, so
// the schema augmentation can add attributes to the record in place. The type is expanded
// through the JSON form of schema types: every common-type name inside it (attribute types,
// set elements) is expanded too, the `required` and `annotations` written at a use win over the
// definition's, and bare extension type names move into the reserved namespace. The common
// types stay declared; only contexts change, and only when every changed context could be
// computed.
//
// A type that contains itself (through an attribute or a set element) cannot be expanded and
// fails with the chain-cycle message; an expansion growing past `max_inline_nodes` fails too,
// so no schema can exhaust the stack or the memory here.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "orvane_policy_core/validator/json_schema/json_form.h"
#include "orvane_policy_core/validator/json_schema/types.h"

namespace vestrin_language::orvaneify {

namespace json_schema = orvane_policy_core::validator::json_schema;
using RawName = orvane_policy_core::validator::schema::RawName;
using SchemaDocument = json_schema::Fragment<RawName>;
using Json = json_schema::Json;

inline constexpr std::size_t max_inline_nodes = 100000;

// Common-type name (as a resolved reference prints it) to the JSON form of its definition.
using DefinitionTable = std::map<std::string, Json, std::less<>>;

// Edits `schema` in place, or leaves it unchanged and returns the first failure's message.
std::expected<void, std::string> inline_context_references(SchemaDocument& schema);

// The referenced name of a common-type or entity-or-common reference, printed with `::`.
std::optional<std::string> context_reference_name(const json_schema::Type<RawName>& type);
std::optional<std::string> context_reference_name(
    const json_schema::Type<orvane_policy_core::ast::InternalName>& type);

// Expands one JSON type against the definitions.
std::expected<Json, std::string> normalize_value(Json value, const DefinitionTable& definitions,
                                                 const std::set<std::string, std::less<>>& extension_types);
// `normalize_value` of one context type, read back as a schema type.
std::expected<json_schema::Type<RawName>, std::string> normalize_resolved_type(const Json& context,
                                                                               const DefinitionTable& definitions);

}  // namespace vestrin_language::orvaneify
