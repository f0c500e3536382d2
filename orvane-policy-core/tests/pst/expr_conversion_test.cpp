/*
 * Checks how policy syntax tree expressions convert, mostly by comparing the printed result with
 * expected policy text. A table pairs small functions that build a tree with the text it should
 * give, and one parameterized test runs every row through converted_text. Separate tests inspect
 * the converted nodes, convert with a second builder type, and pass in a tree too deep to convert.
 * Nodes are held through ExprRef, so one node can sit under several parents and conversion has to
 * leave its input alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "pst/pst_test_support.h"

namespace {

using namespace pst_test;
using pst::BinaryOp;
using pst::UnaryOp;
using est::ExprKind;
using est::ExprNoExt;

// The tree comes from a function, so it is built when the test body runs and not while the table
// is assembled.
struct Case {
  const char* what;
  std::function<pst::ExprRef()> build;
  const char* printed;
};

class ConvertsTo : public ::testing::TestWithParam<Case> {};
// A failed conversion also comes back as text, in the form `<error: ...>`, so it shows up here as
// an ordinary mismatch with the reason visible.
TEST_P(ConvertsTo, PolicyTreeText) { EXPECT_EQ(converted_text(*GetParam().build()), GetParam().printed) << GetParam().what; }

pst::ExprRef p() { return var(ast::Var::Principal); }
pst::ExprRef r() { return var(ast::Var::Resource); }

std::vector<Case> kinds_converts_to_cases() {
  return {
        Case{"not equal stays its own node", [] { return binary(BinaryOp::NotEq, p(), r()); }, "principal != resource"},
        Case{"greater keeps its operands", [] { return binary(BinaryOp::Greater, lng(1), lng(2)); }, "1 > 2"},
        Case{"greater or equal", [] { return binary(BinaryOp::GreaterEq, lng(1), lng(2)); }, "1 >= 2"},
        Case{"every plain operator",
             [] {
               // The operands are the distinct numbers 1 to 9, so a swapped or lost operand shows
               // in the text. Compound operands get parentheses and plain literals do not: Mul(4,
               // 5) under Less prints as `3 < (4 * 5)`.
               return binary(BinaryOp::Or, binary(BinaryOp::Eq, lng(1), lng(2)),
                             binary(BinaryOp::And, binary(BinaryOp::Less, lng(3), binary(BinaryOp::Mul, lng(4), lng(5))),
                                    binary(BinaryOp::LessEq, binary(BinaryOp::Sub, lng(6), lng(7)),
                                           binary(BinaryOp::Add, lng(8), lng(9)))));
             },
             "(1 == 2) || ((3 < (4 * 5)) && ((6 - 7) <= (8 + 9)))"},
        Case{"set and tag methods",
             [] {
               // Conversion does not check operand types: the boolean from hasTag is accepted
               // where containsAll would need a set.
               return binary(BinaryOp::And, binary(BinaryOp::In, p(), r()),
                             binary(BinaryOp::ContainsAll, binary(BinaryOp::GetTag, p(), str("t")),
                                    binary(BinaryOp::HasTag, r(), str("u"))));
             },
             "(principal in resource) && ((principal.getTag(\"t\")).containsAll(resource.hasTag(\"u\")))"},
        Case{"contains and containsAny",
             [] {
               return binary(BinaryOp::Contains, binary(BinaryOp::ContainsAny, p(), r()), lng(1));
             },
             "(principal.containsAny(resource)).contains(1)"},
        Case{"unary operators",
             [] {
               // Negating the literal 1 makes an operator node, printed `-(1)`. The negative
               // literal in the "literals" case has no such node and prints as `(-3)`.
               return unary(UnaryOp::Not, unary(UnaryOp::IsEmpty, unary(UnaryOp::Neg, lng(1))));
             },
             "!((-(1)).isEmpty())"},
        Case{"decimal of a string", [] { return unary(UnaryOp::Decimal, str("1.5")); }, "decimal(\"1.5\")"},
        Case{"isInRange keeps argument order", [] { return binary(BinaryOp::IsInRange, p(), r()); },
             "principal.isInRange(resource)"},
        Case{"every one-argument function",
             [] {
               pst::ExprRef e = str("x");
               // Each round wraps the previous result, so the first operator in the list ends up
               // innermost. Datetime, Duration and Ip print as calls around their argument; from
               // IsIpv4 on, the operand becomes the receiver of a method. Reordering the list
               // changes the expected text.
               for (UnaryOp op : {UnaryOp::Datetime, UnaryOp::Duration, UnaryOp::Ip, UnaryOp::IsIpv4, UnaryOp::IsIpv6,
                                  UnaryOp::IsLoopback, UnaryOp::IsMulticast, UnaryOp::ToDate, UnaryOp::ToTime,
                                  UnaryOp::ToMilliseconds, UnaryOp::ToSeconds, UnaryOp::ToMinutes, UnaryOp::ToHours,
                                  UnaryOp::ToDays})
                 e = unary(op, e);
               return e;
             },
             "(((((((((((ip(duration(datetime(\"x\")))).isIpv4()).isIpv6()).isLoopback()).isMulticast()).toDate())"
             ".toTime()).toMilliseconds()).toSeconds()).toMinutes()).toHours()).toDays()"},
        Case{"every two-argument function",
             [] {
               pst::ExprRef e = lng(0);
               // The growing expression is the left operand each time, so it prints as the
               // receiver with 1 as the argument: two rounds give
               // `(0.offset(1)).durationSince(1)`. Swapped operands would move the chain inside
               // the argument parentheses.
               for (BinaryOp op : {BinaryOp::Offset, BinaryOp::DurationSince, BinaryOp::LessThan,
                                   BinaryOp::LessThanOrEqual, BinaryOp::GreaterThan, BinaryOp::GreaterThanOrEqual})
                 e = binary(op, e, lng(1));
               return e;
             },
             "(((((0.offset(1)).durationSince(1)).lessThan(1)).lessThanOrEqual(1)).greaterThan(1))"
             ".greaterThanOrEqual(1)"},
        Case{"has with one name", [] { return pst::share(pst::Expr::HasAttr{p(), "a", {}}); }, "principal has a"},
        Case{"has with a path", [] { return pst::share(pst::Expr::HasAttr{p(), "a", {"b"}}); },
             "(principal has a) && ((principal.a) has b)"},
        Case{"get attribute", [] { return pst::share(pst::Expr::GetAttr{p(), "my key"}); }, "principal[\"my key\"]"},
        Case{"like", [] {
               // A wildcard and a literal star must stay different elements: the first prints as
               // `*`, the second as `\*`.
               return pst::share(pst::Expr::Like{p(), {ast::PatternElem::character('a'), ast::PatternElem::wildcard(),
                                                       ast::PatternElem::character('*')}});
             },
             "principal like \"a*\\*\""},
        Case{"is without in", [] { return pst::share(pst::Expr::Is{p(), type({"Ns"}, "User"), std::nullopt}); },
             "principal is Ns::User"},
        Case{"is with in", [] { return pst::share(pst::Expr::Is{p(), type({}, "User"), r()}); },
             "principal is User in resource"},
        Case{"if", [] { return pst::share(pst::Expr::If{p(), lng(1), lng(2)}); }, "if principal then 1 else 2"},
        Case{"record in key order",
             [] { return pst::share(pst::Expr::Record{{{"b", lng(2)}, {"a", lng(1)}}}); }, "{a: 1, b: 2}"},
        Case{"empty set", [] { return pst::share(pst::Expr::Set{}); }, "[]"},
        Case{"slots keep their own id",
             [] { return binary(BinaryOp::Eq, pst::share(pst::Expr::Slot{pst::SlotId::Resource}), p()); },
             "?resource == principal"},
        Case{"literals",
             [] {
               // Set elements keep the order given, unlike the record above, whose keys b and a
               // come out sorted.
               return pst::share(pst::Expr::Set{{lit(pst::Literal{true}), lng(-3), str("q\""),
                                                 lit(pst::Literal{uid({"A"}, "B", "c")})}});
             },
             "[true, (-3), \"q\\\"\", A::B::\"c\"]"},
        Case{"unknown", [] { return pst::share(pst::Expr::Unknown{"u"}); }, "unknown(\"u\")"}};
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertsTo, ::testing::ValuesIn(kinds_converts_to_cases()));

TEST(IntoExpr, KindsAndSharedChildren) {
  // This node is a child of both trees below, so a conversion that moved from or altered its input
  // would show in the other tree or in the node itself.
  pst::ExprRef shared = p();
  pst::ExprRef other = binary(BinaryOp::Eq, shared, lng(1));
  pst::ExprRef e = binary(BinaryOp::NotEq, shared, lng(2));
  auto converted = pst::into_expr<est::Builder>(*e);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->kind(), ExprKind::NotEq);
  // The second tree is untouched.
  EXPECT_EQ(converted_text(*other), "principal == 1");
  EXPECT_EQ(shared->as<pst::Expr::Var>()->var, ast::Var::Principal);

  auto decimal = pst::into_expr<est::Builder>(*unary(UnaryOp::Decimal, str("1.5")));
  ASSERT_TRUE(decimal);
  // An extension function is stored as a call: a map from function name to argument list. The null
  // and count checks are ASSERTs because the last line dereferences the pointer and at() throws on
  // a missing key.
  const auto* call = decimal->as_call();
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->calls.count("decimal"), 1u);
  EXPECT_EQ(call->calls.at("decimal").size(), 1u);
}

TEST(IntoExpr, ConvertsOntoTheDataModelBuilderToo) {
  // The builder type decides the shape of the result. Here `1 > 2` turns into `!(1 <= 2)`, so the
  // root is a unary application, while the builder used above has comparison nodes of its own.
  auto converted = pst::into_expr<ast::ExprBuilder<ast::NoData>>(*binary(BinaryOp::Greater, lng(1), lng(2)));
  ASSERT_TRUE(converted);
  // The data model's builder composes `>` from `<=`.
  EXPECT_NE(converted->as<ast::Expr::UnaryApp>(), nullptr);
}

TEST(IntoExpr, DeepTreesFailInsteadOfCrashing) {
  pst::ExprRef e = p();
  // Makes a chain 200000 nodes deep. The conversion has to stop at its limit and return an error,
  // since unbounded recursion at this depth could exhaust the stack.
  for (int i = 0; i < 200000; ++i) e = unary(UnaryOp::Not, e);
  EXPECT_EQ(converted_text(*e), "<error: recursion limit reached>");
}

}  // namespace
