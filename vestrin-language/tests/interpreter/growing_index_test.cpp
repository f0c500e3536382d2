#include "vestrin_language/interpreter/growing_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vestrin_language/interpreter/event_store.h"

namespace {

using vestrin_language::interpreter::GrowingMap;
using vestrin_language::interpreter::TextHash;
using vestrin_language::interpreter::value::TextTable;

// Hashes that keep only a few distinct values, so entries share long probe runs that a grow must
// carry over whole; and the identity, whose low bits alone would crowd aligned keys.
struct FewHashes {
  std::size_t operator()(std::uint64_t key) const { return key % 3; }
};
struct Identity {
  std::size_t operator()(std::uint64_t key) const { return key * 64; }
};

// After every insert, every key inserted before is found with its own value and no other key is
// found, including while a grow is part way (the narrower slots still holding unmoved entries).
template <class Hash>
void check_every_insert(std::size_t n) {
  GrowingMap<std::uint64_t, std::uint64_t, Hash> map;
  std::size_t checked_while_moving = 0;
  for (std::uint64_t key = 0; key < n; ++key) {
    auto [value, added] = map.try_emplace(key);
    ASSERT_TRUE(added) << key;
    *value = key * 7 + 1;
    const bool moving = map.moving();
    checked_while_moving += moving;
    // Every key on every insert while moving, and at each power of two otherwise.
    if (moving || (key & (key + 1)) == 0) {
      for (std::uint64_t old = 0; old <= key; ++old) {
        const std::uint64_t* found = map.find(old);
        ASSERT_NE(found, nullptr) << "key " << old << " lost after inserting " << key;
        ASSERT_EQ(*found, old * 7 + 1) << "key " << old << " after inserting " << key;
      }
      ASSERT_EQ(map.find(key + 1), nullptr) << key;
    }
  }
  EXPECT_GT(checked_while_moving, 0u) << "no insert was checked during a grow";
  EXPECT_EQ(map.size(), n);
  for (std::uint64_t key = 0; key < n; ++key) {
    auto [value, added] = map.try_emplace(key);
    EXPECT_FALSE(added) << "key " << key << " added twice";
    EXPECT_EQ(*value, key * 7 + 1);
  }
  EXPECT_EQ(map.size(), n);
}

TEST(GrowingMap, FindsEveryKeyAcrossEachGrow) {
  check_every_insert<std::hash<std::uint64_t>>(700);
  check_every_insert<FewHashes>(300);
  check_every_insert<Identity>(700);
}

// Values never move as the map grows: a pointer taken at insertion still reads its value.
TEST(GrowingMap, KeepsValuesInPlace) {
  GrowingMap<std::string, std::vector<int>, TextHash> map;
  std::vector<const std::vector<int>*> taken;
  for (int i = 0; i < 3000; ++i) {
    auto [value, added] = map.try_emplace("k" + std::to_string(i));
    value->push_back(i);
    taken.push_back(value);
  }
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_EQ(map.find(std::string_view(key)), taken[i]) << key;
    ASSERT_EQ(*taken[i], std::vector<int>{i});
  }
  EXPECT_EQ(map.entries().size(), 3000u);
  EXPECT_EQ(map.entries()[1234].first, "k1234");  // in order of addition
}

// A copy made part way through a grow finds what its source holds, and the two then grow apart.
TEST(GrowingMap, ACopyMadeDuringAGrowFindsEverything) {
  GrowingMap<std::uint64_t, std::uint64_t> map;
  std::uint64_t key = 0;
  while (key < 100 || !map.moving()) {
    *map.try_emplace(key).first = key;
    ++key;
  }
  ASSERT_TRUE(map.moving());
  GrowingMap<std::uint64_t, std::uint64_t> copy(map);
  for (std::uint64_t more = 0; more < 200; ++more) {
    *map.try_emplace(key + more).first = 1;
    *copy.try_emplace(key + 1000 + more).first = 2;
  }
  for (std::uint64_t k = 0; k < key; ++k) {
    ASSERT_NE(copy.find(k), nullptr) << k;
    ASSERT_NE(map.find(k), nullptr) << k;
  }
  EXPECT_EQ(map.find(key + 1000), nullptr);
  EXPECT_EQ(copy.find(key), nullptr);
  ASSERT_NE(copy.find(key + 1000), nullptr);
  EXPECT_EQ(*copy.find(key + 1000), 2u);
  copy.clear();
  EXPECT_EQ(copy.find(std::uint64_t{0}), nullptr);
  EXPECT_EQ(copy.size(), 0u);
  *copy.try_emplace(std::uint64_t{5}).first = 9;
  EXPECT_EQ(*copy.find(std::uint64_t{5}), 9u);
}

