#pragma once
// What the runtime is told about the derived events: one `EventSignature` per event (its action,
// kind, leaf fields, pins and decision flag), a plain copy in the runtime's terms, so the
// temporal engine never reads the event schema's own types.
#include <string>
#include <variant>
#include <vector>

#include "vestrin_language/event_schema/derived.h"

namespace vestrin_language::api {

// One leaf field of an event: its path from the event's top level and its type.
struct EventFieldPath {
  std::vector<std::string> path;
  event_schema::FieldType field_type;
  friend bool operator==(const EventFieldPath&, const EventFieldPath&) = default;
};

// One pinned field of an event, with the same three fields a partition key carries. `root` names
// the request-side root the path starts at: 'c' for a path below `context`, otherwise the first
// letter of the path's first name ('p' for `principal`, 'r' for `resource`).
struct EventPin {
  std::vector<std::string> event_path;
  std::vector<std::string> request_path;
  char root = 0;
  friend bool operator==(const EventPin&, const EventPin&) = default;
};

struct EventSignature {
  // The action's namespace in segments; empty for the unnamed namespace.
  std::vector<std::string> namespace_;
  std::string action;
  std::string kind;
  // The leaves in `DerivedEvent::leaf_fields` order.
  event_schema::Shared<std::vector<EventFieldPath>> fields;
  event_schema::Shared<std::vector<EventPin>> pins;  // the derived event's order
  bool decision = false;
  friend bool operator==(const EventSignature&, const EventSignature&) = default;
};

// The signature of one derived event: its namespace is its action type without the trailing
// `Action`.
EventSignature event_signature(const event_schema::DerivedEvent& event);
EventPin event_pin(const event_schema::Pin& pin);
// The root byte of a pin (see `EventPin`).
char pin_root(const event_schema::Pin& pin);

}  // namespace vestrin_language::api
