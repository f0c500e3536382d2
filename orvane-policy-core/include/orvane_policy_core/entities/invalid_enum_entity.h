#pragma once
// The failure of an entity id of an enumerated entity type: the id is not one of the choices
// the schema declares. The conformance check, the request checks and the validator report it.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"

namespace orvane_policy_core::entities::conformance {

struct InvalidEnumEntityError {
  ast::EntityUID uid;
  std::vector<ast::Eid> choices;  // never empty, in declaration order

  // "entity `E::\"x\"` is of an enumerated entity type, but `\"x\"` is not declared as a valid eid".
  std::string message() const;
  // "valid entity eids: \"a\", \"b\"".
  std::string help() const;

  friend bool operator==(const InvalidEnumEntityError&, const InvalidEnumEntityError&) = default;
};

// Nothing when the uid's id is one of the choices (compared in order), else the error.
std::optional<InvalidEnumEntityError> is_valid_enumerated_entity(std::span<const ast::Eid> choices,
                                                                 const ast::EntityUID& uid);

}  // namespace orvane_policy_core::entities::conformance
