/*
 * Lists the entity uids, entity type names and pieces of text that an expression or policy
 * mentions, each with the nearest source location at hand. The policy functions put the scope
 * first, in the order principal, action, resource, and then append what the shared walk finds in
 * the non-scope condition. The uid and type items hold raw pointers into the AST they were taken
 * from, so they must not outlive it. The text functions read a single node and leave the walk to
 * their caller.
 */
#include "orvane_policy_core/validator/str_checks/expr_iterator.h"

#include "orvane_policy_core/ast/shared_walk.h"

namespace orvane_policy_core::validator::expr_iterator {

namespace {

// Calls can be nested to make a longer chain of fallbacks, tried from the innermost owner
// outwards. The result is empty when no link of the chain has a location.
template <class L>
std::optional<parser::Loc> first_loc(const std::optional<parser::Loc>& own, const L& fallback) {
  return own ? own : fallback;
}

// The uid a principal or resource constraint names (not a slot), or null.
const ast::EntityUID* constraint_uid(const ast::PrincipalOrResourceConstraint& c) {
  const ast::EntityReference* ref = std::visit(
      [](const auto& v) -> const ast::EntityReference* {
        using V = std::decay_t<decltype(v)>;
        // An alternative is picked by having a member called `ref`, not by its type, so a new
        // constraint kind with such a member is handled here without a change.
        if constexpr (requires { v.ref; }) {
          (void)sizeof(V);
          return &v.ref;
        } else {
          return nullptr;
        }
      },
      c.variant());
  if (!ref) return nullptr;
  const auto* euid = ref->as_euid();
  return euid ? euid->get() : nullptr;
}

const ast::EntityType* constraint_is_type(const ast::PrincipalOrResourceConstraint& c) {
  if (auto* is = std::get_if<ast::PrincipalOrResourceConstraint::Is>(&c.variant())) return is->entity_type.get();
  if (auto* is_in = std::get_if<ast::PrincipalOrResourceConstraint::IsIn>(&c.variant())) return is_in->entity_type.get();
  return nullptr;
}

// The action constraint's uids in yield order: `==` its one action, `in` from last to first.
std::vector<const ast::EntityUID*> action_uids(const ast::ActionConstraint& c) {
  std::vector<const ast::EntityUID*> out;
  if (auto* eq = std::get_if<ast::ActionConstraint::Eq>(&c.variant())) out.push_back(eq->uid.get());
  if (auto* in = std::get_if<ast::ActionConstraint::In>(&c.variant())) {
    // For `in [A, B, C]` this gives C, B, A; the uid and type lists both take their action entries
    // from here, so they agree on that order.
    for (auto it = in->uids.rbegin(); it != in->uids.rend(); ++it) out.push_back(it->get());
  }
  return out;
}

// A null uid is skipped, which lets callers pass the result of constraint_uid unchecked. Scope
// uids have no expression node around them, so their own location is used with no fallback.
void push_uid(std::vector<EntityUidItem>& out, const ast::EntityUID* uid) {
  if (uid) out.push_back({uid, uid->loc()});
}

// The two tests are independent, not alternatives: a constraint with both a uid and an `is` type
// gives two items, the uid's type first.
void push_constraint_types(std::vector<EntityTypeItem>& out, const ast::PrincipalOrResourceConstraint& c) {
  if (const ast::EntityUID* uid = constraint_uid(c)) {
    out.push_back({&uid->entity_type(), first_loc(uid->entity_type().loc(), uid->loc())});
  }
  if (const ast::EntityType* ty = constraint_is_type(c)) out.push_back({ty, ty->loc()});
}

}  // namespace

// Duplicates are not removed here: two separate literals of the same uid give two items, each with
// its own location.
std::vector<EntityUidItem> expr_entity_uids(const ast::Expr& expr) {
  std::vector<EntityUidItem> out;
  ast::collect_in_walk_order(expr, out, [](const ast::Expr& node, std::vector<EntityUidItem>& items) {
    if (auto* lit = node.as<ast::Expr::Lit>()) {
      if (const ast::EntityUID* uid = lit->lit.as_entity_uid()) items.push_back({uid, first_loc(uid->loc(), node.source_loc())});
    }
  });
  return out;
}

std::vector<EntityTypeItem> expr_entity_type_names(const ast::Expr& expr) {
  std::vector<EntityTypeItem> out;
  ast::collect_in_walk_order(expr, out, [](const ast::Expr& node, std::vector<EntityTypeItem>& items) {
    if (auto* lit = node.as<ast::Expr::Lit>()) {
      if (const ast::EntityUID* uid = lit->lit.as_entity_uid()) {
        // The location is the type name's own, failing that the uid's, failing that the literal
        // node's.
        items.push_back({&uid->entity_type(), first_loc(uid->entity_type().loc(), first_loc(uid->loc(), node.source_loc()))});
      }
    } else if (auto* is = node.as<ast::Expr::Is>()) {
      items.push_back({&is->entity_type.get(), first_loc(is->entity_type->loc(), node.source_loc())});
    }
  });
  return out;
}

std::vector<EntityUidItem> policy_entity_uids(const ast::TemplateBody& body) {
  std::vector<EntityUidItem> out;
  push_uid(out, constraint_uid(body.principal_constraint().constraint));
  for (const ast::EntityUID* uid : action_uids(body.action_constraint())) push_uid(out, uid);
  push_uid(out, constraint_uid(body.resource_constraint().constraint));
  if (const auto& cond = body.non_scope_condition()) {
    auto rest = expr_entity_uids(*cond);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

std::vector<EntityTypeItem> policy_entity_type_names(const ast::TemplateBody& body) {
  std::vector<EntityTypeItem> out;
  push_constraint_types(out, body.principal_constraint().constraint);
  for (const ast::EntityUID* uid : action_uids(body.action_constraint())) {
    out.push_back({&uid->entity_type(), first_loc(uid->entity_type().loc(), uid->loc())});
  }
  push_constraint_types(out, body.resource_constraint().constraint);
  if (const auto& cond = body.non_scope_condition()) {
    auto rest = expr_entity_type_names(*cond);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

// Gives the lists of policy_entity_uids and policy_entity_type_names together, walking the
// condition once instead of twice. The scope steps are repeated from those functions, so a change
// to order or locations there has to be made here too.
PolicyEntityItems policy_entity_items(const ast::TemplateBody& body) {
  PolicyEntityItems out;
  push_uid(out.uids, constraint_uid(body.principal_constraint().constraint));
  for (const ast::EntityUID* uid : action_uids(body.action_constraint())) push_uid(out.uids, uid);
  push_uid(out.uids, constraint_uid(body.resource_constraint().constraint));
  push_constraint_types(out.type_names, body.principal_constraint().constraint);
  for (const ast::EntityUID* uid : action_uids(body.action_constraint())) {
    out.type_names.push_back({&uid->entity_type(), first_loc(uid->entity_type().loc(), uid->loc())});
  }
  push_constraint_types(out.type_names, body.resource_constraint().constraint);
  const auto& cond = body.non_scope_condition();
  if (!cond) return out;
  // One list of what either walk would yield, in walk order, then split: each list keeps its
  // own order. A uid literal yields to both lists, an `is` test to the names alone.
  struct Found {
    const ast::EntityUID* uid;  // null: an `is` test's type
    const ast::EntityType* type;
    std::optional<parser::Loc> uid_loc, type_loc;
  };
  std::vector<Found> found;
  ast::collect_in_walk_order(*cond, found, [](const ast::Expr& node, std::vector<Found>& items) {
    if (auto* lit = node.as<ast::Expr::Lit>()) {
      if (const ast::EntityUID* uid = lit->lit.as_entity_uid()) {
        items.push_back({uid, &uid->entity_type(), first_loc(uid->loc(), node.source_loc()),
                         first_loc(uid->entity_type().loc(), first_loc(uid->loc(), node.source_loc()))});
      }
    } else if (auto* is = node.as<ast::Expr::Is>()) {
      items.push_back({nullptr, &is->entity_type.get(), std::nullopt, first_loc(is->entity_type->loc(), node.source_loc())});
    }
  });
  // For a condition that yields uid A, then `is T`, then uid B, the uids gain A and B, while the
  // type names gain the type of A, T and the type of B.
  for (Found& item : found) {
    if (item.uid) out.uids.push_back({item.uid, std::move(item.uid_loc)});
    out.type_names.push_back({item.type, std::move(item.type_loc)});
  }
  return out;
}

// The path components come first and the basename last, so `A::B::C` gives A, B and C as three
// items that share one location.
void text_in_name(const std::optional<parser::Loc>& loc, const ast::Name& name, std::vector<TextKind>& out) {
  for (const ast::Id& component : name.path()) out.push_back({TextKindTag::Identifier, loc, component.as_str()});
  out.push_back({TextKindTag::Identifier, loc, name.internal().basename().as_str()});
}

std::vector<TextKind> text_in_expr(const ast::Expr& node) {
  std::vector<TextKind> out;
  append_text_in_expr(node, out);
  return out;
}

// Appends without clearing, so a caller can reuse one buffer, as confusable_string_checks does by
// emptying it before each node. Node kinds not listed here add nothing.
void append_text_in_expr(const ast::Expr& node, std::vector<TextKind>& out) {
  const auto& loc = node.source_loc();
  if (auto* lit = node.as<ast::Expr::Lit>()) {
    if (const ast::ImmutableText* s = lit->lit.as_string()) {
      out.push_back({TextKindTag::String, loc, *s});
    } else if (const ast::EntityUID* uid = lit->lit.as_entity_uid()) {
      text_in_name(loc, uid->entity_type().name(), out);
      // The eid is tagged as an identifier although it is written in quotes, so it also gets the
      // allowed-character test that plain strings are spared.
      out.push_back({TextKindTag::Identifier, loc, uid->eid().as_str()});
    }
  } else if (auto* call = node.as<ast::Expr::ExtensionFunctionApp>()) {
    text_in_name(loc, call->fn_name, out);
  } else if (auto* get = node.as<ast::Expr::GetAttr>()) {
    out.push_back({TextKindTag::Identifier, loc, get->attr});
  } else if (auto* has = node.as<ast::Expr::HasAttr>()) {
    out.push_back({TextKindTag::Identifier, loc, has->attr});
  } else if (auto* like = node.as<ast::Expr::Like>()) {
    // A pattern leaves the text empty and passes a pointer to the node's own pattern, which is
    // what readers of this tag must use.
    out.push_back({TextKindTag::Pattern, loc, {}, &like->pattern});
  } else if (auto* record = node.as<ast::Expr::Record>()) {
    // Just the keys are taken; the values are expressions of their own and are left to the walk.
    for (const auto& [key, value] : *record->fields) out.push_back({TextKindTag::Identifier, loc, key});
  }
}

}  // namespace orvane_policy_core::validator::expr_iterator
