/*
 * Guards the ids of common types and gives names of three kinds their text forms.
 * CommonTypeId::make refuses the words that is_reserved_basename knows. The match is exact, so
 * `Long` is refused while `long` passes.
 */
#include "orvane_policy_core/validator/json_schema/types.h"

#include <array>
#include <string_view>

namespace orvane_policy_core::validator::json_schema {

namespace {

// The schema's own type words, and the JSON form's kind word that is no type of schema text.
constexpr std::array<std::string_view, 9> reserved_common_type_basenames = {
    "Bool", "Boolean", "Entity", "Extension", "Long", "Record", "Set", "String", "EntityOrCommon"};

}  // namespace

bool CommonTypeId::is_reserved_basename(std::string_view text) {
  for (std::string_view word : reserved_common_type_basenames) {
    if (text == word) return true;
  }
  return false;
}

std::expected<CommonTypeId, ReservedCommonTypeNameError> CommonTypeId::make(ast::UnreservedId id) {
  // The check comes before the id is moved, and a refused id goes into the error so that the
  // caller can show it.
  if (is_reserved_basename(id.as_str())) return std::unexpected(ReservedCommonTypeNameError{std::move(id)});
  return CommonTypeId(std::move(id));
}

// In all three overloads a missing type prints as `Action`, the type such a reference stands for.
std::string action_type_text(const std::optional<RawName>& ty) { return ty ? ty->to_string() : "Action"; }
std::string action_type_text(const std::optional<ConditionalName>& ty) {
  return ty ? ty->raw().to_string() : "Action";
}
std::string action_type_text(const std::optional<ast::InternalName>& ty) { return ty ? ty->to_string() : "Action"; }

std::string name_debug(const RawName& name) { return name.debug(); }
std::string name_debug(const ConditionalName& name) { return name.debug(); }
std::string name_debug(const ast::InternalName& name) { return schema::debug_name(name); }

}  // namespace orvane_policy_core::validator::json_schema
