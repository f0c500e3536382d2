#pragma once
// Entity uids read from their printed form, `Type::"id"`, exactly as the normalized reading of
// the policy grammar accepts them. A decision reads several uids, and the grammar costs most of
// such a reading, so the common shape (identifiers joined by "::", an id without backslashes or
// quotes that prints back unchanged) is read directly; every other text goes through the
// grammar, which decides and words the refusal. The tests check that the two agree.
#include <expected>
#include <optional>
#include <string_view>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy::uid_text {

// The uid when the text has the common shape and prints back to itself; nothing otherwise.
std::optional<orvane_policy_core::ast::EntityUID> read_fast(std::string_view text);
// The uid of the text `type::"id"` with the id escaped as a uid prints it, without writing the
// text, when the type is a plain name and the id well-formed UTF-8 (the escaped id then reads
// back to itself and the text prints back unchanged); nothing otherwise.
std::optional<orvane_policy_core::ast::EntityUID> from_parts_fast(std::string_view type, std::string_view id);
// Whether the text decodes without a replacement character standing for ill-formed bytes.
bool well_formed(std::string_view text);
// The text `type::"id"` with the id escaped as a uid prints it.
std::string uid_text(std::string_view type, std::string_view id);
// The normalized reading, with the common shape read directly.
std::expected<orvane_policy_core::ast::EntityUID, orvane_policy_core::parser::ParseErrors> read(
    std::string_view text);

}  // namespace orvane_policy::uid_text
