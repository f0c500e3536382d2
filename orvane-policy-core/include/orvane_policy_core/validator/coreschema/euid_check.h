#pragma once
// The entity ids inside a request's context, checked against the schema: an id of an
// enumerated entity type must be one of its choices, and an action's uid must be a declared
// action. An id of an undeclared non-action type passes (the context's type check decides).
#include <expected>

#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/validator/coreschema/request_validation_error.h"

namespace orvane_policy_core::validator::schema {
class ValidatorSchema;
}

namespace orvane_policy_core::validator::coreschema {

// Visits every entity uid literal of the value (records by attribute name, sets in order) or of
// the residual expression (pre-order) and stops at the first that fails.
std::expected<void, RequestValidationError> validate_euids_in_partial_value(const schema::ValidatorSchema& schema,
                                                                            const ast::PartialValue& value);

}  // namespace orvane_policy_core::validator::coreschema
