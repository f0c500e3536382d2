#pragma once
// The expression type checker: types one condition in one request environment, appending every
// problem it finds to an error list and answering a typed copy of the tree with the
// capabilities the condition establishes (`TypecheckAnswer`).
//
// One walk reports every independent problem once: a failed operand leaves an untyped node that
// the enclosing rules accept without a further report, and subexpressions a short circuit makes
// unreachable (the branch of an `if` whose test is a literal boolean type, the right operand of
// `&&` after a false left one, of `||` after a true one) are not examined at all.
//
// The walk recurses once per node, except along the left spine of an `&&` chain, which it walks
// in a loop (a long chain costs neither stack nor a call per level). Every call first asks the
// stack guard: with fewer than 102400 bytes left it answers the recursion limit without looking
// at the node, so deep input ends the check of that environment with the errors found so far instead of overflowing.
#include <optional>
#include <span>
#include <vector>

// The validated schema's header names the engine's `extensions` namespace unqualified, so it is
// read before `validator::extensions` is declared.
#include "orvane_policy_core/validator/schema/validator_schema.h"
// (keep above)
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/validator/diagnostics/validation_error.h"
#include <cstddef>
#include <unordered_map>

#include "orvane_policy_core/validator/extensions/extension_schema.h"
#include "orvane_policy_core/validator/typecheck/expectations.h"
#include "orvane_policy_core/validator/typecheck/request_env.h"
#include "orvane_policy_core/validator/typecheck/typecheck_answer.h"

namespace orvane_policy_core::validator::typecheck {

using Errors = std::vector<ValidationError>;
using types::CapabilitySet;

class SingleEnvTypechecker {
 public:
  SingleEnvTypechecker(const schema::ValidatorSchema& schema, const extensions::ExtensionSchemas& extensions,
                       const ast::PolicyID& policy_id, const RequestEnv& env, types::ValidationMode mode)
      : schema_(schema), extensions_(extensions), policy_id_(policy_id), env_(env), mode_(mode) {}

  // `errors` may hold an error more than once; a remembered answer adds no repeat of its errors.
  TypecheckAnswer typecheck(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  // How many nodes the walk has typed (a remembered attribute access counts once), for the tests
  // that show a long shared path costs work in proportion to its length.
  std::size_t nodes_typed() const { return nodes_typed_; }

  // The pieces the operator rules are built of, public for their tests.
  std::optional<Type> type_of_equality(const ast::Expr& lhs, const std::optional<Type>& lhs_ty, const ast::Expr& rhs,
                                       const std::optional<Type>& rhs_ty) const;
  bool is_valid_comparison_op_type(const Type& ty) const;
  std::vector<Type> expected_comparison_op_types() const;
  // The declared tag types of the entity kind's types, each once, in type order.
  std::vector<Type> tag_types(const types::EntityKind& kind) const;
  bool any_entity_type_decedent_of(const types::EntityLUB& lhs, const types::EntityLUB& rhs) const;

 private:
  using Kind = ast::Expr;

  TypecheckAnswer typecheck_if(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_and(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  // One `&&` of a chain, given its left operand's answer (after the operand's expectation).
  TypecheckAnswer and_level(const CapabilitySet& prior, const ast::Expr& expr, TypecheckAnswer left_answer,
                            Errors& errors) const;
  TypecheckAnswer typecheck_or(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_unary(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_get_attr(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_get_attr_remembered(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_has_attr(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_like(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_is(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  // A literal's type: none for an entity of an undeclared type or an undeclared action.
  std::optional<Type> literal_type(const ast::Literal& lit) const;
  // A literal's typed node, and whether it has a type.
  std::pair<TypedExpr, bool> typed_literal(const ast::Expr& expr) const;
  TypecheckAnswer typecheck_set(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  // The set rule's last step over its typed elements (`any_failed`: an element was not typed).
  TypecheckAnswer finish_set(const ast::Expr& expr, std::vector<TypedExpr> out_elems, bool any_failed,
                             Errors& errors) const;
  TypecheckAnswer typecheck_record(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_binary(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_in(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;
  TypecheckAnswer typecheck_extension(const CapabilitySet& prior, const ast::Expr& expr, Errors& errors) const;

  TypecheckAnswer typecheck_comparison(const ast::Expr& expr, TypedExpr lhs, TypedExpr rhs, Errors& errors) const;
  TypecheckAnswer typecheck_has_tag(const CapabilitySet& prior, const ast::Expr& expr, TypedExpr lhs, TypedExpr rhs,
                                    Errors& errors) const;
  TypecheckAnswer typecheck_get_tag(const CapabilitySet& prior, const ast::Expr& expr, TypedExpr lhs, TypedExpr rhs,
                                    Errors& errors) const;
  TypecheckAnswer enforce_strict_equality(const ast::Expr& expr, TypedExpr typed, const std::optional<Type>& lhs,
                                          const std::optional<Type>& rhs, Errors& errors,
                                          diagnostics::validation_errors::LubContext context) const;
  TypecheckAnswer type_of_action_in_entity_literals(const ast::EntityUID& lhs, std::span<const ast::EntityUID> rhs,
                                                    TypedExpr typed) const;
  std::optional<ast::EntityUID> euid_from_euid_literal_or_action(const ast::Expr& expr) const;
  std::optional<std::vector<ast::EntityUID>> euids_from_euid_literals_or_actions(const ast::Expr& expr) const;

  // `expect_one_of_types` with this checker's walk.
  TypecheckAnswer expect(const CapabilitySet& prior, const ast::Expr& expr, std::span<const Type> expected,
                         HelpRule help, Errors& errors) const;
  TypecheckAnswer expect(const CapabilitySet& prior, const ast::Expr& expr, Type expected, HelpRule help,
                         Errors& errors) const {
    return expect(prior, expr, std::span<const Type>(&expected, 1), help, errors);
  }
  ExpectationScope scope(Errors& errors) const { return ExpectationScope{policy_id_, errors, mode_}; }

  const schema::ValidatorSchema& schema_;
  const extensions::ExtensionSchemas& extensions_;
  const ast::PolicyID& policy_id_;
  const RequestEnv& env_;
  types::ValidationMode mode_;

  // The last typing of each attribute access node. A `has` path shares each access along it with
  // the next, longer one, so without this every step would retype the whole prefix. An answer
  // depends only on the node and the facts in force. Its errors are not recorded again: they are
  // in the same list already, and a policy's errors keep each one once, in the order first seen.
  struct Remembered {
    CapabilitySet prior;
    const Errors* errors;
    TypecheckAnswer answer;
  };
  mutable std::unordered_map<const ast::Expr*, Remembered> remembered_;
  mutable std::size_t nodes_typed_ = 0;
};

}  // namespace orvane_policy_core::validator::typecheck
