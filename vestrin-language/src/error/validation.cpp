/*
 * Gives validation errors and warnings one set of accessors over a variant that holds either a
 * dialect finding or an Orvane one. Both dialect cases share a single debug form, while an Orvane
 * warning brings its display and debug texts with it.
 */
#include "vestrin_language/error/validation.h"

namespace vestrin_language::error {

namespace {

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

// The fields of a finding in the debug form, after any leading ones.
std::string finding_fields(const Finding& f) {
  std::string out = "message: " + debug_quoted(f.message) + ", detail: " + optional_debug(f.detail) +
                    ", help: " + optional_debug(f.help) + ", span: " + std::to_string(f.span.offset) + ".." +
                    std::to_string(f.span.end()) + ", related: ";
  // A related error is shown by its message alone, so its own detail and span don't appear here.
  out += f.related ? "Some(" + debug_quoted(f.related->message()) + ")" : std::string("None");
  return out;
}

std::string dialect_debug(const DialectFinding& d) {
  return "Dialect { dialect: " + debug_quoted(d.dialect) + ", " + finding_fields(d.finding) + " }";
}

}  // namespace

// The reference points into this error's variant, so it is valid only while the error lives and
// isn't reassigned.
const Finding& ValidationError::finding() const {
  if (const auto* dialect = std::get_if<DialectFinding>(&v_)) return dialect->finding;
  return std::get<OrvaneFinding>(v_).finding;
}

std::string ValidationError::debug_form() const {
  if (const auto* dialect = std::get_if<DialectFinding>(&v_)) return dialect_debug(*dialect);
  return "Orvane { " + finding_fields(std::get<OrvaneFinding>(v_).finding) + " }";
}

const std::string& ValidationWarning::display() const {
  if (const auto* dialect = std::get_if<DialectFinding>(&v_)) return dialect->finding.message;
  return std::get<OrvaneWarning>(v_).display;
}

std::string ValidationWarning::debug_form() const {
  if (const auto* dialect = std::get_if<DialectFinding>(&v_)) return dialect_debug(*dialect);
  // The stored debug text goes in as it is, with no further quoting or escaping.
  return "Orvane(" + std::get<OrvaneWarning>(v_).debug + ")";
}

}  // namespace vestrin_language::error
