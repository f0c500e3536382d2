// The flat record against the ordered map records were: every way of building one, lookups,
// and the record values made of them (equality, hashing, order, printing), over tables and
// generated records of every size around the lookup's scan limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/record_map.h"
#include "orvane_policy_core/ast/value.h"
#include "support/small_stack.h"

namespace orvane_policy_core::ast {
namespace {

using Pairs = std::vector<std::pair<std::string, Value>>;
// The old road: the ordered map, filled one pair at a time.
using Reference = std::map<std::string, Value, std::less<>>;

Value located(Value v, std::size_t offset) {
  static auto src = parser::share_source("0123456789");
  return std::move(v).with_loc(Loc::make(offset, offset + 1, src));
}

Reference last_wins(const Pairs& pairs) {
  Reference out;
  for (const auto& [name, value] : pairs) out.insert_or_assign(name, value);
  return out;
}

Reference first_wins(const Pairs& pairs) {
  Reference out;
  for (const auto& [name, value] : pairs) out.try_emplace(name, value);
  return out;
}

// Names, values and each value's location offset, in iteration order.
template <class Map>
std::string show(const Map& map) {
  std::string out;
  for (const auto& [name, value] : map) {
    out += "[" + name + "]=" + value.to_string();
    if (value.loc()) out += "@" + std::to_string(value.loc()->span.offset);
    out += " ";
  }
  return out;
}

// Pairs with names drawn from a few letters (so names repeat and share prefixes), in the
// generator's order, each value located at its place in the list.
Pairs generated(std::mt19937& rng, std::size_t n) {
  static const char* const names[] = {"a", "b", "ab", "ba", "c", "aa", "", "z", "a b", "é", "A", "b0", "cc", "d", "e", "f",
                                      "g", "h", "i", "j", "k", "l", "mm", "n"};
  Pairs out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = names[rng() % std::size(names)];
    if (rng() % 3 == 0) name += std::to_string(rng() % 40);
    out.emplace_back(std::move(name), located(Value(static_cast<std::int64_t>(rng() % 7)), i % 10));
  }
  return out;
}

TEST(RecordMap, EveryWayOfBuildingMatchesTheOrderedMap) {
  std::mt19937 rng(55);
  std::string faults;
  for (int round = 0; round < 400; ++round) {
    const Pairs pairs = generated(rng, static_cast<std::size_t>(round % 40));
    const std::string last = show(last_wins(pairs));
    const std::string first = show(first_wins(pairs));

    const auto check = [&](const std::string& what, const std::string& got, const std::string& expected) {
      if (got != expected) faults += what + " of " + std::to_string(pairs.size()) + ":\n  " + got + "\n  " + expected + "\n";
    };
    check("from_pairs", show(RecordMap::from_pairs(pairs)), last);
    check("range", show(RecordMap(pairs.begin(), pairs.end())), last);
    check("record value", show(*Value::record(pairs).as_record()), last);

    RecordMap assigned, tried, emplaced;
    std::string inserted_flags, expected_flags;
    Reference reference;
    for (const auto& [name, value] : pairs) {
      inserted_flags += assigned.insert_or_assign(name, value).second ? '1' : '0';
      expected_flags += reference.insert_or_assign(name, value).second ? '1' : '0';
      auto [at, added] = tried.try_emplace(name, value);
      if (at->first != name) faults += "try_emplace points at " + at->first + " for " + name + "\n";
      (void)added;
      emplaced.emplace(name, value);
    }
    check("insert_or_assign", show(assigned), last);
    check("insert_or_assign flags", inserted_flags, expected_flags);
    check("try_emplace", show(tried), first);
    check("emplace", show(emplaced), first);

    // In order with a hint at the end, as readers of sorted input fill one.
    RecordMap hinted;
    const Reference sorted = last_wins(pairs);
    for (const auto& [name, value] : sorted) hinted.emplace_hint(hinted.end(), name, value);
    check("emplace_hint", show(hinted), last);

    // The first name given again, as filling the map one by one meets it.
    std::optional<std::string> repeat;  // the empty name is a name too
    Reference seen;
    for (const auto& [name, value] : pairs) {
      if (!seen.try_emplace(name, value).second) {
        repeat = name;
        break;
      }
    }
    auto distinct = RecordMap::from_distinct_pairs(pairs);
    check("from_distinct_pairs", distinct ? "ok " + show(*distinct) : "repeat [" + distinct.error() + "]",
          repeat ? "repeat [" + *repeat + "]" : "ok " + last);
  }
  EXPECT_EQ(faults, "");
}

TEST(RecordMap, LookupsMatchTheOrderedMapAtEverySize) {
  std::mt19937 rng(7);
  const std::vector<std::string> probes = {"", "a", "ab", "aa", "b", "a b", "é", "A", "zz", "b0", "c1", "mm", "q", std::string("a\0", 2)};
  std::string faults;
  for (std::size_t n = 0; n < 30; ++n) {
    for (int round = 0; round < 10; ++round) {
      const Pairs pairs = generated(rng, n);
      const Reference reference = last_wins(pairs);
      const RecordMap map = RecordMap::from_pairs(pairs);
      if (map.size() != reference.size()) faults += "size differs\n";
      std::vector<std::string> names = probes;
      for (const auto& [name, value] : pairs) names.push_back(name);
      for (const std::string& name : names) {
        auto expected = reference.find(name);
        auto got = map.find(name);
        const bool found = got != map.end();
        if (found != (expected != reference.end()) || map.contains(name) != found || map.count(name) != reference.count(name)) {
          faults += "presence of [" + name + "] in " + show(reference) + "\n";
          continue;
        }
        if (!found) {
          EXPECT_THROW((void)map.at(name), std::out_of_range);
          continue;
        }
        if (got->first != name || !(got->second == expected->second) || !(map.at(name) == expected->second))
          faults += "value of [" + name + "] in " + show(reference) + "\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
}

// Records built from the same pairs in different orders are one value: equal, hashed and printed
// alike; records differing anywhere differ, and order as the map's entries compare.
TEST(RecordMap, RecordValuesCompareHashAndPrintAsTheMapsEntries) {
  std::mt19937 rng(3);
  // The entries' order, as records were ordered: name by name, then value by value, a record
  // that runs out first being the smaller.
  const auto reference_order = [](const Reference& a, const Reference& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      if (auto c = x.first.compare(y.first) <=> 0; c != 0) return c;
      return x.second <=> y.second;
    });
  };
  const auto reference_text = [](const Reference& map) {
    std::string out = "{";
    for (const auto& [name, value] : map) out += (out.size() > 1 ? ", " : "") + name + ": " + value.to_string();
    return out + "}";
  };
  const auto hash = [](const Value& v) { return KeyedHash<Value>{}(v); };
  std::string faults;
  std::vector<std::pair<Reference, Value>> made;
  static const char* const plain[] = {"a", "b", "ab", "ba", "c", "x1", "y"};
  for (int round = 0; round < 150; ++round) {
    Pairs pairs;
    const std::size_t n = rng() % 12;
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(plain[rng() % std::size(plain)], Value(static_cast<std::int64_t>(rng() % 3)));
    Pairs shuffled = pairs;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const Reference reference = last_wins(pairs);
    // Shuffled pairs keep the last of a repeated name only where the names are distinct.
    if (last_wins(shuffled).size() == reference.size() && show(last_wins(shuffled)) == show(reference)) {
      const Value again = Value::record(shuffled);
      const Value value = Value::record(pairs);
      if (!(again == value) || hash(again) != hash(value) || again.to_string() != value.to_string() || (again <=> value) != 0)
        faults += "orders of one record differ: " + value.to_string() + "\n";
    }
    const Value value = Value::record(pairs);
    if (value.to_string() != reference_text(reference)) faults += value.to_string() + " printed, not " + reference_text(reference) + "\n";
    made.emplace_back(reference, value);
  }
  for (const auto& [ra, a] : made) {
    for (const auto& [rb, b] : made) {
      const auto expected = reference_order(ra, rb);
      if ((a <=> b) != expected || (a == b) != (expected == 0))
        faults += a.to_string() + " against " + b.to_string() + "\n";
      if (expected != 0 && hash(a) == hash(b)) faults += "hash collides: " + a.to_string() + " and " + b.to_string() + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(RecordMap, NamesThatAreNotIdentifiersPrintQuotedInByteOrder) {
  const Value value = Value::record({{"b", Value(2)}, {"a b", Value(1)}, {"", Value(0)}, {"\xc3\xa9", Value(3)}, {"B", Value(4)}});
  EXPECT_EQ(value.to_string(), "{\"\": 0, B: 4, \"a b\": 1, b: 2, \"\xc3\xa9\": 3}");
}

// Many attributes given in reverse order are sorted once; the result is the ordered map's.
TEST(RecordMap, ManyAttributesOutOfOrderBuildWhole) {
  Pairs pairs;
  for (int i = 20000; i-- > 0;) pairs.emplace_back("k" + std::to_string(i), Value(static_cast<std::int64_t>(i)));
  pairs.emplace_back("k7", Value(-7));  // a repeat given last wins
  const RecordMap map = RecordMap::from_pairs(pairs);
  EXPECT_EQ(show(map), show(last_wins(pairs)));
  EXPECT_EQ(map.at("k7"), Value(-7));
}

// Records dropped in place are only those of literals and sets: a chain of records inside
// records, alone or under sets, is released without recursion, here on a small stack.
TEST(RecordMap, ChainsOfRecordsReleaseOnASmallStack) {
  for (const bool through_sets : {false, true}) {
    std::size_t released = 0;
    testing_support::on_small_stack(std::size_t{256} << 10, [&] {
      Value v(1);
      for (std::size_t i = 0; i < 200000; ++i) {
        v = Value::record({{"k", std::move(v)}, {"n", Value(static_cast<std::int64_t>(i))}});
        if (through_sets && i % 3 == 0) v = Value::set({std::move(v)});
      }
      { Value dropped = std::move(v); }
      released = 1;
    });
    EXPECT_EQ(released, 1u) << through_sets;
  }
}

// A map made in one block with its entries: filled up to its room, past it (the entries then
// move to a block of their own), or below it; each the ordered map's, and a copy of it (which
// takes no room) equal and independent of it. The sanitizers catch a wrong free of the room.
TEST(RecordMap, MadeInOneBlockWithItsEntries) {
  for (const std::size_t room : {0u, 1u, 3u, 8u}) {
    for (const std::size_t given : {0u, 1u, 3u, 9u, 40u}) {
      Pairs pairs;
      for (std::size_t i = given; i-- > 0;) pairs.emplace_back("n" + std::to_string(i * 7 % 10), Value(static_cast<std::int64_t>(i)));
      const auto map = RecordMap::make_shared(room, [&](RecordMap& m) {
        for (const auto& [name, value] : pairs) m.insert_or_assign(name, value);
      });
      EXPECT_EQ(show(*map), show(last_wins(pairs))) << room << " " << given;
      RecordMap copy = *map;
      copy.insert_or_assign("zz", Value(1));
      EXPECT_EQ(copy.size(), map->size() + 1);
      EXPECT_FALSE(map->contains("zz"));
      EXPECT_EQ(show(*RecordMap::shared_from_pairs(pairs)), show(last_wins(pairs))) << given;
    }
  }
}

}  // namespace
}  // namespace orvane_policy_core::ast
