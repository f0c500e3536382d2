/*
 * Follows policies from their scope constraints to the set that stores them. A Template joins its
 * constraints and optional condition into one expression and lists the slots found there; a Policy
 * pairs a shared template with slot values; a PolicySet keeps templates and policies under ids and
 * links one to the other. Most templates come from make_template() or static_policy(), and
 * expected expressions are built by hand with B{}. The set tests depend on the order of additions,
 * since positions and link lists follow it.
 */
#include "orvane_policy_core/ast/policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "expr_test_support.h"
#include "orvane_policy_core/ast/policy_set.h"

namespace {

using namespace expr_test;

using PRC = PrincipalOrResourceConstraint;

std::shared_ptr<const EntityUID> shared_uid(const std::string& type, const std::string& id) {
  return std::make_shared<const EntityUID>(uid(type, id));
}

// Builds a permit template without annotations. Leaving out `when` gives a template with no
// condition, and leaving out `at` gives one with no location.
Template make_template(const std::string& id, PRC principal, ActionConstraint action, PRC resource,
                       std::optional<Expr> when = std::nullopt,
                       std::optional<Loc> at = std::nullopt) {
  return Template(PolicyID(id), std::move(at), {}, Effect::Permit, {std::move(principal)},
                  std::move(action), {std::move(resource)}, std::move(when));
}

// The literal that an unconstrained scope part, or an absent condition, contributes to the joined
// expression.
Expr tt() { return lit_bool(true); }

TEST(TemplateCondition, ScopeAndConditionJoinFromTheInside) {
  Expr c = B{}.less(lit(1), lit(2));
  Expr eq_alice = B{}.is_eq(principal(), lit_uid("User", "alice"));
  struct Case {
    const char* what;
    Template t;
    Expr expected;
  };
  // The parts nest to the right as principal && (action && (resource && condition)). With only the
  // principal constrained, the tail true && (true && true) folds to true and leaves eq_alice &&
  // true. With condition c, the innermost pair is true && c, which cannot fold, so every level
  // remains.
  const Case cases[] = {
      {"unconstrained", make_template("p", PRC::any(), ActionConstraint::any(), PRC::any()), tt()},
      {"principal == uid and a condition",
       make_template("p", PRC::is_eq(EntityReference::euid(uid("User", "alice"))),
                     ActionConstraint::any(), PRC::any(), c),
       B{}.and_(eq_alice, B{}.and_(tt(), B{}.and_(tt(), c)))},
      {"principal == uid alone",
       make_template("p", PRC::is_eq(EntityReference::euid(uid("User", "alice"))),
                     ActionConstraint::any(), PRC::any()),
       B{}.and_(eq_alice, tt())},
      {"action in a one-element list is a set",
       make_template("p", PRC::any(), ActionConstraint::is_in({uid("Action", "view")}), PRC::any()),
       B{}.and_(tt(), B{}.and_(B{}.is_in(var(Var::Action), set({lit_uid("Action", "view")})), tt()))},
      {"action ==",
       make_template("p", PRC::any(), ActionConstraint::is_eq(uid("Action", "view")), PRC::any()),
       B{}.and_(tt(), B{}.and_(B{}.is_eq(var(Var::Action), lit_uid("Action", "view")), tt()))},
      {"resource is T in a slot",
       make_template("p", PRC::any(), ActionConstraint::any(),
                     PRC::is_entity_type_in(etype("Photo"), EntityReference::slot())),
       B{}.and_(tt(), B{}.and_(tt(), B{}.and_(B{}.and_(B{}.is_entity_type(resource(), etype("Photo")),
                                                        B{}.is_in(resource(), slot_resource())),
                                               tt())))},
      {"principal in a slot",
       make_template("p", PRC::is_in(EntityReference::slot()), ActionConstraint::any(), PRC::any()),
       B{}.and_(B{}.is_in(principal(), slot_principal()), tt())},
  };
  // Only a pair of boolean literals folds: `true && (true && true)` becomes `true`, while
  // `true && X` stays a conjunction.
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.body().condition(), c.expected) << c.what;
    EXPECT_TRUE(eq_shape(c.t.body().condition(), c.expected)) << c.what;
  }
}

