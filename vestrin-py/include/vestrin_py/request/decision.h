#pragma once
// The text the module returns for an authorizer's decision: "Allow", "Deny", or "NoDecision" when
// the event was not a decision event. Reasons and errors stay on this side of the boundary.
#include <optional>
#include <string_view>

#include "vestrin_language/authorize/authorizer.h"

namespace vestrin_py_native {

std::string_view decision_string_of(std::optional<vestrin_language::authorize::Decision> decision);

}  // namespace vestrin_py_native
