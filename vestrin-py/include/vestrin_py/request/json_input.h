#pragma once
// JSON input of the Python module: the reader for `input_json` and the conversion of JSON values
// into runtime values (or, for a request context, into the engine's values).
//
// `parse_json` reads one document with nlohmann-json and adds what the module promises on top of
// the library's own checks: nesting deeper than `max_json_depth` is refused while the text is read
// (the library itself has no limit, and no deep document is ever built), and every error names
// the line and column where it was found, a number too large for a 64-bit float included (the
// library reports that one without a position).
//
// `json_to_vestrin` never fails. Integers that fit a signed 64-bit integer become `Long`; every
// other number becomes a `Decimal` holding its text: the decimal digits of an unsigned integer,
// or the shortest digits that read back to the same 64-bit float (`float_text`).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_policy/api/values.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_py_native {

using Json = nlohmann::json;

// Objects and arrays may nest this many levels; one more is an error.
inline constexpr std::size_t max_json_depth = 128;

// One JSON document; only white space may follow it. A member repeated inside one object takes
// its last value. The error text is the reader's message, which names the line and column.
std::expected<Json, std::string> parse_json(std::string_view text);

vestrin_language::interpreter::value::Value json_to_vestrin(const Json& json);

// The members of any object, read in one pass straight into runtime values: exactly what
// `parse_json` then `json_to_vestrin` give for the same text (lists, nested records, escapes,
// numbers at the 64-bit edges), members in key order, a repeated name keeping its last value.
// Nothing for any text the full reader refuses or would not read as an object, and for a few
// rare ones it accepts (a byte-order mark, a float that underflows): the full reader then decides
// and words every error.
std::optional<vestrin_language::interpreter::value::Record> read_input_object(std::string_view text);

// `read_input_object`'s record cut down to the members along `paths` (each a list of member
// names, none empty), for a reader that looks up nothing else: every path finds in it what it
// finds in the whole record, and the members no path goes through are never made. For a text
// the one-pass reading takes; nothing otherwise, or where a path is empty.
std::optional<vestrin_language::interpreter::value::Record> read_input_paths(
    std::string_view text, const std::vector<std::vector<std::string>>& paths);

// `read_input_object`'s reading straight into the engine's values: the input record the
// authorizer puts under the request context's "input" (`Authorizer::decide_request` takes it so),
// none for an empty object; exactly what the context's conversion makes of `read_input_object`'s
// record. Nothing where `read_input_object` gives nothing, or where that conversion takes the
// expression road (a decimal number, nesting past its depth).
struct EngineInput {
  std::optional<orvane_policy_core::ast::Value> record;
};
std::optional<EngineInput> read_input_value(std::string_view text);

// `read_input_value`'s reading with no value made, for a decision that reads none: the same
// texts taken (the same reader over the same limits), and whether the object has members (where
// `read_input_value` gives a record). No list is counted ahead and nothing is kept of what is read,
// so it allocates next to nothing, whatever the input holds.
struct CheckedInput {
  bool has_members = false;
};
std::optional<CheckedInput> check_input_value(std::string_view text);

// The shortest text that reads back to `value` (finite), laid out as plain decimal digits with a
// point while the decimal exponent is small ("1.5", "100.0", "0.0001", "-0.0"), and as digits
// with an exponent otherwise ("1e16", "1.5e-7", "1.7976931348623157e308").
std::string float_text(double value);

}  // namespace vestrin_py_native
