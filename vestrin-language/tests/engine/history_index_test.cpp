#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "vestrin_language/engine/history_index.h"

namespace {

using vestrin_language::engine::HistoryIndex;
using vestrin_language::interpreter::value::Event;

struct Case {
  std::vector<std::int64_t> timestamps;
  std::vector<std::size_t> runs;
};

// A run of non-decreasing timestamps ends only where one decreases; ties and the 64-bit bounds
// continue it, and `clear` forgets every run.
TEST(HistoryIndex, StartsARunWhereATimestampDecreases) {
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {{}, {}},
      {{0, 0, 0}, {0}},
      {{1, 5, 5, 9}, {0}},
      {{1, 5, 3, 4, 10, 1}, {0, 2, 5}},
      {{low, 0, high, high, low}, {0, 4}},
      {{9, 8, 7}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    HistoryIndex index;
    for (std::int64_t t : {std::int64_t{3}, std::int64_t{1}}) {  // a history cleared first
      Event e = Event::from_action_parts({"App"}, "pay", "request");
      e.timestamp = t;
      index.append(e, 0, {});
    }
    index.clear();
    for (std::int64_t t : c.timestamps) {
      Event e = Event::from_action_parts({"App"}, "pay", "request");
      e.timestamp = t;
      index.append(e, 0, {});
    }
    std::vector<std::size_t> runs(index.run_starts().begin(), index.run_starts().end());
    EXPECT_EQ(runs, c.runs) << ::testing::PrintToString(c.timestamps);
    EXPECT_EQ(index.monotone(), c.runs.size() <= 1) << ::testing::PrintToString(c.timestamps);
  }
}

}  // namespace
