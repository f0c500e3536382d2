#pragma once
// The common report form of every error of the system. Each subsystem keeps its own error types
// with their exact messages and turns them into a `Diagnostic` when it needs to show them: a
// message, an optional help text and labelled source spans. What a user sees of an error (its
// display text, and what reaches Python) is the message alone; help and labels stay available to
// callers that point at the source, such as validation reports.
//
// `InternalError` is the result of a broken invariant: never a user error, never an abort. It
// travels up as an error value and reaches Python as an exception.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::kernel {

struct LabeledSpan {
  parser::Loc loc;
  std::optional<std::string> label;
};

class Diagnostic {
 public:
  explicit Diagnostic(std::string message) : message_(std::move(message)) {}

  Diagnostic& with_help(std::string help) & {
    help_ = std::move(help);
    return *this;
  }
  Diagnostic&& with_help(std::string help) && { return std::move(with_help(std::move(help))); }

  Diagnostic& with_label(parser::Loc loc, std::optional<std::string> label = std::nullopt) & {
    labels_.push_back(LabeledSpan{std::move(loc), std::move(label)});
    return *this;
  }
  Diagnostic&& with_label(parser::Loc loc, std::optional<std::string> label = std::nullopt) && {
    return std::move(with_label(std::move(loc), std::move(label)));
  }

  const std::string& message() const { return message_; }
  const std::optional<std::string>& help() const { return help_; }
  const std::vector<LabeledSpan>& labels() const { return labels_; }

  // The display text: the message alone, with no help, location or decoration.
  const std::string& render() const { return message_; }

  // Every field for diagnosis (test failures, logs): the message, then "help: ..." and one
  // "label: ..." line per span with the span's developer form. Not a user-facing text.
  std::string developer_form() const;

 private:
  std::string message_;
  std::optional<std::string> help_;
  std::vector<LabeledSpan> labels_;
};

// An ordered list of diagnostics that lists concatenate into, so independent steps can all run
// and one call still reports everything it found, in the order found.
class Diagnostics {
 public:
  Diagnostics() = default;
  Diagnostics(Diagnostic first) { items_.push_back(std::move(first)); }

  void push(Diagnostic d) { items_.push_back(std::move(d)); }
  void append(Diagnostics other);
  Diagnostics& operator+=(Diagnostics other) {
    append(std::move(other));
    return *this;
  }
  friend Diagnostics operator+(Diagnostics a, Diagnostics b) {
    a.append(std::move(b));
    return a;
  }

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const Diagnostic& operator[](std::size_t i) const { return items_[i]; }
  const Diagnostic& front() const { return items_.front(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Each diagnostic's display text, in order.
  std::vector<std::string> messages() const;

 private:
  std::vector<Diagnostic> items_;
};

class InternalError {
 public:
  // `detail` is the text a broken invariant is reported with, e.g. "symbol type mismatch".
  explicit InternalError(std::string detail) : detail_(std::move(detail)) {}

  // A branch the code's own invariants rule out: "entered unreachable code: <what>".
  static InternalError unreachable(std::string_view what);
  // A step that cannot fail did: "called `Result::unwrap()` on an `Err` value: <error>".
  static InternalError unwrap_failed(std::string_view error);

  const std::string& detail() const { return detail_; }
  // "internal error: <detail>".
  std::string message() const;
  Diagnostic to_diagnostic() const { return Diagnostic(message()); }

  friend bool operator==(const InternalError&, const InternalError&) = default;

 private:
  std::string detail_;
};

template <class T>
using InternalResult = std::expected<T, InternalError>;

inline constexpr std::string_view internal_error_prefix = "internal error: ";

}  // namespace orvane_policy_core::kernel
