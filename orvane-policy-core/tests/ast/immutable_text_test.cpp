// Long texts shared across threads: every copy, move and assignment counts its block, and a
// last drop that races with others frees it once (the sanitizer build sees a lost or doubled
// release).
#include "orvane_policy_core/ast/immutable_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using orvane_policy_core::ast::ImmutableText;

TEST(ImmutableText, LongTextsStayWholeAcrossThreads) {
  constexpr int kThreads = 6, kRounds = 100, kCopies = 500;
  const std::string long_text(40, 'x'), other_text(32, 'y');
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ImmutableText> held(kThreads, ImmutableText(long_text));
    ImmutableText other(other_text);
    std::atomic<int> faults{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& mine : held)
      threads.emplace_back([&, shared = held.front()] {
        while (!go.load()) {
        }
        for (int i = 0; i < kCopies; ++i) {
          ImmutableText copy = shared;
          ImmutableText moved = std::move(copy);
          ImmutableText assigned = other;
          assigned = moved;
          if (assigned.data() != shared.data() || assigned.view() != long_text) faults.fetch_add(1);
        }
        mine = ImmutableText();  // the last holders drop at once
      });
    go.store(true);
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(faults.load(), 0) << "round " << round;
    ASSERT_EQ(other.view(), other_text) << "round " << round;
  }
}

}  // namespace
