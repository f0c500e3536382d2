#pragma once
// JSON forms of identifiers and names. An `AnyId` (an annotation key) is a JSON string read with
// the strict normalized reading; an `InternalName` is written as its printed form.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::ast {

// Found by the JSON library through argument lookup: `nlohmann::json j = any_id;`.
void to_json(nlohmann::json& json, const AnyId& id);
// The printed form, `A::B::C`; writing cannot fail.
void to_json(nlohmann::json& json, const InternalName& name);

// What the JSON reader says of a value of the wrong JSON type, naming what it wanted:
// "invalid type: integer `1`, expected any id".
std::string invalid_json_type_message(const nlohmann::json& json, std::string_view expected);
// The same for the value model that keeps members in insertion order.
std::string invalid_json_type_message(const nlohmann::ordered_json& json, std::string_view expected);

// The "expected" description of an `AnyId` in JSON.
inline constexpr std::string_view any_id_json_expected = "any id";

// A JSON string holding exactly one identifier token, reserved words included. A text that is
// not normalized (blanks, comments) or not an identifier fails with
// "invalid id `{text}`: {the reading's message}".
template <PolicyTextGrammar G>
std::expected<AnyId, std::string> any_id_from_json(const G& grammar, const nlohmann::json& json) {
  if (!json.is_string()) return std::unexpected(invalid_json_type_message(json, any_id_json_expected));
  const std::string& text = json.get_ref<const std::string&>();
  auto id = from_normalized_str<AnyId>(grammar, text);
  if (!id) return std::unexpected("invalid id `" + text + "`: " + id.error().message());
  return *std::move(id);
}

}  // namespace orvane_policy_core::ast
