/*
 * Turns errors met while building or linking a policy into readable text. message() visits the
 * stored variant with one lambda per error type, and each lambda returns a string of its own, so
 * the result does not depend on the error object's lifetime. A missing slot value is worded by
 * linking_message, which the visitor calls too, so both routes give the same sentence.
 */
#include "orvane_policy_core/pst/err.h"

namespace orvane_policy_core::pst {

namespace {
// Inherits the call operator of each lambda given to it, so overload resolution picks the lambda
// by the type held in the variant. No generic fallback is passed in message(), so an error type
// without a lambda stops the build instead of going unnoticed.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string slot_text(SlotId slot) { return std::string(to_string(slot)); }
}  // namespace

std::string linking_message(const MissedSlot& missed) {
  return "failed to link template: no value provided for `" + slot_text(missed.slot) + "`";
}

std::string PstConstructionError::message() const {
  return std::visit(
      Overloaded{
          [](const PolicyMissingLinkIdError&) { return std::string("linked policy is missing an instance id"); },
          [](const ActionConstraintCannotHaveSlotsError&) {
            return std::string("action constraint cannot have slots");
          },
          [](const ExpectedTemplateWithSlotsError&) {
            return std::string("expected a template with slots, but found a static policy");
          },
          [](const WrongSlotPositionError& e) {
            // With Resource found and Principal expected this reads "slot `?resource` cannot be
            // used in this position (expected slot `?principal`)".
            return "slot `" + slot_text(e.found) + "` cannot be used in this position (expected slot `" +
                   slot_text(e.expected) + "`)";
          },
          [](const DuplicateRecordKeyError& e) { return "duplicate record key: `" + e.key + "`"; },
          [](const InvalidAnnotationError& e) { return "invalid annotation: " + e.description; },
          [](const InvalidEntityUidError& e) { return "invalid entity UID: " + e.description; },
          [](const InvalidEntityTypeError& e) { return "invalid entity type: `" + e.description + "`"; },
          [](const InvalidExpressionError& e) { return "invalid expression: " + e.description; },
          [](const UnknownFunctionError& e) { return "unknown function: `" + e.name + "`"; },
          [](const WrongArityError& e) {
            return "function `" + e.name + "` expects " + std::to_string(e.expected) + " argument(s), got " +
                   std::to_string(e.got);
          },
          [](const UnsupportedErrorNode& e) { return "error nodes not supported in conversion: " + e.description; },
          [](const ParsingFailedError& e) { return "parse error: " + e.description; },
          [](const MissedSlot& e) { return linking_message(e); },
          [](const ContainsSlotError& e) {
            // Slots are named by debug_name here, without the question mark: a lone principal slot
            // gives "{Principal}".
            std::string out = "policy or expression contains slots: {";
            bool first = true;
            for (SlotId slot : e.slots) {
              if (!first) out += ", ";
              first = false;
              out += debug_name(slot);
            }
            return out + "}";
          },
      },
      error_);
}

}  // namespace orvane_policy_core::pst
