/*
 * Flattens a derived event into a signature of plain fields and pins, tagging each pin with a
 * one-character root.
 */
#include "vestrin_language/api/event_signature.h"

#include <utility>

namespace vestrin_language::api {

// A context pin gives 'c' whatever its value holds. Otherwise the first character of the first
// segment is taken, so `principal`, `id` gives 'p'; with no such character the result is 0.
char pin_root(const event_schema::Pin& pin) {
  if (pin.is_context) return 'c';
  if (!pin.value.empty() && !pin.value.front().empty()) return pin.value.front().front();
  return 0;
}

EventPin event_pin(const event_schema::Pin& pin) { return EventPin{pin.field, pin.value, pin_root(pin)}; }

EventSignature event_signature(const event_schema::DerivedEvent& event) {
  EventSignature out;
  out.namespace_ = event.action_type;
  // Popping an empty container is undefined, hence the test; `A`, `Action` leaves `A`.
  if (!out.namespace_.empty()) out.namespace_.pop_back();  // the trailing `Action`
  out.action = event.action;
  out.kind = event.kind;
  std::vector<EventFieldPath> fields;
  for (auto& [path, type] : event.leaf_fields()) fields.push_back(EventFieldPath{std::move(path), std::move(type)});
  out.fields = std::move(fields);
  std::vector<EventPin> pins;
  pins.reserve(event.pins.size());
  for (const event_schema::Pin& pin : event.pins) pins.push_back(event_pin(pin));
  out.pins = std::move(pins);
  out.decision = event.decision;
  return out;
}

}  // namespace vestrin_language::api
