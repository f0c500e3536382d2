/*
 * Builds qualified names from text and gives the textual and AST forms of names and slots.
 * Name::qualified reads each part as an identifier, checks the assembled name, and keeps the
 * checked AST name beside the parts, so to_ast and to_string need no further validation and cannot
 * fail on bad text.
 */
#include "orvane_policy_core/pst/name.h"

#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/pst/err.h"

namespace orvane_policy_core::pst {

std::string Id::debug_form() const { return "Id(\"" + kernel::escape_debug(*text_) + "\")"; }

std::expected<Name, PstConstructionError> Name::qualified(std::span<const std::string> path,
                                                          std::string_view basename) {
  auto read_id = &est::read_id;
  // A bad path component is remembered, not returned at once, because an error in the basename
  // takes precedence. If both are bad, the caller sees the basename's error; among bad path
  // components, the first.
  std::optional<PstConstructionError> path_error;
  std::vector<ast::Id> components;
  for (const std::string& text : path) {
    auto id = read_id(text);
    if (!id) {
      path_error = PstConstructionError::parsing_failed(std::move(id.error()));
      break;
    }
    components.push_back(*std::move(id));
  }
  auto base = read_id(basename);
  if (!base) return std::unexpected(PstConstructionError::parsing_failed(std::move(base.error())));
  if (path_error) return std::unexpected(std::move(*path_error));

  // The reserved namespace is refused here too: such a name would print as an invalid entity
  // reference in policy text.
  auto checked = ast::Name::try_from(ast::InternalName(*base, components));
  if (!checked) return std::unexpected(PstConstructionError::parsing_failed(checked.error().message()));

  // Built only once all checks have passed, and from the identifiers as read, so the parts agree
  // with the checked name.
  auto ids = std::make_shared<std::vector<Id>>();
  ids->reserve(components.size());
  for (const ast::Id& c : components) ids->emplace_back(c.as_str());
  return Name(Id(base->as_str()), std::move(ids), *std::move(checked));
}

ast::Name Name::to_ast() const { return checked_.with_loc(std::nullopt); }

std::string Name::to_string() const { return checked_.to_string(); }

// In this function and the two below, whatever is not Principal is treated as the resource slot,
// so a further slot kind would need all three changed.
std::string_view to_string(SlotId slot) { return slot == SlotId::Principal ? "?principal" : "?resource"; }
std::string_view debug_name(SlotId slot) { return slot == SlotId::Principal ? "Principal" : "Resource"; }
ast::SlotId to_ast(SlotId slot) {
  return slot == SlotId::Principal ? ast::SlotId::principal() : ast::SlotId::resource();
}

}  // namespace orvane_policy_core::pst
