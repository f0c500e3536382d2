// The counted pointer behind expression children: ownership counts, identity, the sole owner's
// writable access, and a value freed exactly once however many threads drop their copies.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "expr_test_support.h"
#include "orvane_policy_core/ast/counted_ref.h"

namespace {

using namespace expr_test;
using orvane_policy_core::ast::CountedRef;

// Counts its own destructions, so a test sees a value freed once, and only once.
struct Probe {
  explicit Probe(std::atomic<int>* deaths, std::string text = "") : deaths(deaths), text(std::move(text)) {}
  Probe(const Probe&) = delete;
  ~Probe() { deaths->fetch_add(1); }
  std::atomic<int>* deaths;
  std::string text;
};

TEST(CountedRef, OwnershipThroughCopyMoveAndReset) {
  std::atomic<int> deaths{0};
  struct Step {
    const char* what;
    void (*run)(CountedRef<Probe>& a, CountedRef<Probe>& b);
    long a_count, b_count;
    bool same, a_sole;
    int deaths;
  };
  const Step steps[] = {
      {"copy", [](auto& a, auto& b) { b = a; }, 2, 2, true, false, 0},
      {"self-copy", [](auto& a, auto&) { auto& self = a; a = self; }, 2, 2, true, false, 0},
      {"move", [](auto& a, auto& b) { a = std::move(b); }, 1, 0, false, true, 0},
      {"copy from null", [](auto& a, auto& b) { b = a; a = CountedRef<Probe>(nullptr); }, 0, 1, false, false, 0},
      {"reset the last", [](auto&, auto& b) { b.reset(); }, 0, 0, true, false, 1},
  };
  CountedRef<Probe> a = CountedRef<Probe>::make(&deaths, "value");
  CountedRef<Probe> b;
  EXPECT_EQ(a->text, "value");
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_FALSE(b);
  for (const Step& s : steps) {
    s.run(a, b);
    EXPECT_EQ(a.use_count(), s.a_count) << s.what;
    EXPECT_EQ(b.use_count(), s.b_count) << s.what;
    EXPECT_EQ(a == b, s.same) << s.what;
    EXPECT_EQ(a.sole_value() != nullptr, s.a_sole) << s.what;
    EXPECT_EQ(deaths.load(), s.deaths) << s.what;
  }
}

TEST(CountedRef, SoleOwnerAloneMayWrite) {
  std::atomic<int> deaths{0};
  auto a = CountedRef<Probe>::make(&deaths, "before");
  ASSERT_NE(a.sole_value(), nullptr);
  a.sole_value()->text = "after";
  EXPECT_EQ(a->text, "after");
  {
    auto b = a;
    EXPECT_EQ(a.sole_value(), nullptr);
    EXPECT_EQ(b.sole_value(), nullptr);
  }
  EXPECT_EQ(a.sole_value(), &*a);
}

// Threads copy and drop a shared tree's root at once: the counts stay exact (the tree is still
// whole and held once afterwards), and a last drop that races with others frees it once.
TEST(CountedRef, CountsStayExactAcrossThreads) {
  constexpr int kThreads = 8, kRounds = 20000;
  Expr chain = principal();
  for (int i = 0; i < 1000; ++i) chain = B{}.and_(std::move(chain), lit(i));
  auto root = Expr::Ref::make(chain);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&root] {
        for (int i = 0; i < kRounds; ++i) {
          Expr::Ref copy = root;
          Expr::Ref again = copy;
        }
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(root.use_count(), 1);
  EXPECT_TRUE(*root == chain);

  std::atomic<int> deaths{0};
  for (int round = 0; round < 200; ++round) {
    auto value = CountedRef<Probe>::make(&deaths);
    std::vector<CountedRef<Probe>> copies(kThreads, value);
    value.reset();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& copy : copies)
      threads.emplace_back([&go, &copy] {
        while (!go.load()) {
        }
        copy.reset();
      });
    go.store(true);
    for (auto& t : threads) t.join();
    ASSERT_EQ(deaths.load(), round + 1);
  }
}

}  // namespace
