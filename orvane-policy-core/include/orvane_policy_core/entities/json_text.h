#pragma once
// JSON text as the value notation's messages show it, written by us rather than by the JSON
// library so the layout is fixed here: compact text (no blanks), strings with the standard JSON
// escapes (quote, backslash, `\b \f \n \r \t`, other control characters as `\u00xx` in lower
// case; every other character kept, ill-formed UTF-8 read as U+FFFD), and the sorted display
// of `display_value`. Writers keep an explicit work list, so nesting depth costs heap, not stack.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane_policy_core::entities::json {

// The general JSON value of the notation: objects keep their insertion order.
using JsonValue = nlohmann::ordered_json;

// `text` as a JSON string, quotes included.
void write_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Compact JSON text: objects in their stored order, no blanks anywhere.
std::string compact_json(const JsonValue& value);

// The display of a JSON value inside messages: an array as "[", its elements displayed this way
// joined by ", ", "]"; an object as "{", its entries sorted by key (bytewise, stable) joined by
// ",", each `"key":` (the key as stored, not escaped) and its value in compact text, "}";
// anything else in compact text. Nothing is shortened.
std::string display_value(const JsonValue& value);

}  // namespace orvane_policy_core::entities::json
