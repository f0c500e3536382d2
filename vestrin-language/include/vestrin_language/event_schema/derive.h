#pragma once
// Event derivation: every declaration of the event schema instantiated for every action of the
// policy schema. Spreads `...inputs(A)` / `...outputs(A)` become the field groups `input` /
// `output` taken from the action's context record (common types followed), the selectors
// `principalType(A)` / `resourceType(A)` the action's entity types; pins are collected in field
// order and the effective `max_window` fixed (24 hours unless the schema caps it).
//
// The expansion of context records is bounded: nesting deeper than 64 levels, more than 10000
// visited types per spread group, or more than 64 alias hops fail with a message naming the
// likely cyclic or exponentially fanning type. Nested event-schema records are derived by
// guarded recursion.
#include <expected>
#include <string>
#include <string_view>

#include "vestrin_language/event_schema/action_schema.h"
#include "vestrin_language/event_schema/ast.h"
#include "vestrin_language/event_schema/derived.h"

namespace vestrin_language::event_schema {

inline constexpr int max_record_depth = 64;
inline constexpr int max_group_fields = 10000;
inline constexpr int max_alias_hops = 64;

// The derived events, or the first failure's message (the caller wraps it unchanged). Events
// come namespace by namespace in the view's order, actions ascending, declarations in text
// order; every action gets every declaration, with or without an applies-to part.
std::expected<DerivedEventSchema, std::string> derive(const EventSchema& schema,
                                                      const ActionSchemaView& policy_schema);

// The same checks and failures, the same decision kinds and universal pins, with the events of
// an action left out where `derive` copies them from the action before it (the same namespace's,
// with an equal applies-to part, or both without one): the events of each run of like actions'
// first, in `derive`'s order. For a caller that reads no event by its action, so a large schema
// of like actions costs a few events rather than its actions' count of them.
std::expected<DerivedEventSchema, std::string> derive_shapes(const EventSchema& schema,
                                                             const ActionSchemaView& policy_schema);

// The same against the policy schema text: the text is read into the schema document (every
// available extension offered, warnings ignored) and derived through `DocumentSchemaView`. A text
// that does not read fails with "parse action schema: " and the schema error's text.
std::expected<DerivedEventSchema, std::string> derive(const EventSchema& schema, std::string_view policy_schema_text);

// "parse action schema: {}": the failure of reading the policy schema text, for the caller that
// reads it before building the view.
std::string action_schema_parse_error(std::string_view rendering);

}  // namespace vestrin_language::event_schema
