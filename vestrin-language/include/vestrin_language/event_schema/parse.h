#pragma once
// Reading event-schema text into its syntax tree, with the checks that need no policy schema:
// the `max_window` cap (fits in 64 bits, not zero), the action binder named by every selector,
// and the agreement of the `pin` marker with a pin value.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "vestrin_language/event_schema/ast.h"

namespace vestrin_language::event_schema {

// The tree, or one message ready to be wrapped by the caller: "event schema parse error: {}"
// around the grammar's six-line rendering, or one of the checks' messages as it stands. A leading
// UTF-8 byte-order mark is dropped first; spans count from the byte after it. The first failure
// ends the parse. Too-deep nesting of record types is a grammar failure whose rendering ends in
// "recursion limit reached"; a defect of this program gives "internal error: ...".
std::expected<EventSchema, std::string> parse_event_schema(std::string_view text);

// `DEFAULT_EVENT_SCHEMA` read once and shared by everything that runs on it (or the parser's
// message, were that fixed text broken).
const std::expected<std::shared_ptr<const EventSchema>, std::string>& builtin_event_schema();

}  // namespace vestrin_language::event_schema
