#include "vestrin_py/request/request_event.h"

#include <utility>

#include "vestrin_py/request/json_input.h"

namespace vestrin_py_native {

using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

std::expected<Event, std::string> request_event(std::string_view action, std::string_view principal,
                                                std::string_view resource, std::string_view input_json) {
  Record input;
  // Most inputs are flat objects of plain scalars, read without the full reader.
  if (auto flat = read_flat_object(input_json)) {
    for (auto& [name, value] : *flat) input.insert(std::move(name), std::move(value));
  } else {
    auto json = parse_json(input_json);
    if (!json) return std::unexpected(std::move(json.error()));
    if (!json->is_object()) return std::unexpected(std::string(not_an_object_message));
    for (const auto& [name, member] : json->items()) input.insert(name, json_to_vestrin(member));
  }
  Event event = Event::builder(action, "request").principal(principal).resource(resource).take();
  // The members as `field("input", ...)` and `request_context("input", ...)` would add them one
  // by one: the event has no `input` group yet, and an empty object adds none.
  if (input.size() > 0) {
    event.data.fields.insert("input", Value::record(input));
    event.data.request_context.insert("input", Value::record(std::move(input)));
  }
  return event;
}

}  // namespace vestrin_py_native
