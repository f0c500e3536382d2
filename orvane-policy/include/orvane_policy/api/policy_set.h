#pragma once
// The public policy set: the core set, plus its templates and policies by id, in insertion
// order, each with the form it prints from. The set is built once from a core set and never
// changed, so the two views cannot diverge. It prints every policy (not the templates) through
// the external policy tree, one policy per line, in the order they were added.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "orvane_policy/api/errors.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/ast/policy_set.h"

namespace orvane_policy {

// What a policy prints from. The sets built here always record the tree form: the policy is
// converted to the external tree when printed.
class LosslessPolicy {
 public:
  explicit LosslessPolicy(orvane_policy_core::ast::Policy policy) : policy_(std::move(policy)) {}
  // The policy text, or "<invalid policy: {}>" when the conversion or the printer fails.
  std::string to_text() const;

 private:
  orvane_policy_core::ast::Policy policy_;
};

struct Policy {
  orvane_policy_core::ast::Policy ast;
  LosslessPolicy printable;
};

struct Template {
  std::shared_ptr<const orvane_policy_core::ast::Template> ast;
  // The template's text, or "<invalid policy: {}>".
  std::string printable;
};

class PolicySet {
 public:
  // Never fails; the error type is the one every policy-set operation shares.
  static std::expected<PolicySet, PolicySetError> try_from(orvane_policy_core::ast::PolicySet core);

  const orvane_policy_core::ast::PolicySet& ast() const { return ast_; }
  // Insertion order; templates are those with slots only.
  const orvane_policy_core::ast::InsertionOrderedMap<PolicyId, Policy>& policies() const { return policies_; }
  const orvane_policy_core::ast::InsertionOrderedMap<PolicyId, Template>& templates() const { return templates_; }
  const Policy* policy(const PolicyId& id) const { return policies_.find(id); }

  // Every policy's text, "\n" between two; empty for an empty set.
  std::string to_string() const;

 private:
  PolicySet() = default;
  orvane_policy_core::ast::PolicySet ast_;
  orvane_policy_core::ast::InsertionOrderedMap<PolicyId, Policy> policies_;
  orvane_policy_core::ast::InsertionOrderedMap<PolicyId, Template> templates_;
};

}  // namespace orvane_policy
