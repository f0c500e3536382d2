// The lowering's scope records, read from parsed Vestrin policies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "vestrin_language/orvaneify/scope.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::orvaneify;

// The last three members hold the debug text wanted for each part of the scope in `text`.
struct ScopeCase {
  std::string text;
  std::string principal;
  std::string action;
  std::string resource;
};

TEST(Scope, RecordsFromParsedScopes) {
  // `is User in Group::"g"` is recorded as `Is(User)` alone, so the group is dropped. An action's
  // key takes the namespace in front of `Action`: `A::B::Action` gives `A::B`, and a bare `Action`
  // gives the empty one. The quote in the id stays in its escaped form. A list keeps its order and
  // its repeated keys.
  const std::vector<ScopeCase> cases = {
      {"permit(principal, action, resource);", "Any", "Any", "Any"},
      {"permit(principal is User in Group::\"g\", action, resource);", "Is(User)", "Any", "Any"},
      {"permit(principal in Group::\"g\", action, resource == Ns::Doc::\"d\");", "Entity(Group, in)", "Any",
       "Entity(Ns::Doc, eq)"},
      {"permit(principal == Group::\"g\", action, resource is Ns::Doc);", "Entity(Group, eq)", "Any", "Is(Ns::Doc)"},
      {"permit(principal, action == Action::\"view\", resource);", "Any", "One(, view)", "Any"},
      {"permit(principal, action == Ns::Action::\"view\", resource);", "Any", "One(Ns, view)", "Any"},
      {"permit(principal, action == A::B::Action::\"a\\\"b\", resource);", "Any", "One(A::B, a\\\"b)", "Any"},
      {"permit(principal, action in [Action::\"b\", Ns::Action::\"a\", Action::\"b\"], resource);", "Any",
       "List[(, b), (Ns, a), (, b)]", "Any"},
  };
  // An empty service schema is enough, since these policies use nothing but scopes.
  service_schema::ServiceSchema schema;
  std::string faults;
  for (const ScopeCase& c : cases) {
    auto parsed = policy_set::ParsedPolicySet::parse(c.text, schema);
    if (!parsed) {
      faults += c.text + ": " + parsed.error().display() + "\n";
      // A policy that does not parse is noted as a fault and skipped, so the remaining cases still
      // run.
      continue;
    }
    const ast::Scope& scope = parsed->policy_set.policies.at(0).scope;
    std::string got = debug_form(scope_constraint(scope.principal)) + " | " +
                      debug_form(scoped_action(scope.action)) + " | " + debug_form(scope_constraint(scope.resource));
    std::string want = c.principal + " | " + c.action + " | " + c.resource;
    if (got != want) faults += c.text + "\n  got  " + got + "\n  want " + want + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(Scope, SlotsAreUnconstrained) {
  namespace orvane = orvane_policy_core::ast;
  using C = orvane::PrincipalOrResourceConstraint;
  auto user = orvane_policy_core::parser::cst_to_ast::from_str<orvane::EntityType>("User").value();
  // A slot has no entity yet, so neither `==` nor `in` can narrow anything. With `is User in` a
  // slot, the type is still known and is kept.
  EXPECT_EQ(scope_constraint(C::is_eq(orvane::EntityReference::slot())), ScopeConstraint{ScopeConstraint::Any{}});
  EXPECT_EQ(scope_constraint(C::is_in(orvane::EntityReference::slot())), ScopeConstraint{ScopeConstraint::Any{}});
  EXPECT_EQ(scope_constraint(C::is_entity_type_in(user, orvane::EntityReference::slot())),
            ScopeConstraint{ScopeConstraint::Is{"User"}});
}

TEST(Scope, ValuesCompareAndHashByValue) {
  ScopedAction a{ScopedAction::List{{{"", "b"}, {"Ns", "a"}}}};
  ScopedAction b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ScopedAction>{}(a), std::hash<ScopedAction>{}(b));
  // The same keys in another order make a different list. The extra parentheses stop the macro
  // from splitting its arguments at the commas inside the braces.
  EXPECT_NE(a, (ScopedAction{ScopedAction::List{{{"Ns", "a"}, {"", "b"}}}}));
  EXPECT_LT((ActionKey{"", "z"}), (ActionKey{"A", "a"}));  // namespace first
  // The flag alone, which tells `in` from `==`, makes two constraints on the same type unequal.
  EXPECT_NE((ScopeConstraint{ScopeConstraint::Entity{"G", true}}), (ScopeConstraint{ScopeConstraint::Entity{"G", false}}));
}

}  // namespace
