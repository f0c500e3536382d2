/*
 * Decides requests by evaluating policies and combining their outcomes: Allow needs a satisfied
 * permit, no satisfied forbid and no evaluation stopped by the recursion limit.
 * `is_authorized_core` evaluates the whole set and sorts the outcomes into a `PartialResponse`,
 * which `Response::from` reduces to a decision with reasons and errors. `is_authorized` and
 * `decide` skip that step and go through `evaluate_candidates`, which lets the scope index leave
 * policies out. The decision rule is written out separately in `Response::from`, `is_authorized`
 * and `decide`, so a change to it must be made in all three.
 */
#include "orvane_policy_core/authorizer/authorizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "orvane_policy_core/evaluator/evaluator.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::authorizer {
namespace {

constexpr std::string_view authorization_error_text = "error while evaluating policy `{}`: {}";

SharedAnnotations annotations_of(const ast::Policy& policy) {
  return policy.get_template()->body().shared_annotations();
}

// Whether some policy could not be evaluated for want of stack: a limit of the machine, not of
// the policy, so the request fails (Deny) rather than losing that one policy.
bool out_of_room(const std::vector<AuthorizationError>& errors) {
  return std::any_of(errors.begin(), errors.end(), [](const AuthorizationError& e) {
    return e.error.which() == evaluator::EvaluationErrorKind::RecursionLimit;
  });
}

// A residual is neither true nor false, so a final response reports it as a non-value error,
// placed at the residual's own source location.
AuthorizationError residual_error(const ast::PolicyID& id, const ast::Expr& residual) {
  return AuthorizationError{id, evaluator::EvaluationError::non_value(residual, residual.source_loc())};
}

// Rebuilds one policy per entry from its id and annotations, with `condition` as the when clause;
// the scope and condition of the evaluated policy are not carried over. It fits the satisfied
// buckets, whose entries pair an id with annotations, but not the residual ones.
template <class Bucket>
std::vector<ast::Policy> as_policies(const Bucket& bucket, ast::Effect effect, const std::shared_ptr<const ast::Expr>& condition) {
  std::vector<ast::Policy> out;
  out.reserve(bucket.size());
  for (const auto& [id, annotations] : bucket)
    out.push_back(ast::Policy::from_when_clause_annos(effect, condition, id, std::nullopt, annotations));
  return out;
}

// The satisfied policies of one effect, in order: held on the stack up to a size that covers
// most policy sets, so a decision allocates nothing for them.
class PolicyList {
 public:
  // Keeps a borrowed pointer, so the policy set must outlive the list.
  void push_back(const ast::Policy* policy) {
    if (size_ < inline_capacity) inline_[size_] = policy;
    else overflow_.push_back(policy);
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  template <class F>
  void for_each(F&& f) const {
    // With 40 policies this visits inline slots 0 to 31 and then the 8 in `overflow_`, which is
    // the order they were added in.
    for (std::size_t i = 0; i < std::min(size_, inline_capacity); ++i) f(inline_[i]);
    for (const ast::Policy* policy : overflow_) f(policy);
  }

 private:
  static constexpr std::size_t inline_capacity = 32;
  // Left uninitialised: slots from `size_` on hold no usable pointer, so reads must stay below it,
  // as in `for_each`.
  std::array<const ast::Policy*, inline_capacity> inline_;
  std::size_t size_ = 0;
  std::vector<const ast::Policy*> overflow_;
};

// The positions of the policies whose scopes can hold for the request, when its entries are
// all known (a view of the index's list, or of `buffer`); the others are false without an error,
// so they cannot show in a response. Nothing when an entry is unknown: then every policy is
// evaluated.
std::optional<std::span<const std::uint32_t>> candidates(const ast::Request& request, const ast::PolicySet& policies,
                                                         const evaluator::Evaluator& evaluator,
                                                         std::vector<std::uint32_t>& buffer) {
  const auto* principal = request.principal().as_known();
  const auto* action = request.action().as_known();
  const auto* resource = request.resource().as_known();
  if (!principal || !action || !resource) return std::nullopt;
  return policies.scope_index().candidate_positions(*principal->euid, *action->euid, evaluator.entity(action->euid),
                                                    *resource->euid, buffer);
}

// Evaluates the policies a decision reads, in the set's order, handing each with its outcome to
// `take`: the scope index's candidates where the request's entries are all known, else every
// policy.
template <class Take>
void evaluate_candidates(const ast::Request& request, const ast::PolicySet& policies,
                         const evaluator::Evaluator& evaluator, Take take) {
  // Declared outside the `if` because the returned span may view it and is read throughout the
  // loop.
  std::vector<std::uint32_t> merged;  // used only where several groups of policies answer
  if (auto positions = candidates(request, policies, evaluator, merged)) {
    for (std::uint32_t position : *positions) {
      // A position indexes the set's own sequence of policies; it is not a policy id.
      const ast::Policy& policy = policies.policies().at(position).second;
      take(policy, evaluator.partial_evaluate(policy));
    }
  } else {
    for (const auto& [key, policy] : policies.policies()) take(policy, evaluator.partial_evaluate(policy));
  }
}

}  // namespace

std::string AuthorizationError::message() const {
  return kernel::fill_template(authorization_error_text, {id.to_string(), error.message()});
}

std::vector<ast::Policy> PartialResponse::definitely_satisfied_permits() const {
  // `true_expr` is filled in by `is_authorized_core`; a satisfied policy is represented by that
  // constant instead of its former condition.
  return as_policies(satisfied_permits, ast::Effect::Permit, true_expr);
}

std::vector<ast::Policy> PartialResponse::definitely_satisfied_forbids() const {
  return as_policies(satisfied_forbids, ast::Effect::Forbid, true_expr);
}

// Residuals count as errors here: forbids first, then permits, then the real evaluation errors.
// `is_authorized` joins its groups in the same order.
std::vector<AuthorizationError> PartialResponse::all_errors() const {
  std::vector<AuthorizationError> out;
  out.reserve(residual_forbids.size() + residual_permits.size() + errors.size());
  for (const auto& [id, entry] : residual_forbids) out.push_back(residual_error(id, entry.residual));
  for (const auto& [id, entry] : residual_permits) out.push_back(residual_error(id, entry.residual));
  out.insert(out.end(), errors.begin(), errors.end());
  return out;
}

Response Response::from(PartialResponse partial) {
  Response response;
  // One satisfied permit alone gives Allow. Adding a satisfied forbid turns that into Deny, and an
  // empty policy set is Deny because no permit holds.
  response.decision = !partial.satisfied_forbids.empty() || partial.satisfied_permits.empty() ||
                              out_of_room(partial.errors)
                          ? Decision::Deny
                          : Decision::Allow;
  // The ids of the satisfied policies that decide, as `definitely_satisfied_*` would carry them.
  const auto& deciding = partial.satisfied_forbids.empty() && partial.residual_forbids.empty()
                             ? partial.satisfied_permits
                             : partial.satisfied_forbids;
  // After running out of stack the reasons stay empty, even if a forbid was satisfied; the error
  // list still shows what happened.
  if (!out_of_room(partial.errors))
    for (const auto& [id, annotations] : deciding) response.diagnostics.reason.push_back(id);
  response.diagnostics.errors = partial.all_errors();
  return response;
}

PartialResponse Authorizer::is_authorized_core(const ast::Request& request, const ast::PolicySet& policies,
                                               const entities::Entities& entities) const {
  evaluator::Evaluator evaluator(request, entities, extensions_);
  PartialResponse out;
  // Walks the whole set instead of the index's candidates, because false policies are recorded
  // here too, and the index would drop some of them.
  for (const auto& [key, policy] : policies.policies()) {
    const ast::PolicyID& id = policy.id();
    bool permit = policy.effect() == ast::Effect::Permit;
    auto outcome = evaluator.partial_evaluate(policy);
    if (!outcome) {
      // A failed policy is entered twice: in `errors` with its cause, and among the false ones
      // marked `ErrorState::Error`, so it counts as neither satisfied nor residual.
      out.errors.push_back(AuthorizationError{id, std::move(outcome.error())});
      (permit ? out.false_permits : out.false_forbids).insert_or_assign(id, {ErrorState::Error, annotations_of(policy)});
    } else if (const bool* satisfied = std::get_if<bool>(&*outcome)) {
      if (*satisfied)
        (permit ? out.satisfied_permits : out.satisfied_forbids).insert_or_assign(id, annotations_of(policy));
      else
        (permit ? out.false_permits : out.false_forbids).insert_or_assign(id, {ErrorState::NoError, annotations_of(policy)});
    } else {
      (permit ? out.residual_permits : out.residual_forbids)
          .insert_or_assign(id, {std::get<ast::Expr>(std::move(*outcome)), annotations_of(policy)});
    }
  }
  out.true_expr = std::make_shared<const ast::Expr>(ast::Expr::Lit{ast::Literal(true)});
  out.false_expr = std::make_shared<const ast::Expr>(ast::Expr::Lit{ast::Literal(false)});
  return out;
}

Response Authorizer::is_authorized(const ast::Request& request, const ast::PolicySet& policies,
                                   const entities::Entities& entities, evaluator::ScopeEntities scope) const {
  evaluator::Evaluator evaluator(request, entities, extensions_, scope);
  // Only what the response shows: the satisfied policies, the residuals and the errors.
  PolicyList satisfied_permits, satisfied_forbids;
  // Residuals become errors at once but stay apart by effect, since a residual forbid changes
  // which ids are given as reasons.
  std::vector<AuthorizationError> residual_permits, residual_forbids, errors;
  evaluate_candidates(request, policies, evaluator, [&](const ast::Policy& policy, auto outcome) {
    bool permit = policy.effect() == ast::Effect::Permit;
    if (!outcome) {
      errors.push_back(AuthorizationError{policy.id(), std::move(outcome.error())});
    } else if (const bool* satisfied = std::get_if<bool>(&*outcome)) {
      // A false outcome leaves no trace, so a policy evaluated to false and one skipped by the
      // scope index give the same response.
      if (*satisfied) (permit ? satisfied_permits : satisfied_forbids).push_back(&policy);
    } else {
      (permit ? residual_permits : residual_forbids).push_back(residual_error(policy.id(), std::get<ast::Expr>(*outcome)));
    }
  });
  Response response;
  const bool failed = out_of_room(errors);
  response.decision = !satisfied_forbids.empty() || satisfied_permits.empty() || failed ? Decision::Deny : Decision::Allow;
  // A residual forbid might still have applied, so satisfied permits are not named as reasons
  // beside it. With one satisfied permit and one residual forbid the decision is Allow, the
  // reasons are empty and the residual appears among the errors.
  const auto& deciding = satisfied_forbids.empty() && residual_forbids.empty() ? satisfied_permits : satisfied_forbids;
  if (!failed) {
    response.diagnostics.reason.reserve(deciding.size());
    deciding.for_each([&](const ast::Policy* policy) { response.diagnostics.reason.push_back(policy->id()); });
  }
  std::vector<AuthorizationError>& all = response.diagnostics.errors;
  // Moves from `residual_forbids`, so this must come after `deciding` was chosen, which tests
  // whether that list is empty.
  all = std::move(residual_forbids);
  all.insert(all.end(), std::make_move_iterator(residual_permits.begin()), std::make_move_iterator(residual_permits.end()));
  all.insert(all.end(), std::make_move_iterator(errors.begin()), std::make_move_iterator(errors.end()));
  return response;
}

Decision Authorizer::decide(const ast::Request& request, const ast::PolicySet& policies,
                             const entities::Entities& entities, evaluator::ScopeEntities scope) const {
  evaluator::Evaluator evaluator(request, entities, extensions_, scope);
  bool permitted = false, forbidden = false, out_of_stack = false;
  evaluate_candidates(request, policies, evaluator, [&](const ast::Policy& policy, auto outcome) {
    if (!outcome) {
      // Other errors, like residuals, leave the flags alone, so the policy counts as not
      // satisfied. A permit that holds beside a forbid that fails with some other error therefore
      // gives Allow, while a recursion limit in either one gives Deny.
      out_of_stack = out_of_stack || outcome.error().which() == evaluator::EvaluationErrorKind::RecursionLimit;
    } else if (const bool* satisfied = std::get_if<bool>(&*outcome); satisfied && *satisfied) {
      (policy.effect() == ast::Effect::Permit ? permitted : forbidden) = true;
    }
  });
  return forbidden || !permitted || out_of_stack ? Decision::Deny : Decision::Allow;
}

}  // namespace orvane_policy_core::authorizer
