// A policy's condition for one request. The condition is the scope constraints conjoined with
// the `when`/`unless` clauses (each conjunction located at the policy); when the request's
// entries are all known, the scope constraints are decided here directly and only the clauses
// go through the evaluator, with the outcome the built conjunction would give.
#include "evaluator/internal.h"
#include "orvane_policy_core/ast/policy.h"

namespace orvane_policy_core::evaluator {

using namespace detail;

namespace {

using ast::EntityUID;

// The uid a scope reference stands for: the entity named, or the slot's link value.
ast::EvalResult<const EntityUID*> resolve(const ast::EntityReference& ref, ast::SlotId slot, const SlotEnv& slots) {
  if (const auto* uid = ref.as_euid()) return uid->get();
  auto found = slots.find(slot);
  if (found == slots.end()) return std::unexpected(EvaluationError::unlinked_slot(slot, ref.as_slot()->loc));
  return &found->second;
}

bool is_in(const Evaluator& ev, const std::shared_ptr<const EntityUID>& uid, const EntityUID& target) {
  if (*uid == target) return true;
  const ast::Entity* entity = ev.entity(uid);
  return entity && entity->is_ancestor(target);
}

// `principal == X`, `principal in X`, `principal is T`, `principal is T in X` (the `in` test
// only when the type matches), or no constraint.
ast::EvalResult<bool> holds(const Evaluator& ev, const ast::PrincipalOrResourceConstraint& constraint,
                            const std::shared_ptr<const EntityUID>& shared, ast::SlotId slot, const SlotEnv& slots) {
  const EntityUID& uid = *shared;
  using C = ast::PrincipalOrResourceConstraint;
  return std::visit(
      [&](const auto& c) -> ast::EvalResult<bool> {
        using K = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<K, C::Any>) {
          return true;
        } else if constexpr (std::is_same_v<K, C::Is>) {
          return uid.entity_type() == *c.entity_type;
        } else {
          if constexpr (std::is_same_v<K, C::IsIn>) {
            if (!(uid.entity_type() == *c.entity_type)) return false;
          }
          auto target = resolve(c.ref, slot, slots);
          if (!target) return std::unexpected(std::move(target.error()));
          if constexpr (std::is_same_v<K, C::Eq>) return uid == **target;
          else return is_in(ev, shared, **target);
        }
      },
      constraint.variant());
}

bool action_holds(const Evaluator& ev, const ast::ActionConstraint& constraint,
                  const std::shared_ptr<const EntityUID>& action) {
  using C = ast::ActionConstraint;
  if (const auto* eq = std::get_if<C::Eq>(&constraint.variant())) return *action == *eq->uid;
  if (const auto* in = std::get_if<C::In>(&constraint.variant())) {
    for (const auto& uid : in->uids)
      if (is_in(ev, action, *uid)) return true;
    return false;
  }
  return true;
}

// A value of the condition must be a boolean.
ast::EvalResult<PolicyOutcome> outcome(PartialValue result) {
  if (const Value* v = result.as_value()) {
    if (const bool* b = v->as_lit() ? v->as_lit()->as_bool() : nullptr) return *b;
    return std::unexpected(EvaluationError::type_error_single(ast::types::Type::bool_type(), *v));
  }
  return std::get<Expr>(std::move(result).into_variant());
}

}  // namespace

ast::EvalResult<PolicyOutcome> Evaluator::partial_evaluate(const ast::Policy& policy) const {
  const ast::EntityUIDEntry::Known* p = principal_.as_known();
  const ast::EntityUIDEntry::Known* a = action_.as_known();
  const ast::EntityUIDEntry::Known* r = resource_.as_known();
  if (!p || !a || !r) {
    Result result = partial_interpret(policy.condition(), policy.values());
    if (!result) return std::unexpected(std::move(result.error()));
    return outcome(std::move(*result));
  }

  const ast::TemplateBody& body = policy.get_template()->body();
  const std::optional<Loc>& loc = body.loc();
  // An error that no node inside located takes the location of the conjunctions around it.
  auto fail = [&](EvaluationError error) -> ast::EvalResult<PolicyOutcome> {
    if (!error.source_loc()) error = std::move(error).with_maybe_source_loc(loc);
    return std::unexpected(std::move(error));
  };
  auto principal = holds(*this, body.principal_constraint().constraint, p->euid, ast::SlotId::principal(), policy.values());
  if (!principal) return fail(std::move(principal.error()));
  if (!*principal) return false;
  if (!action_holds(*this, body.action_constraint(), a->euid)) return false;
  auto resource = holds(*this, body.resource_constraint().constraint, r->euid, ast::SlotId::resource(), policy.values());
  if (!resource) return fail(std::move(resource.error()));
  if (!*resource) return false;

  const Expr* clauses = body.non_scope_condition();
  if (!clauses) return true;
  if (std::optional<bool> decided = try_decide(*clauses, policy.values())) return *decided;
  Result result = partial_interpret(*clauses, policy.values());
  if (!result) return fail(std::move(result.error()));
  auto decided = outcome(std::move(*result));
  if (!decided) return fail(std::move(decided.error()));
  if (auto* residual = std::get_if<Expr>(&*decided)) {
    // Each of the three known scope tests leaves `true && ...` around the residual.
    Expr wrapped = std::move(*residual);
    for (int i = 0; i < 3; ++i)
      wrapped = Expr(Expr::And{share(Expr(Expr::Lit{ast::Literal(true)})), share(std::move(wrapped))}, loc);
    return wrapped;
  }
  return decided;
}

}  // namespace orvane_policy_core::evaluator
