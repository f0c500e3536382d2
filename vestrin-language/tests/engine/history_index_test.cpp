#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vestrin_language/engine/history_index.h"
#include "vestrin_language/interpreter/eval.h"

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
    EXPECT_EQ(std::vector<std::size_t>(by_key->begin(), by_key->end()), (std::vector<std::size_t>{0}));
    EXPECT_NE(by_key, index.last_joined(0).list);
  }
}

// The blocks of a time order answer as a walk over the entries would: counts and the entries
// found newest first or in any order, for every range, over sequences with ties, shuffles and the 64-bit bounds.
TEST(TimeOrder, FindsWhatAWalkFinds) {
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
  std::uint64_t seed = 5;
  auto next = [&](int range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(range));
  };
  std::vector<std::vector<std::int64_t>> sequences = {{}, {4}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  sequences.push_back({});
  for (int k = 0; k < 37; ++k) sequences.back().push_back(next(40));
  sequences.push_back({});
  for (int k = 0; k < 21; ++k) sequences.back().push_back(next(3) == 0 ? low + next(3) : next(3) == 0 ? high - next(3) : next(10));
  const std::vector<std::int64_t> lengths = {-1, 0, 3, 17, high};
  std::string faults;
  for (const auto& sequence : sequences) {
    vestrin_language::engine::TimeOrder order;
    for (std::int64_t t : sequence) order.push(t);
    ASSERT_EQ(order.size(), sequence.size());
    std::vector<std::int64_t> nows = {low, 0, 5, 20, high};
    nows.insert(nows.end(), sequence.begin(), sequence.end());
    for (std::size_t lo = 0; lo <= sequence.size(); ++lo) {
      for (std::size_t hi = lo; hi <= sequence.size() + 1; ++hi) {
        for (std::int64_t now : nows) {
          for (std::int64_t length : lengths) {
            std::vector<std::size_t> walked;
            for (std::size_t j = std::min(hi, sequence.size()); j-- > lo;) {
              if (vestrin_language::interpreter::eval::in_window_at(now, sequence[j], length)) walked.push_back(j);
            }
            std::vector<std::size_t> found;
            order.newest_first(lo, hi, now, length, [&](std::size_t j) {
              found.push_back(j);
              return false;
            });
            // In no set order: the same entries.
            std::vector<std::size_t> each;
            order.each(lo, hi, now, length, [&](std::size_t j) {
              each.push_back(j);
              return false;
            });
            std::sort(each.begin(), each.end(), std::greater<>());
            std::size_t counted = order.count(lo, hi, now, length);
            // Stopping early stops at the newest.
            std::size_t first = sequence.size();
            order.newest_first(lo, hi, now, length, [&](std::size_t j) { return first = j, true; });
            if (found != walked || each != walked || counted != walked.size() || (!walked.empty() && first != walked.front())) {
              faults += ::testing::PrintToString(sequence) + " [" + std::to_string(lo) + ", " + std::to_string(hi) +
                        ") now " + std::to_string(now) + " length " + std::to_string(length) + "\n";
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

// An index keeps time orders only once its history has many runs: then for every list and for
// all positions, built from what it holds over the next few appends and extended by later
// events; a copy rebuilds its own.
TEST(HistoryIndex, KeepsTimeOrdersOnceRunsAreMany) {
  const std::vector<vestrin_language::engine::IndexSpec> specs = {{0, std::nullopt}, {0, std::vector<std::string>{"amount"}}};
  HistoryIndex index;
  auto add = [&](std::int64_t t, std::int64_t amount) {
    Event e = Event::from_action_parts({"App"}, "pay", "request");
    e.timestamp = t;
    e.data.fields.insert("amount", vestrin_language::interpreter::value::Value::long_(amount));
    index.append(e, 0, specs);
  };
  const std::string one = vestrin_language::engine::domain_key(vestrin_language::interpreter::value::Value::long_(1));
  for (std::size_t k = 0; k <= HistoryIndex::ordered_runs; ++k) {
    EXPECT_EQ(index.order(nullptr), nullptr) << k;
    add(100 - static_cast<std::int64_t>(k), static_cast<std::int64_t>(k % 2));
  }
  ASSERT_EQ(index.run_starts().size(), HistoryIndex::ordered_runs + 1);
  // Not built whole by the append whose run passed the threshold; caught up by the next few
  // (the last events later than every window asked below, of another amount).
  EXPECT_TRUE(index.catching_up());
  EXPECT_EQ(index.order(nullptr), nullptr);
  add(0, 1);
  for (int more = 0; index.order(nullptr) == nullptr; ++more) {
    ASSERT_LT(more, 3);
    add(200, 2);
  }
  EXPECT_FALSE(index.catching_up());
  EXPECT_EQ(index.order(nullptr)->size(), index.size());
  ASSERT_NE(index.order(&index.positions(0)), nullptr);
  EXPECT_EQ(index.order(&index.positions(0))->size(), index.size());
  const auto* ones = index.positions(1, one);
  ASSERT_NE(ones, nullptr);
  ASSERT_NE(index.order(ones), nullptr);
  EXPECT_EQ(index.order(ones)->size(), ones->size());
  // The odd amounts at 99, 97, ... lie in [80, 100]; the last event's at 0 does not.
  std::size_t odd = 0;
  for (std::size_t k = 1; k <= HistoryIndex::ordered_runs && k <= 20; k += 2) ++odd;
  EXPECT_EQ(index.order(ones)->count(0, ones->size(), 100, 20), odd);
  EXPECT_EQ(index.order(ones)->count(0, ones->size(), 0, 0), 1u);
  const HistoryIndex copy(index);
  EXPECT_EQ(copy.order(nullptr), nullptr);  // until its next events
  HistoryIndex grown(copy);
  Event e = Event::from_action_parts({"App"}, "pay", "request");
  e.timestamp = 1;
  grown.append(e, 0, specs);
  e.timestamp = 200;
  for (int more = 0; grown.order(nullptr) == nullptr; ++more) {
    ASSERT_LT(more, 3);
    grown.append(e, 0, specs);
  }
  EXPECT_EQ(grown.order(nullptr)->size(), grown.size());
  EXPECT_EQ(grown.order(nullptr)->count(0, grown.size(), 1, 1), 2u);
  index.clear();
  EXPECT_EQ(index.order(nullptr), nullptr);
  EXPECT_FALSE(index.catching_up());
}

}  // namespace

namespace {

// Lists keyed by thousands of distinct values, their time orders and their sums (timestamps
// stepping back, so each list keeps an order): every list holds exactly its events, whichever
// grow its table is in, and what the last event joined is its own list.
TEST(HistoryIndex, KeepsEveryKeyedListAcrossGrows) {
  using vestrin_language::engine::IndexSpec;
  using vestrin_language::interpreter::value::Value;
  const std::vector<IndexSpec> specs = {
      {0, std::vector<std::string>{"account"}, {std::vector<std::string>{"amount"}}, {}}};
  HistoryIndex index;
  constexpr int events = 3000, accounts = 1100;
  for (int n = 0; n < events; ++n) {
    Event e = Event::from_action_parts({"App"}, "pay", "request");
    e.timestamp = (n * 7919) % 101;  // stepping back now and then
    e.data.fields.insert("account", Value::long_(n % accounts));
    e.data.fields.insert("amount", Value::long_(n));
    index.append(e, 0, specs);
    const auto* list = index.positions(0, vestrin_language::engine::domain_key(Value::long_(n % accounts)));
    ASSERT_NE(list, nullptr) << n;
    ASSERT_EQ(index.last_joined(0).list, list) << n;
    ASSERT_EQ(list->back(), static_cast<std::size_t>(n));
  }
  ASSERT_FALSE(index.monotone());
  for (int a = 0; a < accounts; ++a) {
    const auto* list = index.positions(0, vestrin_language::engine::domain_key(Value::long_(a)));
    ASSERT_NE(list, nullptr) << a;
    std::vector<std::size_t> want;
    __int128 total = 0;
    for (int n = a; n < events; n += accounts) {
      want.push_back(static_cast<std::size_t>(n));
      total += n;
    }
    ASSERT_EQ(std::vector<std::size_t>(list->begin(), list->end()), want) << a;
    const auto* order = index.order(list);
    ASSERT_NE(order, nullptr) << a;
    ASSERT_EQ(order->size(), want.size()) << a;
    const auto kept = index.kept(list);
    ASSERT_TRUE(kept.has_value()) << a;
    ASSERT_EQ(kept->sums.size(), 1u);
    ASSERT_TRUE(kept->sums[0].sum(0, want.size()) == total) << a;
  }
  EXPECT_EQ(index.positions(0, vestrin_language::engine::domain_key(Value::long_(accounts))), nullptr);
}

// A service's traffic: most users seen once, a few again and again, user texts of every length
// (some longer than a block of key texts, one longer than the largest). Each user's list, and the
// sums and distinct values kept beside it, hold exactly that user's events, in the index and in
// copies of it (a copy's lists keep finding their own), and a copy grows apart from its source.
TEST(HistoryIndex, KeepsWhatEachKeyHoldsUnderItsOwnKey) {
  using vestrin_language::engine::IndexSpec;
  using vestrin_language::interpreter::value::Value;
  const std::vector<IndexSpec> specs = {
      {0, std::nullopt, {{"amount"}}, {}},
      {0, std::vector<std::string>{"user"}, {{"amount"}, {"bonus"}}, {{"resource"}}},
      {1, std::vector<std::string>{"user"}, {}, {{"resource"}, {"amount"}}},
  };
  struct Fed {
    std::string user;
    std::uint32_t signature;
    std::int64_t amount;
    std::optional<std::int64_t> resource;
  };
  std::vector<Fed> events;
  auto user_text = [](int u) {
    if (u == 7) return std::string(70000, 'q');
    return "user-" + std::to_string(u) + std::string(static_cast<std::size_t>(u % 5 == 0 ? 300 + u % 40 : u % 9), 'x');
  };
  for (int n = 0; n < 2400; ++n) {
    const int user = n % 3 == 0 ? n % 11 : 100 + n;  // a third from 11 regulars, the rest new
    events.push_back({user_text(user), static_cast<std::uint32_t>(n % 4 == 0), n % 13 - 6,
                      n % 6 == 0 ? std::nullopt : std::optional<std::int64_t>(n % 5)});
  }
  // Users met once before the copies are taken come again after: their lists of one entry (and
  // the one value each keeps) take a second entry in the copies.
  for (int n = 1001; n < 1500; n += 3) {
    events.push_back({user_text(100 + n), static_cast<std::uint32_t>(n % 4 == 0), n % 13 - 5, std::optional<std::int64_t>(n % 4)});
  }
  auto event = [](const Fed& f) {
    Event e = Event::from_action_parts({"App"}, f.signature == 0 ? "pay" : "view", "request");
    e.data.fields.insert("user", Value::string(f.user));
    e.data.fields.insert("amount", Value::long_(f.amount));
    if (f.resource) e.data.fields.insert("resource", Value::long_(*f.resource));
    return e;
  };
  // Every difference between the index's answers and walks over the first `fed` events.
  auto faults = [&](const HistoryIndex& index, std::size_t fed, const std::string& name) {
    std::string out;
    std::vector<std::string> users;
    for (std::size_t n = 0; n < fed; ++n) {
      if (std::find(users.begin(), users.end(), events[n].user) == users.end()) users.push_back(events[n].user);
    }
    for (std::size_t spec = 1; spec < specs.size(); ++spec) {
      for (const std::string& user : users) {
        std::vector<std::size_t> want;
        for (std::size_t n = 0; n < fed; ++n) {
          if (events[n].user == user && events[n].signature == specs[spec].signature) want.push_back(n);
        }
        const auto* list = index.positions(spec, vestrin_language::engine::domain_key(Value::string(user)));
        const std::string at = name + " spec " + std::to_string(spec) + " user " + user.substr(0, 12);
        if (want.empty()) {
          if (list != nullptr) out += at + ": a list for no event\n";
          continue;
        }
        if (list == nullptr || std::vector<std::size_t>(list->begin(), list->end()) != want) {
          out += at + ": list\n";
          continue;
        }
        const auto kept = index.kept(list);
        if (!kept || kept->sums.size() != specs[spec].summed.size() || kept->distinct.size() != specs[spec].distinct.size()) {
          out += at + ": kept\n";
          continue;
        }
        // Ranges from the first entry, the second and the last, to the next entry and to the end.
        for (std::size_t k = 0; k < kept->sums.size(); ++k) {
          for (std::size_t from : {std::size_t{0}, std::size_t{1}, want.size() - 1}) {
            for (std::size_t to : {std::min(want.size(), from + 1), want.size()}) {
              __int128 walked = 0;
              for (std::size_t e = from; e < to; ++e) walked += k == 0 ? events[want[e]].amount : 0;
              if (kept->sums[k].sum(from, to) != walked) {
                out += at + ": sum " + std::to_string(k) + " of [" + std::to_string(from) + ", " + std::to_string(to) + ")\n";
              }
            }
          }
        }
        for (std::size_t k = 0; k < kept->distinct.size(); ++k) {
          for (std::size_t from : {std::size_t{0}, std::size_t{1}, want.size() - 1}) {
            std::vector<std::int64_t> seen;
            for (std::size_t e = from; e < want.size(); ++e) {
              const Fed& f = events[want[e]];
              const std::optional<std::int64_t> value = k == 0 ? f.resource : std::optional(f.amount);
              if (value && std::find(seen.begin(), seen.end(), *value) == seen.end()) seen.push_back(*value);
            }
            if (kept->distinct[k].count_from(from) != seen.size()) {
              out += at + ": distinct " + std::to_string(k) + " from " + std::to_string(from) + "\n";
            }
          }
        }
      }
    }
    if (index.positions(1, vestrin_language::engine::domain_key(Value::string("nobody"))) != nullptr) {
      out += name + ": a list for a user never seen\n";
    }
    return out;
  };
  HistoryIndex index;
  std::string found;
  std::optional<HistoryIndex> copy, assigned;
  for (std::size_t n = 0; n < events.size(); ++n) {
    index.append(event(events[n]), events[n].signature, specs);
    if (n == 1500) {
      copy.emplace(index);
      assigned.emplace();
      *assigned = index;
    }
  }
  found += faults(index, events.size(), "index");
  found += faults(*copy, 1501, "copy");
  found += faults(*assigned, 1501, "assigned");
  // With the source cleared (what it held given back), the copy takes the rest too and answers as
  // the source did; then the assigned one.
  index.clear();
  for (std::size_t n = 1501; n < events.size(); ++n) copy->append(event(events[n]), events[n].signature, specs);
  found += faults(*copy, events.size(), "copy grown");
  found += faults(*assigned, 1501, "assigned beside a grown copy");
  for (std::size_t n = 1501; n < events.size(); ++n) assigned->append(event(events[n]), events[n].signature, specs);
  found += faults(*assigned, events.size(), "assigned grown");
  EXPECT_EQ(found.substr(0, 2000), "");
}

}  // namespace

namespace {

using vestrin_language::engine::TimeOrder;
using vestrin_language::interpreter::eval::in_window_at;

// Timestamps of each shape the clock may give: rising, stepping back 50 every 7th, tied in
// pairs and triples, all zero, shuffled.
std::vector<std::int64_t> shaped(int shape, std::size_t n, std::uint64_t& seed) {
  auto next = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed >> 33) % range);
  };
  std::vector<std::int64_t> out;
  std::int64_t clock = 1000;
  for (std::size_t k = 0; k < n; ++k) {
    if (shape == 0) clock += 1;
    if (shape == 1) clock += k % 7 == 6 ? -50 : 1;
    if (shape == 2) clock += next(3) == 0 ? 1 : 0;
    if (shape == 3) clock = 0;
    if (shape == 4) clock = next(300);
    out.push_back(clock);
  }
  return out;
}

// After every push, with merges in progress: every block finished since the last push is the
// stable sort of its entries; no level lags a block behind (each block is finished before the
// next of its level is complete); and counts and visits over the newest ranges, where the
// unfinished blocks lie, equal a walk. 2^13 and more entries: every level's edge is crossed, the
// blocks stored in chunks and those stored alone.
TEST(TimeOrder, ReadsOnlyFinishedBlocksWhileMerging) {
  std::uint64_t seed = 9;
  auto next = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % range);
  };
  const std::size_t n = (std::size_t{1} << 13) + 37;
  std::string faults;
  for (int shape = 0; shape < 5 && faults.size() < 2000; ++shape) {
    const std::vector<std::int64_t> times = shaped(shape, n, seed);
    TimeOrder order;
    std::vector<std::size_t> checked(20, 0);  // per level, the blocks checked
    std::size_t pushes_with_unfinished = 0;
    for (std::size_t size = 1; size <= n && faults.size() < 2000; ++size) {
      order.push(times[size - 1]);
      const std::string at = "shape " + std::to_string(shape) + " size " + std::to_string(size) + ": ";
      bool unfinished = false;
      for (std::size_t k = 1; (std::size_t{1} << k) <= size; ++k) {
        const std::size_t width = std::size_t{1} << k;
        for (std::size_t first = checked[k] * width; first + width <= size; first += width) {
          if (!order.finished(k, first)) {
            unfinished = true;
            // The next block of the level is complete: this one is late.
            if (first + 2 * width <= size) faults += at + "level " + std::to_string(k) + " lags\n";
            break;
          }
          const auto offsets = order.sorted_offsets(k, first);
          std::vector<std::size_t> expected(width);
          for (std::size_t i = 0; i < width; ++i) expected[i] = i;
          std::stable_sort(expected.begin(), expected.end(),
                           [&](std::size_t a, std::size_t b) { return times[first + a] < times[first + b]; });
          if (!std::equal(offsets.begin(), offsets.end(), expected.begin(), expected.end())) {
            faults += at + "block " + std::to_string(first) + " of level " + std::to_string(k) + "\n";
          }
          ++checked[k];
        }
      }
      pushes_with_unfinished += unfinished ? 1 : 0;
      // A range ending at the newest entry (or just before), starting up to 2^r back.
      const std::size_t r = next(15);
      const std::size_t lo = size - std::min(size, std::size_t{1} + next(std::size_t{1} << r));
      const std::size_t hi = size - next(std::min<std::size_t>(2, size - lo));
      const std::int64_t now = times[next(size)] + static_cast<std::int64_t>(next(5));
      const std::int64_t length = static_cast<std::int64_t>(next(4) == 0 ? 0 : next(400));
      std::vector<std::size_t> walked;
      for (std::size_t j = hi; j-- > lo;) {
        if (in_window_at(now, times[j], length)) walked.push_back(j);
      }
      if (order.count(lo, hi, now, length) != walked.size()) faults += at + "count\n";
      if (size % 3 == 0) {
        std::vector<std::size_t> found, each;
        order.newest_first(lo, hi, now, length, [&](std::size_t j) { return found.push_back(j), false; });
        order.each(lo, hi, now, length, [&](std::size_t j) { return each.push_back(j), false; });
        std::sort(each.begin(), each.end(), std::greater<>());
        if (found != walked || each != walked) faults += at + "visits\n";
      }
    }
    // Merges were seen in progress, or the reads above tested nothing new.
    if (pushes_with_unfinished < n / 2) faults += "shape " + std::to_string(shape) + ": few merges in progress\n";
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

// A copy taken with merges in progress reads and goes on merging as the original does.
TEST(TimeOrder, ACopyGoesOnMerging) {
  std::uint64_t seed = 3;
  const std::vector<std::int64_t> times = shaped(4, 3 * 4096 + 11, seed);
  TimeOrder order;
  for (std::size_t k = 0; k < 9000; ++k) order.push(times[k]);
  TimeOrder copy = order;
  for (std::size_t k = 9000; k < times.size(); ++k) {
    order.push(times[k]);
    copy.push(times[k]);
  }
  for (std::size_t k = 1; (std::size_t{1} << k) <= times.size(); ++k) {
    for (std::size_t first = 0; order.finished(k, first); first += std::size_t{1} << k) {
      ASSERT_TRUE(copy.finished(k, first));
      const auto a = order.sorted_offsets(k, first), b = copy.sorted_offsets(k, first);
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << k << " " << first;
    }
  }
  for (std::int64_t now : {0, 100, 299}) EXPECT_EQ(copy.count(0, times.size(), now, 50), order.count(0, times.size(), now, 50));
}

}  // namespace

namespace {

using vestrin_language::engine::domain_key;
using vestrin_language::engine::IndexSpec;
using vestrin_language::engine::Positions;
using vestrin_language::interpreter::eval::in_window_at;
using vestrin_language::interpreter::value::Value;

struct Fed {
  std::int64_t timestamp;
  std::uint32_t signature;
  std::int64_t account, amount;
  std::optional<std::int64_t> resource;
};

// The lists of `specs` below: every event of signature 1; every event of signature 0 summing its
// amount; those of signature 0 by account, summing the amount and counting the distinct
// resources (last, so the append that ends the catch-up is one that caught up a keyed list).
const std::vector<IndexSpec>& catch_up_specs() {
  static const std::vector<IndexSpec> specs = {
      {1, std::nullopt, {}, {}},
      {0, std::nullopt, {{"amount"}}, {}},
      {0, std::vector<std::string>{"account"}, {{"amount"}}, {{"resource"}}},
  };
  return specs;
}

void feed(HistoryIndex& index, const Fed& f) {
  Event e = Event::from_action_parts({"App"}, f.signature == 0 ? "pay" : "view", "request");
  e.timestamp = f.timestamp;
  e.data.fields.insert("account", Value::long_(f.account));
  e.data.fields.insert("amount", Value::long_(f.amount));
  if (f.resource) e.data.fields.insert("resource", Value::long_(*f.resource));
  index.append(e, f.signature, catch_up_specs());
}

// Every difference between what `index` answers through its orders and walks over `events`: once
// `order` answers, it answers for every list, each order holding exactly its list's timestamps in
// list order, the sums kept beside it and the distinct values in time order agreeing with them.
// While it does not, it answers for no list.
std::string order_faults(const HistoryIndex& index, const std::vector<Fed>& events) {
  std::string faults;
  std::vector<std::pair<std::size_t, const Positions*>> lists = {{0, &index.positions(0)}, {1, &index.positions(1)}};
  std::vector<std::int64_t> accounts;
  for (const Fed& f : events) {
    if (f.signature == 0 && std::find(accounts.begin(), accounts.end(), f.account) == accounts.end()) {
      accounts.push_back(f.account);
      lists.push_back({2, index.positions(2, domain_key(Value::long_(f.account)))});
    }
  }
  const bool answers = index.order(nullptr) != nullptr;
  if (answers && index.catching_up()) faults += "answers while catching up\n";
  for (const auto& [spec, list] : lists) {
    if ((index.order(list) != nullptr) != answers) faults += "one list answers and another not\n";
  }
  if (!answers) return faults;
  const std::int64_t last = events.back().timestamp, middle = events[events.size() / 2].timestamp;
  const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
      {last, 0}, {last, 7}, {middle, 30}, {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}};
  // The whole history, then each list: the entries [lo, hi) for the whole list and its newest third.
  auto check = [&](const TimeOrder& order, std::size_t size, auto position, const std::string& name) {
    if (order.size() != size) faults += name + ": " + std::to_string(order.size()) + " entries of " + std::to_string(size) + "\n";
    for (std::size_t lo : {std::size_t{0}, size - size / 3}) {
      for (const auto& [now, length] : windows) {
        std::size_t walked = 0;
        for (std::size_t e = lo; e < size; ++e) walked += in_window_at(now, events[position(e)].timestamp, length) ? 1 : 0;
        if (order.count(lo, size, now, length) != walked) faults += name + ": count\n";
      }
    }
  };
  check(*index.order(nullptr), events.size(), [](std::size_t e) { return e; }, "all");
  for (const auto& [spec, list] : lists) {
    const std::string name = "spec " + std::to_string(spec) + " list of " + std::to_string(list->size());
    const TimeOrder& order = *index.order(list);
    check(order, list->size(), [&](std::size_t e) { return (*list)[e]; }, name);
    const std::optional<HistoryIndex::Kept> kept = index.kept(list);
    if (spec == 0) continue;
    if (!kept || kept->sums.size() != 1) {
      faults += name + ": nothing kept\n";
      continue;
    }
    for (const auto& [now, length] : windows) {
      __int128 walked = 0;
      for (std::size_t position : *list) {
        if (in_window_at(now, events[position].timestamp, length)) walked += events[position].amount;
      }
      if (kept->sums[0].sum(order, 0, list->size(), now, length) != walked) faults += name + ": sum\n";
    }
    if (spec != 2) continue;
    if (kept->distinct.size() != 1 || !kept->distinct[0].time_ordered()) {
      faults += name + ": distinct values not in time order\n";
      continue;
    }
    for (std::int64_t now : {events.front().timestamp, middle, last}) {
      std::vector<std::int64_t> seen;
      for (std::size_t position : *list) {
        const Fed& f = events[position];
        if (f.resource && f.timestamp <= now && std::find(seen.begin(), seen.end(), *f.resource) == seen.end()) {
          seen.push_back(*f.resource);
        }
      }
      if (kept->distinct[0].count_until(now) != seen.size()) faults += name + ": distinct until " + std::to_string(now) + "\n";
    }
  }
  return faults;
}

// Orders built over a history that has grown long before its timestamps step back: no append
// builds them whole (the index is still catching up after the one where the runs pass the
// threshold), lookups are refused until every list has caught up, and from then on every order
// agrees with its list, the sums and distinct values kept beside it too, whether the keyed lists
// take entries meanwhile or new ones start, and when the index is copied, assigned or cleared
// (and fed again from the start, as the engine reindexes) halfway.
TEST(HistoryIndex, BuildsItsOrdersAFewEntriesPerAppend) {
  enum class Shape { Late, LateNewAccounts, Shuffled };
  enum class Midway { Nothing, Copy, Assign, Clear };
  std::string faults;
  for (Shape shape : {Shape::Late, Shape::LateNewAccounts, Shape::Shuffled}) {
    std::uint64_t seed = 17;
    auto next = [&](std::uint64_t range) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::int64_t>((seed >> 33) % range);
    };
    std::vector<Fed> events;
    std::int64_t clock = 0;
    for (int k = 0; k < 450; ++k) {
      const bool late = k >= 300;
      clock = shape == Shape::Shuffled ? next(200) : clock + (late && k % 3 == 0 ? -20 : 1);
      // Few accounts: lists long enough for merged blocks of 32 and 64 entries.
      const std::int64_t account = shape == Shape::LateNewAccounts && late && k % 2 == 0 ? k : k % 3;
      events.push_back({clock, next(4) == 0 ? 1u : 0u, account, next(13) - 3,
                        next(5) == 0 ? std::nullopt : std::optional(next(11))});
    }
    for (Midway midway : {Midway::Nothing, Midway::Copy, Midway::Assign, Midway::Clear}) {
      const std::string at = "shape " + std::to_string(static_cast<int>(shape)) + " midway " +
                             std::to_string(static_cast<int>(midway)) + " after event ";
      HistoryIndex index;
      std::optional<HistoryIndex> other;
      std::size_t catching = 0, answered = 0;
      for (std::size_t k = 0; k < events.size() && faults.size() < 2000; ++k) {
        feed(index, events[k]);
        if (other) feed(*other, events[k]);
        catching += index.catching_up() ? 1 : 0;
        // The append where the runs passed the threshold left work for later ones.
        const auto runs = index.run_starts();
        if (runs.size() > HistoryIndex::ordered_runs && runs[HistoryIndex::ordered_runs] == k &&
            (!index.catching_up() || index.order(nullptr) != nullptr)) {
          faults += at + std::to_string(k) + ": built whole\n";
        }
        const std::vector<Fed> seen(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        if (catching == 5) {
          if (midway == Midway::Copy) other.emplace(index);
          if (midway == Midway::Assign) {
            // Assigned over an index that is catching up itself (its timestamps falling).
            other.emplace();
            for (std::size_t j = 0; j < 40 && !other->catching_up(); ++j) {
              Fed f = events[j];
              f.timestamp = -static_cast<std::int64_t>(j);
              feed(*other, f);
            }
            if (!other->catching_up()) faults += at + std::to_string(k) + ": assigned over no catch-up\n";
            *other = index;
          }
          if (midway == Midway::Clear) {
            index.clear();
            if (index.catching_up() || index.order(nullptr) != nullptr) faults += at + std::to_string(k) + ": cleared\n";
            for (const Fed& f : seen) feed(index, f);
          }
        }
        // Every append while catching up and the few after, then now and then.
        answered += index.order(nullptr) != nullptr ? 1 : 0;
        if (index.catching_up() || answered < 12 || k % 16 == 0) {
          for (const std::string& f : {order_faults(index, seen), other ? order_faults(*other, seen) : std::string()}) {
            if (!f.empty()) faults += at + std::to_string(k) + ":\n" + f;
          }
        }
      }
      // Caught up well before the end.
      if (catching == 0 || index.order(nullptr) == nullptr || (other && other->order(nullptr) == nullptr)) {
        faults += at + "the end: never caught up\n";
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

}  // namespace
