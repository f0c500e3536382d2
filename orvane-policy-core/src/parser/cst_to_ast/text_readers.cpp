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

ParseErrors PolicyGrammar::error_from(ast::NonNormalizedString error) const {
  Loc loc = error.loc;
  return errors_of(ToASTError{ToASTErrorKind::NonNormalizedString{std::move(error.kind), std::move(error.src),
                                                                  std::move(error.normalized_src)},
                              std::move(loc)});
}

namespace {

std::expected<ast::Id, std::string> tree_read_id(std::string_view text) {
  auto id = PolicyGrammar{}.read_id(text);
  if (!id) return std::unexpected(id.error().message());
  return std::move(*id);
}

std::expected<ast::Name, std::string> tree_read_normalized_name(std::string_view text) {
  auto name = from_normalized_str<ast::Name>(text);
  if (!name) return std::unexpected(name.error().message());
  return std::move(*name);
}

[[maybe_unused]] const bool installed_at_start_up = (install_policy_tree_readings(), true);

}  // namespace

void install_policy_tree_readings() {
  est::install_policy_text_readings(est::PolicyTextReadings{&tree_read_id, &tree_read_normalized_name});
}

}  // namespace orvane_policy_core::parser::cst_to_ast
