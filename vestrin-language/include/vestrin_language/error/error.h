#pragma once
// Spans, source locations and the errors of the Vestrin front end.
//
// A builder reports a `RawParseError` (a message and a byte span into the text it read); the
// parsed policy set turns raw errors and macro failures into located errors against one shared,
// reference-counted copy of the source text, so no error copies the text. Every error displays
// as its message alone.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"
#include "vestrin_language/error/span.h"

namespace vestrin_language::error {

using SourceText = orvane_policy_core::parser::SourceText;
using DiagnosticSpan = orvane_policy_core::parser::SourceSpan;

// Offset `start`, length `end - start`, or length 0 when `end` lies before `start`.
DiagnosticSpan to_diagnostic(const Span& span);
// The same range moved `offset` bytes later.
inline Span shifted(const Span& span, std::uint64_t offset) { return Span{span.start + offset, span.end + offset}; }

std::ostream& operator<<(std::ostream& out, const Span& span);

// The text quoted and debug-escaped.
std::string debug_quoted(std::string_view text);

// A diagnostic span into a shared source text.
struct SourceLoc {
  DiagnosticSpan span;
  SourceText src;

  static SourceLoc make(Span span, SourceText src) { return SourceLoc{to_diagnostic(span), std::move(src)}; }
  // "SourceLoc { span: 3..7, src: "..." }": the two fields, span first.
  std::string debug_form() const;
};

// What the parser and the tree builders report: a message and the span it blames.
struct RawParseError {
  std::string message;
  Span span;

  friend bool operator==(const RawParseError&, const RawParseError&) = default;
};

// A message located in a shared source text; displays as the message alone. `Name` is the type
// name its debug form shows: "ParseError { message: "...", loc: SourceLoc { ... } }".
template <const char* Name>
class LocatedError {
 public:
  LocatedError(std::string message, SourceLoc loc) : message_(std::move(message)), loc_(std::move(loc)) {}
  const std::string& message() const { return message_; }
  const SourceLoc& loc() const { return loc_; }
  const std::string& display() const { return message_; }
  std::string debug_form() const {
    return std::string(Name) + " { message: " + debug_quoted(message_) + ", loc: " + loc_.debug_form() + " }";
  }

 private:
  std::string message_;
  SourceLoc loc_;
};

inline constexpr char parse_error_name[] = "ParseError";
inline constexpr char macro_error_name[] = "MacroError";

// A parse error of the text or of a macro library.
using ParseError = LocatedError<parse_error_name>;

// Never empty.
class ParseErrors {
 public:
  explicit ParseErrors(std::vector<ParseError> errors) : errors_(std::move(errors)) {}
  const std::vector<ParseError>& errors() const { return errors_; }
  const ParseError& first() const { return errors_.front(); }
  std::size_t size() const { return errors_.size(); }
  // "ParseErrors([...])": a one-field tuple.
  std::string debug_form() const;

 private:
  std::vector<ParseError> errors_;
};

// A failure of macro checking or expansion, located in the text it came from.
using MacroError = LocatedError<macro_error_name>;

// A failure of lowering (and of the array-constant check before it).
class OrvaneifyError {
 public:
  OrvaneifyError(std::string message, std::optional<SourceLoc> loc)
      : message_(std::move(message)), loc_(std::move(loc)) {}
  const std::string& message() const { return message_; }
  const std::optional<SourceLoc>& loc() const { return loc_; }
  const std::string& display() const { return message_; }
  std::string debug_form() const;

 private:
  std::string message_;
  std::optional<SourceLoc> loc_;
};

}  // namespace vestrin_language::error
