#pragma once
// Validation of a lowered Vestrin policy set, every finding placed on the Vestrin source: first
// the Orvane validator over the lowered policies and the augmented schema (strict mode; skipped
// for an empty set), each error located by its first label or else by the Vestrin policy it
// names; then the temporal dialect over the hoisted temporal fields (pins injected, not
// relativized); then the provider dialect over the hoisted provider calls. Errors and warnings
// come in that order, nothing merged or sorted afterwards. Validation never fails: every problem,
// an augmented schema that does not validate included, is a finding.
//
// The Orvane side goes through the engine's public interface only: the lowered policies as a
// public `PolicySet`, the augmented document as a public `Schema`, the public `Validator`.
#include "orvane_policy/api/engine.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/extension/dialect/dialect.h"

namespace vestrin_language::validate {

error::ValidationResult validate_impl(const api::Lowered& lowered);

// The Orvane side alone, appended to the two lists; `schema` validates `lowered.policy_set`.
void validate_orvane_side(const api::Lowered& lowered, const orvane_policy::Schema& schema,
                          std::vector<error::ValidationError>& errors,
                          std::vector<error::ValidationWarning>& warnings);

}  // namespace vestrin_language::validate

namespace vestrin_language::validator {

class Validator {
 public:
  error::ValidationResult validate(const policy_set::LoweredPolicySet& set) const {
    return validate::validate_impl(set.lowered());
  }
};

}  // namespace vestrin_language::validator