TEST(TemplateCondition, ConjunctionsAreLocatedAtThePolicy) {
  Loc policy_loc = loc(0, 10);
  Template unconstrained =
      make_template("p", PRC::any(), ActionConstraint::any(), PRC::any(), std::nullopt, policy_loc);
  // Everything folds to one literal here, and that literal must still carry the policy's location,
  // ending at 10.
  Expr cond = unconstrained.body().condition();
  ASSERT_EQ(kind_of(cond), ExprKindIndex::Lit);
  ASSERT_TRUE(cond.source_loc().has_value());
  EXPECT_EQ(cond.source_loc()->end(), 10u);
  EXPECT_TRUE(unconstrained.slots().empty());

  Expr c = B{}.with_maybe_source_loc(loc(3, 4)).less(lit(1), lit(2));
  Template with_c = make_template("p", PRC::is_eq(EntityReference::euid(uid("U", "a"))),
                                  ActionConstraint::any(), PRC::any(), c, policy_loc);
  Expr whole = with_c.body().condition();
  // This points into the tree owned by `whole`, which has to stay alive during the walk.
  const Expr* node = &whole;
  // Three conjunctions join the four parts. Each step goes to the right operand, so after the
  // third step `node` is the condition itself.
  for (int depth = 0; depth < 3; ++depth) {
    auto* conj = node->as<Expr::And>();
    ASSERT_NE(conj, nullptr) << depth;
    ASSERT_TRUE(node->source_loc().has_value());
    EXPECT_EQ(node->source_loc()->end(), 10u);
    EXPECT_FALSE(conj->left->source_loc().has_value());  // scope parts have no location
    node = conj->right.get();
  }
  EXPECT_EQ(node->source_loc()->start(), 3u);  // the condition keeps its own
}

TEST(TemplateSlots, ConditionFirstThenResourceThenPrincipal) {
  Template both = make_template("t", PRC::is_in(EntityReference::slot(loc(1, 2))),
                                ActionConstraint::any(),
                                PRC::is_eq(EntityReference::slot(loc(5, 6))));
  // The principal slot is written at 1 and the resource slot at 5, yet the resource comes first:
  // the list does not follow source positions.
  ASSERT_EQ(both.slots().size(), 2u);
  EXPECT_EQ(both.slots()[0].id, SlotId::resource());
  EXPECT_EQ(both.slots()[0].loc->start(), 5u);
  EXPECT_EQ(both.slots()[1].id, SlotId::principal());
  EXPECT_EQ(both.slots()[1].loc->start(), 1u);
  EXPECT_FALSE(both.is_static());

  auto refused = StaticPolicy::try_from(both);
  ASSERT_FALSE(refused.has_value());
  // Only one slot is reported, and it is the first in the template's list, hence the resource.
  EXPECT_EQ(refused.error().slot.id, SlotId::resource());
  EXPECT_EQ(refused.error().message(), "found slot `?resource` where slots are not allowed");

  // Here the principal slot is in the scope and the resource slot in the condition. The
  // condition's slots are listed first, so the resource is again the one reported.
  Template in_condition = make_template("t", PRC::is_in(EntityReference::slot()),
                                        ActionConstraint::any(), PRC::any(),
                                        B{}.is_eq(slot_resource(), lit(1)));
  auto refused_again = StaticPolicy::try_from(in_condition);
  ASSERT_FALSE(refused_again.has_value());
  EXPECT_EQ(refused_again.error().slot.id, SlotId::resource());

  EXPECT_TRUE(StaticPolicy::try_from(make_template("s", PRC::any(), ActionConstraint::any(),
                                                   PRC::any()))
                  .has_value());
}

