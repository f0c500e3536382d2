#include "orvane_policy_core/ast/annotation.h"

#include <nlohmann/json.hpp>

#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {

std::string Annotation::to_string() const { return "\"" + kernel::escape_debug(val) + "\""; }

namespace {

// How the JSON reader names a value it did not expect.
std::string describe_unexpected(const nlohmann::json& json) {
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

std::expected<Annotation, std::string> Annotation::from_json(const nlohmann::json& json) {
  if (!json.is_string())
    return std::unexpected("invalid type: " + describe_unexpected(json) + ", expected a string");
  return Annotation{json.get<std::string>(), std::nullopt};
}

nlohmann::json Annotation::to_json() const { return nlohmann::json(val); }

}  // namespace orvane_policy_core::ast
