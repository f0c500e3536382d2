#include "orvane_policy_core/ast/id_json.h"

namespace orvane_policy_core::ast {

void to_json(nlohmann::json& json, const AnyId& id) { json = id.as_str(); }

void to_json(nlohmann::json& json, const InternalName& name) { json = name.to_string(); }

namespace {

std::string describe_json_value(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (json.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + json.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + json.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + json.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string invalid_json_type_message(const nlohmann::json& json, std::string_view expected) {
  return "invalid type: " + describe_json_value(json) + ", expected " + std::string(expected);
}

}  // namespace orvane_policy_core::ast