// Texts keep their numbers and their bytes across grows of the index and across blocks, texts
// longer than a block among them; a lookup while the index grows reads both slot arrays.
TEST(TextTable, KeepsNumbersAndTextsAcrossGrows) {
  TextTable table;
  std::vector<std::string> texts;
  std::size_t checked_while_growing = 0;
  for (int i = 0; i < 2500; ++i) {
    texts.push_back(i % 500 == 7 ? std::string(70000 + i, static_cast<char>('a' + i % 26))
                                 : "Account\x01" + std::string(i % 40, 'x') + std::to_string(i));
    ASSERT_EQ(table.intern(texts.back()), static_cast<std::uint32_t>(i));
    if (table.growing() || i % 256 == 0) {
      checked_while_growing += table.growing();
      for (std::size_t j = 0; j < texts.size(); ++j) {
        ASSERT_EQ(table.find(texts[j]), std::optional<std::uint32_t>(j)) << "text " << j << " after " << i;
      }
      ASSERT_EQ(table.find("absent"), std::nullopt);
    }
  }
  EXPECT_GT(checked_while_growing, 0u);
  for (std::size_t j = 0; j < texts.size(); ++j) {
    ASSERT_EQ(table.text(static_cast<std::uint32_t>(j)), texts[j]) << j;
    ASSERT_EQ(table.intern(texts[j]), j);
  }
  EXPECT_EQ(table.size(), texts.size());
  TextTable copy(table);
  EXPECT_EQ(copy.intern("fresh"), texts.size());
  EXPECT_EQ(copy.find(texts[1000]), std::optional<std::uint32_t>(1000));
  EXPECT_EQ(copy.text(1000), texts[1000]);
  EXPECT_EQ(table.find("fresh"), std::nullopt);
}

}  // namespace

namespace {

using vestrin_language::interpreter::StableStore;

// An element that counts the live ones, so a store destroying one twice or never shows.
struct Counted {
  static inline int live = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& other) : text(other.text) { ++live; }
  ~Counted() { --live; }
};

// Elements stay where they were made across every segment (a pointer taken at the push still
// reads its element), a copy holds its own, and clearing destroys each element once.
TEST(StableStore, KeepsElementsInPlaceAcrossSegments) {
  {
    StableStore<Counted> store;
    EXPECT_TRUE(store.empty());
    std::vector<const Counted*> taken;
    for (int i = 0; i < 5000; ++i) taken.push_back(&store.emplace_back("e" + std::to_string(i)));
    ASSERT_EQ(store.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(&store[i], taken[i]) << i;
      ASSERT_EQ(store[i].text, "e" + std::to_string(i)) << i;
    }
    EXPECT_EQ(store.back().text, "e4999");
    StableStore<Counted> copy(store);
    copy.emplace_back("extra");
    EXPECT_EQ(Counted::live, 10001);
    ASSERT_EQ(copy.size(), 5001u);
    EXPECT_EQ(copy[4321].text, "e4321");
    EXPECT_NE(&copy[4321], &store[4321]);
    EXPECT_EQ(store.size(), 5000u);
    StableStore<Counted> moved(std::move(copy));
    EXPECT_EQ(moved.size(), 5001u);
    EXPECT_EQ(copy.size(), 0u);
    store.clear();
    EXPECT_EQ(Counted::live, 5001);
    store.emplace_back("again");
    EXPECT_EQ(store[0].text, "again");
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
