#pragma once
// What the policy trees need of the policy grammar: reading one identifier (blanks and comments
// around it skipped, the nine reserved words refused), one identifier with reserved words
// admitted (annotation keys), and one qualified name in normalized form. A failure is the display
// text of the grammar's parse errors.
//
// The grammar's conversions build these trees, so these readings are defined with the grammar's
// text readers; the trees and the grammar link as one group.
#include <expected>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::est {

std::expected<ast::Id, std::string> read_id(std::string_view text);
std::expected<ast::AnyId, std::string> read_any_id(std::string_view text);
std::expected<ast::Name, std::string> read_normalized_name(std::string_view text);

}  // namespace orvane_policy_core::est
