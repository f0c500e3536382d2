#pragma once
// Replaying a trace through one fresh Vestrin authorizer built with the builder's defaults (the
// default policy and temporal engines, a flat history): one line per decided event, as
// `replay` (replay.h) writes them. A trace that does not parse is refused whole as the API's
// trace-parse error ("trace parse: line {n}: {message}") and nothing is replayed; a lowered
// schema that does not validate fails the same way, with its `OrvaneSchema` error (a bad line
// first). Lines are decided as they are read (`replay_as_read`), so one line's values are held
// at a time; the authorizer is the call's own, so the result is reading first's.
#include <expected>
#include <string>
#include <string_view>

#include "vestrin_language/api/error.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/authorize/authorizer.h"

namespace vestrin_language::trace_api {

std::expected<std::string, api::Error> replay_log(api::Lowered lowered, std::string_view trace_text);
std::expected<std::string, api::Error> replay_log(authorize::LoweredParts lowered, std::string_view trace_text);

}  // namespace vestrin_language::trace_api
