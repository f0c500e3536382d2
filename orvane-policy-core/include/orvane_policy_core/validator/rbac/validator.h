#pragma once
// The validator: checks a whole policy set against the validated schema and returns every
// finding, as errors (`ValidationError`) and warnings (`ValidationWarning`). It owns the scope
// checks (entity type names, action ids, enumerated entity ids, whether any declared action can
// apply to a policy's scope, the values linked into template slots), hands each template's
// condition to the type checker, and appends the Unicode lints' warnings.
//
// Nothing here fails on policy input: every problem is a finding, and no finding suppresses
// another check.
//
// Order (the same on every run):
// - errors: per template in the set's order, its unknown entity types, its invalid enumerated
//   ids, its unknown actions, its scope that no action fits, then its type errors in the order
//   first found (environments in the schema's order); after all templates, per policy in the
//   set's order, its slot values' unknown types (the principal slot's first) and its linked
//   scope that no action fits.
// - warnings: per template, its `ImpossiblePolicy`; then the Unicode lints over all templates.
#include <memory>
#include <optional>
#include <vector>

#include "orvane_policy_core/validator/typecheck/typechecker.h"
// (the checker's headers come first: see their include note)
#include "orvane_policy_core/ast/policy_set.h"

namespace orvane_policy_core::validator {

using diagnostics::ValidationError;
using diagnostics::ValidationWarning;
using types::ValidationMode;

struct ValidationResult {
  std::vector<ValidationError> errors;
  std::vector<ValidationWarning> warnings;
  bool validation_passed() const { return errors.empty(); }
};

class Validator {
 public:
  explicit Validator(std::shared_ptr<const schema::ValidatorSchema> schema) : schema_(std::move(schema)) {}

  const schema::ValidatorSchema& schema() const { return *schema_; }

  ValidationResult validate(const ast::PolicySet& policies, ValidationMode mode) const;

  // The pieces, public for their tests and for callers checking one template.
  std::pair<std::vector<ValidationError>, std::vector<ValidationWarning>> validate_policy(const ast::Template& t,
                                                                                          ValidationMode mode) const;
  std::vector<ValidationError> validate_slots(const ast::Policy& policy) const;
  std::vector<ValidationError> validate_entity_types(const ast::Template& t) const;
  std::vector<ValidationError> validate_enum_entity(const ast::Template& t) const;
  std::vector<ValidationError> validate_action_ids(const ast::Template& t) const;
  std::vector<ValidationError> validate_entity_types_in_slots(const ast::PolicyID& id, const ast::SlotValues& values) const;
  std::optional<ValidationError> validate_action_application(const std::optional<parser::Loc>& loc,
                                                             const ast::PolicyID& id,
                                                             const ast::PrincipalConstraint& principal,
                                                             const ast::ActionConstraint& action,
                                                             const ast::ResourceConstraint& resource) const;
  // The declared actions an action constraint matches, in enumeration order (repeats kept).
  std::vector<const schema::ValidatorActionId*> get_apply_specs_for_action(const ast::ActionConstraint& c) const;
  std::vector<ast::EntityType> get_entity_types_satisfying_constraint(const ast::PrincipalOrResourceConstraint& c) const;

 private:
  std::pair<std::vector<ValidationError>, std::vector<ValidationWarning>> validate_policy(
      const ast::Template& t, const typecheck::Typechecker& checker) const;

  std::shared_ptr<const schema::ValidatorSchema> schema_;
};

}  // namespace orvane_policy_core::validator
