// Pin injection over the shared condition walk.
#include "vestrin_language/event_schema/pin.h"

#include "event_schema/condition_walk.h"
#include "event_schema/messages.h"

namespace vestrin_language::event_schema {

namespace tast = extension::temporal::ast;

// Appends the pins of the matching schema event to the predicates the walk reaches, editing the
// tree in place. A predicate whose event the schema lacks is left as it is, and the walk goes on.
void inject_pins(tast::Condition& condition, const DerivedEventSchema& schema) {
  detail::walk_conditions(condition, [&](tast::Condition& at) {
    auto* predicate = std::get_if<tast::Predicate>(&at.kind);
    if (predicate == nullptr) return true;
    const DerivedEvent* event =
        schema.get(predicate->action_path, predicate->action_id, predicate->event_kind);
    if (event == nullptr) return true;
    for (const Pin& pin : event->pins) {
      tast::Term value = pin.is_context ? tast::Term{tast::ContextField{pin.value}}
                                        : tast::Term{tast::ScopeField{pin.value}};
      // A pin on field {"a", "b"} becomes the argument `a.b`, placed after those already there; a
      // second run would append it again.
      predicate->args.push_back(tast::NamedArg{text::joined(pin.field, "."), std::move(value)});
    }
    return true;
  });
}

}  // namespace vestrin_language::event_schema
