#pragma once
// Type checking of one template in every request environment the schema allows: each declared
// action with each of its principal and resource types, and, for templates, each entity type a
// slot could be linked to. The outcomes are folded into the template's errors (each once) and,
// when the condition is false in every environment (or there is none), one `ImpossiblePolicy`
// warning.
//
// Order: environments come in the schema's order (actions by uid, principal and resource types
// by name; slot candidates in name order, the environment's own type last where it is added),
// and findings are kept in the order first found, so a run's output is the same every time.
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/validator/typecheck/single_env_typechecker.h"
// (the checker's header comes first: see its include note)
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/validator/diagnostics/validation_warning.h"

namespace orvane_policy_core::validator::typecheck {

using diagnostics::ValidationWarning;

// Findings in the order first inserted; an equal finding inserted again is dropped.
template <class T>
class FindingSet {
 public:
  bool insert(T item) {
    if (!seen_.insert(item).second) return false;
    items_.push_back(std::move(item));
    return true;
  }
  const std::vector<T>& items() const { return items_; }
  std::vector<T> take() && { return std::move(items_); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<T> items_;
  std::unordered_set<T, std::hash<T>> seen_;
};

// The outcome in one environment.
class PolicyCheck {
 public:
  struct Success {
    TypedExpr expr;
  };
  // The condition is the singleton false: the policy never applies here.
  struct Irrelevant {
    Errors errors;
    TypedExpr expr;
  };
  struct Fail {
    Errors errors;
  };
  using Variant = std::variant<Success, Irrelevant, Fail>;
  template <class V>
    requires std::constructible_from<Variant, V>
  PolicyCheck(V v) : value_(std::move(v)) {}
  const Variant& variant() const { return value_; }
  Variant& variant() { return value_; }

 private:
  Variant value_;
};

class Typechecker {
 public:
  // The environments are taken from the schema once.
  Typechecker(const schema::ValidatorSchema& schema, const extensions::ExtensionSchemas& extensions,
              types::ValidationMode mode);

  // Adds the template's type errors and its `ImpossiblePolicy` warning to the sets; true when no
  // environment failed or reported errors.
  bool typecheck_policy(const ast::Template& t, FindingSet<ValidationError>& errors,
                        FindingSet<ValidationWarning>& warnings) const;

  std::vector<std::pair<RequestEnv, PolicyCheck>> typecheck_by_request_env(const ast::Template& t) const;
  std::vector<RequestEnv> link_request_env(const RequestEnv& env, const ast::Template& t) const;
  // The candidate types of a slot: one absent type when the template has no such slot.
  std::vector<std::optional<ast::EntityType>> possible_slot_links(const ast::Template& t, ast::SlotId slot,
                                                                  const ast::EntityType& var_type,
                                                                  const ast::PrincipalOrResourceConstraint& c) const;
  PolicyCheck single_env_typechecking(const RequestEnv& env, const ast::PolicyID& id, const ast::Expr& condition) const;

  const std::vector<RequestEnv>& unlinked_request_envs() const { return envs_; }

 private:
  const schema::ValidatorSchema& schema_;
  const extensions::ExtensionSchemas& extensions_;
  types::ValidationMode mode_;
  std::vector<RequestEnv> envs_;
};

}  // namespace orvane_policy_core::validator::typecheck
