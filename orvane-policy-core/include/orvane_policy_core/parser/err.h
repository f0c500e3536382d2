#pragma once
// Errors of reading policy text. `ParseErrors` is the non-empty list that every parse entry and
// every conversion returns; its display is the message of its first error only.
//
// A `ToCSTError` is an error of the token matcher or the grammar, with every token turned into
// its own text and the whole source text kept beside it.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/parser/to_ast_error.h"

namespace orvane_policy_core::parser {

// A token of an error: its byte span and its text.
struct OwnedToken {
  std::size_t start = 0;
  std::string text;
  std::size_t end = 0;
  friend bool operator==(const OwnedToken&, const OwnedToken&) = default;
};

struct ToCSTError {
  // No token pattern matches at `location`. Message: "invalid token".
  struct InvalidToken {
    std::size_t location = 0;
  };
  // The input ended where more was needed. Message: "unexpected end of input".
  struct UnrecognizedEof {
    std::size_t location = 0;
    std::vector<std::string> expected;
  };
  // A token that does not fit. Message: "unexpected token `{}`".
  struct UnrecognizedToken {
    OwnedToken token;
    std::vector<std::string> expected;
  };
  // A token after a complete parse. Message: "extra token `{}`".
  struct ExtraToken {
    OwnedToken token;
  };
  // A grammar action's own error, e.g. a number literal out of range; its message is its text.
  struct User {
    cst::Node<std::string> error;
  };
  // A broken invariant of the parse tables or reductions (never caused by input); its message
  // is its fixed text.
  struct Internal {
    std::string message;
  };
  using Raw = std::variant<InvalidToken, UnrecognizedEof, UnrecognizedToken, ExtraToken, User, Internal>;

  Raw err;
  SourceText src;

  std::string message() const;

  // Where the error points: the token's span, the offset of an invalid token or of the end of
  // input (length 0), or the location of a user error.
  std::optional<Loc> loc() const;

  // The expected-terminal list, for the two kinds that carry one.
  const std::vector<std::string>* expected() const;

  // One repaired syntax error of the driver: its error with tokens turned into texts; the
  // dropped tokens are not kept.
  static ToCSTError from_raw_err_recovery(const lr::RecoveryEntry& entry, SourceText src);

  // A driver error that ended a parse, tokens turned into texts.
  static ToCSTError from_raw(const lr::DriverError<cst::Node<std::string>>& error, SourceText src);
};

// One error of reading policy text: of the grammar, or of converting its syntax tree.
struct ParseError {
  std::variant<ToCSTError, ToASTError> error;

  std::string message() const;
};

// A non-empty, ordered list of parse errors. Conversions gather errors bottom-up, each level
// joining the lists of its parts, so joining moves the shorter list into the longer one (at
// either end): a level costs what it adds, not what was gathered below it.
class ParseErrors {
 public:
  explicit ParseErrors(ParseError first) { errors_.push_back(std::move(first)); }
  explicit ParseErrors(ToCSTError first) : ParseErrors(ParseError{std::move(first)}) {}
  explicit ParseErrors(ToASTError first) : ParseErrors(ParseError{std::move(first)}) {}

  // Joins lists in order; nothing for an empty list of lists.
  static std::optional<ParseErrors> flatten(std::vector<ParseErrors> lists);

  void push_back(ParseError error) { errors_.push_back(std::move(error)); }
  // Appends every error of `more`, in order, moving the shorter of the two lists.
  void append(ParseErrors&& more);

  const ParseError& front() const { return errors_.front(); }
  std::size_t size() const { return errors_.size(); }
  const ParseError& operator[](std::size_t i) const { return errors_[i]; }
  auto begin() const { return errors_.begin(); }
  auto end() const { return errors_.end(); }

  // The display of the list: the first error's message and nothing else.
  std::string message() const { return errors_.front().message(); }

 private:
  std::deque<ParseError> errors_;
};

}  // namespace orvane_policy_core::parser
