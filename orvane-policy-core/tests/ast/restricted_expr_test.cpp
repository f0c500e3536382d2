/*
 * Pins down which expressions count as restricted, meaning plain data: literals, unknowns, sets,
 * records and extension calls, nested in one another. For anything else the check must name the
 * feature used and return the offending node, and the checked constructors must refuse the
 * expression. The unchecked constructor is used where a test needs the borrowed view of an
 * expression already known to be fine.
 */
#include "orvane_policy_core/ast/restricted_expr.h"

#include <gtest/gtest.h>

#include "expr_test_support.h"

namespace {

using namespace expr_test;

// Includes the empty set and record, and calls and containers nested in each other, so that the
// check is also seen to pass through children.
TEST(RestrictedExpr, AcceptsDataOnly) {
  const Expr accepted[] = {
      lit(1),
      B{}.unknown({"u", std::nullopt}),
      set({}),
      record({}),
      set({lit(1), record({{"a", set({lit_str("x")})}})}),
      B{}.call_extension_fn(name("decimal"), {lit_str("1.5")}),
      B{}.call_extension_fn(name("f"), {B{}.call_extension_fn(name("g"), {lit_uid("U", "a")})}),
  };
  for (const auto& e : accepted) {
    EXPECT_TRUE(is_restricted(e).has_value()) << e.debug_form();
    auto owned = RestrictedExpr::try_new(e);
    ASSERT_TRUE(owned.has_value());
    EXPECT_EQ(owned->expr(), e);
    EXPECT_EQ(owned->debug_form(), "RestrictedExpr(" + e.debug_form() + ")");
  }
}

// A forbidden parent is reported before its operands: `principal && 1` yields "&&" with the whole
// conjunction, not "variables". Allowed containers are looked into, and the node inside is
// reported rather than the container. Record fields are checked in name order, so {b: 1 + 2, a:
// principal} reports `principal` although `b` was given first.
TEST(RestrictedExpr, ReportsTheFirstOffendingNodeAndItsFeature) {
  struct Case {
    Expr e;
    std::string feature;
    Expr offending;
  };
  Expr unary = B{}.neg(lit(1));
  const Case cases[] = {
      {set({lit(1), principal()}), "variables", principal()},
      {record({{"b", B{}.add(lit(1), lit(2))}, {"a", principal()}}), "variables", principal()},
      {B{}.call_extension_fn(name("ip"), {B{}.get_attr(resource(), "x")}), "attribute accesses",
       B{}.get_attr(resource(), "x")},
      {slot_principal(), "template slots", slot_principal()},
      {B{}.ite(lit_bool(true), lit(1), lit(2)), "if-then-else", B{}.ite(lit_bool(true), lit(1), lit(2))},
      {B{}.and_(principal(), lit(1)), "&&", B{}.and_(principal(), lit(1))},
      {B{}.or_(principal(), lit(1)), "||", B{}.or_(principal(), lit(1))},
      {set({unary}), "-", unary},
      {set({B{}.is_empty(set({}))}), "isEmpty", B{}.is_empty(set({}))},
      {B{}.contains_all(set({}), set({})), "containsAll", B{}.contains_all(set({}), set({}))},
      {B{}.has_attr(lit(1), "a"), "'has'", B{}.has_attr(lit(1), "a")},
      {B{}.like(lit_str("a"), Pattern{PatternElem::wildcard()}), "'like'",
       B{}.like(lit_str("a"), Pattern{PatternElem::wildcard()})},
      {B{}.is_entity_type(lit(1), etype("User")), "'is'", B{}.is_entity_type(lit(1), etype("User"))},
      // A set's elements in order: the first offender wins over a later one.
      {set({B{}.get_attr(lit(1), "a"), principal()}), "attribute accesses", B{}.get_attr(lit(1), "a")},
  };
  for (const auto& c : cases) {
    auto checked = is_restricted(c.e);
    ASSERT_FALSE(checked.has_value()) << c.feature;
    EXPECT_EQ(checked.error().feature(), c.feature);
    EXPECT_EQ(checked.error().expr(), c.offending) << c.feature;
    // rfind with position 0 can match only at the start, so this is a prefix test; the printed
    // expression after the backquote is not compared.
    EXPECT_EQ(checked.error().message().rfind("not allowed to use " + c.feature +
                                                  " in a restricted expression: `",
                                              0),
              0u);
    EXPECT_FALSE(RestrictedExpr::try_new(c.e).has_value());
  }
}

// The forbidden variable sits in the second field, behind a valid one, and its start offset 2 must
// still be readable from the error.
TEST(RestrictedExpr, OffendingNodeKeepsItsLocation) {
  Expr located = B{}.with_maybe_source_loc(loc(2, 5)).var(Var::Context);
  auto checked = is_restricted(record({{"a", lit(1)}, {"b", located}}));
  ASSERT_FALSE(checked.has_value());
  ASSERT_TRUE(checked.error().expr().source_loc().has_value());
  EXPECT_EQ(checked.error().expr().source_loc()->start(), 2u);
}

TEST(RestrictedExpr, RecordPairsInNameOrder) {
  Expr r = record({{"b", lit(2)}, {"a", set({})}});
  auto pairs = BorrowedRestrictedExpr::new_unchecked(r).as_record_pairs();
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, "a");
  EXPECT_EQ((*pairs)[0].second.expr(), set({}));
  EXPECT_EQ((*pairs)[1].second.expr(), lit(2));
  // An empty set is restricted but not a record, so it has no pairs to give, as opposed to an
  // empty list of them.
  EXPECT_FALSE(BorrowedRestrictedExpr::new_unchecked(set({})).as_record_pairs().has_value());
  EXPECT_FALSE(BorrowedRestrictedExpr::try_new(principal()).has_value());
}

}  // namespace
