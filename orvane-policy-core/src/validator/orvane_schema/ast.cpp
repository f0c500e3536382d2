/*
 * Gives parts of the schema's syntax tree their text forms and offers one view of the names a
 * declaration introduces, whatever its kind.
 */
#include "orvane_policy_core/validator/orvane_schema/ast.h"

namespace orvane_policy_core::validator::orvane_schema::ast {

// The prefix `A`, `B` with the basename `C` gives `A::B::C`; an empty prefix gives just `C`.
std::string Path::to_string() const {
  std::string out;
  for (const auto& component : prefix) out += component.as_str() + "::";
  return out + basename.as_str();
}

std::string_view to_string(PR kind) { return kind == PR::Principal ? "principal" : "resource"; }
std::string_view debug_name(PR kind) { return kind == PR::Principal ? "Principal" : "Resource"; }

const std::vector<Node<Id>>& EntityDecl::names() const {
  return std::visit([](const auto& decl) -> const std::vector<Node<Id>>& { return decl.names; }, kind);
}

// Entity and type ids become strings so that they fit one list with action names. Locations are
// kept, and names stay in their declared order.
std::vector<Node<std::string>> decl_names(const Declaration& decl) {
  std::vector<Node<std::string>> out;
  const auto add_ids = [&](const std::vector<Node<Id>>& ids) {
    for (const auto& id : ids) out.push_back(Node<std::string>{id.node.as_str(), id.loc});
  };
  if (const auto* entity = std::get_if<EntityDecl>(&decl.kind)) {
    add_ids(entity->names());
  } else if (const auto* action = std::get_if<ActionDecl>(&decl.kind)) {
    out = action->names;
  } else {
    const auto& type = std::get<TypeDecl>(decl.kind);
    out.push_back(Node<std::string>{type.name.node.as_str(), type.name.loc});
  }
  return out;
}

}  // namespace orvane_policy_core::validator::orvane_schema::ast
