// Entity membership (`in`): entities on both sides, and whether the schema's hierarchy lets the
// membership hold at all; between literal actions, the declared action hierarchy decides.
#include <algorithm>

#include "orvane_policy_core/validator/typecheck/single_env_typechecker.h"
#include "validator/typecheck/typed_nodes.h"

namespace orvane_policy_core::validator::typecheck {

using namespace detail;

// Types `lhs in rhs` and narrows the answer as far as the schema allows. Both operands are checked
// first, then literal actions are decided by the action hierarchy, and other operands by comparing
// the entity types each side can have. The right side may be one entity or a set of them. Neither
// operand's capabilities are passed on.
TypecheckAnswer SingleEnvTypechecker::typecheck_in(const CapabilitySet& prior, const ast::Expr& expr,
                                                   Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::BinaryApp>();
  const auto& loc = expr.source_loc();
  const Type left_expected[] = {Type::any_entity_reference()};
  const Type right_expected[] = {Type::set(Type::any_entity_reference()), Type::any_entity_reference()};
  TypecheckAnswer lhs = expect(prior, *node.arg1, left_expected, HelpRule::MembershipLeft, errors);
  TypecheckAnswer rhs = expect(prior, *node.arg2, right_expected, HelpRule::MembershipRight, errors);
  // Looked at only after both calls, so the errors of the right operand are recorded even when the
  // left one failed.
  if (lhs.is_recursion_limit() || rhs.is_recursion_limit()) return TypecheckAnswer::recursion_limit();
  // Taken before the answers are moved from. The continuations below also run for a failed
  // operand, and this flag makes them build a failed node typed as Bool.
  const bool both_succeeded = lhs.is_success() && rhs.is_success();
  return std::move(lhs).then_typecheck([&](TypedExpr l, CapabilitySet) {
    return std::move(rhs).then_typecheck([&](TypedExpr r, CapabilitySet) -> TypecheckAnswer {
      // Copied out because `build` moves both operands into the new node; for the same reason
      // `build` can be called once only.
      const std::optional<Type> lt = l.data(), rt = r.data();
      auto build = [&](Type ty) {
        return typed(TypedExpr::BinaryApp{ast::BinaryOp::In, share(std::move(l)), share(std::move(r))}, loc, std::move(ty));
      };
      if (!both_succeeded) return TypecheckAnswer::failure(build(Type::primitive_boolean()));
      std::optional<ast::EntityUID> left_uid = euid_from_euid_literal_or_action(*node.arg1);
      std::optional<std::vector<ast::EntityUID>> right_uids = euids_from_euid_literals_or_actions(*node.arg2);
      // Needs the uids themselves, not just their types. With `action` bound to Action::"view",
      // `action in [Action::"read", Action::"edit"]` goes this way; if one set element is neither
      // an entity literal nor `action`, the comparison by type below is used.
      if (left_uid && right_uids && left_uid->entity_type().is_action()) {
        return type_of_action_in_entity_literals(*left_uid, *right_uids, build(Type::primitive_boolean()));
      }
      // Stays null when the possible entity types are not known, as for any entity or a set
      // without an element type. A null on either side rules out the False answer below.
      const types::EntityLUB* left_lub = nullptr;
      if (const types::EntityKind* k = lt->entity_kind()) left_lub = k->lub();
      const types::EntityLUB* right_lub = nullptr;
      if (const types::EntityKind* k = rt->entity_kind()) {
        right_lub = k->lub();
      } else if (const auto* set = rt->as<Type::Set>(); set && set->element_type) {
        if (const types::EntityKind* ek = set->element_type->entity_kind()) right_lub = ek->lub();
      }
      // False is given only when no pair of types can be related. It is a type of its own, so an
      // enclosing `&&` can skip its right operand.
      if (left_lub && right_lub && !any_entity_type_decedent_of(*left_lub, *right_lub)) {
        return TypecheckAnswer::success(build(Type::singleton_boolean(false)));
      }
      return TypecheckAnswer::success(build(Type::primitive_boolean()));
    });
  });
}

TypecheckAnswer SingleEnvTypechecker::type_of_action_in_entity_literals(const ast::EntityUID& lhs,
                                                                        std::span<const ast::EntityUID> rhs,
                                                                        TypedExpr typed_expr) const {
  std::vector<ast::EntityUID> actions;
  for (const ast::EntityUID& uid : rhs) {
    if (uid.entity_type().is_action()) actions.push_back(uid);
  }
  // Entities that are not actions were dropped above and cannot contain one: `action in
  // [User::"a"]` leaves nothing to ask the schema and is False. So is an empty set literal.
  if (actions.empty()) return TypecheckAnswer::success(retyped(typed_expr, Type::singleton_boolean(false)));
  const std::optional<bool> member = schema_.is_action_in_set(lhs, actions);
  // An undeclared action: the driver reports it.
  if (!member) return TypecheckAnswer::failure(retyped(typed_expr, Type::primitive_boolean()));
  return TypecheckAnswer::success(retyped(typed_expr, Type::singleton_boolean(*member)));
}

std::optional<ast::EntityUID> SingleEnvTypechecker::euid_from_euid_literal_or_action(const ast::Expr& expr) const {
  if (const auto* lit = expr.as<ast::Expr::Lit>()) {
    if (const ast::EntityUID* uid = lit->lit.as_entity_uid()) return *uid;
  }
  if (const auto* var = expr.as<ast::Expr::Var>(); var && var->var == ast::Var::Action) {
    if (const ast::EntityUID* action = env_.action_entity_uid()) return *action;
  }
  return std::nullopt;
}

// Gives a list only if the whole expression can be read as known uids. A single uid becomes a list
// of one and an empty set literal an empty list, while one unreadable element gives nullopt for
// the whole set.
std::optional<std::vector<ast::EntityUID>> SingleEnvTypechecker::euids_from_euid_literals_or_actions(
    const ast::Expr& expr) const {
  if (auto uid = euid_from_euid_literal_or_action(expr)) return std::vector<ast::EntityUID>{std::move(*uid)};
  const auto* set = expr.as<ast::Expr::Set>();
  if (!set) return std::nullopt;
  std::vector<ast::EntityUID> out;
  for (const ast::Expr& e : *set->elems) {
    auto uid = euid_from_euid_literal_or_action(e);
    if (!uid) return std::nullopt;
    out.push_back(std::move(*uid));
  }
  return out;
}

// True as soon as one pair fits, so False means that no left type can be inside any right type.
// Equal types count as related. For User and Group, the descendants declared on Group, the
// right-hand type, must include User; action types are asked about separately.
bool SingleEnvTypechecker::any_entity_type_decedent_of(const types::EntityLUB& lhs, const types::EntityLUB& rhs) const {
  for (const ast::EntityType& l : lhs.lub_elements()) {
    for (const ast::EntityType& r : rhs.lub_elements()) {
      if (l == r) return true;
      if (const auto* declared = schema_.get_entity_type(r); declared && declared->has_descendant_entity_type(l))
        return true;
      if (schema_.action_type_reaches(r, l)) return true;
    }
  }
  return false;
}

}  // namespace orvane_policy_core::validator::typecheck
