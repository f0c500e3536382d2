#pragma once
// Identifiers, names and entity identifiers read from text through the policy grammar's entries
// and the leaf conversions: the lenient readings (blanks and comments around tokens allowed)
// and the normalized ones (the value must print back to exactly the text).
#include <expected>
#include <string_view>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy_core::parser::cst_to_ast {

// The grammar as the data model's readings use it.
struct PolicyGrammar {
  using Errors = ParseErrors;
  std::expected<ast::Id, ParseErrors> read_id(std::string_view text) const;
  std::expected<ast::AnyId, ParseErrors> read_any_id(std::string_view text) const;
  std::expected<ast::InternalName, ParseErrors> read_internal_name(std::string_view text) const;
  std::expected<ast::EntityUID, ParseErrors> read_entity_uid(std::string_view text) const;
  ParseErrors error_from(ast::ReservedNameError error) const;
  ParseErrors error_from(ast::NonNormalizedString error) const;
};

static_assert(ast::PolicyTextGrammar<PolicyGrammar>);

// `Id`, `UnreservedId`, `AnyId`, `InternalName`, `Name`, `EntityType` or `EntityUID` from text.
template <class T>
Result<T> from_str(std::string_view text) {
  return ast::from_str<T>(PolicyGrammar{}, text);
}

// The same, accepting only a text that the value prints back to exactly.
template <class T>
Result<T> from_normalized_str(std::string_view text) {
  return ast::from_normalized_str<T>(PolicyGrammar{}, text);
}

}  // namespace orvane_policy_core::parser::cst_to_ast
