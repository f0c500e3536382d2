#include "vestrin_language/authorize/policy_engine.h"

namespace vestrin_language::engine {

std::expected<void, api::Error> OrvanePolicyEngine::prepare(SharedPolicySet policies, SharedSchema) {
  policy_set_ = std::move(policies);
  return {};
}

PolicyEngineResponse OrvanePolicyEngine::is_authorized(const orvane_policy_core::ast::Request& request,
                                                       const orvane_policy_core::entities::Entities& entities) const {
  PolicyEngineResponse out;
  if (!policy_set_) {
    out.errors.emplace_back(not_prepared_text);
    return out;
  }
  orvane_policy_core::authorizer::Authorizer authorizer;
  auto response = authorizer.is_authorized(request, *policy_set_, entities);
  out.decision = response.decision;
  out.reasons.reserve(response.diagnostics.reason.size());
  for (const auto& id : response.diagnostics.reason) out.reasons.push_back(id.as_str());
  out.errors.reserve(response.diagnostics.errors.size());
  for (const auto& error : response.diagnostics.errors) out.errors.push_back(error.message());
  return out;
}

}  // namespace vestrin_language::engine
