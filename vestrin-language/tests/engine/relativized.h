#pragma once
// The engine tests' relativization: a condition rewritten for events keyed by
// `callerPrincipal = principal`, one `request` event per action of the type `App`.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temporal_trees.h"
#include "vestrin_language/event_schema/relativize.h"

namespace engine_tests {

inline temporal_trees::C relativized_for(const temporal_trees::C& condition,
                                         std::initializer_list<const char*> actions) {
  namespace es = vestrin_language::event_schema;
  es::DerivedEventSchema schema;
  for (const char* action : actions) {
    es::DerivedEvent event;
    event.action_type = std::vector<std::string>{"App"};
    event.action = action;
    event.kind = "request";
    schema.events.push_back(std::move(event));
  }
  const std::vector<es::UniversalPin> pins = {{{"callerPrincipal"}, {"principal"}, false}};
  auto result = es::relativize(condition, schema, pins);
  if (!result) throw std::runtime_error("does not relativize: " + result.error().message);
  return std::move(*result);
}

}  // namespace engine_tests
