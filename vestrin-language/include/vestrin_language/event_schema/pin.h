#pragma once
// Pin injection: every pin of an event becomes an ordinary field constraint of every temporal
// predicate that names that event, so a predicate matches only past events that agree with the
// current request on the pinned fields (for the default schema: events of the same principal).
#include "vestrin_language/event_schema/derived.h"
#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::event_schema {

// Appends to each predicate of `condition` that names a derived event (by action type path,
// action id and kind) one field argument per pin of that event, in pin order, after the written
// arguments: the path is the pin's field joined with ".", the value a `ContextField` or
// `ScopeField` of the pin's value. Predicates naming no derived event stay as they are. Reached
// are the operands of every condition operator, `exists` bodies, refinement bases and the bodies
// of `sum`/`count` aggregates standing as a comparison side; macro-call aggregates and aggregates
// inside arrays are not entered. Never fails; walks over an explicit work list.
void inject_pins(extension::temporal::ast::Condition& condition, const DerivedEventSchema& schema);

}  // namespace vestrin_language::event_schema
