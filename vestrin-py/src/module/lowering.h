#pragma once
// The step every call of the module starts with: the service schema (from the event schema text,
// or the built-in one), the policy schema, then the lowered set. Nothing is cached between calls.
#include "module/pipeline.h"
#include "vestrin_language/api/error.h"
#include "vestrin_language/api/lower/lower.h"

namespace vestrin_py_native::pipeline {

Failure api_failure(const vestrin_language::api::Error& error);
// `kept`: the parts of the lowering the call reads after it (see `vestrin_language::api::Kept`).
Result<vestrin_language::policy_set::LoweredPolicySet> lower(const Sources& sources, vestrin_language::api::Kept kept);

}  // namespace vestrin_py_native::pipeline
