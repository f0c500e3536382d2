#include "vestrin_py/request/request_event.h"

#include <utility>

#include "vestrin_py/request/json_input.h"

namespace vestrin_py_native {

using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

namespace {

// The members of `input_json`: read in one pass straight into values; the full reader only for
// what that declines (every error among it), so its words and positions stay the only ones.
std::expected<Record, std::string> read_input(std::string_view input_json) {
  if (auto direct = read_input_object(input_json)) return *std::move(direct);
  auto json = parse_json(input_json);
  if (!json) return std::unexpected(std::move(json.error()));
  if (!json->is_object()) return std::unexpected(std::string(not_an_object_message));
  Record input;
  for (const auto& [name, member] : json->items()) input.insert(name, json_to_vestrin(member));
  return input;
}

}  // namespace

std::expected<std::shared_ptr<const Event>, std::string> request_event(std::string_view action,
                                                                     std::string_view principal,
                                                                     std::string_view resource,
                                                                     std::string_view input_json) {
  auto input = read_input(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  return std::make_shared<const Event>(
      vestrin_language::authorize::request_event({action, principal, resource}, *std::move(input), true));
}

std::expected<Event, std::string> decision_event(std::string_view action, std::string_view principal,
                                                 std::string_view resource, std::string_view input_json) {
  auto input = read_input(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  return vestrin_language::authorize::request_event({action, principal, resource}, *std::move(input), false);
}

std::expected<RequestInput, std::string> read_request_input(std::string_view input_json, bool engine_form) {
  if (engine_form) {
    if (auto input = read_input_value(input_json)) return RequestInput(std::move(input->record));
  }
  auto input = read_input(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  return RequestInput(*std::move(input));
}

std::expected<RequestInput, std::string> read_request_input(std::string_view input_json,
                                                            const vestrin_language::authorize::Authorizer& authorizer) {
  if (authorizer.takes_engine_input()) return read_request_input(input_json, true);
  if (const auto& paths = authorizer.input_reads()) {
    // One tree of the input, the decision's; of the runtime values only what the history reads.
    if (auto engine = read_input_value(input_json)) {
      if (auto read = read_input_paths(input_json, *paths)) {
        return RequestInput(vestrin_language::authorize::Authorizer::SplitInput{std::move(engine->record), *std::move(read)});
      }
    }
  }
  return read_request_input(input_json, false);
}

}  // namespace vestrin_py_native
