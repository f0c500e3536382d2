/*
 * Answers authorization requests against a kept policy set, either in full (decision, reasons and
 * errors) or as a bare decision. `prepare` has to come first, because the `OrvanePolicyEngine`
 * answers all read the set it stores. The in-scope calls take a base store that may lack the
 * request's principal and resource. The `PolicyEngine` versions build a completed store and pass
 * it to the plain calls, while `OrvanePolicyEngine` hands the base over as it is and tells the
 * authorizer how to treat the scope entities.
 */
#include "vestrin_language/authorize/policy_engine.h"

#include "vestrin_language/authorize/request.h"

namespace vestrin_language::engine {

std::expected<void, api::Error> OrvanePolicyEngine::prepare(SharedPolicySet policies, SharedSchema) {
  policy_set_ = std::move(policies);
  return {};
}

PolicyEngineResponse PolicyEngine::is_authorized_in_scope(const orvane_policy::Request& request,
                                                          const orvane_policy::Entities& base) const {
  // `scope_store` works on a copy, so `base` is unchanged and can serve further requests; if the
  // bare entities cannot be added, the result is just that copy of the base.
  return is_authorized(request, api::scope_store(base, request));
}

Decision PolicyEngine::decide_in_scope(const orvane_policy::Request& request, const orvane_policy::Entities& base) const {
  return decide(request, api::scope_store(base, request));
}

PolicyEngineResponse OrvanePolicyEngine::is_authorized(const orvane_policy::Request& request,
                                                       const orvane_policy::Entities& entities) const {
  return answer(request, entities, orvane_policy::ScopeEntities::FromStore);
}

PolicyEngineResponse OrvanePolicyEngine::is_authorized_in_scope(const orvane_policy::Request& request,
                                                                const orvane_policy::Entities& base) const {
  return answer(request, base, orvane_policy::ScopeEntities::BareUnlessStored);
}

Decision OrvanePolicyEngine::decide_in_scope(const orvane_policy::Request& request,
                                             const orvane_policy::Entities& base) const {
  // A bare decision has no room for an error text, so an unprepared engine shows up here only as
  // Deny, while `answer` reports it in `errors`.
  if (!policy_set_) return Decision::Deny;
  return orvane_policy::Authorizer().decide(request, *policy_set_, base, orvane_policy::ScopeEntities::BareUnlessStored);
}

PolicyEngineResponse OrvanePolicyEngine::answer(const orvane_policy::Request& request,
                                                const orvane_policy::Entities& entities,
                                                orvane_policy::ScopeEntities scope) const {
  PolicyEngineResponse out;
  if (!policy_set_) {
    out.errors.emplace_back(not_prepared_text);
    return out;
  }
  const orvane_policy::Authorizer authorizer;
  // Reasons in the policy set's order, so a decision reads the same on every run.
  auto response = authorizer.is_authorized_in_order(request, *policy_set_, entities, scope);
  out.decision = response.decision;
  out.reasons.reserve(response.reasons.size());
  for (const auto& id : response.reasons) out.reasons.push_back(id.as_str());
  // Error messages travel beside the decision and do not change it here.
  out.errors.reserve(response.errors.size());
  for (const auto& error : response.errors) out.errors.push_back(error.message());
  return out;
}

Decision OrvanePolicyEngine::decide(const orvane_policy::Request& request, const orvane_policy::Entities& entities) const {
  if (!policy_set_) return Decision::Deny;
  return orvane_policy::Authorizer().decide(request, *policy_set_, entities);
}

}  // namespace vestrin_language::engine
