// The cost of keeping timestamps that arrive out of order (a clock stepping back 50 s every 7th
// event) in time orders: every push of 100,000 into a `TimeOrder`, and every append of as many
// events to a `HistoryIndex` keeping a sum beside its list, each timed alone. Reported: the mean
// cost per push and the worst single one (`worst_us`), which must stay far below the 10 ms a
// decision may take (`over_1ms`: how many pushes took longer, over every run), and the worst of
// each call's least time over the runs (`steady_worst_us`), which a busy machine's stalls do not
// raise (run several: `--benchmark_min_time=2`). `steps_from` 90,000 starts stepping back only
// after 90,000 rising events, so the index builds its orders over a long history (a few entries
// per append: `caught_up_at` is the append after which they answer). `IndexAppendKept` keeps
// more beside its lists: a sum over every event, and per account (1,000 of them) a sum and the
// distinct resources. Lookups: counts and sums over random windows of the full orders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "vestrin_language/engine/history_index.h"
#include "vestrin_language/engine/window_aggregates.h"
#include "vestrin_language/interpreter/value.h"

namespace {

using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t entries = 100'000;

// Rising one second per entry; every 7th steps back 50 (from `from` on).
std::vector<std::int64_t> stepped_back(std::size_t n, std::size_t from) {
  std::vector<std::int64_t> out;
  std::int64_t clock = 1'000'000;
  for (std::size_t k = 0; k < n; ++k) {
    clock += (k >= from && k % 7 == 6) ? -50 : 1;
    out.push_back(clock);
  }
  return out;
}

struct Worst {
  double total_ns = 0, worst_ns = 0;
  std::size_t worst_at = 0, over_ms = 0, caught_up_at = 0;
  // Per call, the least time over every run: a stall of a busy machine does not fall on the same
  // call in every run, a cost of the call's own does.
  std::vector<double> least_ns;
  template <class Step>
  void time(std::size_t at, Step step) {
    const auto start = Clock::now();
    step();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total_ns += ns;
    over_ms += ns > 1e6 ? 1 : 0;
    if (ns > worst_ns) worst_ns = ns, worst_at = at;
    if (least_ns.size() <= at) least_ns.resize(at + 1, ns);
    least_ns[at] = std::min(least_ns[at], ns);
  }
  void report(benchmark::State& state, std::size_t n, std::size_t runs) const {
    state.counters["mean_ns"] = total_ns / static_cast<double>(n * runs);
    state.counters["worst_us"] = worst_ns / 1000;
    state.counters["worst_at"] = static_cast<double>(worst_at);
    state.counters["over_1ms"] = static_cast<double>(over_ms);
    const auto steady = std::max_element(least_ns.begin(), least_ns.end());
    if (steady != least_ns.end()) {
      state.counters["steady_worst_us"] = *steady / 1000;
      state.counters["steady_worst_at"] = static_cast<double>(steady - least_ns.begin());
    }
    if (caught_up_at > 0) state.counters["caught_up_at"] = static_cast<double>(caught_up_at);
  }
};

void TimeOrderPush(benchmark::State& state) {
  const auto timestamps = stepped_back(entries, 0);
  Worst worst;
  std::size_t runs = 0;
  for (auto _ : state) {
    TimeOrder order;
    for (std::size_t k = 0; k < timestamps.size(); ++k) worst.time(k, [&] { order.push(timestamps[k]); });
    benchmark::DoNotOptimize(order.size());
    ++runs;
  }
  worst.report(state, entries, runs);
}
BENCHMARK(TimeOrderPush)->Unit(benchmark::kMillisecond);

// Appends of 100,000 events to an index with these specs, each timed alone: `range(0)` is where
// the steps back begin.
void append_all(benchmark::State& state, const std::vector<IndexSpec>& specs, bool keyed) {
  const auto timestamps = stepped_back(entries, static_cast<std::size_t>(state.range(0)));
  std::vector<Event> events;
  for (std::size_t k = 0; k < entries; ++k) {
    Event e = Event::from_action_parts({"App"}, "pay", "request");
    e.timestamp = timestamps[k];
    e.data.fields.insert("amount", Value::long_(static_cast<std::int64_t>(k % 97)));
    if (keyed) {
      e.data.fields.insert("account", Value::long_(static_cast<std::int64_t>(k % 1000)));
      e.data.fields.insert("resource", Value::long_(static_cast<std::int64_t>(k * 7 % 4999)));
    }
    events.push_back(std::move(e));
  }
  Worst worst;
  std::size_t runs = 0;
  for (auto _ : state) {
    HistoryIndex index;
    for (std::size_t k = 0; k < events.size(); ++k) {
      worst.time(k, [&] { index.append(events[k], 0, specs); });
      if (worst.caught_up_at == 0 && index.order(nullptr) != nullptr) worst.caught_up_at = k;
    }
    benchmark::DoNotOptimize(index.size());
    ++runs;
  }
  worst.report(state, entries, runs);
}

// One list summing `amount`.
void IndexAppend(benchmark::State& state) { append_all(state, {{0, std::nullopt, {{"amount"}}}}, false); }
BENCHMARK(IndexAppend)->ArgName("steps_from")->Arg(0)->Arg(90'000)->Unit(benchmark::kMillisecond);

void IndexAppendKept(benchmark::State& state) {
  append_all(state, {{0, std::nullopt, {{"amount"}}}, {0, std::vector<std::string>{"account"}, {{"amount"}}, {{"resource"}}}},
             true);
}
BENCHMARK(IndexAppendKept)->ArgName("steps_from")->Arg(0)->Arg(90'000)->Unit(benchmark::kMillisecond);

// Counts and sums of random windows over random ranges of the full order.
void TimeOrderLookup(benchmark::State& state) {
  const auto timestamps = stepped_back(entries, 0);
  TimeOrder order;
  RunningSums sums;
  for (std::size_t k = 0; k < timestamps.size(); ++k) {
    order.push(timestamps[k]);
    sums.push(static_cast<std::int64_t>(k % 97));
    sums.follow(order);
  }
  std::uint64_t seed = 11;
  auto next = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % range;
  };
  for (auto _ : state) {
    const std::size_t lo = next(entries), hi = lo + next(entries - lo + 1);
    const std::int64_t now = timestamps[next(entries)];
    const std::int64_t length = static_cast<std::int64_t>(next(5000));
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(order.count(lo, hi, now, length));
    } else {
      benchmark::DoNotOptimize(sums.sum(order, lo, hi, now, length));
    }
  }
}
BENCHMARK(TimeOrderLookup)->ArgName("sum")->Arg(0)->Arg(1);

}  // namespace
