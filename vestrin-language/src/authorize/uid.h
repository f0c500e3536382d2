#pragma once
// Entity uids read from their printed form, `Type::"id"`, exactly as the engine's normalized
// reading accepts them. Every decided event reads a dozen or more of them, so the common shape
// (identifiers joined by "::", an id without backslashes or quotes that prints back unchanged)
// is read directly; every other text goes through the policy grammar, which decides and words
// the refusal.
#include <expected>
#include <optional>
#include <string_view>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace vestrin_language::api::uid_reading {

// The uid when the text has the common shape and prints back to itself; nothing otherwise.
std::optional<orvane_policy_core::ast::EntityUID> read_fast(std::string_view text);
// The engine's normalized reading, with the common shape read directly.
std::expected<orvane_policy_core::ast::EntityUID, orvane_policy_core::parser::ParseErrors> read(
    std::string_view text);

}  // namespace vestrin_language::api::uid_reading