// The slots are collected part by part; the list must be the walk's over the whole condition.
TEST(TemplateSlots, SameAsTheWalkOverTheWholeCondition) {
  // One-character locations with distinct starts, so the printed list shows which occurrence of a
  // slot was kept.
  auto at = [](std::size_t start) { return std::optional<Loc>(loc(start, start + 1)); };
  const std::vector<PRC> constraints = {
      PRC::any(),
      PRC::is_eq(EntityReference::slot(at(1))),
      PRC::is_in(EntityReference::slot(at(2))),
      PRC::is_in(EntityReference::slot()),
      PRC::is_entity_type_in(EntityType(name("User")), EntityReference::slot(at(3))),
      PRC::is_entity_type(EntityType(name("User"))),
      PRC::is_eq(EntityReference::euid(uid("User", "alice"))),
  };
  // The last two conditions hold slots that the scope may hold too, at other locations, so both
  // ways of collecting must also agree on repeated slots.
  const std::vector<std::optional<Expr>> conditions = {
      std::nullopt,
      tt(),
      B{}.with_maybe_source_loc(at(7)).slot(SlotId::principal()),
      B{}.and_(B{}.is_eq(B{}.with_maybe_source_loc(at(8)).slot(SlotId::resource()), lit(1)),
               B{}.is_in(principal(), B{}.with_maybe_source_loc(at(9)).slot(SlotId::principal()))),
  };
  // Writes a list as text, each slot with its start or `-` when unlocated, so that one string
  // comparison covers ids, order and locations.
  auto shown = [](const std::vector<Slot>& slots) {
    std::string out;
    for (const Slot& s : slots) {
      out += std::string(s.id.to_string()) + "@" + (s.loc ? std::to_string(s.loc->start()) : "-") + " ";
    }
    return out;
  };
  // Mismatches are gathered rather than asserted one by one, so a failure shows every combination
  // that differs.
  std::string faults;
  int count = 0;
  for (std::size_t p = 0; p < constraints.size(); ++p) {
    for (std::size_t r = 0; r < constraints.size(); ++r) {
      for (std::size_t c = 0; c < conditions.size(); ++c) {
        Template t = make_template("t", constraints[p], ActionConstraint::is_eq(uid("Action", "a")), constraints[r],
                                   conditions[c], at(0));
        std::string got = shown(t.slots());
        // The reference answer: slots() walks the complete joined condition, whereas t.slots()
        // returns the list the template holds.
        std::string want = shown(slots(t.body().condition()));
        ++count;
        if (got != want) {
          faults += "principal " + std::to_string(p) + ", resource " + std::to_string(r) + ", condition " +
                    std::to_string(c) + ": got " + got + ", want " + want + "\n";
        }
        // Conditions 0 and 1 hold no slot: the vouched factory must find the same list.
        if (c < 2) {
          std::string vouched = shown(Template::from_vouched_slot_free_condition(t.body()).slots());
          if (vouched != want) {
            faults += "vouched, principal " + std::to_string(p) + ", resource " + std::to_string(r) +
                      ", condition " + std::to_string(c) + ": got " + vouched + ", want " + want + "\n";
          }
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
  // 7 principal constraints times 7 resource constraints times 4 conditions is 196. A changed
  // table must change this number too.
  EXPECT_EQ(count, 196);
}

// Debug and sanitizer builds check the caller's word; release builds trust it.
TEST(TemplateSlotsDeathTest, VouchedFactoryStopsOnAConditionSlot) {
  // Without the check nothing would stop the process, and EXPECT_DEATH would fail.
  if (!expr_test::checks_vouched_words) GTEST_SKIP() << "the check runs in debug and sanitizer builds only";
  // The threadsafe style runs the test binary again for the dying statement instead of only
  // forking, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<std::string, Expr>> conditions = {
      {"?principal", B{}.slot(SlotId::principal())},
      {"?resource", B{}.and_(tt(), B{}.is_eq(lit(1), B{}.slot(SlotId::resource())))},
  };
  for (const auto& [name, condition] : conditions) {
    Template t = make_template("t", PRC::any(), ActionConstraint::any(), PRC::any(), condition);
    // Shows that the template really has the slot before the factory is told that its condition
    // has none.
    ASSERT_EQ(t.slots().size(), 1u);
    // The expected message is a regular expression, and each name begins with `?`. The backslash
    // put before the name makes that character literal instead of a quantifier on the backquote.
    EXPECT_DEATH(Template::from_vouched_slot_free_condition(t.body()),
                 "condition holds slot `\\" + name + "` its caller vouched it had not")
        << name;
  }
}

TEST(ScopeConstraints, FillingSlotsAndNamingTypes) {
  auto filler = shared_uid("User", "bob");
  struct Case {
    const char* what;
    PRC constraint;
    std::optional<std::string> filled_eid;  // the reference after filling, when one exists
    std::vector<std::string> type_names;
  };
  // Only a slot takes the filler: the Team uid stays `x`, and constraints without a reference stay
  // without one. For `is in`, the type of the reference is listed before the tested type, hence
  // Album, then Photo.
  const Case cases[] = {
      {"any", PRC::any(), std::nullopt, {}},
      {"in slot", PRC::is_in(EntityReference::slot()), "bob", {}},
      {"eq slot", PRC::is_eq(EntityReference::slot()), "bob", {}},
      {"eq uid stays", PRC::is_eq(EntityReference::euid(uid("Team", "x"))), "x", {"Team"}},
      {"is", PRC::is_entity_type(etype("N::Photo")), std::nullopt, {"N::Photo"}},
      {"is in uid", PRC::is_entity_type_in(etype("Photo"), EntityReference::euid(uid("Album", "a"))),
       "a", {"Album", "Photo"}},
      {"is in slot", PRC::is_entity_type_in(etype("Photo"), EntityReference::slot()), "bob",
       {"Photo"}},
  };
  for (const auto& c : cases) {
    PRC filled = c.constraint.with_filled_slot(filler);
    // Filling replaces the reference inside the constraint and must not change which kind of
    // constraint it is.
    EXPECT_EQ(filled.variant().index(), c.constraint.variant().index()) << c.what;
    std::optional<std::string> eid;
    std::visit(
        [&](const auto& k) {
          // The alternatives differ in shape. Those without a `ref` member skip this branch at
          // compile time, so eid stays empty for them.
          if constexpr (requires { k.ref; })
            if (auto* u = k.ref.as_euid()) eid = (*u)->eid().as_str();
        },
        filled.variant());
    EXPECT_EQ(eid, c.filled_eid) << c.what;
    std::vector<std::string> names;
    // The names are read from the unfilled constraint, so the filler's type User never appears and
    // a bare slot names no type.
    for (const auto& t : c.constraint.iter_entity_type_names()) names.push_back(t.to_string());
    EXPECT_EQ(names, c.type_names) << c.what;
  }
}

TEST(ActionConstraint, OnlyActionTypes) {
  // The error lists each uid of another type, in the order given; the valid Action uid is left
  // out.
  auto bad = ActionConstraint::is_in({uid("Action", "a"), uid("User", "b"), uid("Photo", "c")})
                 .contains_only_action_types();
  ASSERT_FALSE(bad.has_value());
  ASSERT_EQ(bad.error().size(), 2u);
  EXPECT_EQ(bad.error()[0]->to_string(), "User::\"b\"");
  EXPECT_EQ(bad.error()[1]->to_string(), "Photo::\"c\"");

  struct Case {
    const char* what;
    ActionConstraint c;
    bool passes;
  };
  // The last part of the type name decides: `Ns::Action` passes, `Action::Group` does not. An
  // empty list holds no offender and passes.
  Case cases[] = {
      {"any", ActionConstraint::any(), true},
      {"empty in", ActionConstraint::is_in({}), true},
      {"namespaced action", ActionConstraint::is_eq(uid("Ns::Action", "v")), true},
      {"eq non action", ActionConstraint::is_eq(uid("Action::Group", "v")), false},
      {"in all actions", ActionConstraint::is_in({uid("Action", "a"), uid("A::Action", "b")}), true},
  };
  for (auto& c : cases) {
    // The check below consumes the constraint, so its kind has to be read first. This is also why
    // the table is not const.
    auto index = c.c.variant().index();
    auto result = std::move(c.c).contains_only_action_types();
    EXPECT_EQ(result.has_value(), c.passes) << c.what;
    // On success the constraint is handed back, and it must be of the same kind as before.
    if (result) EXPECT_EQ(result->variant().index(), index) << c.what;
    else EXPECT_EQ(result.error().size(), 1u) << c.what;
  }
  auto types = ActionConstraint::is_in({uid("Action", "a"), uid("X::Action", "b")}).iter_entity_type_names();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1].to_string(), "X::Action");
}

TEST(Policy, ConstraintsWithSlotValuesAndWhenClauses) {
  auto t = std::make_shared<const Template>(
      make_template("t", PRC::is_in(EntityReference::slot()), ActionConstraint::any(),
                    PRC::is_eq(EntityReference::slot())));
  // Only the principal gets a value. Building a Policy directly accepts this, while
  // PolicySet::link refuses the same gap with MissingValues.
  SlotValues values;
  values.emplace(SlotId::principal(), uid("Group", "admins"));
  Policy linked(t, PolicyID("link1"), values);
  EXPECT_EQ(linked.id().as_str(), "link1");
  EXPECT_EQ(linked.principal_constraint().as_expr(),
            B{}.is_in(principal(), lit_uid("Group", "admins")));
  // No value for ?resource: the slot stays.
  EXPECT_EQ(linked.resource_constraint().as_expr(), B{}.is_eq(resource(), slot_resource()));
  // Copies share the values: a copy that outlives its original still fills its slot.
  std::optional<Policy> original(std::in_place, t, PolicyID("link2"), values);
  const Policy copy = *original;
  original.reset();
  EXPECT_EQ(copy.values().size(), 1u);
  EXPECT_EQ(copy.principal_constraint().as_expr(), B{}.is_in(principal(), lit_uid("Group", "admins")));

  auto annotations = std::make_shared<const Annotations>(
      Annotations{{AnyId("reason"), Annotation{"because", std::nullopt}}});
  // A policy made straight from a condition has no slots to fill, so it reports no values and no
  // link id.
  Policy satisfied = Policy::from_when_clause_annos(
      Effect::Forbid, std::make_shared<const Expr>(B{}.less(lit(1), lit(2))), PolicyID("p0"),
      std::nullopt, annotations);
  EXPECT_EQ(satisfied.id().as_str(), "p0");
  EXPECT_EQ(satisfied.effect(), Effect::Forbid);
  EXPECT_EQ(satisfied.annotations().at(AnyId("reason")).val, "because");
  EXPECT_TRUE(satisfied.values().empty());
  EXPECT_FALSE(satisfied.link_id().has_value());
  // The when clause is not a literal, so none of the three `true` scope parts around it folds
  // away.
  EXPECT_EQ(satisfied.condition(),
            B{}.and_(tt(), B{}.and_(tt(), B{}.and_(tt(), B{}.less(lit(1), lit(2))))));
}

TEST(PolicyDisplay, IdsEffectsAnnotations) {
  // to_string() escapes quotes and line breaks but adds no quotes around the id.
  EXPECT_EQ(PolicyID("say \"hi\"\n").to_string(), "say \\\"hi\\\"\\n");
  EXPECT_EQ(PolicyID("it's").debug_form(), "PolicyID(\"it's\")");
  // The debug form escapes a combining accent, which would otherwise merge with the letter before
  // it; to_string() leaves it as it is.
  EXPECT_EQ(PolicyID("a\u0301").debug_form(), "PolicyID(\"a\\u{301}\")");
  EXPECT_EQ(PolicyID("a\u0301").to_string(), "a\u0301");
  EXPECT_EQ(to_string(Effect::Permit), "permit");
  EXPECT_EQ(to_string(Effect::Forbid), "forbid");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((Annotation{"a \"b\"", std::nullopt}.to_string()), "\"a \\\"b\\\"\"");
}

TEST(AnnotationJson, OnlyStringsAreRead) {
  auto good = Annotation::from_json(nlohmann::json("text"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->val, "text");
  // JSON text has no place in a policy source, so an annotation read from it carries no location.
  EXPECT_FALSE(good->loc.has_value());
  EXPECT_EQ(good->to_json(), nlohmann::json("text"));
  struct Case {
    nlohmann::json json;
    std::string message;
  };
  // Scalars other than null are quoted with their value in the message, while containers are named
  // by kind alone.
  const Case cases[] = {
      {nullptr, "invalid type: null, expected a string"},
      {1, "invalid type: integer `1`, expected a string"},
      {true, "invalid type: boolean `true`, expected a string"},
      {nlohmann::json::array(), "invalid type: sequence, expected a string"},
      {nlohmann::json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = Annotation::from_json(c.json);
    ASSERT_FALSE(read.has_value()) << c.json.dump();
    EXPECT_EQ(read.error(), c.message);
  }
}

// The default scope and the absent condition hold no slot, so try_from succeeds and its result can
// be dereferenced at once.
StaticPolicy static_policy(const std::string& id, Effect effect = Effect::Permit) {
  return *StaticPolicy::try_from(Template(PolicyID(id), std::nullopt, {}, effect, {}, {}, {},
                                          std::nullopt));
}

TEST(PolicySet, StaticPoliciesKeepInsertionOrderAndRefuseTakenIds) {
  PolicySet set;
  // The ids are deliberately unsorted, so a set that iterated in sorted order would fail the
  // comparisons below.
  const std::vector<std::string> ids = {"zeta", "alpha", "m", "beta", "a0", "q", "policy7"};
  for (const auto& id : ids) ASSERT_TRUE(set.add_static(static_policy(id)).has_value());

  std::vector<std::string> seen_policies, seen_templates;
  for (const auto& [id, policy] : set.policies()) seen_policies.push_back(policy.id().as_str());
  for (const auto& [id, t] : set.templates()) seen_templates.push_back(t->id().as_str());
  EXPECT_EQ(seen_policies, ids);
  EXPECT_EQ(seen_templates, ids);
  // A static policy is its own template and is listed as its own link. Both lookups on the next
  // line must reach the same shared template object.
  EXPECT_EQ(set.links_of(PolicyID("m")), std::vector<PolicyID>{PolicyID("m")});
  EXPECT_EQ(set.get(PolicyID("m"))->get_template(), set.get_template_shared(PolicyID("m")));

  // The second `alpha` has the other effect, so the Permit read below proves that the refused
  // addition did not replace the first.
  auto dup = set.add_static(static_policy("alpha", Effect::Forbid));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate template or policy id `alpha`");
  EXPECT_EQ(set.size(), ids.size());
  EXPECT_EQ(set.get(PolicyID("alpha"))->effect(), Effect::Permit);

  ASSERT_TRUE(set.add_static(static_policy("q\"\n1")).has_value());
  auto odd = set.add_static(static_policy("q\"\n1"));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message(), "duplicate template or policy id `q\\\"\\n1`");
}

TEST(PolicySet, LinkingTemplates) {
  PolicySet set;
  Template t = make_template("tmpl", PRC::is_in(EntityReference::slot()), ActionConstraint::any(),
                             PRC::is_eq(EntityReference::slot()));
  ASSERT_TRUE(set.add_template(t).has_value());
  ASSERT_TRUE(set.add_static(static_policy("static")).has_value());
  EXPECT_FALSE(set.add_template(t).has_value());  // the id is taken

  SlotValues both;
  both.emplace(SlotId::principal(), uid("Group", "g"));
  both.emplace(SlotId::resource(), uid("Photo", "p"));
  SlotValues principal_only;
  principal_only.emplace(SlotId::principal(), uid("Group", "g"));

  struct Case {
    const char* what;
    std::string template_id, new_id;
    SlotValues values;
    std::optional<LinkingError::Kind> failure;
  };
  // The rows run in order against one set and depend on each other: `same id again` fails only
  // because the first row took `l1`. Template and static policy ids are taken for links too, and
  // both missing and surplus values are refused.
  const Case cases[] = {
      {"both slots", "tmpl", "l1", both, std::nullopt},
      {"same id again", "tmpl", "l1", both, LinkingError::Kind::DuplicateId},
      {"id of a static policy", "tmpl", "static", both, LinkingError::Kind::DuplicateId},
      {"missing resource", "tmpl", "l2", principal_only, LinkingError::Kind::MissingValues},
      {"no template", "nope", "l3", both, LinkingError::Kind::NoSuchTemplate},
      {"values for a slotless template", "static", "l4", principal_only,
       LinkingError::Kind::ExtraValues},
      {"second link", "tmpl", "l5", both, std::nullopt},
  };
  for (const auto& c : cases) {
    auto linked = set.link(PolicyID(c.template_id), PolicyID(c.new_id), c.values);
    EXPECT_EQ(linked.has_value(), !c.failure) << c.what;
    if (!linked && c.failure) {
      EXPECT_EQ(linked.error().kind, *c.failure) << c.what;
    }
  }
  // Links are listed in the order they were made, and the refused attempts leave no trace between
  // `l1` and `l5`.
  EXPECT_EQ(set.links_of(PolicyID("tmpl")), (std::vector<PolicyID>{PolicyID("l1"), PolicyID("l5")}));
  const Policy* l1 = set.get(PolicyID("l1"));
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->get_template()->id().as_str(), "tmpl");
  EXPECT_EQ(l1->principal_constraint().as_expr(), B{}.is_in(principal(), lit_uid("Group", "g")));
  EXPECT_EQ(l1->resource_constraint().as_expr(), B{}.is_eq(resource(), lit_uid("Photo", "p")));

  auto missing = set.link(PolicyID("tmpl"), PolicyID("l9"), principal_only);
  ASSERT_FALSE(missing.has_value());
  // The error names just the slot without a value; the principal, which had one, is not mentioned.
  EXPECT_EQ(missing.error().slots, std::vector<SlotId>{SlotId::resource()});
  EXPECT_EQ(missing.error().message(), "template `tmpl` needs values for its slots: ?resource");
  EXPECT_EQ(set.get(PolicyID("l9")), nullptr);

  // A template with slots is not itself a policy, so `tmpl` is absent, and the static policy
  // precedes the links because it was added first.
  std::vector<std::string> order;
  for (const auto& [id, p] : set.policies()) order.push_back(id.as_str());
  EXPECT_EQ(order, (std::vector<std::string>{"static", "l1", "l5"}));
}

// Templates and policies share one index: an id finds only what it names, and a refused link
// leaves its id free.
TEST(PolicySet, IdsFindOnlyWhatTheyName) {
  PolicySet set;
  ASSERT_TRUE(set.add_template(make_template("tmpl", PRC::is_eq(EntityReference::slot()), ActionConstraint::any(),
                                             PRC::any()))
                  .has_value());
  ASSERT_TRUE(set.add_static(static_policy("static")).has_value());
  SlotValues principal;
  principal.emplace(SlotId::principal(), uid("User", "u"));
  ASSERT_TRUE(set.link(PolicyID("tmpl"), PolicyID("l1"), principal).has_value());
  // No values are given for a template that needs one, so this link is refused; `l2` must then be
  // unknown below and free to use later.
  ASSERT_FALSE(set.link(PolicyID("tmpl"), PolicyID("l2"), {}).has_value());

  // `position` is the index among the policies alone. `tmpl` was added first but has none, so
  // `static` is at 0 and `l1` at 1.
  struct Case {
    const char* id;
    bool is_template, is_policy;
    std::optional<std::size_t> position;
    std::vector<PolicyID> links;
  };
  const Case cases[] = {
      {"tmpl", true, false, std::nullopt, {PolicyID("l1")}},
      {"static", true, true, 0, {PolicyID("static")}},
      {"l1", false, true, 1, {}},
      {"l2", false, false, std::nullopt, {}},
      {"none", false, false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set.get_template(PolicyID(c.id)) != nullptr, c.is_template) << c.id;
    EXPECT_EQ(set.get_template_shared(PolicyID(c.id)) != nullptr, c.is_template) << c.id;
    EXPECT_EQ(set.get(PolicyID(c.id)) != nullptr, c.is_policy) << c.id;
    EXPECT_EQ(set.position(PolicyID(c.id)), c.position) << c.id;
    EXPECT_EQ(set.links_of(PolicyID(c.id)), c.links) << c.id;
  }
  // A link is a policy and not a template, so nothing can be linked to it, although its id is in
  // the shared index.
  auto from_link = set.link(PolicyID("l1"), PolicyID("l3"), principal);
  ASSERT_FALSE(from_link.has_value());
  EXPECT_EQ(from_link.error().kind, LinkingError::Kind::NoSuchTemplate);
  EXPECT_TRUE(set.link(PolicyID("tmpl"), PolicyID("l2"), principal).has_value());
  // Position 2 follows directly on `l1` at 1, so the refused links used up no place.
  EXPECT_EQ(set.position(PolicyID("l2")), std::optional<std::size_t>(2));
  EXPECT_EQ(set.links_of(PolicyID("tmpl")), (std::vector<PolicyID>{PolicyID("l1"), PolicyID("l2")}));
}

// Thousands of ids, with the room reserved up front, too little of it, or none: the index grows
// past many collisions and every id still finds its own template, policy, position and links,
// the same in each set. A static policy linked again lists itself first.
// A set drops its templates in stretches, last to first; every size around a stretch's length
// copies, moves and drops whole, and a template held outside outlives the set.
TEST(PolicySet, SetsOfAnySizeCopyMoveAndDropWhole) {
  SlotValues principal;
  principal.emplace(SlotId::principal(), uid("User", "u"));
  for (const std::size_t n : {0u, 1u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(n);
    // An even i adds a static policy, an odd i a template and its link. Either way the set gains
    // one policy and one template, which gives the 2 * n ids counted below.
    auto build = [&] {
      PolicySet set;
      for (std::size_t i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        if (i % 2 == 0) {
          EXPECT_TRUE(set.add_static(static_policy("s" + id)).has_value());
        } else {
          EXPECT_TRUE(set.add_template(make_template("t" + id, PRC::is_eq(EntityReference::slot()),
                                                     ActionConstraint::any(), PRC::any(), tt()))
                          .has_value());
          EXPECT_TRUE(set.link(PolicyID("t" + id), PolicyID("l" + id), principal).has_value());
        }
      }
      return set;
    };
    auto ids_of = [](const PolicySet& set) {
      std::vector<std::string> ids;
      for (const auto& [id, policy] : set.policies()) ids.push_back(id.as_str());
      // The prefix keeps template ids distinct from policy ids in the joined list, since a static
      // policy appears in both.
      for (const auto& [id, t] : set.templates()) ids.push_back("T" + id.as_str());
      return ids;
    };
    const std::vector<std::string> expected = ids_of(build());
    EXPECT_EQ(expected.size(), 2 * n);  // each static policy is its own template too

    // Declared outside the block below so that it outlives every set made there.
    std::shared_ptr<const Template> kept;
    {
      PolicySet original = build();
      // `t1` is added at i = 1, so it exists only when n is at least 2.
      if (n > 1) kept = original.get_template_shared(PolicyID("t1"));
      PolicySet copy = original;
      // `original` is not read after this; its contents are checked through `moved`.
      PolicySet moved = std::move(original);
      EXPECT_EQ(ids_of(copy), expected);
      EXPECT_EQ(ids_of(moved), expected);
      PolicySet assigned;
      // Copies into an empty set first; the move further down then lands on a set that already has
      // contents to drop.
      assigned = copy;
      EXPECT_EQ(ids_of(assigned), expected);
      assigned = std::move(moved);
      EXPECT_EQ(ids_of(assigned), expected);
      copy = build();  // the old contents dropped by assignment
      EXPECT_EQ(ids_of(copy), expected);
    }
    if (n > 1) {
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->id().as_str(), "t1");
      // A count of 1 means that no set, copy or link still holds the template once the block has
      // ended.
      EXPECT_EQ(kept.use_count(), 1);
    }
  }
}

TEST(PolicySet, ManyIdsFindTheirPlacesHoweverTheSetGrew) {
  constexpr std::size_t n = 3000;
  // An empty id is an ordinary key and has to be found like the others.
  Template tmpl = make_template("", PRC::is_eq(EntityReference::slot()), ActionConstraint::any(), PRC::any());
  SlotValues principal;
  principal.emplace(SlotId::principal(), uid("User", "u"));
  auto build = [&](std::optional<std::size_t> room) {
    PolicySet set;
    if (room) set.reserve(*room);
    // Each group of three adds a static policy, a template, and a link to that template, whose
    // number is one less than the link's own.
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = std::to_string(i);
      if (i % 3 == 0) {
        EXPECT_TRUE(set.add_static(static_policy("s" + id)).has_value()) << id;
      } else if (i % 3 == 1) {
        EXPECT_TRUE(set.add_template(make_template("t" + id, PRC::is_eq(EntityReference::slot()),
                                                   ActionConstraint::any(), PRC::any()))
                        .has_value())
            << id;
      } else {
        EXPECT_TRUE(set.link(PolicyID("t" + std::to_string(i - 1)), PolicyID("l" + id), principal).has_value()) << id;
      }
    }
    EXPECT_TRUE(set.add_template(tmpl).has_value());  // the empty id
    // The template of a static policy can be linked as well; it has no slots, so the values are
    // empty.
    EXPECT_TRUE(set.link(PolicyID("s0"), PolicyID("again"), {}).has_value());
    return set;
  };
  // The room is given in three ways: none, n + 2 for the 3002 additions made, and 40, which the
  // set must outgrow.
  for (std::optional<std::size_t> room : {std::optional<std::size_t>(), std::optional<std::size_t>(n + 2),
                                          std::optional<std::size_t>(40)}) {
    const std::string what = room ? "room for " + std::to_string(*room) : "no room reserved";
    PolicySet set = build(room);
    // 1000 static policies, 1000 links and `again` make 2001 policies. The templates also come to
    // 2001: 1000 from static policies, 1000 with slots and the one with the empty id.
    ASSERT_EQ(set.size(), 2 * n / 3 + 1) << what;
    ASSERT_EQ(set.templates().size(), 2 * n / 3 + 1) << what;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = std::to_string(i);
      if (i % 3 == 0) {
        const PolicyID s("s" + id);
        // Each group of three adds two policies, the static one first. For example `s3` is at 2 *
        // (3 / 3) = 2, and `l5`, from the same group, is at 3.
        ASSERT_EQ(set.position(s), std::optional<std::size_t>(2 * (i / 3))) << what << " " << id;
        EXPECT_EQ(set.get(s)->id(), s) << what;
        EXPECT_EQ(set.get_template(s)->id(), s) << what;
        // Tried with the other effect, so that a replacement instead of a refusal would show when
        // `s3` is read at the end.
        EXPECT_FALSE(set.add_static(static_policy(s.as_str(), Effect::Forbid)).has_value()) << what;
      } else if (i % 3 == 1) {
        const PolicyID t("t" + id);
        EXPECT_EQ(set.position(t), std::nullopt) << what << " " << id;
        EXPECT_EQ(set.get_template(t)->id(), t) << what;
        EXPECT_EQ(set.links_of(t), std::vector<PolicyID>{PolicyID("l" + std::to_string(i + 1))}) << what;
        EXPECT_FALSE(set.add_template(make_template(t.as_str(), PRC::any(), ActionConstraint::any(), PRC::any()))
                         .has_value())
            << what;
      } else {
        const PolicyID l("l" + id);
        ASSERT_EQ(set.position(l), std::optional<std::size_t>(2 * (i / 3) + 1)) << what << " " << id;
        // Reads the list at the computed place, so the index and the stored order are checked
        // against each other.
        EXPECT_EQ(set.policies().at(2 * (i / 3) + 1).first, l) << what;
        EXPECT_EQ(set.get(l)->get_template()->id().as_str(), "t" + std::to_string(i - 1)) << what;
        EXPECT_EQ(set.get_template(l), nullptr) << what;
        auto again = set.link(PolicyID("t" + std::to_string(i - 1)), l, principal);
        ASSERT_FALSE(again.has_value()) << what;
        EXPECT_EQ(again.error().kind, LinkingError::Kind::DuplicateId) << what;
      }
    }
    EXPECT_EQ(set.get_template(PolicyID(""))->id().as_str(), "") << what;
    EXPECT_EQ(set.links_of(PolicyID("s0")), (std::vector<PolicyID>{PolicyID("s0"), PolicyID("again")})) << what;
    // `again` was added last, so its place is 2000, the final one.
    EXPECT_EQ(set.position(PolicyID("again")), std::optional<std::size_t>(set.size() - 1)) << what;
    // The numbering stops at n - 1, so this id was never added. The `l` looked up next is only the
    // start of real ids and must not match them.
    EXPECT_EQ(set.get(PolicyID("s" + std::to_string(n))), nullptr) << what;
    EXPECT_EQ(set.get_template(PolicyID("l")), nullptr) << what;
    // The refused additions above changed nothing.
    EXPECT_EQ(set.size(), 2 * n / 3 + 1) << what;
    EXPECT_EQ(set.get(PolicyID("s3"))->effect(), Effect::Permit) << what;
  }
}

