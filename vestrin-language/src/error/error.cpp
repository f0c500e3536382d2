/*
 * Renders source positions and errors as debug text, each form built from the smaller ones it
 * contains, and converts start/end spans to the offset and length that diagnostics take.
 */
#include "vestrin_language/error/error.h"

#include "orvane_policy_core/kernel/text_escape.h"

namespace vestrin_language::error {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  orvane_policy_core::kernel::escape_debug_to(out, text);
  out += '"';
  return out;
}

// A span of 5..9 becomes offset 5 and length 4. A reversed one gets length 0, because the
// subtraction would otherwise turn into a huge size.
DiagnosticSpan to_diagnostic(const Span& span) {
  return DiagnosticSpan{static_cast<std::size_t>(span.start),
                        span.end < span.start ? std::size_t{0} : static_cast<std::size_t>(span.end - span.start)};
}

std::ostream& operator<<(std::ostream& out, const Span& span) { return out << span.start << ".." << span.end; }

std::string SourceLoc::debug_form() const {
  std::string out = "SourceLoc { span: ";
  out += std::to_string(span.offset) + ".." + std::to_string(span.end());
  out += ", src: ";
  // A present source is quoted without the Some( ) that OrvaneifyError puts around its location.
  out += src ? debug_quoted(*src) : std::string("None");
  out += " }";
  return out;
}

std::string ParseErrors::debug_form() const {
  std::string out = "ParseErrors([";
  for (std::size_t i = 0; i < errors_.size(); ++i) {
    if (i > 0) out += ", ";
    out += errors_[i].debug_form();
  }
  return out + "])";
}

std::string OrvaneifyError::debug_form() const {
  return "OrvaneifyError { message: " + debug_quoted(message_) + ", loc: " +
         (loc_ ? "Some(" + loc_->debug_form() + ")" : std::string("None")) + " }";
}

}  // namespace vestrin_language::error
