/*
 * Prints an annotation's value as quoted text with debug escapes and converts it to and from a
 * plain JSON string; JSON of another type is refused with a text saying a string was expected.
 */
#include "orvane_policy_core/ast/annotation.h"
#include "orvane_policy_core/ast/id_json.h"

#include <nlohmann/json.hpp>

#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {

std::string Annotation::to_string() const { return "\"" + kernel::escape_debug(val) + "\""; }

std::expected<Annotation, std::string> Annotation::from_json(const nlohmann::json& json) {
  if (!json.is_string())
    return std::unexpected(invalid_json_type_message(json, "a string"));
  return Annotation{json.get<std::string>(), std::nullopt};
}

nlohmann::json Annotation::to_json() const { return nlohmann::json(val); }

}  // namespace orvane_policy_core::ast
