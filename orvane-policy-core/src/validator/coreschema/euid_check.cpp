/*
 * Checks that the entity uids inside a value agree with the schema. A fully known value is walked
 * with an explicit work list, while a residual is walked as an expression tree, and both hand each
 * uid literal they meet to the same check. The first failure ends the walk and is returned, so at
 * most one error is reported.
 */
#include "orvane_policy_core/validator/coreschema/euid_check.h"

#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace orvane_policy_core::validator::coreschema {

namespace {

// An enumerated type is decided by its list of choices alone, and both outcomes return before the
// action test. A uid whose type is neither enumerated nor an action passes, even if the schema
// does not declare that type.
std::expected<void, RequestValidationError> check_euid(const schema::ValidatorSchema& schema,
                                                       const ast::EntityUID& uid) {
  if (const auto* entity = schema.get_entity_type(uid.entity_type())) {
    if (const auto* choices = entity->enum_choices()) {
      if (auto invalid = entities::conformance::is_valid_enumerated_entity(*choices, uid)) {
        return std::unexpected(std::move(*invalid));
      }
      return {};
    }
  }
  if (uid.entity_type().is_action() && !schema.get_action_entity(uid)) {
    return std::unexpected(UndeclaredActionError{std::make_shared<const ast::EntityUID>(uid)});
  }
  return {};
}

std::expected<void, RequestValidationError> check_value(const schema::ValidatorSchema& schema,
                                                        const ast::Value& root) {
  // The work list holds pointers into the root value, which must stay alive and unchanged during
  // the walk. Using a list instead of recursion keeps deep nesting off the call stack.
  std::vector<const ast::Value*> work{&root};
  while (!work.empty()) {
    const ast::Value* at = work.back();
    work.pop_back();
    if (const auto* lit = at->as_lit()) {
      if (const auto* uid = lit->as_entity_uid()) {
        if (auto checked = check_euid(schema, *uid); !checked) return checked;
      }
    } else if (const auto* set = at->as_set()) {
      // Last pushed is visited first: push in reverse to keep the set's order.
      std::vector<const ast::Value*> elements;
      for (const ast::Value& element : *set) elements.push_back(&element);
      for (auto it = elements.rbegin(); it != elements.rend(); ++it) work.push_back(*it);
    } else if (const auto* record = at->as_record()) {
      // Reverse pushing makes the record's first field come off the list first, so the error
      // reported is the first in field order.
      for (auto it = record->rbegin(); it != record->rend(); ++it) work.push_back(&it->second);
    }
  }
  return {};
}

}  // namespace

std::expected<void, RequestValidationError> validate_euids_in_partial_value(const schema::ValidatorSchema& schema,
                                                                            const ast::PartialValue& value) {
  if (const auto* known = value.as_value()) return check_value(schema, *known);
  ast::ExprIterator walk(*value.as_residual());
  while (const ast::Expr* node = walk.next()) {
    const auto* lit = node->as<ast::Expr::Lit>();
    if (!lit) continue;
    if (const auto* uid = lit->lit.as_entity_uid()) {
      if (auto checked = check_euid(schema, *uid); !checked) return checked;
    }
  }
  return {};
}

}  // namespace orvane_policy_core::validator::coreschema
