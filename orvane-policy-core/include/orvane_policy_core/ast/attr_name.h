#pragma once
// The name of an attribute an expression node reads or tests: an immutable text in 16 bytes
// (see immutable_text.h). A node of a field-access chain is allocated per two bytes of text, so
// the name must not cost a heap block of its own nor the room of a full string.
#include "orvane_policy_core/ast/immutable_text.h"

namespace orvane_policy_core::ast {

using AttrName = ImmutableText;

}  // namespace orvane_policy_core::ast
