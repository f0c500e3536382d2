/*
 * Renders diagnostics as text, joins lists of them in order, and words internal errors under one
 * common prefix.
 */
#include "orvane_policy_core/kernel/diagnostic.h"

#include <iterator>

namespace orvane_policy_core::kernel {

std::string Diagnostic::developer_form() const {
  std::string out = message_;
  if (help_) out += "\nhelp: " + *help_;
  for (const auto& span : labels_) {
    out += "\nlabel: " + span.loc.developer_form();
    // A label without text still gets its line with the location.
    if (span.label) out += " " + *span.label;
  }
  return out;
}

void Diagnostics::append(Diagnostics other) {
  // An empty list takes over the other's storage whole instead of moving the items one by one.
  if (items_.empty()) {
    items_ = std::move(other.items_);
    return;
  }
  items_.insert(items_.end(), std::make_move_iterator(other.items_.begin()),
                std::make_move_iterator(other.items_.end()));
}

std::vector<std::string> Diagnostics::messages() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& d : items_) out.push_back(d.message());
  return out;
}

InternalError InternalError::unreachable(std::string_view what) {
  return InternalError("entered unreachable code: " + std::string(what));
}

InternalError InternalError::unwrap_failed(std::string_view error) {
  return InternalError("called `Result::unwrap()` on an `Err` value: " + std::string(error));
}

// The prefix is added here, so the factories above pass only their own wording.
std::string InternalError::message() const { return std::string(internal_error_prefix) + detail_; }

}  // namespace orvane_policy_core::kernel
