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

// What the last event joined points into the index and the event; a copy keeps the lists but
// not those pointers, so it never reads what its source owns.
TEST(HistoryIndex, ACopyForgetsWhatTheLastEventJoined) {
  const std::vector<vestrin_language::engine::IndexSpec> specs = {{0, std::vector<std::string>{"amount"}}};
  Event e = Event::from_action_parts({"App"}, "pay", "request");
  e.data.fields.insert("amount", vestrin_language::interpreter::value::Value::long_(7));
  HistoryIndex index;
  index.append(e, 0, specs);
  ASSERT_NE(index.last_joined(0).field, nullptr);
  ASSERT_NE(index.last_joined(0).list, nullptr);
  HistoryIndex copy(index);
  HistoryIndex assigned;
  assigned = index;
  for (const HistoryIndex* c : {&copy, &assigned}) {
    EXPECT_EQ(c->last_joined(0).field, nullptr);
    EXPECT_EQ(c->last_joined(0).list, nullptr);
    EXPECT_EQ(c->size(), 1u);
    const auto* by_key = c->positions(0, vestrin_language::engine::domain_key(*e.data.field("amount")));
    ASSERT_NE(by_key, nullptr);
    EXPECT_EQ(*by_key, (std::vector<std::size_t>{0}));
    EXPECT_NE(by_key, index.last_joined(0).list);
  }
}

}  // namespace
