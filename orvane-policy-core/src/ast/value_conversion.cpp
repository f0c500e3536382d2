/*
 * Turns evaluated values back into expressions without recursing through sets and records, so
 * their nesting depth uses heap rather than call stack. `convert` flattens the value into a list,
 * then works from the end of the list and moves each built expression into the slot its parent
 * reserved. The public overloads differ in whether the root carries a source location and whether
 * the result is wrapped as a restricted expression.
 */
#include "orvane_policy_core/ast/value_conversion.h"

#include <map>
#include <optional>
#include <vector>

#include "orvane_policy_core/ast/extension_value.h"

namespace orvane_policy_core::ast {
namespace {

// One value of the tree being converted, listed parents before children so that walking the
// list backwards builds every child before its parent.
struct Pending {
  // Borrowed from the value given to `convert`, which must outlive the list.
  const ValueKind* kind;
  std::optional<Loc> loc;
  // An index rather than a pointer, because `nodes` may reallocate as it grows.
  std::size_t parent;
  std::size_t slot;
  std::vector<std::optional<Expr>> children;
};

Expr convert(const ValueKind& root, const std::optional<Loc>& root_loc) {
  std::vector<Pending> nodes;
  nodes.push_back(Pending{&root, root_loc, 0, 0, {}});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ValueKind& kind = *nodes[i].kind;
    std::size_t slot = 0;
    if (const Set* set = kind.as_set()) {
      nodes[i].children.resize(set->size());
      for (const Value& element : *set) nodes.push_back(Pending{&element.kind(), element.loc(), i, slot++, {}});
    } else if (const RecordMap* record = kind.as_record()) {
      nodes[i].children.resize(record->size());
      for (const auto& [name, value] : *record) nodes.push_back(Pending{&value.kind(), value.loc(), i, slot++, {}});
    }
  }
  // For a set of literals a and b the list is set, a, b: b fills slot 1, a fills slot 0, then the
  // set is built from both.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    Pending& node = nodes[i];
    const ValueKind& kind = *node.kind;
    std::optional<Expr> built;
    switch (kind.tag()) {
      case ValueKindTag::Lit:
        built.emplace(Expr::Lit{*kind.as_lit()});
        break;
      case ValueKindTag::Set: {
        std::vector<Expr> elements;
        elements.reserve(node.children.size());
        for (auto& child : node.children) elements.push_back(std::move(*child));
        built.emplace(Expr::set(std::move(elements)));
        break;
      }
      case ValueKindTag::Record: {
        // Names in a record value are unique, so the node is built directly.
        std::map<std::string, Expr> fields;
        std::size_t slot = 0;
        // Slots were numbered by iterating this same record, so both passes must use the same
        // order.
        for (const auto& entry : *kind.as_record()) fields.emplace(entry.first, std::move(*node.children[slot++]));
        built.emplace(Expr::Record{std::make_shared<const std::map<std::string, Expr>>(std::move(fields))});
        break;
      }
      case ValueKindTag::ExtensionValue:
        built.emplace(kind.as_extension()->to_expr());
        break;
    }
    built->set_source_loc(node.loc);
    if (i == 0) return std::move(*built);
    nodes[node.parent].children[node.slot] = std::move(*built);
  }
  return Expr(Expr::Lit{Literal(false)});  // unreachable: the root is always built above
}

}  // namespace

Expr to_expr(const Value& value) { return convert(value.kind(), value.loc()); }

Expr to_expr(const ValueKind& kind) {
  static const std::optional<Loc> no_loc;
  return convert(kind, no_loc);
}

RestrictedExpr to_restricted_expr(const Value& value) { return RestrictedExpr::new_unchecked(to_expr(value)); }

RestrictedExpr to_restricted_expr(const ValueKind& kind) { return RestrictedExpr::new_unchecked(to_expr(kind)); }

}  // namespace orvane_policy_core::ast
