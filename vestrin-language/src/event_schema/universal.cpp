// Symmetric and universal pins.
#include <algorithm>

#include "event_schema/messages.h"
#include "vestrin_language/event_schema/relativize.h"

namespace vestrin_language::event_schema {

bool is_symmetric(const Pin& pin) {
  if (pin.is_context) return pin.field == pin.value;
  const std::string field = text::joined(pin.field, ".");
  const std::string value = text::joined(pin.value, ".");
  return (field == "callerPrincipal" && value == "principal") ||
         (field == "callerResource" && value == "resource");
}

std::vector<UniversalPin> universal_pins(const std::vector<DerivedEvent>& events) {
  std::vector<UniversalPin> out;
  if (events.empty()) return out;
  for (const Pin& pin : events.front().pins) {
    if (!is_symmetric(pin)) continue;
    const bool everywhere = std::all_of(events.begin() + 1, events.end(), [&](const DerivedEvent& e) {
      return std::find(e.pins.begin(), e.pins.end(), pin) != e.pins.end();
    });
    if (everywhere) out.push_back(UniversalPin{pin.field, pin.value, pin.is_context});
  }
  return out;
}

}  // namespace vestrin_language::event_schema
