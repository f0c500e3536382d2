// The count behind every shared block: the holders it counts and which release is the last, on
// the one-thread path, on the locked path, and with many threads releasing at once.
#include "orvane_policy_core/kernel/ref_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane_policy_core::kernel::RefCount;
using orvane_policy_core::kernel::single_threaded;

enum class Op { retain, release };
struct Step {
  Op op;
  bool last;          // what a release returns
  std::size_t after;  // the count once done; not read after the last release
};
struct Case {
  const char* what;
  std::size_t holders;  // 0: made by the default constructor, which counts the maker alone
  std::vector<Step> steps;
};

constexpr Op R = Op::retain, D = Op::release;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"the maker alone", 0, {{D, true, 0}}},
      {"one more holder", 0, {{R, false, 2}, {D, false, 1}, {D, true, 0}}},
      {"three leave in turn", 0, {{R, false, 2}, {R, false, 3}, {D, false, 2}, {D, false, 1}, {D, true, 0}}},
      {"retained again after falling back to one", 0,
       {{R, false, 2}, {D, false, 1}, {R, false, 2}, {R, false, 3}, {D, false, 2}, {D, false, 1}, {D, true, 0}}},
      {"made for three", 3, {{D, false, 2}, {R, false, 3}, {D, false, 2}, {D, false, 1}, {D, true, 0}}},
      {"made for two", 2, {{D, false, 1}, {D, true, 0}}},
  };
  return all;
}

// Every step that went wrong, a line each, so one run shows them all.
std::string run_cases() {
  std::string faults;
  for (const Case& c : cases()) {
    auto fault = [&](std::size_t step, const std::string& what) {
      faults += std::string(c.what) + ", step " + std::to_string(step) + ": " + what + "\n";
    };
    const RefCount made_default;
    const RefCount made_for(c.holders);
    const RefCount& count = c.holders == 0 ? made_default : made_for;
    const std::size_t start = c.holders == 0 ? 1 : c.holders;
    if (count.load() != start) fault(0, "starts at " + std::to_string(count.load()));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.op == Op::retain) {
        count.retain();
      } else if (bool last = count.release(); last != s.last) {
        fault(i + 1, last ? "last too early" : "not the last");
      }
      if (s.last) break;
      if (count.load() != s.after) fault(i + 1, "count " + std::to_string(count.load()));
    }
  }
  return faults;
}

// A fresh process, which has never started a thread, counts with plain loads and stores.
TEST(RefCount, StepsOnTheOneThreadPath) {
#if !__has_include(<sys/single_threaded.h>)
  GTEST_SKIP() << "no one-thread path on this platform";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string faults = single_threaded() ? run_cases() : "the fresh process is not single-threaded\n";
        std::fputs(faults.c_str(), stderr);
        std::exit(faults.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#endif
}

// Once a second thread has run, every change is a locked instruction but the sole holder's
// release.
TEST(RefCount, StepsOnTheLockedPath) {
  std::thread([] {}).join();
  ASSERT_FALSE(single_threaded());
  EXPECT_EQ(run_cases(), "");
}

// Threads retain and release one count while holding it, then drop their own holds at once with
// the maker's: the count is exact in between, and exactly one release of each round is the last.
TEST(RefCount, ExactlyOneReleaseIsTheLastAcrossThreads) {
  constexpr int kThreads = 6, kRounds = 100, kPairs = 2000;
  for (int round = 0; round < kRounds; ++round) {
    RefCount count;
    for (int t = 0; t < kThreads; ++t) count.retain();
    std::atomic<int> lasts{0};
    std::atomic<bool> go{false};
    auto run = [&](auto body) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&go, body] {
          while (!go.load()) {
          }
          body();
        });
      go.store(true);
      return threads;
    };
    auto join = [](std::vector<std::thread>& threads) {
      for (auto& thread : threads) thread.join();
    };

    auto churn = run([&] {
      for (int i = 0; i < kPairs; ++i) {
        count.retain();
        if (count.release()) lasts.fetch_add(1);
      }
    });
    join(churn);
    ASSERT_EQ(count.load(), std::size_t{kThreads} + 1) << "round " << round;
    ASSERT_EQ(lasts.load(), 0) << "round " << round;

    go.store(false);
    auto drop = run([&] {
      if (count.release()) lasts.fetch_add(1);
    });
    if (count.release()) lasts.fetch_add(1);
    join(drop);
    ASSERT_EQ(lasts.load(), 1) << "round " << round;
  }
}

}  // namespace
