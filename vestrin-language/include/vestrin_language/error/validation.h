#pragma once
// The findings of Vestrin validation: `ValidationError` and `ValidationWarning`.
//
// A finding comes either from one of the Vestrin validation dialects (the temporal or the
// provider checks; `dialect` names which) or from the Orvane validator run over the lowered
// policies. Both carry the message, an optional detail and an optional help text, the shared
// source text with the span they blame, and optionally a related diagnostic (shared, since the
// same one may back several findings). A finding displays as its message alone; a warning of the
// Orvane validator is held by its display text and debug form until the public interface gives
// it a type of its own.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "vestrin_language/error/error.h"

namespace vestrin_language::error {

using RelatedDiagnostic = std::shared_ptr<const orvane_policy_core::kernel::Diagnostic>;

// What every finding holds besides where it comes from.
struct Finding {
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> help;
  SourceText src;
  DiagnosticSpan span;
  RelatedDiagnostic related;  // may be null
};

// A finding of a Vestrin validation dialect.
struct DialectFinding {
  Finding finding;
  std::string dialect;  // "temporal", "provider", ...
};

// A finding carried over from the Orvane validator.
struct OrvaneFinding {
  Finding finding;
};

// A warning of the Orvane validator, by its display text and debug form.
struct OrvaneWarning {
  std::string display;
  std::string debug;
};

class ValidationError {
 public:
  using Variant = std::variant<DialectFinding, OrvaneFinding>;
  ValidationError(DialectFinding finding) : v_(std::move(finding)) {}  // NOLINT(google-explicit-constructor)
  ValidationError(OrvaneFinding finding) : v_(std::move(finding)) {}   // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return v_; }
  const Finding& finding() const;
  // The message alone, for both forms.
  const std::string& display() const { return finding().message; }
  // `Dialect { dialect: "temporal", message: "...", ... }` or `Orvane { message: "...", ... }`.
  std::string debug_form() const;

 private:
  Variant v_;
};

class ValidationWarning {
 public:
  using Variant = std::variant<DialectFinding, OrvaneWarning>;
  ValidationWarning(DialectFinding finding) : v_(std::move(finding)) {}  // NOLINT(google-explicit-constructor)
  ValidationWarning(OrvaneWarning warning) : v_(std::move(warning)) {}   // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return v_; }
  // A dialect finding's message, or the Orvane warning's own display text.
  const std::string& display() const;
  std::string debug_form() const;

 private:
  Variant v_;
};

}  // namespace vestrin_language::error
