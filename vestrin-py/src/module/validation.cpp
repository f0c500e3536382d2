// `validate_policy`: the lowered set through Vestrin-side validation, its findings as texts.
#include <utility>

#include "module/lowering.h"
#include "module/pipeline.h"
#include "vestrin_language/validate/validate.h"

namespace vestrin_py_native::pipeline {

Result<ValidationReport> validate_policy(const Sources& sources) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  const auto result = vestrin_language::validator::Validator{}.validate(*lowered);
  ValidationReport report{result.passed(), {}, {}};
  for (const auto& error : result.errors) report.errors.push_back(error.display());
  for (const auto& warning : result.warnings) report.warnings.push_back(warning.display());
  return report;
}

}  // namespace vestrin_py_native::pipeline
