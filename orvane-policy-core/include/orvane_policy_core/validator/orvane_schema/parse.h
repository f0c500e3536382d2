#pragma once
// The one call that reads a whole schema text into its syntax tree (ast.h): the token matcher
// (lexer.h), the schema grammar's tables and the LR driver, whose reductions build the tree
// and make the three checks of the text (reserved identifiers, string escapes, repeated
// annotation keys). The first error ends the parse: nothing after it is read or checked.
// A leading run of plain entity declarations is read by a direct reader that builds the same
// trees and leaves every other shape, and every error, to the tables.
//
// The grammar's tables are constant data and the matcher keeps no state, so there is nothing
// shared to build; parses may run at the same time. The parse keeps its stacks on the heap,
// so nesting costs no call stack; type nesting is bounded (`ast::max_type_nesting`).
#include <expected>
#include <string_view>

#include "orvane_policy_core/validator/orvane_schema/ast.h"
#include "orvane_policy_core/validator/orvane_schema/err.h"

namespace orvane_policy_core::validator::orvane_schema {

// The annotated namespaces of `text` in text order (none for a text of comments and white
// space), or the first error met.
std::expected<ast::Schema, err::ParseErrors> parse_collect_errors(std::string_view text);

}  // namespace orvane_policy_core::validator::orvane_schema
