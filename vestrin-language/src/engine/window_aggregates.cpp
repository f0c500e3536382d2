#include "vestrin_language/engine/window_aggregates.h"

#include "vestrin_language/engine/history_index.h"

namespace vestrin_language::engine {

void RunningSums::push(std::int64_t value) { prefix_.push_back(prefix_.back() + value); }

__int128 RunningSums::sum(std::size_t lo, std::size_t hi) const { return prefix_[hi] - prefix_[lo]; }

void RunningSums::follow(const TimeOrder& order) {
  // The order's merges advance a few entries per push; the totals follow each merged entry, so
  // a push costs a few additions per level here too.
  for (std::size_t k = first_level; k <= order.levels(); ++k) {
    if (levels_.size() <= k - first_level) levels_.emplace_back(k);
    BlockStore<__int128>& level = levels_[k - first_level];
    const auto& merged = order.merged_offsets(k);
    // Only blocks whose entries are all here.
    const std::size_t end = std::min(merged.size(), (size() >> k) << k);
    while (level.size() < end) {
      const std::size_t at = level.size(), first = (at >> k) << k;
      const std::size_t e = first + merged[at];
      level.push_back((at == first ? 0 : level.back()) + (prefix_[e + 1] - prefix_[e]));
    }
  }
}

__int128 RunningSums::sum(const TimeOrder& order, std::size_t lo, std::size_t hi, std::int64_t now,
                          std::int64_t length) const {
  __int128 total = 0;
  order.window_blocks(
      lo, hi, now, length,
      [&](std::size_t e) {
        total += prefix_[e + 1] - prefix_[e];
        return false;
      },
      [&](std::size_t k, std::size_t first, std::size_t from, std::size_t to) {
        const __int128* block = levels_[k - first_level].block(first);
        total += block[to - 1] - (from > 0 ? block[from - 1] : 0);
        return false;
      });
  return total;
}

void DistinctValues::push(const std::string* key, std::int64_t timestamp) {
  const std::size_t n = tree_.size();  // the new entry's 1-based number
  const std::size_t low = n & (~n + 1);
  // Node n covers (n - low, n]: the marks before it in that span, and its own.
  tree_.push_back(static_cast<std::uint32_t>(latest_before(n - 1) - latest_before(n - low) + (key != nullptr ? 1 : 0)));
  if (key == nullptr) return;
  first_time_ = std::min(first_time_, timestamp);
  const Seen fresh_value{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(seen_.size()), timestamp};
  auto [at, fresh] = seen_.try_emplace(*key);
  Seen& seen = *at;
  if (fresh) {
    seen = fresh_value;
    // Only once the values before it are there: `catch_up` puts the others in number order.
    if (earliest_ && ordered_ == seen.id) {
      earliest_->insert({timestamp, seen.id});
      ++ordered_;
    }
    return;
  }
  // The value's previous latest entry is no longer its latest.
  for (std::size_t e = seen.latest; e < tree_.size(); e += e & (~e + 1)) --tree_[e];
  seen.latest = static_cast<std::uint32_t>(n);
  if (timestamp < seen.earliest) {
    if (earliest_ && seen.id < ordered_) {
      earliest_->erase({seen.earliest, seen.id});
      earliest_->insert({timestamp, seen.id});
    }
    seen.earliest = timestamp;
  }
}

void DistinctValues::order_by_time() {
  if (!earliest_) earliest_.emplace();
}

std::size_t DistinctValues::catch_up(std::size_t budget) {
  if (!earliest_) return 0;
  const auto& entries = seen_.entries();  // in number order
  std::size_t put = 0;
  for (; put < budget && ordered_ < entries.size(); ++put, ++ordered_) {
    const Seen& seen = entries[ordered_].second;
    earliest_->insert({seen.earliest, seen.id});
  }
  return put;
}

std::size_t DistinctValues::count_until(std::int64_t now) const {
  return earliest_->order_of_key({now, std::numeric_limits<std::uint32_t>::max()});
}

std::size_t DistinctValues::latest_before(std::size_t e) const {
  std::uint32_t total = 0;
  for (; e > 0; e -= e & (~e + 1)) total += tree_[e];
  return total;
}

std::size_t DistinctValues::count_from(std::size_t lo) const { return seen_.size() - latest_before(lo); }

}  // namespace vestrin_language::engine
