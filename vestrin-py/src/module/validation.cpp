// `validate_policy`: the lowered set through Vestrin-side validation, its findings as texts.
#include <utility>

#include "module/lowering.h"
#include "module/pipeline.h"
#include "orvane_policy_core/kernel/control_escape.h"
#include "vestrin_language/validate/validate.h"

namespace vestrin_py_native::pipeline {

Result<ValidationReport> validate_policy(const Sources& sources) {
  // Validation reads the validated schema and, for the temporal fields alone, the derived
  // events; neither the document nor the signatures.
  auto lowered = lower(sources, {.schema_fragment = false, .event_signatures = false,
                                 .event_schema_for_temporal_only = true});
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  const auto result = vestrin_language::validator::Validator{}.validate(*lowered);
  ValidationReport report{result.passed(), {}, {}};
  // Findings quote the caller's text as it stands; its control characters are shown escaped.
  using orvane_policy_core::kernel::escape_controls;
  for (const auto& error : result.errors) report.errors.push_back(escape_controls(error.display()));
  for (const auto& warning : result.warnings) report.warnings.push_back(escape_controls(warning.display()));
  return report;
}

}  // namespace vestrin_py_native::pipeline
