#pragma once
// What a policy mentions, item by item in a fixed order: the entity uids and entity type names
// the validator checks against the schema, and the texts (strings, identifiers, `like`
// patterns) the Unicode lints inspect. Items are borrowed from the template, which must outlive
// the lists; nothing is deduplicated, so a name written twice is yielded twice.
//
// Order: the principal constraint, the action constraint (an `in` list from its last action to
// its first), the resource constraint, then the non-scope condition in the pre-order walk of
// `ast::ExprIterator` (a node, then its operands last to first). A subtree the condition shares
// is yielded at each use, as that walk meets it, but read once (`ast/shared_walk.h`).
#include <optional>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/policy.h"

namespace orvane_policy_core::validator::expr_iterator {

// An entity type name with the location of where it was written (the name's own, else that of
// the uid or expression holding it).
struct EntityTypeItem {
  const ast::EntityType* name;
  std::optional<parser::Loc> loc;
};

// An entity uid with the location of where it was written (the uid's own, else its node's).
struct EntityUidItem {
  const ast::EntityUID* uid;
  std::optional<parser::Loc> loc;
};

enum class TextKindTag : std::uint8_t { String, Identifier, Pattern };

// One text of a node: a string literal, an identifier-like text, or a `like` pattern
// (`pattern` set, `text` empty), with the node's location.
struct TextKind {
  TextKindTag kind;
  std::optional<parser::Loc> loc;
  std::string_view text;
  const ast::Pattern* pattern = nullptr;
};

std::vector<EntityUidItem> expr_entity_uids(const ast::Expr& expr);
std::vector<EntityTypeItem> expr_entity_type_names(const ast::Expr& expr);
std::vector<EntityUidItem> policy_entity_uids(const ast::TemplateBody& body);
std::vector<EntityTypeItem> policy_entity_type_names(const ast::TemplateBody& body);

// Both lists of a policy, as the two functions above give them, from one walk of its condition
// (validation needs both, and the walk is most of their cost).
struct PolicyEntityItems {
  std::vector<EntityUidItem> uids;
  std::vector<EntityTypeItem> type_names;
};
PolicyEntityItems policy_entity_items(const ast::TemplateBody& body);

// The texts of this one node (not of its operands): a string literal's text; an entity literal's
// type name components then its id; an extension function's name components; the attribute of
// `.`/`has`; a record's keys in key order; a `like` pattern.
std::vector<TextKind> text_in_expr(const ast::Expr& node);
// The same texts appended to `out`, for a walk that reuses one list's room across its nodes.
void append_text_in_expr(const ast::Expr& node, std::vector<TextKind>& out);
// One identifier per namespace component, then the basename.
void text_in_name(const std::optional<parser::Loc>& loc, const ast::Name& name, std::vector<TextKind>& out);

}  // namespace orvane_policy_core::validator::expr_iterator