// The index keeps only the upper half of an id's hash (the plain string hash) in its table, so
// two ids sharing it must still be told apart, each found at its own place and each refused
// when added again.
TEST(PolicySet, IdsSharingTheUpperHalfOfTheirHashStayApart) {
  // Maps the upper 32 bits of a hash to the first id that had them. By the birthday bound a repeat
  // is likely after some tens of thousands of ids, far below the limit of 4194304.
  std::unordered_map<std::uint32_t, std::string> seen;
  std::pair<std::string, std::string> pair;
  for (std::uint32_t i = 0; pair.first.empty() && i < (1u << 22); ++i) {
    std::string id = "id" + std::to_string(i);
    const auto tag = static_cast<std::uint32_t>(std::hash<std::string_view>{}(id) >> 32);
    // try_emplace leaves an existing entry alone, so on a repeat `at` still holds the earlier id.
    // No generated id is empty, so a non-empty pair.first can end the loop.
    auto [at, fresh] = seen.try_emplace(tag, id);
    if (!fresh) pair = {at->second, id};
  }
  ASSERT_FALSE(pair.first.empty());
  auto static_policy = [](const std::string& id, Effect effect) {
    return StaticPolicy::try_from(Template(PolicyID(id), std::nullopt, {}, effect, {}, ActionConstraint::any(), {},
                                           std::nullopt))
        .value();
  };
  // The pair must stay apart both in an index sized beforehand for two ids and in one that grows
  // by itself.
  for (bool reserved : {false, true}) {
    PolicySet set;
    if (reserved) set.reserve(2);
    // The two policies get opposite effects, so the lookup below shows which one was found.
    // Re-adding each with its effect reversed must be refused, even though the other shares its
    // hash half.
    ASSERT_TRUE(set.add_static(static_policy(pair.first, Effect::Permit)).has_value());
    ASSERT_TRUE(set.add_static(static_policy(pair.second, Effect::Forbid)).has_value());
    EXPECT_EQ(set.position(PolicyID(pair.first)), std::optional<std::size_t>(0));
    EXPECT_EQ(set.position(PolicyID(pair.second)), std::optional<std::size_t>(1));
    EXPECT_EQ(set.get(PolicyID(pair.second))->effect(), Effect::Forbid);
    EXPECT_FALSE(set.add_static(static_policy(pair.first, Effect::Forbid)).has_value());
    EXPECT_FALSE(set.add_static(static_policy(pair.second, Effect::Permit)).has_value());
    EXPECT_EQ(set.size(), 2u);
  }
}

}  // namespace
