/*
 * Checks the edit distance between two strings and the search that uses such distances to pick the
 * nearest candidate for a misspelt key. Both tests run tables of cases, covering empty input,
 * ties, multi-byte characters and the optional distance limit.
 */
#include "orvane_policy_core/kernel/fuzzy_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using orvane_policy_core::fuzzy_match::fuzzy_search;
using orvane_policy_core::fuzzy_match::fuzzy_search_limited;
using orvane_policy_core::fuzzy_match::levenshtein_distance;

// Insertions, deletions and substitutions cost one each: `flaw` becomes `lawn` by dropping `f` and
// adding `n`, so 2.
TEST(LevenshteinDistance, CountsCharacterEdits) {
  struct Case {
    std::string a, b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"kit", "sit", 1},
      {"flaw", "lawn", 2},
      {"abc", "", 3},
      {"", "abc", 3},
      {"", "", 0},
      {"Ab", "ab", 1},                    // case counts
      {"kitten", "sitting", 3},
      {"ab", "ba", 2},                    // no transposition step
      {"caf\xC3\xA9", "cafe", 1},         // a two-byte character is one edit
      {"\xC3\xA9", "", 1},                // and one character long
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD", 1},
      {"principal", "principal", 0},
      {"resource", "resorce", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(levenshtein_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must not depend on argument order, so each row is tried both ways, which also
    // swaps the longer and shorter string.
    EXPECT_EQ(levenshtein_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(FuzzySearch, PicksTheClosestFirstCandidate) {
  struct Case {
    std::string key;
    std::vector<std::string> candidates;
    // No value means no limit; a value is the largest distance still accepted.
    std::optional<std::size_t> max;
    // No value means nothing was found, which is distinct from finding an empty candidate: `abc`
    // against a lone empty string finds it at distance 3.
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"dat", {"date", "data"}, std::nullopt, "date"},        // tie: the first wins
      {"dat", {"data", "date"}, std::nullopt, "data"},
      {"dta", {"zzzzzz", "date", "dta2"}, std::nullopt, "dta2"},
      {"Usr", {"Group", "User"}, std::nullopt, "User"},
      {"", {""}, std::nullopt, std::nullopt},                 // empty key: nothing
      {"", {"a"}, std::nullopt, std::nullopt},
      {"abc", {}, std::nullopt, std::nullopt},                 // no candidates
      {"abc", {""}, std::nullopt, ""},                         // far but unbounded
      {"abcd", {"wxyabcd"}, 3, "wxyabcd"},                     // distance 3 = max: accepted
      {"abcd", {"vwxyabcd"}, 3, std::nullopt},                 // distance 4 > max
      {"abc", {"abc"}, 0, "abc"},
      {"abc", {"abd"}, 0, std::nullopt},
      {"zzz", {"a", "zz"}, 1, "zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzy_search_limited(c.key, c.candidates, c.max), c.found) << c.key;
    // The unlimited search takes no maximum, so it can be held to the same answer only in rows
    // without one.
    if (!c.max) {
      EXPECT_EQ(fuzzy_search(c.key, c.candidates), c.found) << c.key;
    }
  }
}

}  // namespace
