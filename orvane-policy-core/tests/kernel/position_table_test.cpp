#include "orvane_policy_core/kernel/position_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using orvane_policy_core::kernel::PositionTable;

// Every key hashes alike: each lookup walks the whole run of held slots, so a probe that stops
// early or wraps wrongly shows.
struct SameHash {
  std::size_t operator()(std::string_view) const { return 42; }
};

// The records a table indexes, kept by the test as a caller keeps them: texts in a list, a key
// looked up as a view.
template <class Hash>
struct Indexed {
  std::vector<std::string> records;
  PositionTable<Hash> table;

  std::string_view key_at(std::size_t position) const { return records[position]; }
  std::size_t find(std::string_view key) const {
    return table.find(key, [&](std::size_t p) { return key_at(p); });
  }
  // The position of `key`, appended when new; whether it was new.
  std::pair<std::size_t, bool> add(const std::string& key) {
    const std::size_t held = table.find_or_insert(key, records.size(), [&](std::size_t p) { return key_at(p); });
    if (held != PositionTable<Hash>::none) return {held, false};
    records.push_back(key);
    return {records.size() - 1, true};
  }
};

// A table filled one key at a time against a map filled the same way: every answer alike, at each
// size it grows through, and every key inserted so far found at its position after each grow.
template <class Hash>
std::string faults_against_map(const std::vector<std::string>& keys) {
  Indexed<Hash> indexed;
  std::unordered_map<std::string, std::size_t> want;
  std::string faults;
  std::size_t slots = 0;
  for (const std::string& key : keys) {
    const auto [position, fresh] = indexed.add(key);
    const auto [at, want_fresh] = want.try_emplace(key, want.size());
    if (position != at->second || fresh != want_fresh) {
      faults += key + ": " + std::to_string(position) + " vs " + std::to_string(at->second) + "\n";
    }
    if (indexed.table.slot_count() < 2 * indexed.records.size()) faults += key + ": more than half full\n";
    if (indexed.table.slot_count() != slots) {
      slots = indexed.table.slot_count();
      for (const auto& [held, held_at] : want) {
        if (indexed.find(held) != held_at) faults += held + ": lost when the table grew to " + std::to_string(slots) + "\n";
      }
    }
  }
  for (const std::string& absent : {std::string("absent"), std::string(""), std::string("k-1")}) {
    if (want.count(absent) == 0 && indexed.find(absent) != PositionTable<Hash>::none) faults += absent + ": found\n";
  }
  return faults;
}

TEST(PositionTable, AnswersAsAMapThroughEveryGrow) {
  std::vector<std::vector<std::string>> orders = {{}, {"a"}, {"a", "a"}, {"a", "b", "a", "c", "b", "c"}};
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("k" + std::to_string(i));
  orders.push_back(many);
  std::vector<std::string> repeats;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) repeats.push_back("k" + std::to_string(std::uniform_int_distribution<int>(0, 700)(random)));
  orders.push_back(repeats);
  for (const auto& keys : orders) {
    EXPECT_EQ(faults_against_map<std::hash<std::string_view>>(keys), "") << keys.size() << " keys";
  }
  // Every key in one run of slots: found or placed by comparing keys alone.
  orders.pop_back();
  orders.back().resize(300);
  for (const auto& keys : orders) EXPECT_EQ(faults_against_map<SameHash>(keys), "") << keys.size() << " keys";
}

TEST(PositionTable, FindsNothingInAnEmptyTable) {
  Indexed<std::hash<std::string_view>> indexed;
  EXPECT_EQ(indexed.find("a"), PositionTable<std::hash<std::string_view>>::none);
  EXPECT_EQ(indexed.table.slot_count(), 0u);
  indexed.add("a");
  indexed.table.clear();
  indexed.records.clear();
  EXPECT_EQ(indexed.find("a"), PositionTable<std::hash<std::string_view>>::none);
  EXPECT_EQ(indexed.table.slot_count(), 0u);
}

// A list that holds a key twice (built elsewhere, then indexed at once) keeps the key's first
// position, whether it is indexed by `reserve` or a grow rehashes it.
TEST(PositionTable, AKeyHeldTwiceKeepsItsFirstPosition) {
  const std::vector<std::string> records = {"x", "y", "x", "z", "y", "x"};
  const auto key_at = [&](std::size_t p) -> std::string_view { return records[p]; };
  PositionTable<std::hash<std::string_view>> table;
  table.reserve(records.size(), records.size(), key_at);
  const std::size_t slots = table.slot_count();
  EXPECT_EQ(table.find(std::string_view("x"), key_at), 0u);
  EXPECT_EQ(table.find(std::string_view("y"), key_at), 1u);
  EXPECT_EQ(table.find(std::string_view("z"), key_at), 3u);
  // Room already held: nothing moves.
  table.reserve(records.size(), records.size(), key_at);
  EXPECT_EQ(table.slot_count(), slots);
  // Grown far past it, the same answers.
  table.reserve(1000, records.size(), key_at);
  EXPECT_EQ(table.slot_count(), 2048u);
  EXPECT_EQ(table.find(std::string_view("x"), key_at), 0u);
  EXPECT_EQ(table.find(std::string_view("y"), key_at), 1u);
  EXPECT_EQ(table.find(std::string_view("z"), key_at), 3u);
  EXPECT_EQ(table.find(std::string_view("w"), key_at), table.none);
}

// Keys whose low bits are all alike (addresses of one alignment, multiples of 4096) under a hash
// that passes them through: they still spread over the slots, so a lookup probes a few slots, not
// a run as long as the table.
TEST(PositionTable, SpreadsKeysWhoseLowBitsAreAlike) {
  std::vector<std::uintptr_t> records;
  for (std::uintptr_t i = 0; i < 4096; ++i) records.push_back(i * 4096);
  const auto key_at = [&](std::size_t p) { return records[p]; };
  std::size_t probes = 0;
  const auto counting = [&](std::size_t p) {
    ++probes;
    return records[p];
  };
  PositionTable<std::hash<std::uintptr_t>> table;
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(table.find_or_insert(records[i], i, key_at), table.none);
  }
  for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(table.find(records[i], counting), i);
  // At most half full a hit reads about 1.5 records on average; one long run would read thousands.
  EXPECT_LT(probes, 3 * records.size());
  EXPECT_EQ(table.find(std::uintptr_t{3}, key_at), table.none);
}

// A copy answers alone: changing one leaves the other as it was.
TEST(PositionTable, CopiesAnswerApart) {
  Indexed<std::hash<std::string_view>> first;
  for (const char* key : {"a", "b", "c"}) first.add(key);
  Indexed<std::hash<std::string_view>> second = first;
  for (int i = 0; i < 100; ++i) second.add("n" + std::to_string(i));
  EXPECT_EQ(first.find("n5"), first.table.none);
  EXPECT_EQ(second.find("n5"), 8u);
  EXPECT_EQ(first.find("c"), 2u);
  EXPECT_EQ(second.find("c"), 2u);
  EXPECT_EQ(first.table.slot_count(), 8u);
}

}  // namespace
