#pragma once
// Reading a whole Vestrin source: policies (annotations, effect, scope, condition clauses) and
// macro definitions. Each faulty policy or definition reports its first error and the walk goes
// on with the next item, so one run reports every faulty item, in source order.
#include <expected>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/policy.h"
#include "vestrin_language/ast/ast.h"
#include "vestrin_language/error/error.h"
#include "vestrin_language/parser/builders/expr_builder.h"

namespace vestrin_language::parser {

// The text without a leading UTF-8 byte-order mark.
std::string_view strip_byte_order_mark(std::string_view text);

struct ParsedPolicies {
  // The text that was parsed (without a byte-order mark), shared with every location made from it.
  error::SourceText source;
  std::expected<ast::PolicySet, std::vector<RawParseError>> result;
};

// Parses a policy text (or a macro library text). Every span counts from the first byte after a
// leading byte-order mark, which `source` does not hold.
ParsedPolicies parse_policies(std::string_view text);

// The scope of a policy from its `scope` node; entity references are located in `source`.
// `types`: the entity types read so far in the source, if it keeps them.
BuildResult<ast::Scope> build_scope(const peg::Node& scope, const error::SourceText& source,
                                    EntityTypeCache* types = nullptr);

// A principal or resource operand: an entity literal or a template slot. `word` is "principal"
// or "resource".
BuildResult<orvane_policy_core::ast::EntityReference> expr_to_entity_ref(const ast::Expr& operand, Span blame,
                                                                         const error::SourceText& source,
                                                                         std::string_view word);
BuildResult<std::shared_ptr<const orvane_policy_core::ast::EntityUID>> expr_to_action_uid(
    const ast::Expr& operand, Span blame, const error::SourceText& source);
BuildResult<std::vector<std::shared_ptr<const orvane_policy_core::ast::EntityUID>>> expr_to_action_uid_list(
    const std::vector<ast::Expr>& elements, Span blame, const error::SourceText& source);

}  // namespace vestrin_language::parser
