/*
 * Tests how entities are built from expressions, how failures are reported, how edges are added
 * through a shared handle, and how ancestor sets behave in their hash and position forms. A stub
 * interpreter evaluates only literals and counts its calls, which shows how far creation got
 * before it stopped. The sharing tests take a second holder or a copy, change one side, and check
 * that the other still reads as before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/value_conversion.h"

namespace orvane_policy_core::ast {
namespace {

// The type is fixed to User, so uids built here differ by id alone, apart from the optional
// location that the deep equality test sets.
EntityUID uid(std::string id, std::optional<Loc> loc = std::nullopt) {
  return EntityUID(EntityType(Name::unqualified(*UnreservedId::try_from(Id("User")))), Eid(std::move(id)),
                   std::move(loc));
}

// Literals evaluate to themselves; the variable principal stands for an expression that fails.
class LiteralInterpreter final : public RestrictedExprInterpreter {
 public:
  std::expected<PartialValue, evaluator::EvaluationError> partial_interpret(const RestrictedExpr& expr) const override {
    // Counted before the literal test, so an expression that fails is counted as well.
    ++calls;
    if (const auto* lit = expr.expr().as<Expr::Lit>()) return PartialValue(Value(lit->lit));
    // The error is the same whatever the expression: a bool was expected and the long 7 was found,
    // which gives the message tail checked in CreateReportsTheFirstFailureAndStops.
    return std::unexpected(evaluator::EvaluationError::type_error_single(types::Type::bool_type(), Value(7)));
  }
  // Mutable because partial_interpret is const.
  mutable int calls = 0;
};

RestrictedExpr lit(int n) { return RestrictedExpr::new_unchecked(Expr(Expr::Lit{Literal(n)})); }
RestrictedExpr failing() { return RestrictedExpr::new_unchecked(Expr(Expr::Var{Var::Principal})); }

// Collects ids into a sorted set so that expectations do not depend on the order in which
// ancestors are walked.
std::set<std::string> ancestor_ids(const Entity& e) {
  std::set<std::string> out;
  for (const EntityUID& a : e.ancestors()) out.insert(a.eid().as_str());
  return out;
}

TEST(EntityTest, WithUidHasNothing) {
  Entity e = Entity::with_uid(uid("alice"));
  // The empty name is looked up too and must be absent like the others.
  for (std::string name : {"", "a", "name"}) {
    EXPECT_EQ(e.get(name), nullptr);
    EXPECT_EQ(e.get_tag(name), nullptr);
  }
  EXPECT_TRUE(e.ancestors().empty());
  EXPECT_EQ(e.uid(), uid("alice"));
}

TEST(EntityTest, CreateEvaluatesAttributesAndTagsLaterPairWins) {
  LiteralInterpreter interpreter;
  auto built = Entity::create(uid("alice"), {{"age", lit(30)}, {"age", lit(31)}, {"b", lit(1)}}, {}, {},
                              {{"t", lit(5)}}, interpreter);
  ASSERT_TRUE(built.has_value());
  ASSERT_NE(built->get("age"), nullptr);
  EXPECT_EQ(*built->get("age"), PartialValue(Value(31)));
  EXPECT_EQ(*built->get_tag("t"), PartialValue(Value(5)));
  // Attributes and tags are looked up separately, so an attribute's name finds no tag.
  EXPECT_EQ(built->get_tag("age"), nullptr);
  // Three pairs went in under two names, `age` and `b`.
  EXPECT_EQ(built->attrs().size(), 2u);
}

TEST(EntityTest, CreateReportsTheFirstFailureAndStops) {
  struct Case {
    Entity::ExprPairs attrs;
    Entity::ExprPairs tags;
    std::string name;
    bool was_attr;
    int calls;
  };
  // Attributes are evaluated before tags, in list order. In the first row `a` succeeds and `bad`
  // fails, so 2 calls are made and neither `c` nor the tag is reached. In the second, `a`, `t` and
  // `badtag` make 3, and `u` is not reached.
  const Case cases[] = {
      {{{"a", lit(1)}, {"bad", failing()}, {"c", lit(1)}}, {{"t", lit(1)}}, "bad", true, 2},
      {{{"a", lit(1)}}, {{"t", lit(1)}, {"badtag", failing()}, {"u", failing()}}, "badtag", false, 3},
  };
  for (const Case& c : cases) {
    LiteralInterpreter interpreter;
    auto built = Entity::create(uid("alice"), c.attrs, {}, {}, c.tags, interpreter);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().attr_or_tag, c.name);
    EXPECT_EQ(built.error().was_attr, c.was_attr);
    EXPECT_EQ(built.error().uid, uid("alice"));
    EXPECT_EQ(interpreter.calls, c.calls);
    EXPECT_EQ(built.error().message(), std::string("in ") + (c.was_attr ? "attribute" : "tag") + " `" + c.name +
                                           "` of `User::\"alice\"`: type error: expected bool, got long");
  }
}

TEST(EntityTest, AddEdgeToSkipsParentsAndKeepsOneCopy) {
  // The arguments after the uid are attributes, indirect ancestors, parents and tags, so `p` is a
  // parent here.
  SharedEntity e(Entity(uid("a"), {}, {}, {uid("p")}, {}));
  e.add_edge_to(uid("p"));
  // An edge to a parent must not be recorded a second time as an indirect ancestor.
  EXPECT_TRUE(e->indirect_ancestors().empty());
  e.add_edge_to(uid("g"));
  e.add_edge_to(uid("g"));
  EXPECT_EQ(e->indirect_ancestors().size(), 1u);
  EXPECT_TRUE(e.has_edge_to(uid("g")));
  EXPECT_TRUE(e.has_edge_to(uid("p")));
  EXPECT_FALSE(e.has_edge_to(uid("x")));
  EXPECT_EQ(e.get_key(), uid("a"));
}

TEST(EntityTest, AddEdgeToCopiesWhenShared) {
  SharedEntity e(Entity(uid("a"), {}, {}, {uid("p")}, {}));
  // A second holder of the same entity, so the next edge has to go into a copy. If it were written
  // in place, `g` would show up in other_holder.
  std::shared_ptr<const Entity> other_holder = e.share();
  e.add_edge_to(uid("g"));
  EXPECT_TRUE(e.has_edge_to(uid("g")));
  EXPECT_FALSE(other_holder->is_ancestor(uid("g")));
  EXPECT_EQ(ancestor_ids(*other_holder), (std::set<std::string>{"p"}));
}

TEST(EntityTest, ParentsListBeforeIndirectAncestors) {
  SharedEntity e(Entity(uid("a"), {}, {}, {uid("p1"), uid("p2"), uid("p3")}, {}));
  for (std::string id : {"g1", "g2", "g3"}) e.add_edge_to(uid(id));
  auto edges = e.out_edges();
  ASSERT_EQ(edges.size(), 6u);
  // Only the grouping is checked, by first letter: three parents, then three indirect ancestors.
  // The order inside each group is left open.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(edges[i].get().eid().as_str()[0], 'p');
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(edges[i].get().eid().as_str()[0], 'g');
}

TEST(EntityTest, DeepEqualityTable) {
  auto src = parser::share_source("User::\"e\"");
  Entity::AttrMap attrs = {{"n", PartialValue(Value(1))}, {"s", PartialValue(Value::set({Value(2), Value(1)}))}};
  // Lists the pairs in another order and the set's elements as 1, 2 instead of 2, 1. Neither may
  // affect equality.
  Entity::AttrMap same_attrs = {{"s", PartialValue(Value::set({Value(1), Value(2)}))}, {"n", PartialValue(Value(1))}};
  Entity::AttrMap tags = {{"t", PartialValue(Value("x"))}};
  Entity base(uid("e"), attrs, {uid("A")}, {uid("B")}, tags);
  struct Case {
    Entity other;
    bool equal;
  };
  // Each row after the first changes one part of `base`: an added ancestor C, the ancestor A left
  // out, another uid, other attributes, no tags, other tags, and attributes replaced by the tags.
  const Case cases[] = {
      // A is a parent here and an indirect ancestor there; locations differ.
      {Entity(uid("e", Loc::make(0, 9, src)), same_attrs, {}, {uid("A"), uid("B")}, tags), true},
      {Entity(uid("e"), attrs, {uid("A"), uid("C")}, {uid("B")}, tags), false},
      {Entity(uid("e"), attrs, {}, {uid("B")}, tags), false},
      {Entity(uid("f"), attrs, {uid("A")}, {uid("B")}, tags), false},
      {Entity(uid("e"), {{"n", PartialValue(Value(2))}}, {uid("A")}, {uid("B")}, tags), false},
      {Entity(uid("e"), attrs, {uid("A")}, {uid("B")}, {}), false},
      {Entity(uid("e"), attrs, {uid("A")}, {uid("B")}, attrs), false},
      {Entity(uid("e"), tags, {uid("A")}, {uid("B")}, tags), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(base.deep_eq(cases[i].other), cases[i].equal) << "case " << i;
    // Both directions are tried because a one-sided check, such as whether one ancestor set
    // contains the other, could pass one way for the rows with an added or missing ancestor.
    EXPECT_EQ(cases[i].other.deep_eq(base), cases[i].equal) << "case " << i;
  }
}

// Positions into a shared sorted list of uids, as a schema builds an action's ancestors.
AncestorSet indexed(const std::shared_ptr<const std::vector<EntityUID>>& names, std::vector<std::uint32_t> positions) {
  // Over the names a to e, positions {1, 3} stand for b and d.
  return AncestorSet(AncestorSet::Indexed(names, std::make_shared<const std::vector<std::uint32_t>>(std::move(positions))));
}

std::set<std::string> ids_of(const AncestorSet& set) {
  std::set<std::string> out;
  for (const EntityUID& a : set) out.insert(a.eid().as_str());
  return out;
}

// Both forms read as the same set: size, membership and every member once; adding to the
// positions form keeps what it held, and leaves copies that share its positions unchanged.
TEST(AncestorSetTest, BothFormsReadAsTheSameSet) {
  auto names = std::make_shared<const std::vector<EntityUID>>(
      std::vector<EntityUID>{uid("a"), uid("b"), uid("c"), uid("d"), uid("e")});
  struct Case {
    std::string name;
    AncestorSet set;
    std::set<std::string> members;
  };
  // The forms are paired up with the same members, b and d as a hash set and as positions, so a
  // difference in behaviour shows as a failing row.
  const Case cases[] = {
      {"empty hash set", AncestorSet{}, {}},
      {"hash set", AncestorSet{uid("b"), uid("d")}, {"b", "d"}},
      {"no positions", indexed(names, {}), {}},
      {"some positions", indexed(names, {1, 3}), {"b", "d"}},
      {"every position", indexed(names, {0, 1, 2, 3, 4}), {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set.size(), c.members.size()) << c.name;
    EXPECT_EQ(c.set.empty(), c.members.empty()) << c.name;
    // A multiset keeps repeats, so a member visited twice fails the comparison, which a plain set
    // would hide.
    std::multiset<std::string> walked;
    for (const EntityUID& a : c.set) walked.insert(a.eid().as_str());
    EXPECT_EQ(walked, std::multiset<std::string>(c.members.begin(), c.members.end())) << c.name;
    // Includes ids that are in the shared names but not at a held position, such as `a` with
    // positions {1, 3}, and ids such as `z` that are in no list.
    for (std::string id : {"a", "b", "c", "d", "e", "z", ""})
      EXPECT_EQ(c.set.contains(uid(id)), c.members.contains(id)) << c.name << " " << id;

    // `b` is already held in some rows and new in others, while `z` is new in each and inserted
    // twice. From {b, d} the result must be {b, d, z} with size 3.
    AncestorSet grown = c.set;
    grown.insert(uid("b"));
    grown.insert(uid("z"));
    grown.insert(uid("z"));
    std::set<std::string> expected = c.members;
    expected.insert({"b", "z"});
    EXPECT_EQ(ids_of(grown), expected) << c.name;
    EXPECT_EQ(grown.size(), expected.size()) << c.name;
    EXPECT_TRUE(grown.contains(uid("z"))) << c.name;
    EXPECT_EQ(ids_of(c.set), c.members) << c.name;  // the copy's change stays in the copy
    EXPECT_FALSE(c.set.contains(uid("z"))) << c.name;
  }
  // Position 2 is `c`.
  AncestorSet held = indexed(names, {2});
  EXPECT_TRUE(held.is_indexed());
  held.insert(uid("c"));  // already held: the shared form stays
  EXPECT_TRUE(held.is_indexed());
  // `y` is not held, so the set leaves the position form to take it in.
  held.insert(uid("y"));
  EXPECT_FALSE(held.is_indexed());
}

// An entity whose ancestors are positions behaves as one built from hash sets: membership,
// the ancestor list, deep equality, and edges added by a closure on a copy of its own.
TEST(AncestorSetTest, EntitiesWithIndexedAncestorsBehaveAsOthers) {
  auto names = std::make_shared<const std::vector<EntityUID>>(std::vector<EntityUID>{uid("p"), uid("q"), uid("r")});
  // Positions 0 and 2 make `p` and `r` parents, with no indirect ancestors.
  auto shared = std::make_shared<const Entity>(uid("e"), Entity::AttrMap{}, AncestorSet{}, indexed(names, {0, 2}),
                                               Entity::AttrMap{});
  // Here `r` is an indirect ancestor instead of a parent. Deep equality must still hold, since it
  // looks at all ancestors together.
  Entity hashed(uid("e"), {}, {uid("r")}, {uid("p")}, {});
  EXPECT_TRUE(shared->deep_eq(hashed));
  EXPECT_TRUE(hashed.deep_eq(*shared));
  EXPECT_FALSE(shared->deep_eq(Entity(uid("e"), {}, {}, {uid("p"), uid("q")}, {})));
  EXPECT_EQ(ancestor_ids(*shared), (std::set<std::string>{"p", "r"}));
  EXPECT_TRUE(shared->is_ancestor(uid("p")));
  EXPECT_FALSE(shared->is_ancestor(uid("q")));

  // Holds the same entity object as `shared`, so an edge that is really added has to be written to
  // a copy.
  SharedEntity held(shared);
  held.add_edge_to(uid("r"));  // a parent already: nothing changes
  EXPECT_TRUE(held->indirect_ancestors().empty());
  held.add_edge_to(uid("g"));
  EXPECT_EQ(ancestor_ids(*held), (std::set<std::string>{"g", "p", "r"}));
  EXPECT_EQ(ancestor_ids(*shared), (std::set<std::string>{"p", "r"}));
  // The original keeps its position form, as the added edge went to the copy in `held`.
  EXPECT_TRUE(shared->parents().is_indexed());
}

}  // namespace
}  // namespace orvane_policy_core::ast
