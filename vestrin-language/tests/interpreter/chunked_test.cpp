// The chunked sequence reads back every entry where it was put, across the first chunk's
// doublings and the boundaries between full chunks, through positions and through iterators
// (the standard searches), and a copy stays apart from its source.
#include "vestrin_language/interpreter/chunked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using vestrin_language::interpreter::Chunked;

// Small chunks (8 entries), so a short test crosses many boundaries.
using Small = Chunked<std::int64_t, 3>;

// The entry at `at`: distinct everywhere, so an entry read from the wrong place shows.
std::int64_t entry(std::size_t at) { return static_cast<std::int64_t>(at) * 7 + 3; }

TEST(Chunked, EveryEntryReadsBackAfterEachGrowth) {
  Small seq;
  for (std::size_t n = 0; n < 100; ++n) {
    seq.push_back(entry(n));
    ASSERT_EQ(seq.size(), n + 1);
    ASSERT_EQ(seq.back(), entry(n));
    // Every earlier entry is still where it was after the first chunk doubled or a chunk began.
    for (std::size_t at = 0; at <= n; ++at) ASSERT_EQ(seq[at], entry(at)) << "size " << n + 1 << ", at " << at;
  }
}

TEST(Chunked, SearchesMeetEveryBoundary) {
  Small seq;
  for (std::size_t n = 0; n < 40; ++n) seq.push_back(entry(n));
  ASSERT_EQ(seq.end() - seq.begin(), 40);
  for (std::size_t at = 0; at < 40; ++at) {
    // The first entry not below entry(at) is at `at`, and the one just above is its successor.
    EXPECT_EQ(std::lower_bound(seq.begin(), seq.end(), entry(at)) - seq.begin(), static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(std::upper_bound(seq.begin(), seq.end(), entry(at)) - seq.begin(), static_cast<std::ptrdiff_t>(at + 1));
    auto it = seq.begin() + static_cast<std::ptrdiff_t>(at);
    EXPECT_EQ(*it, entry(at));
    if (at > 0) {
      EXPECT_EQ(*--it, entry(at - 1));
    }
  }
  // Walked backwards from the end, as the newest-first scans do.
  std::size_t at = 40;
  for (auto it = seq.end(); it != seq.begin();) EXPECT_EQ(*--it, entry(--at));
  EXPECT_EQ(at, 0u);
}

TEST(Chunked, CopiesStayApartAndClearStartsAgain) {
  Small seq;
  for (std::size_t n = 0; n < 21; ++n) seq.push_back(entry(n));
  Small copy = seq;
  copy.push_back(-1);
  copy[0] = -2;
  ASSERT_EQ(seq.size(), 21u);
  EXPECT_EQ(seq[0], entry(0));
  ASSERT_EQ(copy.size(), 22u);
  for (std::size_t at = 1; at < 21; ++at) EXPECT_EQ(copy[at], entry(at));
  EXPECT_EQ(copy[21], -1);
  Small assigned;
  assigned.push_back(99);
  assigned = seq;
  ASSERT_EQ(assigned.size(), 21u);
  for (std::size_t at = 0; at < 21; ++at) EXPECT_EQ(assigned[at], entry(at));
  seq.clear();
  EXPECT_TRUE(seq.empty());
  for (std::size_t n = 0; n < 9; ++n) seq.push_back(entry(n + 50));
  for (std::size_t at = 0; at < 9; ++at) EXPECT_EQ(seq[at], entry(at + 50));
}

}  // namespace
