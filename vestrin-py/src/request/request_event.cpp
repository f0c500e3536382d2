#include "vestrin_py/request/request_event.h"

#include <optional>
#include <utility>

#include "vestrin_py/request/json_input.h"

namespace vestrin_py_native {

using vestrin_language::interpreter::value::Record;

std::expected<Record, std::string> read_input_record(std::string_view input_json) {
  if (auto direct = read_input_object(input_json)) return *std::move(direct);
  auto json = parse_json(input_json);
  if (!json) return std::unexpected(std::move(json.error()));
  if (!json->is_object()) return std::unexpected(std::string(not_an_object_message));
  Record input;
  for (const auto& [name, member] : json->items()) input.insert(name, json_to_vestrin(member));
  return input;
}

namespace {

using vestrin_language::authorize::Authorizer;

// The input in the engine's form for `authorizer`'s decision, into `input`: its values where the
// decision reads them; else, the text checked by the same reading, what stands in for them (the
// shared empty record for members, none without), so the context holds the same names. False
// where that reading declines the text.
bool engine_input(std::string_view input_json, const Authorizer& authorizer, Authorizer::EngineInput& input) {
  if (!authorizer.decision_reads_input()) {
    auto checked = check_input_value(input_json);
    if (!checked) return false;
    if (checked->has_members) input = orvane_policy_core::ast::Value::empty_record();
    return true;
  }
  auto read = read_input_value(input_json);
  if (!read) return false;
  input = std::move(read->record);
  return true;
}

}  // namespace

std::expected<RequestInput, std::string> read_request_input(std::string_view input_json, const Authorizer& authorizer) {
  if (authorizer.takes_engine_input()) {
    RequestInput input(std::in_place_type<Authorizer::EngineInput>);
    if (engine_input(input_json, authorizer, std::get<Authorizer::EngineInput>(input))) return input;
  } else if (const auto& paths = authorizer.input_reads()) {
    // One tree of the input, the decision's; of the runtime values only what the history reads.
    Authorizer::EngineInput engine;
    if (engine_input(input_json, authorizer, engine)) {
      if (auto read = read_input_paths(input_json, *paths)) {
        return RequestInput(Authorizer::SplitInput{std::move(engine), *std::move(read)});
      }
    }
  }
  auto input = read_input_record(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  return RequestInput(*std::move(input));
}

}  // namespace vestrin_py_native
