#include "vestrin_py/request/request_event.h"

#include <utility>

#include "vestrin_py/request/json_input.h"

namespace vestrin_py_native {

using vestrin_language::interpreter::value::Event;

std::expected<Event, std::string> request_event(std::string_view action, std::string_view principal,
                                                std::string_view resource, std::string_view input_json) {
  auto builder = Event::builder(action, "request").principal(principal).resource(resource);
  auto json = parse_json(input_json);
  if (!json) return std::unexpected(std::move(json.error()));
  if (!json->is_object()) return std::unexpected(std::string(not_an_object_message));
  for (const auto& [name, member] : json->items()) {
    auto value = json_to_vestrin(member);
    builder = std::move(builder).field("input", name, value);
    builder = std::move(builder).request_context("input", name, std::move(value));
  }
  return std::move(builder).take();
}

}  // namespace vestrin_py_native
