// The running sums and distinct values kept beside position lists against plain walks over the
// entries: every range, every window through a time order, every start of a distinct count.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vestrin_language/engine/history_index.h"
#include "vestrin_language/engine/window_aggregates.h"
#include "vestrin_language/interpreter/eval.h"

namespace {

using vestrin_language::engine::DistinctValues;
using vestrin_language::engine::KeptTexts;
using vestrin_language::engine::RunningSums;
using vestrin_language::engine::TimeOrder;
using vestrin_language::interpreter::eval::in_window_at;

constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();

struct Entry {
  std::int64_t timestamp;
  std::int64_t value;
};

class Sequences {
 public:
  std::int64_t next(int range) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed_ >> 33) % static_cast<std::uint64_t>(range));
  }
  // `n` entries: rising with ties, shuffled, or all at time 0; values below `bound` in magnitude,
  // or (a large bound) near either edge of that range, the 64-bit minimum and small ones mixed.
  std::vector<Entry> make(int n, int times, std::int64_t bound) {
    std::vector<Entry> out;
    std::int64_t clock = 0;
    for (int k = 0; k < n; ++k) {
      clock = times == 0 ? clock + next(3) : times == 1 ? next(90) : 0;
      const int pick = next(4);
      const std::int64_t value = bound <= 1000 ? next(static_cast<int>(2 * bound + 1)) - bound
                                 : pick == 0   ? bound - next(3)
                                 : pick == 1   ? -bound + next(3)
                                 : pick == 2   ? low
                                               : next(21) - 10;
      out.push_back({clock, value});
    }
    return out;
  }

 private:
  std::uint64_t seed_ = 77;
};

