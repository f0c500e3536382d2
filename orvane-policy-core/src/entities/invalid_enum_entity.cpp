/*
 * Checks that an entity uid of an enumerated type uses one of the declared eids, and words the
 * error when it does not.
 */
#include "orvane_policy_core/entities/invalid_enum_entity.h"

#include <algorithm>

namespace orvane_policy_core::entities::conformance {

std::string InvalidEnumEntityError::message() const {
  return "entity `" + uid.to_string() + "` is of an enumerated entity type, but `\"" + uid.eid().escaped() +
         "\"` is not declared as a valid eid";
}

std::string InvalidEnumEntityError::help() const {
  std::string out = "valid entity eids: ";
  bool first = true;
  for (const ast::Eid& choice : choices) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + choice.escaped() + "\"";
  }
  return out;
}

std::optional<InvalidEnumEntityError> is_valid_enumerated_entity(std::span<const ast::Eid> choices,
                                                                 const ast::EntityUID& uid) {
  // Compares the eid alone, so the caller must pass the choices of the uid's own type. With no
  // choices, each uid is rejected.
  if (std::find(choices.begin(), choices.end(), uid.eid()) != choices.end()) return std::nullopt;
  // The choices are copied, so the error can outlive the span.
  return InvalidEnumEntityError{uid, std::vector<ast::Eid>(choices.begin(), choices.end())};
}

}  // namespace orvane_policy_core::entities::conformance
