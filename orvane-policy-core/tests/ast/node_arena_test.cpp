// Nodes made in an arena are ordinary shared nodes: they outlive the arena, one another and the
// thread that made them, mix with heap nodes, and the arena's blocks go with the last of them
// (the sanitizer build reports any node read after its block was freed, and any block left).
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "expr_test_support.h"
#include "orvane_policy_core/ast/expr_nodes.h"
#include "orvane_policy_core/ast/node_arena.h"

namespace {

using namespace expr_test;
namespace nodes = orvane_policy_core::ast::nodes;

constexpr int kTerms = 60;  // about 150 shared nodes: many blocks

// `!(context + principal.a1 + principal.a2 && principal.a3 + ...)`, every node located in a
// text of its own; `maker` shares the operands.
Expr chain(const nodes::Maker& maker, int terms) {
  const auto text = share_source(std::string(static_cast<std::size_t>(terms) * 4, 'x'));
  auto at = [&](int i) { return Loc::make(static_cast<std::size_t>(i) * 4, static_cast<std::size_t>(i) * 4 + 3, text); };
  Expr acc = nodes::var(Var::Context, at(0));
  for (int i = 1; i < terms; ++i) {
    Expr field = maker.get_attr(nodes::var(Var::Principal, at(i)), "a" + std::to_string(i), at(i));
    acc = i % 3 == 0 ? maker.and_(std::move(acc), std::move(field), at(i))
                     : maker.binary(BinaryOp::Add, std::move(acc), std::move(field), at(i));
  }
  return maker.unary(UnaryOp::Not, std::move(acc), at(0));
}

// The left operand `depth` steps down the chain (under the `!`).
Expr::Ref left_spine(const Expr::Ref& root, int depth) {
  Expr::Ref at = root->as<Expr::UnaryApp>()->arg;
  for (int i = 0; i < depth; ++i) {
    if (const auto* sum = at->as<Expr::BinaryApp>()) at = sum->arg1;
    else at = at->as<Expr::And>()->left;
  }
  return at;
}

// Equal as values, and in the developer form, which spells out every location.
void expect_same(const Expr& got, const Expr& want) {
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.debug_form(), want.debug_form());
  Hasher a, b;
  got.hash_into(a);
  want.hash_into(b);
  EXPECT_EQ(a.finish(), b.finish());
}

TEST(NodeArena, TreesOutliveTheArenaInAnyOrderOfRelease) {
  const Expr::Ref heap = std::make_shared<const Expr>(chain(nodes::Maker(), kTerms));
  enum class Order { ArenaFirst, SubtreeKept, MixedIntoAHeapTree, TreeFirst };
  for (Order order : {Order::ArenaFirst, Order::SubtreeKept, Order::MixedIntoAHeapTree, Order::TreeFirst}) {
    SCOPED_TRACE(static_cast<int>(order));
    std::optional<NodeArena> arena(std::in_place);
    Expr::Ref tree = std::make_shared<const Expr>(chain(nodes::Maker(&*arena), kTerms));
    expect_same(*tree, *heap);
    switch (order) {
      case Order::ArenaFirst:
        arena.reset();
        expect_same(*tree, *heap);
        break;
      case Order::SubtreeKept: {
        Expr::Ref kept = left_spine(tree, 20);
        tree.reset();
        arena.reset();
        expect_same(*kept, *left_spine(heap, 20));
        break;
      }
      case Order::MixedIntoAHeapTree: {
        Expr mixed = nodes::Maker().binary(BinaryOp::Add, Expr(*left_spine(tree, 5)), Expr(*left_spine(heap, 7)),
                                           Loc::make(0, 1, share_source("x")));
        tree.reset();
        arena.reset();
        expect_same(*mixed.as<Expr::BinaryApp>()->arg1, *left_spine(heap, 5));
        expect_same(*mixed.as<Expr::BinaryApp>()->arg2, *left_spine(heap, 7));
        break;
      }
      case Order::TreeFirst:
        tree.reset();
        arena.reset();  // the blocks go here; a leak would be reported at exit
        break;
    }
  }
}

TEST(NodeArena, TreesSharedBetweenThreads) {
  const Expr heap = chain(nodes::Maker(), kTerms);
  constexpr int kReaders = 4;
  std::vector<Expr::Ref> handed(kReaders);
  // The maker's thread makes the tree, hands it out and ends, taking the arena with it.
  std::thread maker([&] {
    NodeArena arena;
    Expr::Ref tree = std::make_shared<const Expr>(chain(nodes::Maker(&arena), kTerms));
    for (auto& slot : handed) slot = tree;
  });
  maker.join();
  // The readers start together and release their parts as they go.
  std::latch start(kReaders);
  std::vector<std::thread> readers;
  std::vector<int> agreed(kReaders, 0);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      Expr::Ref mine = std::move(handed[r]);
      // Each reader keeps a different part longest, so the last release happens anywhere.
      Expr::Ref part = left_spine(mine, r * 10);
      if (*mine == heap) ++agreed[r];
      mine.reset();
      if (part->debug_form() == left_spine(std::make_shared<const Expr>(heap), r * 10)->debug_form()) ++agreed[r];
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(agreed, std::vector<int>(kReaders, 2));
}

}  // namespace
