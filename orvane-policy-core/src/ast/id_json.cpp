/*
 * Writes ids and names to JSON as plain strings, and words the error for JSON of an unexpected
 * type.
 */
#include "orvane_policy_core/ast/id_json.h"

namespace orvane_policy_core::ast {

void to_json(nlohmann::json& json, const AnyId& id) { json = id.as_str(); }

void to_json(nlohmann::json& json, const InternalName& name) { json = name.to_string(); }

namespace {

// A template because nlohmann's json and ordered_json are separate types, each with its own
// value_t.
template <class J>
std::string describe_json_value(const J& json) {
  switch (json.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean:
      return std::string("boolean `") + (json.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return "integer `" + json.dump() + "`";
    case J::value_t::number_float: return "floating point `" + json.dump() + "`";
    // No backticks here: dump() already quotes and escapes the string. It throws on text that is
    // not valid UTF-8.
    case J::value_t::string: return "string " + json.dump();
    // Arrays and objects are named by kind only, so a large value does not swell the message.
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string invalid_json_type_message(const nlohmann::json& json, std::string_view expected) {
  return "invalid type: " + describe_json_value(json) + ", expected " + std::string(expected);
}

std::string invalid_json_type_message(const nlohmann::ordered_json& json, std::string_view expected) {
  return "invalid type: " + describe_json_value(json) + ", expected " + std::string(expected);
}

}  // namespace orvane_policy_core::ast
