#include "orvane_policy_core/kernel/ordered_insert.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvane_policy_core::kernel::assign_sorted;
using orvane_policy_core::kernel::insert_ordered;
using orvane_policy_core::kernel::insert_ordered_key;

// Compares as `std::less<int>` and counts its calls.
struct Counting {
  std::shared_ptr<std::size_t> calls = std::make_shared<std::size_t>(0);
  bool operator()(int a, int b) const {
    ++*calls;
    return a < b;
  }
};

// Whatever the order the keys come in, the container and every answer are those of
// `try_emplace` / `insert`: the first value of a key stays.
TEST(InsertOrdered, AnswersAsTheOrdinaryInsert) {
  const std::vector<std::vector<int>> orders = {
      {}, {1}, {1, 2, 3, 4}, {4, 3, 2, 1}, {1, 1, 2, 2}, {1, 3, 2, 3, 1}, {5, 1, 6, 1, 7, 6, 0, 7}, {2, 2, 2},
  };
  for (const auto& keys : orders) {
    std::map<int, std::string> expected_map, map;
    std::set<int> expected_set, set;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string value = "v" + std::to_string(i);
      auto want = expected_map.try_emplace(keys[i], value);
      auto got = insert_ordered(map, keys[i], value);
      EXPECT_EQ(got.second, want.second) << "key " << keys[i] << " at " << i;
      EXPECT_EQ(got.first->first, keys[i]);
      EXPECT_EQ(got.first->second, want.first->second);
      auto want_key = expected_set.insert(keys[i]);
      auto got_key = insert_ordered_key(set, keys[i]);
      EXPECT_EQ(got_key.second, want_key.second) << "key " << keys[i] << " at " << i;
      EXPECT_EQ(*got_key.first, keys[i]);
    }
    EXPECT_EQ(map, expected_map);
    EXPECT_EQ(set, expected_set);
  }
}

// A list assigned at once leaves what assigning it pair by pair leaves: the last value of a key
// wins, and keys already held are replaced.
TEST(AssignSorted, AnswersAsAssigningOneByOne) {
  const std::vector<std::vector<int>> orders = {
      {}, {1}, {1, 2, 3, 4}, {4, 3, 2, 1}, {1, 1, 2, 2}, {1, 3, 2, 3, 1}, {5, 1, 6, 1, 7, 6, 0, 7}, {2, 2, 2},
  };
  std::vector<int> generated;
  for (int i = 0; i < 500; ++i) generated.push_back((i * 7919) % 211);
  std::vector<std::vector<int>> all = orders;
  all.push_back(generated);
  // A few ascending runs (merged), keys repeated across runs; and more runs than are merged
  // (sorted).
  std::vector<int> runs, many_runs;
  for (int run = 0; run < 5; ++run) {
    for (int k = run; k < 40; k += 3) runs.push_back(k);
  }
  for (int i = 139; i >= 0; --i) many_runs.push_back(i / 2);  // 70 runs, each a key twice
  all.push_back(runs);
  all.push_back(many_runs);
  for (const std::map<int, std::string>& held : {std::map<int, std::string>{}, std::map<int, std::string>{{2, "held"}, {9, "kept"}}}) {
    for (const auto& keys : all) {
      std::map<int, std::string> expected = held, map = held;
      std::vector<std::pair<int, std::string>> pairs;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        expected.insert_or_assign(keys[i], "v" + std::to_string(i));
        pairs.emplace_back(keys[i], "v" + std::to_string(i));
      }
      assign_sorted(map, pairs);
      EXPECT_EQ(map, expected) << keys.size() << " keys over " << held.size();
    }
  }
}

// A value is moved from only when its key is added.
TEST(InsertOrdered, LeavesTheValueOfAKeyAlreadyHeld) {
  std::map<int, std::string> map;
  std::string first = "first", again = "again", before = "before";
  EXPECT_TRUE(insert_ordered(map, 2, std::move(first)).second);
  EXPECT_FALSE(insert_ordered(map, 2, std::move(again)).second);  // the last key: the fast road
  EXPECT_EQ(again, "again");
  EXPECT_TRUE(insert_ordered(map, 1, std::move(before)).second);  // below: the ordinary search
  EXPECT_EQ(map, (std::map<int, std::string>{{1, "before"}, {2, "first"}}));
}

// Keys in order cost a few comparisons each, not a search's log n: counted over 20,000 keys (a
// search makes about 15 each, besides the insertion's own).
TEST(InsertOrdered, KeysInOrderCostAConstantEach) {
  constexpr int n = 20000;
  Counting map_less, set_less;
  std::map<int, int, Counting> map(map_less);
  std::set<int, Counting> set(set_less);
  for (int k = 0; k < n; ++k) {
    insert_ordered(map, k, k);
    insert_ordered_key(set, k);
  }
  EXPECT_EQ(map.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(set.size(), static_cast<std::size_t>(n));
  EXPECT_LE(*map_less.calls, 5u * n);
  EXPECT_LE(*set_less.calls, 5u * n);
}

}  // namespace
