// `validate_policy`: the lowered set through Vestrin-side validation, its findings as texts.
// Built against the validation library when the tree has it (`VESTRIN_PY_VALIDATION`, set by
// CMake); without it the call lowers and then says that validation is missing from the build.
#include <utility>

#include "module/lowering.h"
#include "module/pipeline.h"
#if VESTRIN_PY_VALIDATION
#include "vestrin_language/validate/validate.h"
#endif

namespace vestrin_py_native::pipeline {

Result<ValidationReport> validate_policy(const Sources& sources) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
#if VESTRIN_PY_VALIDATION
  const auto result = vestrin_language::validator::Validator{}.validate(*lowered);
  ValidationReport report{result.passed(), {}, {}};
  for (const auto& error : result.errors) report.errors.push_back(error.display());
  for (const auto& warning : result.warnings) report.warnings.push_back(warning.display());
  return report;
#else
  return std::unexpected(Failure{Raise::RuntimeError, "validation is not available in this build of the module"});
#endif
}

}  // namespace vestrin_py_native::pipeline
