#pragma once
// Annotations of a policy: `@key("value")`, keyed by any identifier (reserved words included).
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {

struct Annotation {
  std::string val;
  std::optional<parser::Loc> loc;

  // The value between double quotes, escaped like an entity id.
  std::string to_string() const;

  // A JSON string gives an annotation with that value and no location; any other JSON value
  // fails with the reader's invalid-type message ("invalid type: null, expected a string").
  static std::expected<Annotation, std::string> from_json(const nlohmann::json& json);
  nlohmann::json to_json() const;

  friend bool operator==(const Annotation& a, const Annotation& b) { return a.val == b.val; }
};

// Ordered by key.
using Annotations = std::map<AnyId, Annotation>;

}  // namespace orvane_policy_core::ast
