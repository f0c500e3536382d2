/*
 * Reads identifiers, names and entity uids from plain text by running the parser entry point for
 * the form and converting the resulting node, so a failure of either step comes back as the same
 * ParseErrors. The est functions at the end are thin adapters for the policy tree: they call these
 * readers on a temporary PolicyGrammar, or from_normalized_str for names, and turn a failure into
 * its message string.
 */
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"

#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace orvane_policy_core::parser::cst_to_ast {

std::expected<ast::Id, ParseErrors> PolicyGrammar::read_id(std::string_view text) const {
  auto node = parse_ident(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_valid_ident(*node);
}

// Parses through the same entry point as read_id, so both accept the same syntax; the conversion
// step alone decides which identifiers are refused.
std::expected<ast::AnyId, ParseErrors> PolicyGrammar::read_any_id(std::string_view text) const {
  auto node = parse_ident(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_any_ident(*node);
}

std::expected<ast::InternalName, ParseErrors> PolicyGrammar::read_internal_name(std::string_view text) const {
  auto node = parse_name(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_internal_name(*node);
}

std::expected<ast::EntityUID, ParseErrors> PolicyGrammar::read_entity_uid(std::string_view text) const {
  return parse_euid(text);
}

ParseErrors PolicyGrammar::error_from(ast::ReservedNameError error) const {
  return errors_of(reserved_name_error(std::move(error)));
}

// Wraps the single error as a list and carries over both the given source and its normalized form,
// so the message can show the two side by side.
ParseErrors PolicyGrammar::error_from(ast::NonNormalizedString error) const {
  Loc loc = error.loc;
  return errors_of(ToASTError{ToASTErrorKind::NonNormalizedString{std::move(error.kind), std::move(error.src),
                                                                  std::move(error.normalized_src)},
                              std::move(loc)});
}

}  // namespace orvane_policy_core::parser::cst_to_ast

// The policy trees' readings of identifiers and names are the grammar's.
namespace orvane_policy_core::est {

std::expected<ast::Id, std::string> read_id(std::string_view text) {
  auto id = parser::cst_to_ast::PolicyGrammar{}.read_id(text);
  // The message alone crosses into est; locations and the structure of the error list are dropped
  // here.
  if (!id) return std::unexpected(id.error().message());
  return std::move(*id);
}

std::expected<ast::AnyId, std::string> read_any_id(std::string_view text) {
  auto id = parser::cst_to_ast::PolicyGrammar{}.read_any_id(text);
  if (!id) return std::unexpected(id.error().message());
  return std::move(*id);
}

std::expected<ast::Name, std::string> read_normalized_name(std::string_view text) {
  auto name = parser::cst_to_ast::from_normalized_str<ast::Name>(text);
  if (!name) return std::unexpected(name.error().message());
  return std::move(*name);
}

}  // namespace orvane_policy_core::est
