// Trees far deeper than any call stack could walk recursively: every walk must finish, and
// releasing them must not recurse.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "expr_test_support.h"
#include "orvane_policy_core/ast/expr_conversion.h"
#include "orvane_policy_core/ast/expr_type.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "support/small_stack.h"

namespace {

using namespace expr_test;

// The walks run on a 256 KiB stack, a thirty-second of a main thread's 8 MiB, over a
// twenty-fifth of the levels that stack would need: fewer bytes a level than the main thread
// gives, and a known stack whatever limit the process was started with.
constexpr std::size_t kDeepStack = std::size_t{256} << 10;
constexpr int kOperands = 4000;

template <class F>
void on_deep_stack(F f) {
  orvane_policy_core::testing_support::on_small_stack(kDeepStack, f);
}

// ((((x0 && x1) && x2) && ...) the way a long condition parses.
Expr left_nested_and_chain(int operands, Var leaf) {
  Expr acc = var(leaf);
  for (int i = 1; i < operands; ++i) acc = B{}.and_(std::move(acc), var(leaf));
  return acc;
}

// [[[... [1] ...]]] and {a: {a: ... {}}}: children held in shared lists and maps.
Expr nested_sets(int depth) {
  Expr acc = lit(1);
  for (int i = 0; i < depth; ++i) acc = set({std::move(acc)});
  return acc;
}
Expr nested_records(int depth) {
  Expr acc = record({});
  for (int i = 0; i < depth; ++i) acc = record({{"a", std::move(acc)}});
  return acc;
}

TEST(DeepExpr, LongAndChainIsWalkedAndReleasedWithoutRecursion) {
  on_deep_stack([&] {
    Expr a = left_nested_and_chain(kOperands, Var::Principal);
    Expr b = left_nested_and_chain(kOperands, Var::Principal);
    Expr c = left_nested_and_chain(kOperands, Var::Resource);

    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(eq_shape(a, b));
    EXPECT_EQ(cmp_shape(a, b), std::strong_ordering::equal);
    EXPECT_EQ(cmp_shape(a, c), std::strong_ordering::less);  // principal before resource

    Hasher ha(9), hb(9), hc(9);
    a.hash_into(ha);
    b.hash_into(hb);
    c.hash_into(hc);
    EXPECT_EQ(ha.finish(), hb.finish());
    EXPECT_NE(ha.finish(), hc.finish());

    std::size_t visited = 0;
    ExprIterator walk(a);
    while (walk.next()) ++visited;
    EXPECT_EQ(visited, static_cast<std::size_t>(2 * kOperands - 1));
    EXPECT_FALSE(is_projectable(a));
    EXPECT_TRUE(slots(a).empty());

    std::string dump = a.debug_form();
    EXPECT_EQ(dump.find("Expr { expr_kind: And { left: Expr { expr_kind: And"), 0u);
    // The policy text printer writes a chain of first operands without recursion: every `&&`
    // but the outermost is a parenthesised first operand.
    std::string text = to_string(a);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(kOperands - 2) * 2 + std::string_view("principal").size() +
                               static_cast<std::size_t>(kOperands - 1) * std::string_view(" && principal").size());
    EXPECT_EQ(text.find(std::string(kOperands - 2, '(') + "principal && principal) && principal"), 0u);

    auto copy = try_into_expr<B>(a);
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(*copy == a);
  });
}

TEST(DeepExpr, SharedListsAndMapsAreReleasedWithoutRecursion) {
  on_deep_stack([&] {
    for (int round = 0; round < 2; ++round) {
      Expr sets = nested_sets(kOperands);
      Expr records = nested_records(kOperands);
      EXPECT_TRUE(sets == nested_sets(kOperands));
      EXPECT_TRUE(records == nested_records(kOperands));
      EXPECT_EQ(cmp_shape(sets, records), std::strong_ordering::less);
      EXPECT_TRUE(is_projectable(records));
    }
  });
}

