#pragma once
// What the history index keeps beside a position list so that a sum or a distinct count over a
// window costs a few searches instead of a visit of every event in it.
//
// `RunningSums`: the running totals of one Long field over the list's entries, so the total of
// any range of entries is one difference; and, once the history's timestamps are shuffled and the
// list keeps a `TimeOrder`, the running totals of each of its blocks of 2^5 or more entries in
// their sorted order, so a window's total is one difference per covering block (O(log² n), as a
// count there). Totals are kept in 128 bits: entries are at most 2^63 in magnitude, so no total of
// fewer than 2^64 of them leaves that range and every sum is exact whatever the amounts (one huge
// amount keeps the list on this road); the caller saturates the final total to 64 bits as the
// interpreter does.
//
// `DistinctValues`: for one field, the latest entry holding each value (by `domain_key`) and a
// Fenwick tree over entries marking those latest entries, so the number of distinct values among
// the entries from any one onward to the last is two prefix sums (O(log n)). It answers windows
// that end at the list's last entry while the timestamps never decrease. Once they are shuffled
// it also keeps each value's earliest timestamp in an order-statistics tree, so a window holding
// every entry up to its end (as every window does where all events carry one time) counts the
// values seen by then in O(log n) (the tree is filled a bounded number of values per call, so no
// one call pays for every value seen before). Any other window (one ending before the list's last entry, one
// meeting several runs of timestamps but not all of them) is counted entry by entry.
//
// An index keeps one of each per list and path, and most lists (one per principal a service has
// seen) hold one entry: both keep a single entry in place and build their tables only at the
// second (the same answers; a test compares the two forms), so a list of one costs a few dozen
// bytes. A distinct count's one value is a text of the index's `KeptTexts`, not a heap block of
// its own: a million keys leave a million small blocks spread through the heap otherwise, and the
// few of them the allocator caches when the index is released pin the heap's top, so its pages
// never go back.
#include <cstddef>
#include <cstdint>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/engine/block_store.h"
#include "vestrin_language/interpreter/chunked.h"
#include "vestrin_language/interpreter/growing_index.h"
#include "vestrin_language/interpreter/kept_texts.h"

namespace vestrin_language::engine {

class TimeOrder;

// A sequence holding one zero, where the per-entry arrays below start.
template <class T>
interpreter::Chunked<T> first_entry() {
  interpreter::Chunked<T> out;
  out.push_back(T{0});
  return out;
}

class RunningSums {
 public:
  RunningSums() = default;
  RunningSums(const RunningSums& other) : many_(other.many_ ? std::make_unique<Many>(*other.many_) : nullptr), one_(other.one_), size_(other.size_) {}
  RunningSums& operator=(const RunningSums& other) {
    if (this != &other) *this = RunningSums(other);
    return *this;
  }
  RunningSums(RunningSums&&) noexcept = default;
  RunningSums& operator=(RunningSums&&) noexcept = default;

  // The next entry's value (0 for an entry without a Long; wider where an entry is itself a total).
  void push(__int128 value);
  // Keeps the block totals of `order`, which holds the same entries, as far as it has merged.
  void follow(const TimeOrder& order);
  std::size_t size() const { return many_ ? many_->prefix.size() - 1 : size_; }
  // The exact total of the entries [lo, hi).
  __int128 sum(std::size_t lo, std::size_t hi) const;
  // The exact total of the entries in [lo, hi) whose timestamp lies in the window of `length`
  // seconds ending at `now`, through the blocks of `order` (followed up to its size).
  __int128 sum(const TimeOrder& order, std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length) const;

 private:
  static constexpr std::size_t first_level = 5;  // smaller blocks are read through
  struct Many {
    // prefix[e]: total of entries [0, e). One per entry for ever: chunked, so no push copies them.
    interpreter::Chunked<__int128> prefix = first_entry<__int128>();
    // levels[k - first_level]: per block of 2^k, the running totals of its sorted order, inclusive
    // (the block in progress as far as it is merged).
    std::vector<BlockStore<__int128>> levels;
  };
  // Made at the second entry; until then the one entry's value is `one_`.
  std::unique_ptr<Many> many_;
  __int128 one_ = 0;
  std::uint8_t size_ = 0;
};

using interpreter::KeptTexts;

// A sequence of 32-bit values (previous occurrences, say) kept so that the entries of any range
// whose value lies below a bound are counted in O(log² n): for every complete aligned block of
// 2^k entries, k >= first_level, its values sorted, the larger blocks merged a few entries per
// push as a time order's are (`TimeOrder`), so no push costs more than a few dozen steps; smaller
// blocks are read through. Memory: 4 bytes per entry and per level from 2^first_level on (40
// bytes an entry at 10,000 entries, where a time order of 64-bit values with its offsets takes
// 164) for the nonzero entries alone. Zeros (a value met for the first time: most entries where
// values are new on most events) are only marked, a bit each, with the number of nonzero entries
// before every word of marks, so they cost a quarter of a byte and the count of a range is the
// zeros in it (two ranks) plus the nonzero entries' count over the ranks' range.
class ValueOrder {
 public:
  void push(std::uint32_t value);
  std::size_t size() const { return size_; }
  std::uint32_t operator[](std::size_t e) const {
    const std::size_t r = rank(e);
    return r < rank(e + 1) ? entries_[r] : 0;
  }
  // The entries in [lo, hi) whose value is below `bound`.
  std::size_t count_below(std::size_t lo, std::size_t hi, std::uint32_t bound) const;
  // Entry `e`'s number among the nonzero entries, or none where it is zero: what is kept beside
  // the nonzero entries alone is numbered so.
  std::optional<std::size_t> nonzero_number(std::size_t e) const {
    if ((marks_[e / 64].bits >> (e % 64) & 1) == 0) return std::nullopt;
    return rank(e);
  }

