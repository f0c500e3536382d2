#pragma once
// The two engines the Vestrin authorizer asks besides the temporal engine: the policy engine,
// which decides a built Orvane request, and the provider resolver, a host's hook for computing
// provider calls itself. Both are traits so a host can supply its own; the authorizer owns the
// objects exclusively.
//
// `OrvanePolicyEngine` decides with the Orvane authorizer over the policy set it was prepared
// with. Everything Orvane comes through the engine's public interface (`orvane_policy/api`).
// The policy set and the schema are immutable and shared: "a copy of the given set" is the
// shared set itself, which nothing can change.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/policy_set.h"
#include "orvane_policy/api/values.h"
#include "vestrin_language/api/error.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::engine {

using Decision = orvane_policy::Decision;
using SharedPolicySet = std::shared_ptr<const orvane_policy::PolicySet>;
// The augmented Orvane schema: the entity store checks conformance against it and takes its
// action entities. Null stands for "no schema".
using SharedSchema = std::shared_ptr<const orvane_policy::Schema>;

struct PolicyEngineResponse {
  Decision decision = Decision::Deny;
  // The ids of the policies that determined the decision, in the engine's order.
  std::vector<std::string> reasons;
  // One text per error met while deciding.
  std::vector<std::string> errors;
};

class PolicyEngine {
 public:
  virtual ~PolicyEngine() = default;
  // Called once, when the authorizer is built; a failure fails the build.
  virtual std::expected<void, api::Error> prepare(SharedPolicySet policies, SharedSchema schema) = 0;
  virtual PolicyEngineResponse is_authorized(const orvane_policy::Request& request,
                                             const orvane_policy::Entities& entities) const = 0;
  // `is_authorized(...).decision`; an engine that can tell it without the reasons and errors
  // says so here.
  virtual Decision decide(const orvane_policy::Request& request, const orvane_policy::Entities& entities) const {
    return is_authorized(request, entities).decision;
  }
  // The same for a request that brings no entities, whose store is `base` with the request's
  // principal and resource added as bare entities where `base` lacks them (`api::ScopeBase`
  // has checked they may be). By default the engine is given that store, built; an engine that
  // can read `base` with the bare entities beside it spares building a store per request.
  virtual PolicyEngineResponse is_authorized_in_scope(const orvane_policy::Request& request,
                                                      const orvane_policy::Entities& base) const;
  virtual Decision decide_in_scope(const orvane_policy::Request& request, const orvane_policy::Entities& base) const;
};

class OrvanePolicyEngine final : public PolicyEngine {
 public:
  static constexpr std::string_view not_prepared_text = "policy engine was not prepared";

  // Replaces the held policy set; the schema is not used. Never fails.
  std::expected<void, api::Error> prepare(SharedPolicySet policies, SharedSchema schema) override;
  // The held set's decision; Deny with "policy engine was not prepared" before `prepare`.
  PolicyEngineResponse is_authorized(const orvane_policy::Request& request,
                                     const orvane_policy::Entities& entities) const override;
  Decision decide(const orvane_policy::Request& request, const orvane_policy::Entities& entities) const override;
  // Read through the base, no store built.
  PolicyEngineResponse is_authorized_in_scope(const orvane_policy::Request& request,
                                              const orvane_policy::Entities& base) const override;
  Decision decide_in_scope(const orvane_policy::Request& request, const orvane_policy::Entities& base) const override;

 private:
  PolicyEngineResponse answer(const orvane_policy::Request& request, const orvane_policy::Entities& entities,
                              orvane_policy::ScopeEntities scope) const;

  SharedPolicySet policy_set_;
};

// A resolver's answer for one provider call.
struct ResolverAnswer {
  struct Handled {
    interpreter::value::Value value;
  };
  struct Failed {
    std::string text;
  };
  struct NotHandled {};
  std::variant<Handled, Failed, NotHandled> v;
};

class ProviderResolver {
 public:
  virtual ~ProviderResolver() = default;
  // `name` is the provider's path segments; `args` the resolved argument values.
  virtual ResolverAnswer resolve(std::span<const std::string> name,
                                 std::span<const interpreter::value::Value> args) = 0;
};

}  // namespace vestrin_language::engine
