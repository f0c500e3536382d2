#pragma once
// The event predicate check: every predicate of a temporal condition must name an event the
// derivation produced for its action (full action type path, id and kind), and every field its
// field block mentions must be a declared leaf of that event. The temporal validation runs it on
// each condition and reports its message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/event_schema/derived.h"
#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::event_schema {

// The first problem found in depth-first order, or nothing. Visited are the operands of every
// condition operator, `exists` bodies, refinement bases (their own field lists are not examined)
// and the bodies of `sum`/`count` aggregates standing as a comparison side. Walks over an
// explicit work list.
std::optional<std::string> validate_condition(const extension::temporal::ast::Condition& condition,
                                              const DerivedEventSchema& schema);

// A predicate's head for messages: `Action::"read"::request`, or `"read"::request` for an empty
// path.
std::string qualified_head(const std::vector<std::string>& action_path, std::string_view action_id,
                           std::string_view event_kind);

}  // namespace vestrin_language::event_schema
