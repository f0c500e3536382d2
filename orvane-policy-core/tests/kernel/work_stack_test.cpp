#include "orvane_policy_core/kernel/work_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orvane_policy_core::kernel::WorkStack;

// One script of pushes (a count) and pops (a count), run on a stack of four inline slots and on a
// plain vector used as a stack; the two must pop the same values in the same order.
struct Script {
  const char* name;
  std::vector<int> steps;  // > 0: push that many new values; < 0: pop that many
};

TEST(WorkStack, PopsLastInFirstOutAcrossTheInlineSlotsAndTheSpillOver) {
  const Script scripts[] = {
      {"empty", {}},
      {"one", {1, -1}},
      {"fills the inline slots exactly", {4, -4}},
      {"one past the inline slots", {5, -5}},
      {"well past it", {13, -13}},
      {"pops back into the inline slots, then spills again", {6, -3, 5, -8}},
      {"interleaved around the boundary", {3, -1, 2, -1, 3, -2, 1, -5}},
      {"left full at the end", {9, -2}},
  };
  for (const Script& script : scripts) {
    WorkStack<std::unique_ptr<int>, 4> stack;
    std::vector<int> model;
    std::vector<int> popped, expected;
    int next = 0;
    for (int step : script.steps) {
      for (int i = 0; i < step; ++i) {
        stack.push(std::make_unique<int>(next));
        model.push_back(next++);
      }
      for (int i = 0; i < -step; ++i) {
        ASSERT_FALSE(stack.empty()) << script.name;
        popped.push_back(*stack.pop());
        expected.push_back(model.back());
        model.pop_back();
      }
      EXPECT_EQ(stack.size(), model.size()) << script.name;
      EXPECT_EQ(stack.empty(), model.empty()) << script.name;
    }
    EXPECT_EQ(popped, expected) << script.name;
  }
}

TEST(WorkStack, DestroysWhatIsLeftExactlyOnce) {
  // Entries still held when the stack goes, inline and spilled, are released with it; popped
  // ones belong to the caller.
  for (int pushed : {0, 3, 4, 5, 12}) {
    auto counter = std::make_shared<int>(0);
    std::shared_ptr<int> taken;
    {
      WorkStack<std::shared_ptr<int>, 4> stack;
      for (int i = 0; i < pushed; ++i) stack.push(counter);
      EXPECT_EQ(counter.use_count(), pushed + 1) << pushed;
      if (pushed > 0) taken = stack.pop();
      EXPECT_EQ(counter.use_count(), pushed + 1) << pushed;
    }
    EXPECT_EQ(counter.use_count(), pushed > 0 ? 2 : 1) << pushed;
  }
}

TEST(WorkStack, MovesValuesInAndOut) {
  // Long strings own heap blocks: a copy instead of a move would leave the source non-empty.
  WorkStack<std::string, 2> stack;
  std::vector<std::string> sources = {std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c')};
  for (std::string& source : sources) stack.push(std::move(source));
  for (const std::string& source : sources) EXPECT_TRUE(source.empty());
  EXPECT_EQ(stack.pop(), std::string(40, 'c'));
  EXPECT_EQ(stack.pop(), std::string(40, 'b'));
  EXPECT_EQ(stack.pop(), std::string(40, 'a'));
  EXPECT_TRUE(stack.empty());
}

}  // namespace
