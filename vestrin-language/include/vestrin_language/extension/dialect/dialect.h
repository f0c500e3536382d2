#pragma once
// The one interface Vestrin validation dialects share, and the result of a validation: the
// front end's `ValidationError`s and `ValidationWarning`s (`error/validation.h`), placed on the
// Vestrin source text.
//
// `VestrinDialect<D>` is the dialect interface, written once: an implementation D supplies its
// item and finding types, `validate` (items to findings, in the order found) and `render` (one
// finding to an error or a warning); the shared `run` validates, renders each finding in order
// and sorts the results into the two lists. The interface is static (a template over the
// implementation) because each dialect has its own item and finding types.
//
// `DialectContext` holds the augmented schema as the engine's public `Schema` (which shares the
// validated schema, never copies it), the derived events and the shared source text: the
// dialects ask questions of the validated schema, so that is what they get rather than the
// schema document. The dialects extend the validator's own checks, so they read the validated
// schema's core form through `Schema::shared()`.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "vestrin_language/error/validation.h"
#include "vestrin_language/event_schema/derived.h"

namespace vestrin_language::error {

using ValidationSpan = DiagnosticSpan;

struct ValidationResult {
  std::vector<ValidationError> errors;
  std::vector<ValidationWarning> warnings;
  bool passed() const { return errors.empty(); }
};

// A dialect finding of `dialect` over [start, end) of `source`; an end before the start gives
// an empty span at the start. Spans past the end of the text are clamped into it.
ValidationError dialect_error(std::string dialect, std::string message, std::optional<std::string> help,
                              const SourceText& source, std::uint64_t start, std::uint64_t end);

// The span [start, end) clamped into a text of `size` bytes (empty when end < start).
ValidationSpan clamp_span(std::uint64_t start, std::uint64_t end, std::size_t size);

}  // namespace vestrin_language::error

namespace vestrin_language::extension::dialect {

struct DialectContext {
  orvane_policy::Schema schema;
  std::shared_ptr<const event_schema::DerivedEventSchema> event_schema;
  error::SourceText source;
};

using Rendered = std::variant<error::ValidationError, error::ValidationWarning>;

struct DialectOutput {
  std::vector<error::ValidationError> errors;
  std::vector<error::ValidationWarning> warnings;
};

// D provides `Item`, `Finding`,
//   std::vector<Finding> validate(const std::vector<Item>&, const DialectContext&) const;
//   Rendered render(Finding, const error::SourceText&) const;
template <class D>
class VestrinDialect {
 public:
  template <class Item>
  DialectOutput run(const std::vector<Item>& items, const DialectContext& context) const {
    const D& self = static_cast<const D&>(*this);
    DialectOutput out;
    for (auto& finding : self.validate(items, context)) {
      Rendered r = self.render(std::move(finding), context.source);
      if (auto* e = std::get_if<error::ValidationError>(&r)) {
        out.errors.push_back(std::move(*e));
      } else {
        out.warnings.push_back(std::move(std::get<error::ValidationWarning>(r)));
      }
    }
    return out;
  }
};

}  // namespace vestrin_language::extension::dialect
