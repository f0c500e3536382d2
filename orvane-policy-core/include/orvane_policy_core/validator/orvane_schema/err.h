#pragma once
// The parse errors of schema text. A parse stops at its first error, so a failed parse returns
// exactly one; the list type keeps room for more because the driver's error form allows it.
//
// `ParseError` owns everything it shows: tokens are kept as their source text and offsets,
// and each error holds a shared copy of the whole text, so errors outlive the parse and the
// caller's text. Messages are the kinds' display texts (one table, err.cpp); no message
// prints a location or an expected list: both are data for source-located reports.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/validator/orvane_schema/ast.h"

namespace orvane_policy_core::validator::orvane_schema::err {

using Loc = parser::Loc;

// The error of a failing grammar action.
struct UserError {
  // A name that is one of the nine reserved words of the policy language.
  struct ReservedIdentifierUsed {
    ast::Node<std::string> ident;
  };
  // A string literal with invalid escapes: every fault, located at the literal.
  struct StringEscape {
    ast::Node<parser::UnescapeErrors> errs;
  };
  // One key twice among the annotations of one item: the first occurrence, then the repeat.
  struct DuplicateAnnotations {
    ast::AnyId key;
    std::optional<Loc> first;
    std::optional<Loc> second;
  };
  // Set and record types nested deeper than `ast::max_type_nesting`, at the outermost
  // level that exceeds it.
  struct NestingLimit {
    std::optional<Loc> loc;
  };
  std::variant<ReservedIdentifierUsed, StringEscape, DuplicateAnnotations, NestingLimit> kind;

  // "`if` is a reserved identifier", "Invalid escape codes", "duplicate annotations: `a`",
  // "recursion limit reached".
  std::string message() const;
};

class ParseError {
 public:
  struct InvalidToken {
    std::size_t location = 0;
  };
  // `location` is the end of the last token read, 0 when there was none.
  struct UnexpectedEof {
    std::size_t location = 0;
    std::vector<std::string> expected;
  };
  struct UnexpectedToken {
    std::size_t start = 0;
    std::string text;
    std::size_t end = 0;
    std::vector<std::string> expected;
  };
  // A token after a complete schema; this grammar completes only at the end of the text.
  struct ExtraToken {
    std::size_t start = 0;
    std::string text;
    std::size_t end = 0;
  };
  // A broken invariant of the tables or the actions ("symbol type mismatch"); never caused by
  // input.
  using Internal = kernel::InternalError;
  using Kind = std::variant<InvalidToken, UnexpectedEof, UnexpectedToken, ExtraToken, UserError, Internal>;

  ParseError(Kind err, parser::SourceText src) : err_(std::move(err)), src_(std::move(src)) {}

  const Kind& err() const { return err_; }
  const parser::SourceText& src() const { return src_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&err_); }

  // "invalid token", "unexpected end of input", "unexpected token `x`", "extra token `x`", or
  // the user error's message.
  std::string message() const;
  // The message with the error's source span(s) as labels.
  kernel::Diagnostic to_diagnostic() const;

 private:
  Kind err_;
  parser::SourceText src_;
};

// A non-empty list of parse errors; the first is the one callers report.
class ParseErrors {
 public:
  explicit ParseErrors(ParseError first) { errors_.push_back(std::move(first)); }
  void push(ParseError error) { errors_.push_back(std::move(error)); }

  const ParseError& first() const { return errors_.front(); }
  std::size_t size() const { return errors_.size(); }
  auto begin() const { return errors_.begin(); }
  auto end() const { return errors_.end(); }
  const ParseError& operator[](std::size_t i) const { return errors_[i]; }

  // The first error's message.
  std::string message() const { return first().message(); }
  std::vector<kernel::Diagnostic> to_diagnostics() const;

 private:
  std::vector<ParseError> errors_;
};

}  // namespace orvane_policy_core::validator::orvane_schema::err
