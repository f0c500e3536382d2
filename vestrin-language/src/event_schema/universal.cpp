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
    // Events alike share one list of pins: the last few lists found to hold the pin (one per kind,
    // as events of several kinds alternate) are not searched again.
    std::vector<const std::vector<Pin>*> holds;
    const bool everywhere = std::all_of(events.begin() + 1, events.end(), [&](const DerivedEvent& e) {
      const std::vector<Pin>& pins = e.pins.get();
      if (std::find(holds.begin(), holds.end(), &pins) != holds.end()) return true;
      if (std::find(pins.begin(), pins.end(), pin) == pins.end()) return false;
      if (holds.size() == 8) holds.erase(holds.begin());
      holds.push_back(&pins);
      return true;
    });
    if (everywhere) out.push_back(UniversalPin{pin.field, pin.value, pin.is_context});
  }
  return out;
}

}  // namespace vestrin_language::event_schema
