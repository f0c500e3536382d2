// The temporal answers' flat array against the ordered map it replaced: inserts in any order,
// repeated names, lookups, equality, and refilling one array over and over.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vestrin_language/engine/field_results.h"

namespace vestrin_language::engine {
namespace {

using Reference = std::map<std::string, bool, std::less<>>;

// Entries print in iteration order, so comparing two of these strings checks order as well as
// content; an empty map gives "".
template <class Map>
std::string show(const Map& map) {
  std::string out;
  for (const auto& [name, holds] : map) out += name + (holds ? "=1 " : "=0 ");
  return out;
}

// Draws from twelve names, so a list of 13 or more pairs must repeat one, and shorter lists often
// do. The pool mixes the empty name, names that are prefixes of others, a case variant and a
// non-ASCII one.
std::vector<std::pair<std::string, bool>> generated(std::mt19937& rng, std::size_t n) {
  static const char* const names[] = {"f", "g", "fg", "gf", "", "f0", "f1", "F", "ff", "temporal", "é", "g g"};
  std::vector<std::pair<std::string, bool>> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(names[rng() % std::size(names)], rng() % 2 == 0);
  return out;
}

TEST(FieldResults, InsertsInAnyOrderAndRefillsMatchTheOrderedMap) {
  std::mt19937 rng(11);
  FieldResults kept;  // refilled every round, as an authorizer refills its own
  std::string faults;
  for (int round = 0; round < 300; ++round) {
    // Lengths climb from 0 to 19 and then drop back to 0, so `kept` is also refilled with far less
    // than it last held, where leftover entries would show.
    const auto pairs = generated(rng, static_cast<std::size_t>(round % 20));
    Reference reference;
    FieldResults fresh;
    kept.clear();
    std::string flags, expected_flags;
    for (const auto& [name, holds] : pairs) {
      // The map reports a new name in the `second` of its pair, `FieldResults` as a plain bool;
      // names f, g, f give "110" on both sides.
      expected_flags += reference.insert_or_assign(name, holds).second ? '1' : '0';
      flags += fresh.insert_or_assign(name, holds) ? '1' : '0';
      kept.insert_or_assign(name, holds);
    }
    if (show(fresh) != show(reference) || show(kept) != show(reference) || flags != expected_flags)
      faults += show(fresh) + "| " + show(kept) + "| " + show(reference) + "\n";
    if (fresh.size() != reference.size() || kept.size() != reference.size() || fresh.empty() != reference.empty())
      faults += "sizes differ for " + show(reference) + "\n";
    if (!(fresh == kept)) faults += "equal answers compare unequal: " + show(reference) + "\n";
    // "zz" and "f " are never generated, so they are missing in every round; "f " differs from a
    // generated name only by its trailing space.
    for (const char* name : {"f", "g", "fg", "", "f0", "F", "zz", "é", "temporal", "g g", "f "}) {
      auto expected = reference.find(name);
      auto got = kept.find(name);
      // Presence is compared first, so `expected` is dereferenced only once both sides are known
      // to hold the name.
      if ((got != kept.end()) != (expected != reference.end()) || (got != kept.end() && got->second != expected->second)) {
        faults += std::string("find ") + name + " in " + show(reference) + "\n";
      } else if (got == kept.end()) {
        EXPECT_THROW((void)kept.at(name), std::out_of_range);
      } else if (kept.at(name) != expected->second) {
        faults += std::string("at ") + name + "\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(FieldResults, ListsPlacedNamesAndEquality) {
  // The repeated "b" keeps its last value, and the entries come out sorted by name.
  EXPECT_EQ(show(FieldResults{{"b", true}, {"a", false}, {"b", false}}), "a=0 b=0 ");
  EXPECT_FALSE((FieldResults{{"a", true}} == FieldResults{{"a", false}}));
  EXPECT_FALSE((FieldResults{{"a", true}} == FieldResults{{"a", true}, {"b", true}}));
  EXPECT_FALSE((FieldResults{{"a", true}} == FieldResults{{"b", true}}));
  EXPECT_TRUE((FieldResults{} == FieldResults{}));

  // Names placed once, answers set by index; a longer fill then a shorter one leaves only the
  // shorter one's entries.
  FieldResults results{{"x", true}, {"y", true}, {"z", true}};
  const std::vector<std::string> names = {"f", "g"};
  // The three old entries go, their true answers with them: both new names start out false.
  results.assign_names(names);
  EXPECT_EQ(show(results), "f=0 g=0 ");
  results.set(1, true);
  EXPECT_EQ(show(results), "f=0 g=1 ");
  // Equality ignores the order in which entries were given.
  EXPECT_EQ(results, (FieldResults{{"g", true}, {"f", false}}));
  // An empty list of names empties the array, which still takes inserts afterwards.
  results.assign_names({});
  EXPECT_TRUE(results.empty());
  results.insert_or_assign("q", true);
  EXPECT_EQ(show(results), "q=1 ");
}

}  // namespace
}  // namespace vestrin_language::engine
