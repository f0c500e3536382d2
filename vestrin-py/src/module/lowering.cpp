#include "module/lowering.h"

#include <utility>

#include "orvane_policy_core/kernel/control_escape.h"
#include "vestrin_language/service_schema/builder.h"

namespace vestrin_py_native::pipeline {

// Messages quote the caller's text as it stands; its control characters are shown escaped.
Failure api_failure(const vestrin_language::api::Error& error) {
  return {Raise::RuntimeError, orvane_policy_core::kernel::escape_controls(error.display())};
}

Result<vestrin_language::policy_set::LoweredPolicySet> lower(const Sources& sources, vestrin_language::api::Kept kept) {
  namespace service = vestrin_language::service_schema;
  service::ServiceSchema schema;
  if (sources.event_schema) {
    auto built = service::ServiceSchemaBuilder{}.event_schema_str(*sources.event_schema).build();
    if (!built) return std::unexpected(api_failure(built.error()));
    schema = std::move(*built);
  } else {
    schema = service::defaults();
  }
  const auto policy_schema = vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(sources.policy_schema);
  auto lowered = vestrin_language::policy_set::LoweredPolicySet::from_str(sources.policy, schema, policy_schema, kept);
  if (!lowered) return std::unexpected(api_failure(lowered.error()));
  return std::move(*lowered);
}

}  // namespace vestrin_py_native::pipeline
