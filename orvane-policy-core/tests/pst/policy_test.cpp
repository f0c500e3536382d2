/*
 * Checks policy templates through printing, conversion to the policy tree, slot collection,
 * linking, and the step to a static policy. Tests start from an unconstrained template and change
 * the fields they need. Linking fills slots in the scope constraints by looking up their ids in a
 * map, while slots inside conditions are carried along unfilled. Conversion, linking and the
 * static check return a value or an error, but to_text returns a string in either case and puts
 * the error inside `<invalid policy: ...>`.
 */
#include <gtest/gtest.h>

#include "orvane_policy_core/pst/policy.h"
#include "pst/pst_test_support.h"

namespace {

using namespace pst_test;
using pst::ActionConstraint;
using pst::EntityOrSlot;
using pst::ScopeConstraint;
using pst::SlotId;
using pst::Template;

// Returns a new template on each call, so a test can change it without affecting others. The id
// `T` does not appear in printed text and matters only where ids are compared.
Template base() {
  return Template{pst::PolicyID{"T"}, ast::Effect::Permit, ScopeConstraint{ScopeConstraint::Any{}},
                  ActionConstraint{ActionConstraint::Any{}}, ScopeConstraint{ScopeConstraint::Any{}}, {}, {}};
}

EntityOrSlot slot(SlotId s) { return EntityOrSlot{s}; }
// The type gets no namespace, so `entity("Folder", "x")` prints as `Folder::"x"`.
EntityOrSlot entity(std::string type_name, std::string id) { return EntityOrSlot{uid({}, std::move(type_name), std::move(id))}; }

struct TextCase {
  const char* what;
  std::function<Template()> build;
  const char* text;
};

class TemplatePrintsAs : public ::testing::TestWithParam<TextCase> {};
TEST_P(TemplatePrintsAs, PolicyText) { EXPECT_EQ(pst::to_text(GetParam().build()), GetParam().text) << GetParam().what; }

std::vector<TextCase> templates_template_prints_as_cases() {
  return {
        TextCase{"unconstrained", base, "permit(principal, action, resource);"},
        TextCase{"annotation values, empty and reserved keys",
                 [] {
                   Template t = base();
                   // Annotations print in key order, not in the order written here: id, if, note.
                   // An empty value drops the parentheses, giving a bare `@note`, and a reserved
                   // word such as `if` is accepted as a key although it is refused in a name.
                   t.annotations = {{"id", "x"}, {"note", ""}, {"if", "y"}};
                   return t;
                 },
                 "@id(\"x\")\n@if(\"y\")\n@note\npermit(principal, action, resource);"},
        TextCase{"action in one and in none",
                 [] {
                   Template t = base();
                   // A list of exactly one action prints without brackets. An empty list and a
                   // list of two keep them, as the next cases show.
                   t.action = ActionConstraint{ActionConstraint::In{{uid({}, "Action", "a")}}};
                   t.principal = ScopeConstraint{ScopeConstraint::IsIn{type({"Ns"}, "T"), slot(SlotId::Principal)}};
                   return t;
                 },
                 "permit(principal is Ns::T in ?principal, action in Action::\"a\", resource);"},
        TextCase{"empty action list, slot of the other position",
                 [] {
                   Template t = base();
                   t.action = ActionConstraint{ActionConstraint::In{}};
                   // Printing does not check that a slot fits its position, so `?resource` is
                   // accepted for the principal.
                   t.principal = ScopeConstraint{ScopeConstraint::Eq{slot(SlotId::Resource)}};
                   t.resource = ScopeConstraint{ScopeConstraint::Is{type({}, "Doc")}};
                   return t;
                 },
                 "permit(principal == ?resource, action in [], resource is Doc);"},
        TextCase{"two actions, action equality is separate",
                 [] {
                   Template t = base();
                   t.effect = ast::Effect::Forbid;
                   t.action = ActionConstraint{ActionConstraint::In{{uid({}, "Action", "a"), uid({}, "Action", "b")}}};
                   t.resource = ScopeConstraint{ScopeConstraint::In{entity("Folder", "f\"")}};
                   return t;
                 },
                 "forbid(principal, action in [Action::\"a\", Action::\"b\"], resource in Folder::\"f\\\"\");"},
        TextCase{"conditions keep their kinds",
                 [] {
                   Template t = base();
                   t.action = ActionConstraint{ActionConstraint::Eq{uid({}, "Action", "a")}};
                   // Conditions print in the order they were added, and an unless clause stays one
                   // instead of turning into a negated when. A slot expression may stand in a
                   // condition.
                   t.conditions.push_back({pst::Clause::Kind::When, binary(pst::BinaryOp::NotEq, lng(1), lng(2))});
                   t.conditions.push_back({pst::Clause::Kind::Unless, pst::share(pst::Expr::Slot{SlotId::Resource})});
                   return t;
                 },
                 "permit(principal, action == Action::\"a\", resource) when { 1 != 2 } unless { ?resource };"},
        TextCase{"an annotation key that is no identifier",
                 [] {
                   Template t = base();
                   // Setting the key does not check it; the conversion behind to_text does. `1abc`
                   // starts with a digit, so the grammar stops at the token `1` and quotes only
                   // that.
                   t.annotations = {{"1abc", "x"}};
                   return t;
                 },
                 "<invalid policy: invalid annotation: invalid key: unexpected token `1`>"}};
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplatePrintsAs, ::testing::ValuesIn(templates_template_prints_as_cases()));

TEST(TemplateToPolicyTree, EmptyValuesBecomeAbsentAndTheIdIsDropped) {
  pst::Template t = base();
  t.annotations = {{"note", ""}, {"id", "x"}};
  auto policy = pst::to_est(t);
  ASSERT_TRUE(policy);
  ASSERT_EQ(policy->annotations.size(), 2u);
  // Two kinds of absence meet here: at() throws if the key itself is gone, while the empty
  // optional means an annotation without a value. An empty string in the template becomes the
  // latter.
  EXPECT_FALSE(policy->annotations.at(ast::AnyId("note")).has_value());
  ASSERT_TRUE(policy->annotations.at(ast::AnyId("id")).has_value());
  EXPECT_EQ(policy->annotations.at(ast::AnyId("id"))->val, "x");
  EXPECT_TRUE(policy->conditions.empty());
}

TEST(TemplateToPolicyTree, BadKeyIsInvalidAnnotation) {
  Template t = base();
  // Two keys are bad, and the quoted token tells which one was reported: `1` for `1abc`, `2` for
  // `2x`.
  t.annotations = {{"a", "x"}, {"1abc", "y"}, {"2x", "z"}};
  auto policy = pst::to_est(t);
  ASSERT_FALSE(policy);
  const auto* invalid = policy.error().as<pst::InvalidAnnotationError>();
  // The description lacks the "invalid annotation: " prefix, which is added when the whole error
  // is turned into a message.
  ASSERT_NE(invalid, nullptr);
  // The first failing key in key order.
  EXPECT_EQ(invalid->description, "invalid key: unexpected token `1`");
}

TEST(Slots, OnlyScopeConstraintsCount) {
  Template t = base();
  t.principal = ScopeConstraint{ScopeConstraint::Eq{slot(SlotId::Principal)}};
  t.resource = ScopeConstraint{ScopeConstraint::In{slot(SlotId::Resource)}};
  EXPECT_EQ(t.slots(), (std::unordered_set<SlotId>{SlotId::Principal, SlotId::Resource}));
  auto not_static = pst::StaticPolicy::try_from(t);
  ASSERT_FALSE(not_static);
  // The error carries the slots that were found, both of them and not just the first.
  EXPECT_EQ(not_static.error().slots.size(), 2u);

  Template in_condition = base();
  // A slot in a condition is not collected, so this template counts as static even though its when
  // clause still holds `?principal`. Code that takes a static policy cannot assume its conditions
  // are free of slots.
  in_condition.conditions.push_back({pst::Clause::Kind::When, pst::share(pst::Expr::Slot{SlotId::Principal})});
  EXPECT_TRUE(in_condition.slots().empty());
  EXPECT_TRUE(pst::StaticPolicy::try_from(in_condition));
}

TEST(Linking, FirstMissingSlotIsThePrincipals) {
  Template t = base();
  t.principal = ScopeConstraint{ScopeConstraint::Eq{slot(SlotId::Principal)}};
  t.resource = ScopeConstraint{ScopeConstraint::In{slot(SlotId::Resource)}};
  // link is called on an rvalue, so a copy is passed and t stays usable for the second attempt.
  // With an empty map both slots lack a value, and only the principal's is reported.
  auto failed = Template(t).link({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to link template: no value provided for `?principal`");

  // With the principal supplied, the lookup gets as far as the resource and reports that slot
  // instead.
  std::unordered_map<SlotId, pst::EntityUID> only_principal{{SlotId::Principal, uid({}, "User", "u")}};
  auto missing_resource = Template(t).link(only_principal);
  ASSERT_FALSE(missing_resource);
  EXPECT_EQ(missing_resource.error().message(), "failed to link template: no value provided for `?resource`");
}

TEST(Linking, SlotsAreLookedUpByTheirOwnId) {
  Template t = base();
  // The principal position holds the resource slot, and the map has a value for each id. A lookup
  // by position would wrongly give `Unused::"u"` in place of `Doc::"d"`.
  t.principal = ScopeConstraint{ScopeConstraint::Eq{slot(SlotId::Resource)}};
  t.conditions.push_back({pst::Clause::Kind::When, pst::share(pst::Expr::Slot{SlotId::Principal})});
  // The value for `?principal` matches no scope slot here; a surplus value does not make linking
  // fail.
  std::unordered_map<SlotId, pst::EntityUID> values{{SlotId::Resource, uid({}, "Doc", "d")},
                                                    {SlotId::Principal, uid({}, "Unused", "u")}};
  auto linked = std::move(t).link(values);
  ASSERT_TRUE(linked);
  // The condition's slot expression is not replaced.
  EXPECT_EQ(pst::to_text(linked->get_template()),
            "permit(principal == Doc::\"d\", action, resource) when { ?principal };");
}

TEST(LinkedPolicies, IntoStaticTakesTheLinkedIdAndLeavesTheTemplate) {
  Template t = base();
  t.resource = ScopeConstraint{ScopeConstraint::IsIn{type({}, "Doc"), slot(SlotId::Resource)}};
  // The template is shared and const, so making a static policy has to work on a copy. The later
  // checks on its id and its slot count would catch a change to the shared object.
  auto shared = std::make_shared<const Template>(t);
  pst::LinkedPolicy linked{pst::PolicyID{"L1"}, shared, {{SlotId::Resource, uid({}, "Folder", "f")}}};
  auto static_policy = linked.into_static_policy();
  ASSERT_TRUE(static_policy);
  EXPECT_EQ(static_policy->get_template().id.text, "L1");
  EXPECT_EQ(pst::to_text(static_policy->get_template()),
            "permit(principal, action, resource is Doc in Folder::\"f\");");
  EXPECT_EQ(shared->id.text, "T");
  EXPECT_EQ(shared->slots().size(), 1u);

  // Printing the linked policy prints its template, slots included.
  EXPECT_EQ(pst::to_text(pst::Policy{linked}), "permit(principal, action, resource is Doc in ?resource);");
  // No value is given for `?resource`, and the failure from linking comes through as the same
  // MissedSlot kind.
  auto missing = pst::LinkedPolicy{pst::PolicyID{"L2"}, shared, {}}.into_static_policy();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().as<pst::MissedSlot>(), nullptr);
}

TEST(EntityUidJson, TypeAndIdOfTheSyntaxTreeUid) {
  // The result needs a named variable because get_if returns a pointer into its variant, which
  // would dangle if the form were a temporary. The type is joined with `::`, while the id stays
  // raw text without quotes.
  auto form = pst::to_entity_uid_json(uid({"A", "B"}, "C", "x y"));
  const auto* pair = std::get_if<orvane_policy_core::entities::json::EntityUidJson::ScopeUidPair>(&form.variant());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->pair.entity_type, "A::B::C");
  EXPECT_EQ(pair->pair.id, "x y");
}

TEST(DeepConditions, FailAsInvalidPolicyText) {
  pst::ExprRef e = lng(1);
  // Builds 200000 nested negations. The recursion error is wrapped twice on its way out: first as
  // an invalid expression, then as invalid policy text.
  for (int i = 0; i < 200000; ++i) e = pst::share(pst::Expr::UnaryApp{pst::UnaryOp::Not, e});
  Template t = base();
  t.conditions.push_back({pst::Clause::Kind::When, e});
  EXPECT_EQ(pst::to_text(t), "<invalid policy: invalid expression: recursion limit reached>");
}

}  // namespace
