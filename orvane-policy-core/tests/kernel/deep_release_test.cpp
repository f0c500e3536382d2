/*
 * Checks that trees of shared nodes can be torn down at great depth without using up the thread
 * stack. The local node type passes its child slots to `release_children` in its destructor and
 * then bumps a counter owned by the test. Each test builds a shape, drops its owners and compares
 * the counter with the number of nodes that should be gone, so both leaked and early-freed nodes
 * are noticed.
 */
#include "orvane_policy_core/kernel/deep_release.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

using orvane_policy_core::kernel::release_children;

// A tree node with every kind of child slot the helper accepts; counts its destructions.
struct Node {
  explicit Node(std::size_t* destroyed) : destroyed(destroyed) {}
  ~Node() {
    // Has to run in the destructor body, before the members are destroyed: otherwise each node's
    // members would destroy the next node from within, one stack frame set per level.
    release_children(next, extra, items);
    ++*destroyed;
  }
  // Points at a local of the test, which must be declared before the nodes so that it outlives
  // them.
  std::size_t* destroyed;
  std::shared_ptr<const Node> next;
  std::optional<std::shared_ptr<const Node>> extra;
  std::vector<std::shared_ptr<const Node>> items;
};

// Builds from the tail up, each new node taking the previous head as its `next`; a depth of 0
// gives null.
std::shared_ptr<const Node> chain(std::size_t depth, std::size_t* destroyed) {
  std::shared_ptr<const Node> head;
  for (std::size_t i = 0; i < depth; ++i) {
    auto node = std::make_shared<Node>(destroyed);
    node->next = std::move(head);
    head = std::move(node);
  }
  return head;
}

TEST(DeepRelease, DestroysAMillionDeepChainWithoutRecursion) {
  // Recursive destruction of this chain would need far more than the whole thread stack.
  constexpr std::size_t depth = 1'000'000;
  std::size_t destroyed = 0;
  auto head = chain(depth, &destroyed);
  head.reset();
  EXPECT_EQ(destroyed, depth);
}

TEST(DeepRelease, DeepChainsThroughOptionalAndListSlots) {
  constexpr std::size_t depth = 1'000'000;
  std::size_t destroyed = 0;
  std::shared_ptr<const Node> head;
  for (std::size_t i = 0; i < depth; ++i) {
    auto node = std::make_shared<Node>(&destroyed);
    // Alternates the slot kind at each level, so the drain must cross from one kind to the other
    // all the way down. At `i` = 0 the head is still null, so the innermost node holds an optional
    // that is set but contains a null pointer.
    if (i % 2 == 0) {
      node->extra = std::move(head);
    } else {
      node->items.push_back(std::move(head));
      // A childless sibling next to the deep link; the odd levels add 500,000 of these, giving
      // 1,500,000 destructions in all.
      node->items.push_back(std::make_shared<const Node>(&destroyed));
    }
    head = std::move(node);
  }
  head.reset();
  EXPECT_EQ(destroyed, depth + depth / 2);
}

TEST(DeepRelease, SharedSubtreesSurviveUntilTheirLastOwnerGoes) {
  std::size_t destroyed = 0;
  auto shared_tail = chain(10, &destroyed);
  auto first = std::make_shared<Node>(&destroyed);
  first->next = shared_tail;
  auto second = std::make_shared<Node>(&destroyed);
  // The null entry checks that empty list slots are tolerated.
  second->items = {shared_tail, nullptr};
  std::shared_ptr<const Node> first_const = std::move(first);

  first_const.reset();
  EXPECT_EQ(destroyed, 1u);
  // The two holders left are the local `shared_tail` and the list in `second`.
  EXPECT_EQ(shared_tail.use_count(), 2);
  shared_tail.reset();
  EXPECT_EQ(destroyed, 1u);  // `second` still holds the tail
  second.reset();
  // The earlier one, then `second` itself and the ten tail nodes it was the last to own.
  EXPECT_EQ(destroyed, 12u);
}

TEST(DeepRelease, ReleaseInsideADrainDoesNotLoseNodes) {
  // Two independent deep chains released from one node's destructor.
  std::size_t destroyed = 0;
  auto root = std::make_shared<Node>(&destroyed);
  root->next = chain(200'000, &destroyed);
  root->extra = chain(200'000, &destroyed);
  // Each chain node freed here calls `release_children` from its own destructor while the root's
  // release is still going on; the total is both chains plus the root.
  root.reset();
  EXPECT_EQ(destroyed, 400'001u);
}

}  // namespace