// Dropped on a stack a few thousand frames deep: a release that let one node's destructor free
// the next would overflow it. The trees are built on the main thread, as long as before. Each tree is held alone, by a copy, or beside a shared part, so the
// release meets children it holds alone, shares, and lists it holds alone.
TEST(DeepExpr, ReleasedOnASmallStack) {
  constexpr int kReleased = 100000;
  struct Case {
    const char* what;
    std::function<Expr()> make;
  };
  const Case cases[] = {
      {"an and chain", [] { return left_nested_and_chain(kReleased, Var::Principal); }},
      {"tests of a long path", [] { return path_tests(principal(), kReleased / 2); }},
      {"nested sets", [] { return nested_sets(kReleased); }},
      {"nested records", [] { return nested_records(kReleased); }},
      {"an and chain beside a shared part",
       [] { return B{}.or_(left_nested_and_chain(kReleased, Var::Principal), left_nested_and_chain(10, Var::Action)); }},
  };
  for (const Case& c : cases) {
    std::optional<Expr> tree(c.make());
    std::optional<Expr> copy(*tree);
    orvane_policy_core::testing_support::on_small_stack(std::size_t{256} << 10, [&] {
      tree.reset();  // the copy still holds the operands: nothing below is freed
      copy.reset();  // now everything is
    });
    EXPECT_FALSE(tree || copy) << c.what;
  }
}

TEST(DeepExpr, SubtreesStillSharedSurviveTheRelease) {
  on_deep_stack([&] {
    Expr kept = left_nested_and_chain(1000, Var::Action);
    auto kept_shared = std::make_shared<const Expr>(kept);
    {
      Expr deep = left_nested_and_chain(kOperands, Var::Principal);
      deep = B{}.or_(std::move(deep), kept);
    }
    EXPECT_TRUE(*kept_shared == left_nested_and_chain(1000, Var::Action));
    EXPECT_TRUE(kept == *kept_shared);
  });
}

// Conditionals nested through each of their three operands: compared, hashed, walked and
// released without recursion, a copy sharing the branches of every level.
TEST(DeepExpr, ConditionalsNestedThroughEachOperand) {
  on_deep_stack([&] {
    auto nested = [](int operand, int depth) {
      Expr acc = lit(1);
      for (int i = 0; i < depth; ++i) {
        switch (operand) {
          case 0: acc = B{}.ite(std::move(acc), lit(2), lit(3)); break;
          case 1: acc = B{}.ite(principal(), std::move(acc), lit(3)); break;
          default: acc = B{}.ite(principal(), lit(2), std::move(acc)); break;
        }
      }
      return acc;
    };
    for (int operand = 0; operand < 3; ++operand) {
      Expr deep = nested(operand, kOperands);
      Expr copy = deep;
      // Built apart from `deep`, once: every comparison and hash below is against the same tree.
      const Expr same = nested(operand, kOperands);
      EXPECT_TRUE(deep == same) << operand;
      EXPECT_FALSE(deep == nested(operand, kOperands - 1)) << operand;
      Hasher h1(7), h2(7);
      deep.hash_into(h1);
      same.hash_into(h2);
      EXPECT_EQ(h1.finish(), h2.finish()) << operand;
      std::size_t nodes = 0;
      for (ExprIterator walk(copy); walk.next() != nullptr;) ++nodes;
      EXPECT_EQ(nodes, 3u * kOperands + 1) << operand;
      deep = lit(0);  // the copy still holds every level
      EXPECT_TRUE(copy == same) << operand;
    }
  });
}

struct NoFunctions : ExtensionFunctionLookup {
  const ExtensionFunction* lookup_function(const Name&) const override { return nullptr; }
};

TEST(DeepExpr, StaticTypeOfDeepConditionalsStopsAtTheStackGuard) {
  on_deep_stack([&] {
    // if c then (if c then (... 1 ...) else 2) else 3: each level needs both branches' types.
    Expr shallow = lit(1);
    for (int i = 0; i < 10; ++i) shallow = B{}.ite(principal(), std::move(shallow), lit(2));
    EXPECT_EQ(try_type_of(shallow, NoFunctions{}), types::Type::long_type());

    Expr deep = lit(1);
    for (int i = 0; i < kOperands; ++i) deep = B{}.ite(principal(), std::move(deep), lit(2));
    // Either the walk fits on the stack and finds Long, or the guard stops it with no answer.
    auto type = try_type_of(deep, NoFunctions{});
    EXPECT_TRUE(!type || *type == types::Type::long_type());
  });
}

TEST(DeepExpr, RestrictedCheckOfDeepData) {
  on_deep_stack([&] {
    EXPECT_TRUE(is_restricted(nested_sets(kOperands)).has_value());
    Expr bad = set({principal()});
    for (int i = 0; i < kOperands; ++i) bad = set({std::move(bad)});
    auto checked = is_restricted(bad);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().expr(), principal());
    EXPECT_FALSE(is_restricted(left_nested_and_chain(kOperands, Var::Context)).has_value());
  });
}

}  // namespace
