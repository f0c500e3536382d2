/*
 * Answers questions about a range or time window of a growing history without rescanning it: how
 * many values lie below a bound, what they sum to and how many are distinct. Entries are numbered
 * in push order, and ranges are half-open. ValueOrder sorts blocks of 2^k values a few entries per
 * push, and RunningSums keeps totals along the blocks a TimeOrder merges, so it must follow that
 * order before a windowed sum. DistinctValues marks each value's latest entry in a tree. The last
 * two hold one entry inline and allocate tables on the second.
 */
#include "vestrin_language/engine/window_aggregates.h"

#include <algorithm>
#include <bit>
#include <new>

#include "vestrin_language/engine/history_index.h"

namespace vestrin_language::engine {

// A zero leaves only a clear bit in marks_, so blocks and their positions count nonzero values
// alone.
void ValueOrder::push(std::uint32_t value) {
  const std::size_t e = size_++;
  if (e % 64 == 0) marks_.push_back(Marks{0, static_cast<std::uint32_t>(entries_.size())});
  if (value == 0) return;
  marks_.back().bits |= std::uint64_t{1} << (e % 64);
  entries_.push_back(value);
  const std::size_t size = entries_.size();
  const std::size_t width = std::size_t{1} << first_level;
  if (size % width == 0) {
    // The smallest stored blocks are sorted whole as they complete.
    if (levels_.empty()) {
      levels_.emplace_back(first_level);
      taken_.push_back(0);
    }
    std::uint32_t sorted[std::size_t{1} << first_level];
    for (std::size_t e = 0; e < width; ++e) sorted[e] = entries_[size - width + e];
    std::sort(sorted, sorted + width);
    for (std::uint32_t v : sorted) levels_[0].push_back(v);
  }
  // Levels go up in order because merge adds at most one level per call and reads the one below.
  for (std::size_t k = first_level + 1; (std::size_t{1} << k) <= size; ++k) merge(k, step);
}

// Resumes merging two sorted halves of level k - 1 into a block of level k, for at most `budget`
// entries. Returns false when the next halves aren't finished, true when the budget is spent.
bool ValueOrder::merge(std::size_t k, std::size_t budget) {
  if (levels_.size() <= k - first_level) {
    levels_.emplace_back(k);
    taken_.push_back(0);
  }
  BlockStore<std::uint32_t>& level = levels_[k - first_level];
  const std::size_t half = std::size_t{1} << (k - 1);
  while (budget > 0) {
    const std::size_t first = (level.size() >> k) << k;
    if (!finished(k - 1, first) || !finished(k - 1, first + half)) return false;
    const std::uint32_t* left = levels_[k - 1 - first_level].block(first);
    const std::uint32_t* right = levels_[k - 1 - first_level].block(first + half);
    // Only the left cursor is stored. With 5 entries written to the block and 3 of them from the
    // left, j is 2.
    std::size_t i = taken_[k - first_level], j = level.size() - first - i;
    for (; budget > 0 && (i < half || j < half); --budget) {
      if (j == half || (i < half && left[i] <= right[j])) {
        level.push_back(left[i++]);
      } else {
        level.push_back(right[j++]);
      }
    }
    taken_[k - first_level] = static_cast<std::uint32_t>(i < half || j < half ? i : 0);
  }
  return true;
}

// Turns an entry number into a position in entries_ by counting the nonzero values before it. For
// e = 70 that is marks_[1].before plus the set bits among the lowest 6 of its word.
std::size_t ValueOrder::rank(std::size_t e) const {
  if (e >= size_) return entries_.size();
  const Marks& m = marks_[e / 64];
  return m.before + static_cast<std::size_t>(std::popcount(m.bits & ((std::uint64_t{1} << (e % 64)) - 1)));
}

std::size_t ValueOrder::count_below(std::size_t lo, std::size_t hi, std::uint32_t bound) const {
  hi = std::min(hi, size_);
  if (lo >= hi) return 0;
  const std::size_t first = rank(lo), last = rank(hi);
  // Entries without a stored value are zeros: 8 entries with 5 kept ones leave 3.
  const std::size_t zeros = (hi - lo) - (last - first);
  return (bound > 0 ? zeros : 0) + count_kept(first, last, bound);
}

// Here lo and hi are positions in entries_, not entry numbers. The range is split greedily into
// aligned blocks: if all are finished, [4, 14) becomes [4, 8), [8, 12) and [12, 14).
std::size_t ValueOrder::count_kept(std::size_t lo, std::size_t hi, std::uint32_t bound) const {
  hi = std::min(hi, entries_.size());
  std::size_t total = 0;
  while (lo < hi) {
    std::size_t k = 0;
    // An unfinished block is read as its halves, which are finished before it starts.
    while (lo % (std::size_t{2} << k) == 0 && lo + (std::size_t{2} << k) <= hi && finished(k + 1, lo)) ++k;
    const std::size_t width = std::size_t{1} << k;
    if (k < first_level) {
      for (std::size_t e = lo; e < lo + width; ++e) total += entries_[e] < bound;
    } else {
      const std::uint32_t* sorted = levels_[k - first_level].block(lo);
      total += static_cast<std::size_t>(std::lower_bound(sorted, sorted + width, bound) - sorted);
    }
    lo += width;
  }
  return total;
}

void RunningSums::push(__int128 value) {
  if (many_) {
    many_->prefix.push_back(many_->prefix.back() + value);
    return;
  }
  if (size_ == 0) {
    one_ = value;
    size_ = 1;
    return;
  }
  auto many = std::make_unique<Many>();
  many->prefix.push_back(one_);
  many->prefix.push_back(one_ + value);
  many_ = std::move(many);
}

// Neither limit is clamped, so both must lie within the entries pushed.
__int128 RunningSums::sum(std::size_t lo, std::size_t hi) const {
  if (!many_) return lo < hi ? one_ : 0;  // [0, 1) at most
  return many_->prefix[hi] - many_->prefix[lo];
}

void RunningSums::follow(const TimeOrder& order) {
  if (!many_) return;  // no block of 2^first_level entries yet
  // The order's merges advance a few entries per push; the totals follow each merged entry, so
  // a push costs a few additions per level here too.
  const interpreter::Chunked<__int128>& prefix = many_->prefix;
  std::vector<BlockStore<__int128>>& levels = many_->levels;
  for (std::size_t k = first_level; k <= order.levels(); ++k) {
    if (levels.size() <= k - first_level) levels.emplace_back(k);
    BlockStore<__int128>& level = levels[k - first_level];
    const auto& merged = order.merged_offsets(k);
    // Only blocks whose entries are all here.
    const std::size_t end = std::min(merged.size(), (size() >> k) << k);
    while (level.size() < end) {
      const std::size_t at = level.size(), first = (at >> k) << k;
      // Merged offsets count from the start of their block: for k = 3 and at = 13 the block starts
      // at 8, so an offset of 2 means entry 10.
      const std::size_t e = first + merged[at];
      // Totals restart at each block, so one can be read without those before it.
      level.push_back((at == first ? 0 : level.back()) + (prefix[e + 1] - prefix[e]));
    }
  }
}

__int128 RunningSums::sum(const TimeOrder& order, std::size_t lo, std::size_t hi, std::int64_t now,
                          std::int64_t length) const {
  if (!many_) return lo < hi && order.count(lo, hi, now, length) > 0 ? one_ : 0;
  const interpreter::Chunked<__int128>& prefix = many_->prefix;
  __int128 total = 0;
  order.window_blocks(
      lo, hi, now, length,
      [&](std::size_t e) {
        total += prefix[e + 1] - prefix[e];
        return false;
      },
      [&](std::size_t k, std::size_t first, std::size_t from, std::size_t to) {
        // The level must already be filled by `follow`. With from = 2 and to = 5, block[4] -
        // block[1] leaves the merged entries 2, 3 and 4.
        const __int128* block = many_->levels[k - first_level].block(first);
        total += block[to - 1] - (from > 0 ? block[from - 1] : 0);
        return false;
      });
  return total;
}

// A null key takes an entry number but adds no value to the counts.
void DistinctValues::push(const std::string* key, std::int64_t timestamp, KeptTexts& texts) {
  const std::int64_t one_time = first_time_;  // the one entry's, where it holds a value
  if (key != nullptr) first_time_ = std::min(first_time_, timestamp);
  if (many_) return many_->push(key, timestamp);
  if (size_ == 0) {
    if (key != nullptr && key->size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    size_ = 1;
    one_held_ = key != nullptr;
    if (one_held_) {
      one_at_ = texts.add(*key);
      one_size_ = static_cast<std::uint32_t>(key->size());
    }
    return;
  }
  // The second entry: the tables, the first entry entered as it came. Its text stays in `texts`
  // (a key with two entries keeps far more than it).
  auto many = std::make_unique<Many>();
  const std::string one(texts.text(one_at_, one_size_));
  many->push(one_held_ ? &one : nullptr, one_time);
  many_ = std::move(many);
  one_at_ = {};
  one_size_ = 0;
  // An ordering requested earlier is built now. The first value goes in before the second key is
  // pushed, so that push finds `ordered` equal to its own number and can insert directly.
  if (ordered_) {
    order_by_time();
    catch_up(1);
  }
  many_->push(key, timestamp);
}

// Maintains a Fenwick tree with one mark per distinct value, at its latest entry. For n = 12, low
// is 4 and the node covers entries 9 to 12.
void DistinctValues::Many::push(const std::string* key, std::int64_t timestamp) {
  const std::size_t n = tree.size();  // the new entry's 1-based number
  const std::size_t low = n & (~n + 1);
  // Node n covers (n - low, n]: the marks before it in that span, and its own.
  tree.push_back(static_cast<std::uint32_t>(latest_before(n - 1) - latest_before(n - low) + (key != nullptr ? 1 : 0)));
  if (key == nullptr) return;
  // Built before try_emplace, while seen.size() is still the number a new value gets.
  const Seen fresh_value{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(seen.size()), timestamp};
  auto [at, fresh] = seen.try_emplace(*key);
  Seen& value = *at;
  if (fresh) {
    value = fresh_value;
    // Only once the values before it are there: `catch_up` puts the others in number order.
    if (earliest && ordered == value.id) {
      earliest->insert({timestamp, value.id});
      ++ordered;
    }
    return;
  }
  // The value's previous latest entry is no longer its latest.
  for (std::size_t e = value.latest; e < tree.size(); e += e & (~e + 1)) --tree[e];
  value.latest = static_cast<std::uint32_t>(n);
  if (timestamp < value.earliest) {
    // The set is keyed by the old time, so the erase comes before value.earliest changes. A value
    // not yet entered is left to `catch_up`, which reads the updated time.
    if (earliest && value.id < ordered) {
      earliest->erase({value.earliest, value.id});
      earliest->insert({timestamp, value.id});
    }
    value.earliest = timestamp;
  }
}

// Only starts the ordering: `catch_up` enters the values already seen, and `count_until` needs
// `time_ordered` to be true first.
void DistinctValues::order_by_time() {
  if (!many_) {
    ordered_ = true;  // one value or none is in time order
    return;
  }
  if (!many_->earliest) many_->earliest.emplace();
}

std::size_t DistinctValues::catch_up(std::size_t budget) {
  if (!many_ || !many_->earliest) return 0;
  const auto& entries = many_->seen.entries();  // in number order
  std::size_t put = 0;
  for (; put < budget && many_->ordered < entries.size(); ++put, ++many_->ordered) {
    const Seen& seen = entries[many_->ordered].second;
    many_->earliest->insert({seen.earliest, seen.id});
  }
  return put;
}

bool DistinctValues::time_ordered() const {
  if (!many_) return ordered_;
  return many_->earliest.has_value() && many_->ordered == many_->seen.size();
}

std::size_t DistinctValues::count_until(std::int64_t now) const {
  if (!many_) return one_held_ && first_time_ <= now ? 1 : 0;
  // The largest number makes the search key sort after values first seen at `now`, so they are
  // included.
  return many_->earliest->order_of_key({now, std::numeric_limits<std::uint32_t>::max()});
}

std::size_t DistinctValues::Many::latest_before(std::size_t e) const {
  std::uint32_t total = 0;
  for (; e > 0; e -= e & (~e + 1)) total += tree[e];
  return total;
}

// A value occurs at or after lo exactly when its latest entry does. For A, B, A and lo = 2, B is
// subtracted from the two values, which leaves 1.
std::size_t DistinctValues::count_from(std::size_t lo) const {
  if (!many_) return lo == 0 && size_ == 1 && one_held_ ? 1 : 0;
  return many_->seen.size() - many_->latest_before(lo);
}

}  // namespace vestrin_language::engine