// Sums of ranges and of windows (through the time order, followed as entries arrive or all at
// once) equal the walked sums exactly, amounts at the 64-bit edges included.
TEST(RunningSums, SumWhatAWalkSums) {
  Sequences sequences;
  std::string faults;
  for (int times : {0, 1, 2}) {
    for (int n : {0, 1, 31, 32, 33, 100}) {
      for (std::int64_t bound : {std::int64_t{20}, high}) {
        const std::vector<Entry> entries = sequences.make(n, times, bound);
        for (bool follow_late : {false, true}) {
          TimeOrder order;
          RunningSums sums;
          for (const Entry& e : entries) {
            order.push(e.timestamp);
            sums.push(e.value);
            if (!follow_late) sums.follow(order);
          }
          if (follow_late) sums.follow(order);
          for (std::size_t lo = 0; lo <= entries.size(); ++lo) {
            for (std::size_t hi = lo; hi <= entries.size(); ++hi) {
              __int128 walked = 0;
              for (std::size_t e = lo; e < hi; ++e) walked += entries[e].value;
              if (sums.sum(lo, hi) != walked) faults += "range [" + std::to_string(lo) + ", " + std::to_string(hi) + ")\n";
              for (std::int64_t now : {std::int64_t{0}, std::int64_t{40}, std::int64_t{89}, high}) {
                for (std::int64_t length : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{10}, high}) {
                  __int128 in_window = 0;
                  for (std::size_t e = lo; e < hi; ++e) {
                    if (in_window_at(now, entries[e].timestamp, length)) in_window += entries[e].value;
                  }
                  if (sums.sum(order, lo, hi, now, length) != in_window) {
                    faults += "window of " + std::to_string(length) + " at " + std::to_string(now) + " over [" +
                              std::to_string(lo) + ", " + std::to_string(hi) + ") of " + std::to_string(n) + "\n";
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

// The distinct values from every entry on, and (time ordered from the middle on) those seen by
// every time, equal the walked ones; entries without a value count for nothing. The values seen
// before the middle are put in time order `budget` per push after it: meanwhile the order does
// not claim to answer, values first seen and earlier times of values still waiting are not lost,
// and with two or more per push it has caught up by the end.
TEST(DistinctValues, CountWhatAWalkCounts) {
  Sequences sequences;
  std::string faults;
  KeptTexts texts;  // one for every count, as an index keeps one for all of its
  for (int times : {0, 1, 2}) {
    for (int n : {0, 1, 2, 17, 64, 150}) {
      for (int spread : {1, 5, 1000}) {
        for (std::size_t budget : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
          const std::string of = " of " + std::to_string(n) + " spread " + std::to_string(spread) + " budget " +
                                 std::to_string(budget) + " times " + std::to_string(times);
          std::vector<std::int64_t> stamps;
          std::vector<std::optional<std::string>> keys;
          DistinctValues distinct;
          for (int k = 0; k < n; ++k) {
            stamps.push_back(times == 0 ? k / 3 : times == 1 ? sequences.next(60) : 0);
            keys.push_back(sequences.next(6) == 0 ? std::nullopt : std::optional(std::to_string(sequences.next(spread))));
            if (k == n / 2) distinct.order_by_time();
            distinct.push(keys.back() ? &*keys.back() : nullptr, stamps.back(), texts);
            const std::size_t put = k >= n / 2 ? distinct.catch_up(budget) : 0;
            if (put > budget) faults += "put " + std::to_string(put) + " at " + std::to_string(k) + of + "\n";
            // The counts from an entry on do not depend on the time order: read once.
            for (std::size_t lo = 0; budget == 1000 && lo <= keys.size(); ++lo) {
              std::set<std::string> walked;
              for (std::size_t e = lo; e < keys.size(); ++e) {
                if (keys[e]) walked.insert(*keys[e]);
              }
              if (distinct.count_from(lo) != walked.size()) {
                faults += "from " + std::to_string(lo) + " at " + std::to_string(k) + of + "\n";
              }
            }
            std::int64_t earliest = high;
            for (std::size_t e = 0; e < keys.size(); ++e) {
              if (keys[e]) earliest = std::min(earliest, stamps[e]);
            }
            if (distinct.earliest() != earliest) faults += "earliest at " + std::to_string(k) + of + "\n";
            // Time ordered only once every value is in the order (a budget of 1000 puts them all).
            if (k >= n / 2 && budget == 1000 && !distinct.time_ordered()) faults += "not caught up" + of + "\n";
            if (!distinct.time_ordered()) {
              if (k + 1 == n && budget >= 2) faults += "never caught up" + of + "\n";
              continue;
            }
            if (k < n / 2) faults += "time ordered before asked at " + std::to_string(k) + of + "\n";
            for (std::int64_t now : {low, std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, std::int64_t{30}, high}) {
              std::set<std::string> walked;
              for (std::size_t e = 0; e < keys.size(); ++e) {
                if (keys[e] && stamps[e] <= now) walked.insert(*keys[e]);
              }
              if (distinct.count_until(now) != walked.size()) {
                faults += "until " + std::to_string(now) + " at " + std::to_string(k) + of + "\n";
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

// Texts of every length up to past a block, among many others: each reads back as it was put,
// from the table and from a copy once the table is gone; blocks grow to their size, so a
// million short texts take few of them.
TEST(KeptTexts, TextsStayWhereTheyWerePut) {
  std::vector<std::string> put;
  for (std::size_t n = 0; n < 600; ++n) put.push_back(std::string(n, static_cast<char>('a' + n % 26)));
  put.push_back(std::string(KeptTexts::block_size + 5, 'x'));  // a block of its own
  for (int n = 0; n < 20000; ++n) put.push_back("Account::\"a-" + std::to_string(n) + "\"");
  put.push_back(std::string(3 * KeptTexts::block_size, 'y'));
  put.push_back("after the long ones");
  auto texts = std::make_unique<KeptTexts>();
  std::vector<KeptTexts::At> at;
  for (const std::string& text : put) at.push_back(texts->add(text));
  std::string faults;
  for (std::size_t k = 0; k < put.size(); ++k) {
    if (texts->text(at[k], put[k].size()) != put[k]) faults += "text " + std::to_string(k) + "\n";
  }
  const KeptTexts copy = *texts;
  texts.reset();
  for (std::size_t k = 0; k < put.size(); ++k) {
    if (copy.text(at[k], put[k].size()) != put[k]) faults += "copied text " + std::to_string(k) + "\n";
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
  // About 600 KiB in all: the blocks grow to 64 KiB each, so a score of them, not thousands.
  EXPECT_LT(copy.blocks(), 30U);
}

// Many counts of one entry keep their values in one table; each, copied with a copy of the table,
// reads its own value back at its second entry once the first table is gone: the same value
// again is one distinct value, another is two.
TEST(DistinctValues, OneEntryValueLivesInTheTexts) {
  constexpr int counts = 3000;
  auto texts = std::make_unique<KeptTexts>();
  std::vector<DistinctValues> first(counts);
  std::vector<std::string> values;
  for (int n = 0; n < counts; ++n) {
    values.push_back("e19:Account::\"a-" + std::to_string(n) + "\"" + std::string(n % 40, '-'));
    first[n].push(n % 7 == 0 ? nullptr : &values.back(), n, *texts);
  }
  std::vector<DistinctValues> copies = first;
  KeptTexts copied = *texts;
  first.clear();
  texts.reset();
  std::string faults;
  for (int n = 0; n < counts; ++n) {
    const bool held = n % 7 != 0;
    const std::string again = n % 2 == 0 ? values[n] : values[(n + 1) % counts];
    copies[n].push(&again, counts + n, copied);
    const std::size_t expected = !held ? 1 : n % 2 == 0 ? 1 : 2;
    if (copies[n].count_from(0) != expected || copies[n].count_from(1) != 1) {
      faults += "count " + std::to_string(n) + ": " + std::to_string(copies[n].count_from(0)) + "\n";
    }
    if (copies[n].earliest() != (held ? n : counts + n)) faults += "earliest " + std::to_string(n) + "\n";
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

}  // namespace

namespace {

using vestrin_language::engine::RunningSums;
using vestrin_language::engine::TimeOrder;
using vestrin_language::interpreter::eval::in_window_at;

// Sums of windows read after every push, followed as the order merges a few entries at a time:
// over the newest ranges, where the blocks in progress lie, they equal the walked sums. Past
// 2^13 entries, so the totals of blocks stored alone are read too.
TEST(RunningSums, SumWhileTheOrderMerges) {
  std::uint64_t seed = 21;
  auto next = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % range);
  };
  const std::size_t n = (std::size_t{1} << 13) + 37;
  std::string faults;
  for (int shape = 0; shape < 3 && faults.size() < 2000; ++shape) {
    std::vector<std::int64_t> times, values;
    std::int64_t clock = 0;
    TimeOrder order;
    RunningSums sums;
    for (std::size_t size = 1; size <= n && faults.size() < 2000; ++size) {
      // Stepping back 50 every 7th, shuffled, all zero.
      clock = shape == 0 ? clock + (size % 7 == 0 ? -50 : 1) : shape == 1 ? static_cast<std::int64_t>(next(300)) : 0;
      times.push_back(clock);
      values.push_back(static_cast<std::int64_t>(next(1000)) - 500);
      order.push(times.back());
      sums.push(values.back());
      sums.follow(order);
      const std::size_t lo = size - std::min(size, std::size_t{1} + next(std::size_t{1} << next(15)));
      const std::int64_t now = times[next(size)], length = static_cast<std::int64_t>(next(200));
      __int128 walked = 0;
      for (std::size_t e = lo; e < size; ++e) {
        if (in_window_at(now, times[e], length)) walked += values[e];
      }
      if (sums.sum(order, lo, size, now, length) != walked) {
        faults += "shape " + std::to_string(shape) + " size " + std::to_string(size) + " from " + std::to_string(lo) + "\n";
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

}  // namespace

namespace {

using vestrin_language::engine::ValueOrder;

// The entries of a range below a bound, counted at every length (merges part way included), for
// ranges at and across block edges, every bound met and the greatest; a copy goes on as the
// original does. Zeros are kept apart (marked, not stored): mostly zeros (as where values are new
// on most events), runs of zeros past a word of marks, and none at all.
TEST(ValueOrder, CountWhatAWalkCounts) {
  Sequences random;
  // A spread of 0: zeros but for one entry in 9; of -1: runs of 70 zeros and of 70 others.
  for (int spread : {3, 40, 1 << 20, 0, -1}) {
    ValueOrder order;
    std::optional<ValueOrder> copy;
    std::vector<std::uint32_t> values;
    std::string faults;
    for (int n = 0; n < 300; ++n) {
      const std::uint32_t value = n % 17 == 0   ? std::numeric_limits<std::uint32_t>::max()
                                  : spread == 0 ? (n % 9 == 4 ? static_cast<std::uint32_t>(1 + random.next(n + 1)) : 0)
                                  : spread < 0  ? (n / 70 % 2 == 0 ? 0 : static_cast<std::uint32_t>(1 + random.next(50)))
                                                : static_cast<std::uint32_t>(random.next(spread));
      values.push_back(value);
      order.push(value);
      if (n == 150) copy.emplace(order);
      if (copy && n > 150) copy->push(value);
      if (order.size() != values.size() || order[n] != value) faults += "entry " + std::to_string(n) + "\n";
      for (int probe = 0; probe < 20; ++probe) {
        std::size_t lo = random.next(n + 1), hi = random.next(n + 2);
        if (probe == 0) lo = 0, hi = values.size();
        if (probe == 1) lo = (values.size() / 32) * 32, hi = values.size();
        if (lo > hi) std::swap(lo, hi);
        const std::uint32_t bound = probe == 2 ? std::numeric_limits<std::uint32_t>::max()
                                               : values[random.next(n + 1)] + static_cast<std::uint32_t>(probe % 2);
        std::size_t walked = 0;
        for (std::size_t e = lo; e < hi; ++e) walked += values[e] < bound;
        if (order.count_below(lo, hi, bound) != walked || (copy && n > 150 && copy->count_below(lo, hi, bound) != walked)) {
          faults += "spread " + std::to_string(spread) + " at " + std::to_string(n) + ": [" + std::to_string(lo) + ", " +
                    std::to_string(hi) + ") below " + std::to_string(bound) + "\n";
        }
      }
    }
    EXPECT_EQ(faults, "");
  }
}

}  // namespace