 private:
  // Per 64 entries: which are nonzero, and how many nonzero entries lie before them.
  struct Marks {
    std::uint64_t bits = 0;
    std::uint32_t before = 0;
  };
  // The number of nonzero entries among [0, e), e <= size().
  std::size_t rank(std::size_t e) const;
  // The nonzero entries in [lo, hi) of `entries_` whose value is below `bound`.
  std::size_t count_kept(std::size_t lo, std::size_t hi, std::uint32_t bound) const;
  static constexpr std::size_t first_level = 5;
  static constexpr std::size_t step = 2;  // merge outputs per level per push
  bool finished(std::size_t k, std::size_t first) const {
    const std::size_t end = first + (std::size_t{1} << k);
    return k < first_level ? end <= entries_.size()
                           : k - first_level < levels_.size() && end <= levels_[k - first_level].size();
  }
  // Merges up to `budget` more entries of level k (> first_level); false when it could not go on.
  bool merge(std::size_t k, std::size_t budget);
  interpreter::Chunked<std::uint32_t> entries_;  // the nonzero entries, in order
  std::vector<BlockStore<std::uint32_t>> levels_;  // levels_[k - first_level]: the blocks of 2^k, sorted
  std::vector<std::uint32_t> taken_;               // per level: the left half's entries its block in progress took
  interpreter::Chunked<Marks> marks_;
  std::size_t size_ = 0;
};

class DistinctValues {
 public:
  DistinctValues() = default;
  // A copy reads its one value from a copy of the same `KeptTexts`.
  DistinctValues(const DistinctValues& other)
      : many_(other.many_ ? std::make_unique<Many>(*other.many_) : nullptr),
        one_at_(other.one_at_),
        first_time_(other.first_time_),
        one_size_(other.one_size_),
        size_(other.size_),
        one_held_(other.one_held_),
        ordered_(other.ordered_) {}
  DistinctValues& operator=(const DistinctValues& other) {
    if (this != &other) *this = DistinctValues(other);
    return *this;
  }
  DistinctValues(DistinctValues&&) noexcept = default;
  DistinctValues& operator=(DistinctValues&&) noexcept = default;

  // The next entry's value as its `domain_key`, or null for an entry without one, and its time.
  // `texts` keeps the first entry's value until the second comes: the same one, or a copy of it
  // made with a copy of this, on every push.
  void push(const std::string* key, std::int64_t timestamp, KeptTexts& texts);
  std::size_t size() const { return many_ ? many_->tree.size() - 1 : size_; }
  // The number of distinct values among the entries [lo, size()).
  std::size_t count_from(std::size_t lo) const;
  // Starts keeping the earliest timestamps in time order (the history's are shuffled): values
  // seen from now on join that order as they come, those seen before through `catch_up`.
  void order_by_time();
  // Puts up to `budget` more of the values seen before `order_by_time` in time order; the number
  // put.
  std::size_t catch_up(std::size_t budget);
  // Whether every value seen is in time order.
  bool time_ordered() const;
  // The earliest timestamp of an entry with a value (the greatest timestamp for none).
  std::int64_t earliest() const { return first_time_; }
  // Time ordered: the number of distinct values with an entry no later than `now`.
  std::size_t count_until(std::int64_t now) const;

 private:
  struct Seen {
    std::uint32_t latest;  // 1-based entry number
    std::uint32_t id;      // the value's number, in order of first sight
    std::int64_t earliest;
  };
  using Earliest = __gnu_pbds::tree<std::pair<std::int64_t, std::uint32_t>, __gnu_pbds::null_type,
                                    std::less<std::pair<std::int64_t, std::uint32_t>>, __gnu_pbds::rb_tree_tag,
                                    __gnu_pbds::tree_order_statistics_node_update>;
  struct Many {
    // 1-based Fenwick tree over entries (chunked as `prefix`); wraps on removal.
    interpreter::Chunked<std::uint32_t> tree = first_entry<std::uint32_t>();
    interpreter::GrowingMap<std::string, Seen, interpreter::TextHash> seen;  // grows a little per insert
    std::optional<Earliest> earliest;  // (earliest timestamp, value number) per value
    // The values numbered below this one are in `earliest`; the others wait for `catch_up`.
    std::uint32_t ordered = 0;

    void push(const std::string* key, std::int64_t timestamp);
    // The number of latest entries among [0, e).
    std::size_t latest_before(std::size_t e) const;
  };
  // Made at the second entry; until then the one entry's value (where it has one) is the text
  // of `one_size_` bytes at `one_at_` of the owner's `KeptTexts`.
  std::unique_ptr<Many> many_;
  KeptTexts::At one_at_;
  std::int64_t first_time_ = std::numeric_limits<std::int64_t>::max();
  std::uint32_t one_size_ = 0;
  std::uint8_t size_ = 0;
  bool one_held_ = false;  // the one entry has a value
  bool ordered_ = false;   // `order_by_time` was called before the tables were made
};

}  // namespace vestrin_language::engine
