/*
 * Checks how values and partial values turn into expressions, and how a mixed list of them is
 * split. Expected trees are built by hand from principal() and lit(), which carry no source
 * location. Equality ignores locations, so the tests that care about them read source_loc()
 * separately. principal() doubles as the residual: an expression that is neither a value nor
 * allowed in a restricted expression.
 */
#include <gtest/gtest.h>

#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/value_conversion.h"

namespace orvane_policy_core::ast {
namespace {

Expr principal() { return Expr(Expr::Var{Var::Principal}); }
Expr lit(int n) { return Expr(Expr::Lit{Literal(n)}); }

TEST(ValueConversionTest, SetsKeepTheirOrderAndElementLocations) {
  auto src = parser::share_source("0123456789");
  Value two = Value(2, Loc::make(1, 2, src));
  Value one = Value(1, Loc::make(3, 4, src));
  // The elements go in as 2, 1 and come out as 1, 2, so the set's own order decides. Offsets 3 and
  // 1 below show that each location moved with its element.
  Value set = Value::set({two, one}, Loc::make(0, 9, src));
  Expr expr = to_expr(set);
  const auto* node = expr.as<Expr::Set>();
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->elems->size(), 2u);
  EXPECT_EQ((*node->elems)[0], lit(1));
  EXPECT_EQ((*node->elems)[1], lit(2));
  ASSERT_TRUE((*node->elems)[0].source_loc().has_value());
  EXPECT_EQ((*node->elems)[0].source_loc()->span.offset, 3u);
  EXPECT_EQ((*node->elems)[1].source_loc()->span.offset, 1u);
  ASSERT_TRUE(expr.source_loc().has_value());
  EXPECT_EQ(expr.source_loc()->span.length, 9u);
  // Converting the bare kind, without the Value around it, gives an expression with no location.
  EXPECT_FALSE(to_expr(set.kind()).source_loc().has_value());
}

TEST(ValueConversionTest, RecordsAndNesting) {
  // The keys are written b, a here and a, b in the expected record; the two must still compare
  // equal.
  Value value = Value::record({{"b", Value::set({Value("x")})}, {"a", Value(true)}});
  Expr expr = to_expr(value);
  auto expected = Expr::record({{"a", Expr(Expr::Lit{Literal(true)})},
                                {"b", Expr::set({Expr(Expr::Lit{Literal("x")})})}});
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(expr, *expected);
  EXPECT_EQ(to_restricted_expr(value).expr(), *expected);
}

TEST(ValueConversionTest, DeepValuesConvertWithoutRecursion) {
  Value v(0);
  // Each pass wraps the previous set in a new one-element set. At 100000 levels, a conversion that
  // called itself once per level could exhaust the stack.
  for (int i = 0; i < 100000; ++i) v = Value::set({std::move(v)});
  Expr expr = to_expr(v);
  std::size_t depth = 0;
  const Expr* at = &expr;
  while (const auto* set = at->as<Expr::Set>()) {
    ++depth;
    at = &(*set->elems)[0];
  }
  EXPECT_EQ(depth, 100000u);
  EXPECT_EQ(*at, lit(0));
}

// One residual anywhere turns the whole result into expressions, with the values converted in
// place; an empty list counts as all values.
TEST(PartialValueTest, SplitTable) {
  Expr residual = principal();
  struct Case {
    std::vector<PartialValue> items;
    bool all_values;
    std::vector<Expr> as_exprs;
  };
  const Case cases[] = {
      {{Value(1), residual, Value(2)}, false, {lit(1), residual, lit(2)}},
      {{residual, Value(1)}, false, {residual, lit(1)}},
      {{Value(1), Value(2)}, true, {lit(1), lit(2)}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    SplitPartialValues result = split(c.items);
    if (c.all_values) {
      // get_if gives null when the other alternative is held, so the assertion below checks which
      // form split() chose.
      auto* values = std::get_if<std::vector<Value>>(&result);
      ASSERT_NE(values, nullptr);
      ASSERT_EQ(values->size(), c.as_exprs.size());
      for (std::size_t i = 0; i < values->size(); ++i) EXPECT_EQ(to_expr((*values)[i]), c.as_exprs[i]);
    } else {
      auto* exprs = std::get_if<std::vector<Expr>>(&result);
      ASSERT_NE(exprs, nullptr);
      EXPECT_EQ(*exprs, c.as_exprs);
    }
  }
}

TEST(PartialValueTest, SplitKeepsValueLocations) {
  auto src = parser::share_source("abc");
  SplitPartialValues result = split({Value(1, Loc::make(1, 2, src)), principal()});
  const auto& exprs = std::get<std::vector<Expr>>(result);
  ASSERT_TRUE(exprs[0].source_loc().has_value());
  EXPECT_EQ(exprs[0].source_loc()->span.offset, 1u);
}

TEST(PartialValueTest, IntoRestrictedExpressions) {
  auto from_value = to_restricted_expr(PartialValue(Value(1)));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->expr(), lit(1));

  // An unknown may stand in a restricted expression, while a variable such as principal may not.
  Expr unknown(Expr::Unknown{Unknown{"u", std::nullopt}});
  Expr restricted = Expr::set({lit(1), unknown});
  auto kept = to_restricted_expr(PartialValue(restricted));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->expr(), restricted);

  auto refused = to_restricted_expr(PartialValue(principal()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().expr, principal());
  // The offending node is reported, not the whole residual.
  auto nested = to_restricted_expr(PartialValue(Expr::set({lit(1), principal()})));
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().expr, principal());
}

TEST(PartialValueTest, EqualityAndRelocation) {
  auto src = parser::share_source("abc");
  EXPECT_EQ(PartialValue(Value(1)), PartialValue(Value(1, Loc::make(0, 1, src))));
  // Both sides hold 1, but one as a value and the other as a residual, and that difference counts.
  EXPECT_NE(PartialValue(Value(1)), PartialValue(lit(1)));
  EXPECT_EQ(PartialValue(principal()), PartialValue(principal().with_source_loc(Loc::make(0, 1, src))));
  PartialValue moved = PartialValue(Value(1)).with_source_loc(Loc::make(2, 3, src));
  ASSERT_TRUE(moved.as_value()->loc().has_value());
  EXPECT_EQ(moved.as_value()->loc()->span.offset, 2u);
  PartialValue residual = PartialValue(principal()).with_source_loc(Loc::make(1, 3, src));
  EXPECT_EQ(residual.as_residual()->source_loc()->span.length, 2u);
}

}  // namespace
}  // namespace orvane_policy_core::ast
