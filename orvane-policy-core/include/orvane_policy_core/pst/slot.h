#pragma once
// Template slots of the policy syntax tree. A slot names its own id; nothing ties it to the
// position it stands in.
#include <string_view>

#include "orvane_policy_core/ast/slot.h"

namespace orvane_policy_core::pst {

enum class SlotId { Principal, Resource };
// "?principal" or "?resource".
std::string_view to_string(SlotId slot);
// "Principal" or "Resource".
std::string_view debug_name(SlotId slot);
ast::SlotId to_ast(SlotId slot);

}  // namespace orvane_policy_core::pst
