#pragma once
// The authorizer: one request against a policy set and an entity store. Every policy is
// evaluated once, with one evaluator for the request; each outcome goes into a bucket by effect
// (satisfied, false or failed, residual), and the buckets give the decision: Allow when some
// permit is satisfied and no forbid is, Deny otherwise. A policy whose evaluation fails counts
// as not satisfied and its error is reported: a failing permit cannot allow, and a failing
// forbid cannot deny. A policy that could not be evaluated for want of stack ("recursion limit
// reached") is no such error of its condition: the request then decides Deny, whatever the
// other policies say, with no deciding policy and the error reported.
//
// Orders are deterministic: buckets iterate in the policy set's order, the reasons follow it,
// and errors list the residual forbids, then the residual permits, then the evaluation errors,
// each group in that order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/annotation.h"
#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/evaluator/evaluator.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace orvane_policy_core::authorizer {

// Whether a policy counted as not satisfied was false or failed.
enum class ErrorState : std::uint8_t { NoError, Error };

enum class Decision : std::uint8_t { Allow, Deny };

// The error of one policy.
struct AuthorizationError {
  ast::PolicyID id;
  evaluator::EvaluationError error;
  // "error while evaluating policy `{}`: {}" with the id and the evaluation error's message.
  std::string message() const;
  friend bool operator==(const AuthorizationError&, const AuthorizationError&) = default;
};

using SharedAnnotations = std::shared_ptr<const ast::Annotations>;

// The outcome of every policy for one request, by effect.
struct PartialResponse {
  template <class V>
  using Bucket = ast::InsertionOrderedMap<ast::PolicyID, V>;
  struct NotSatisfied {
    ErrorState state;
    SharedAnnotations annotations;
  };
  struct Residual {
    ast::Expr residual;
    SharedAnnotations annotations;
  };

  Bucket<SharedAnnotations> satisfied_permits;
  Bucket<NotSatisfied> false_permits;
  Bucket<Residual> residual_permits;
  Bucket<SharedAnnotations> satisfied_forbids;
  Bucket<NotSatisfied> false_forbids;
  Bucket<Residual> residual_forbids;
  // The evaluation errors, in the order the policies were evaluated.
  std::vector<AuthorizationError> errors;
  std::shared_ptr<const ast::Expr> true_expr;
  std::shared_ptr<const ast::Expr> false_expr;

  // Each satisfied permit (forbid) as a policy of that effect whose condition is `true_expr`,
  // with the entry's id and annotations.
  std::vector<ast::Policy> definitely_satisfied_permits() const;
  std::vector<ast::Policy> definitely_satisfied_forbids() const;
  // A `NonValue` error per residual forbid, then per residual permit, then `errors`.
  std::vector<AuthorizationError> all_errors() const;
};

struct Diagnostics {
  // The ids of the policies that determined the decision, in the policy set's order.
  std::vector<ast::PolicyID> reason;
  std::vector<AuthorizationError> errors;
};

struct Response {
  Decision decision;
  Diagnostics diagnostics;

  static Response from(PartialResponse partial);
};

class Authorizer {
 public:
  // Borrows the registry, which must outlive the authorizer.
  explicit Authorizer(const extensions::Extensions& extensions = extensions::Extensions::all_available())
      : extensions_(extensions) {}

  // Exactly `Response::from(is_authorized_core(...))`, without materialising the buckets of
  // policies that do not enter the response. When the request's entries are all known, only the
  // policies the set's scope index keeps for them are evaluated: the others are false without
  // an error, so they would enter no bucket of the response.
  // `scope` says where the principal's and resource's entities come from (the store alone by
  // default).
  Response is_authorized(const ast::Request& request, const ast::PolicySet& policies, const entities::Entities& entities,
                         evaluator::ScopeEntities scope = evaluator::ScopeEntities::FromStore) const;
  PartialResponse is_authorized_core(const ast::Request& request, const ast::PolicySet& policies,
                                     const entities::Entities& entities) const;
  // `is_authorized(...).decision`, the same policies evaluated, without the reasons and errors
  // that come with it.
  Decision decide(const ast::Request& request, const ast::PolicySet& policies, const entities::Entities& entities,
                  evaluator::ScopeEntities scope = evaluator::ScopeEntities::FromStore) const;

 private:
  const extensions::Extensions& extensions_;
};

}  // namespace orvane_policy_core::authorizer
