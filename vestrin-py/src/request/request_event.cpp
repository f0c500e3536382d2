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

// The event of `decision_event` before its input is added.
Event scoped_event(std::string_view action, std::string_view principal, std::string_view resource) {
  Event event;
  event.data.kind = "request";
  event.set_action(action);
  vestrin_language::interpreter::value::uid_to_value(principal, event.scope.principal);
  vestrin_language::interpreter::value::uid_to_value(resource, event.scope.resource);
  return event;
}

}  // namespace

std::expected<std::shared_ptr<const Event>, std::string> request_event(std::string_view action,
                                                                     std::string_view principal,
                                                                     std::string_view resource,
                                                                     std::string_view input_json) {
  auto input = read_input(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  // Made in place, as `Event::builder(action, "request").principal(..).resource(..)` makes it.
  auto event = std::make_shared<Event>();
  event->data.kind = "request";
  event->set_action(action);
  event->data.fields.reserve(3);  // the principal, the resource and the input
  event->set_principal(principal);
  event->set_resource(resource);
  // The members as `field("input", ...)` and `request_context("input", ...)` would add them one
  // by one: the event has no `input` group yet, and an empty object adds none.
  if (input->size() > 0) {
    event->data.fields.insert("input", Value::record(*input));
    event->data.request_context.insert("input", Value::record(*std::move(input)));
  }
  return event;
}

std::expected<Event, std::string> decision_event(std::string_view action, std::string_view principal,
                                                 std::string_view resource, std::string_view input_json) {
  auto input = read_input(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  Event event = scoped_event(action, principal, resource);
  if (input->size() > 0) event.data.request_context.insert("input", Value::record(*std::move(input)));
  return event;
}

}  // namespace vestrin_py_native
