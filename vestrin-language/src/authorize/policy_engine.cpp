#include "vestrin_language/authorize/policy_engine.h"

namespace vestrin_language::engine {

std::expected<void, api::Error> OrvanePolicyEngine::prepare(SharedPolicySet policies, SharedSchema) {
  policy_set_ = std::move(policies);
  return {};
}

PolicyEngineResponse OrvanePolicyEngine::is_authorized(const orvane_policy::Request& request,
                                                       const orvane_policy::Entities& entities) const {
  PolicyEngineResponse out;
  if (!policy_set_) {
    out.errors.emplace_back(not_prepared_text);
    return out;
  }
  const orvane_policy::Authorizer authorizer;
  // Reasons in the policy set's order, so a decision reads the same on every run.
  auto response = authorizer.is_authorized_in_order(request, *policy_set_, entities);
  out.decision = response.decision;
  out.reasons.reserve(response.reasons.size());
  for (const auto& id : response.reasons) out.reasons.push_back(id.as_str());
  out.errors.reserve(response.errors.size());
  for (const auto& error : response.errors) out.errors.push_back(error.message());
  return out;
}

Decision OrvanePolicyEngine::decide(const orvane_policy::Request& request, const orvane_policy::Entities& entities) const {
  if (!policy_set_) return Decision::Deny;
  return orvane_policy::Authorizer().decide(request, *policy_set_, entities);
}

}  // namespace vestrin_language::engine
