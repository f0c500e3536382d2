#pragma once
// The one error type of building and linking policy syntax trees, each kind with its message.
#include <cstddef>
#include <string>
#include <unordered_set>
#include <variant>

#include "orvane_policy_core/pst/slot.h"

namespace orvane_policy_core::pst {

struct PolicyMissingLinkIdError {};
struct ActionConstraintCannotHaveSlotsError {};
struct ExpectedTemplateWithSlotsError {};
struct WrongSlotPositionError {
  SlotId found;
  SlotId expected;
};
struct DuplicateRecordKeyError {
  std::string key;
};
struct InvalidAnnotationError {
  std::string description;
};
struct InvalidEntityUidError {
  std::string description;
};
struct InvalidEntityTypeError {
  std::string description;
};
struct InvalidExpressionError {
  std::string description;
};
struct UnknownFunctionError {
  std::string name;
};
struct WrongArityError {
  std::string name;
  std::size_t expected;
  std::size_t got;
};
struct UnsupportedErrorNode {
  std::string description;
};
struct ParsingFailedError {
  std::string description;
};
// Linking found a slot without a value.
struct MissedSlot {
  SlotId slot;
};
struct ContainsSlotError {
  // In the set's own iteration order when printed.
  std::unordered_set<SlotId> slots;
};

class PstConstructionError {
 public:
  using Variant = std::variant<PolicyMissingLinkIdError, ActionConstraintCannotHaveSlotsError,
                               ExpectedTemplateWithSlotsError, WrongSlotPositionError,
                               DuplicateRecordKeyError, InvalidAnnotationError, InvalidEntityUidError,
                               InvalidEntityTypeError, InvalidExpressionError, UnknownFunctionError,
                               WrongArityError, UnsupportedErrorNode, ParsingFailedError, MissedSlot,
                               ContainsSlotError>;

  template <class Body>
    requires std::is_constructible_v<Variant, Body>
  PstConstructionError(Body error) : error_(std::move(error)) {}  // NOLINT: every body is an error

  // `ParsingFailed` whose description is the display of the parse errors.
  static PstConstructionError parsing_failed(std::string parse_errors_display) {
    return PstConstructionError(ParsingFailedError{std::move(parse_errors_display)});
  }

  const Variant& variant() const { return error_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&error_); }
  std::string message() const;

 private:
  Variant error_;
};

// "failed to link template: no value provided for `?principal`".
std::string linking_message(const MissedSlot& missed);

}  // namespace orvane_policy_core::pst
