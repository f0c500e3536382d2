#pragma once
// What the temporal engine keeps beside each history (the flat one, or each partition) so that a
// decision need not walk the whole history: every event's timestamp and signature (action path,
// action id and kind, numbered), whether the timestamps never decrease, and the position lists
// that the compiled conditions ask for (`IndexSpec`): the events of one signature, optionally
// grouped by the domain-equality class of one field's value.
//
// Histories only grow, so an index only grows with them: `append` is called with every event the
// history receives, in order, and nothing else changes it. The one exact invalidation is a new
// set of specs (the engine's `prepare`) or an emptied history (`set_partition_keys`): the index is
// then rebuilt from the history's events, so it always describes exactly the events it sits
// beside.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vestrin_language/engine/block_store.h"
#include "vestrin_language/engine/positions.h"
#include "vestrin_language/engine/window_aggregates.h"
#include "vestrin_language/interpreter/chunked.h"
#include "vestrin_language/interpreter/eval.h"
#include "vestrin_language/interpreter/event_store.h"
#include "vestrin_language/interpreter/growing_index.h"
#include "vestrin_language/interpreter/stable_store.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::engine {

// Numbers (action path, action id, kind) triples in order of first sight; events and predicates
// share the numbering, so a predicate's action and kind test is one integer comparison.
class SignatureTable {
 public:
  std::uint32_t intern(std::span<const std::string> action_path, std::string_view action_id, std::string_view kind);

 private:
  struct Triple {
    std::vector<std::string> action_path;
    std::string kind;
    std::uint32_t id;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  // Found by action id, then told apart by kind and path: an event's lookup writes no text.
  std::unordered_map<std::string, std::vector<Triple>, TextHash, std::equal_to<>> by_action_id_;
  // The first few triples with their action ids, in number order: most tables hold no more, and
  // a scan of them costs less than hashing the id.
  static constexpr std::size_t scanned = 8;
  struct Numbered {
    std::string action_id;
    Triple triple;
  };
  std::vector<Numbered> first_;
  std::uint32_t next_ = 0;
};

// One position list: the events of `signature`, and with `path` set only those holding a value
// at that field path, grouped by the value's `domain_key`. Beside each of its lists the index
// keeps, per `summed` path, the running totals of the Long there (`RunningSums`), and per
// `distinct` path, the latest occurrence of each value there (`DistinctValues`).
struct IndexSpec {
  std::uint32_t signature = 0;
  std::optional<std::vector<std::string>> path;
  std::vector<std::vector<std::string>> summed = {};
  std::vector<std::vector<std::string>> distinct = {};

  // Whether the two name the same lists (what is kept beside them aside).
  bool same_lists(const IndexSpec& other) const { return signature == other.signature && path == other.path; }
  friend bool operator==(const IndexSpec&, const IndexSpec&) = default;
};

// The lists of one keyed spec, one per key value (`domain_key`), numbered in order of first sight.
// An index may hold one for every principal a service has seen, so each is small: its key text is
// interned (`TextTable`: the bytes in shared blocks, 12 bytes of place, a few of index slots) and
// the list itself is 16 bytes in a store that never moves it (`Positions`), so a key seen once
// costs about its text and 40 bytes.
class KeyedLists {
 public:
  const Positions* find(std::string_view key) const {
    const auto number = keys_.find(key);
    return number ? &lists_[*number] : nullptr;
  }
  // The list of `key`, added empty if there was none.
  Positions& get(std::string_view key) {
    const std::uint32_t number = keys_.intern(key);
    return number < lists_.size() ? lists_[number] : lists_.emplace_back();
  }
  std::size_t size() const { return lists_.size(); }
  // The lists in order of addition.
  const Positions& operator[](std::size_t number) const { return lists_[number]; }

 private:
  interpreter::value::TextTable keys_;
  interpreter::StableStore<Positions> lists_;  // by key number
};
// A history's timestamps, one per position.
using Timestamps = interpreter::Chunked<std::int64_t>;

// The timestamps of a growing sequence (a history's events, or those of one position list),
// kept for window searches that do not depend on their order: for every complete aligned block
// of 2^k entries, k >= 1, its timestamps sorted (a merge of its two halves). Any range of entries
// is at most two blocks per k, so counting the entries of a window in a range costs O(log² n),
// and each entry found newest first O(log² n) more, however the timestamps are shuffled. Memory:
// n entries per level, log n levels.
//
// No push merges a large block whole (a block of 2^16 would cost one push milliseconds): each
// level merges its blocks in order, one at a time, `step` entries per push once both halves are
// merged, so a level-k block is finished fewer than 2^k pushes after its last entry arrives,
// before the next block of the level is complete. Blocks of 2^read_through or fewer are merged
// whole. Readers use only finished blocks: an unfinished one is read as its two halves.
class TimeOrder {
 public:
  void push(std::int64_t timestamp);
  std::size_t size() const { return entries_.size(); }
  // The entries in [lo, hi) whose timestamp lies in the window of `length` seconds ending at
  // `now` (`eval::in_window_at`).
  std::size_t count(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length) const;
  // Calls `visit(entry)` for those entries, newest (greatest index) first, until it returns true.
  template <class Visit>
  void newest_first(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length, Visit visit) const;
  // The same in no set order, for a caller that visits them all: each covering block's entries in
  // the window are one range of its sorted order, so no block is searched more than once.
  template <class Visit>
  void each(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length, Visit visit) const;
  // Blocks of 2^read_through entries or fewer cost less read through than searched.
  static constexpr std::size_t read_through = 4;
  // The covering blocks of [lo, hi) in ascending order, until a call returns true: `entry(e)` for
  // each entry in the window of a small block, `sorted(k, first, from, to)` for a larger one, the
  // window being the offsets [from, to) of its sorted order (`sorted_offsets`).
  template <class Entry, class Sorted>
  void window_blocks(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length, Entry entry,
                     Sorted sorted) const;
  // For the level-k block (k >= 1) starting at entry `first`: the offset in the block of each entry,
  // in the block's sorted order.
  std::span<const std::uint32_t> sorted_offsets(std::size_t k, std::size_t first) const {
    return {sources_[k - 1].block(first), std::size_t{1} << k};
  }
  // Whether the level-k block starting at entry `first` is merged (level 0: every entry there).
  bool finished(std::size_t k, std::size_t first) const {
    const std::size_t end = first + (std::size_t{1} << k);
    return k == 0 ? end <= entries_.size() : k <= levels_.size() && end <= levels_[k - 1].size();
  }
  // The number of levels with a block merged or in progress.
  std::size_t levels() const { return levels_.size(); }
  // Level k's sorted offsets written so far: its finished blocks, then the merged part of the
  // block in progress (final as written: a merge only appends).
  const BlockStore<std::uint32_t>& merged_offsets(std::size_t k) const { return sources_[k - 1]; }
  // Merge outputs per level per push.
  static constexpr std::size_t step = 2;

 private:
  // The sorted timestamps of the level-k block starting at entry `first`.
  std::span<const std::int64_t> block(std::size_t k, std::size_t first) const;
  std::size_t in_window(std::size_t k, std::size_t first, std::int64_t now, std::int64_t length) const {
    const auto [lo, hi] = window_range(k, first, now, length);
    return hi - lo;
  }
  // The offsets in the block's sorted order of its timestamps in the window.
  std::pair<std::size_t, std::size_t> window_range(std::size_t k, std::size_t first, std::int64_t now,
                                                   std::int64_t length) const;
  // The blocks covering [lo, hi), as (k, first), in ascending order.
  void cover(std::size_t lo, std::size_t hi, std::vector<std::pair<std::size_t, std::size_t>>& out) const;
  interpreter::Chunked<std::int64_t> entries_;
  std::vector<BlockStore<std::int64_t>> levels_;  // levels_[k - 1]: the blocks of 2^k, in order
  // sources_[k - 1][i]: the offset in its block of the entry sorted to levels_[k - 1][i] (a block
  // holds fewer than 2^32 entries: their timestamps alone would fill 32 GB).
  std::vector<BlockStore<std::uint32_t>> sources_;
  // taken_[k - 1]: the entries of its left half that level k's block in progress has taken.
  std::vector<std::size_t> taken_;
  // Merges up to `budget` more entries of level k; false when it could not go on.
  bool merge(std::size_t k, std::size_t budget);
};

template <class Visit>
void TimeOrder::newest_first(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length, Visit visit) const {
  std::vector<std::pair<std::size_t, std::size_t>> work;
  cover(lo, hi, work);  // popped from the back: the newest block first
  while (!work.empty()) {
    const auto [k, first] = work.back();
    work.pop_back();
    if (k <= read_through) {
      const std::int64_t* times = &entries_[first];  // a small aligned block lies in one chunk
      for (std::size_t entry = first + (std::size_t{1} << k); entry-- > first;) {
        if (interpreter::eval::in_window_at(now, times[entry - first], length) && visit(entry)) return;
      }
      continue;
    }
    if (in_window(k, first, now, length) == 0) continue;
    const std::size_t half = std::size_t{1} << (k - 1);
    work.push_back({k - 1, first});
    work.push_back({k - 1, first + half});
  }
}

template <class Entry, class Sorted>
void TimeOrder::window_blocks(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length, Entry entry,
                              Sorted sorted) const {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  cover(lo, hi, blocks);
  for (const auto& [k, first] : blocks) {
    if (k <= read_through) {
      const std::int64_t* times = &entries_[first];
      for (std::size_t e = first; e < first + (std::size_t{1} << k); ++e) {
        if (interpreter::eval::in_window_at(now, times[e - first], length) && entry(e)) return;
      }
      continue;
    }
    const auto [from, to] = window_range(k, first, now, length);
    if (from < to && sorted(k, first, from, to)) return;
  }
}

template <class Visit>
void TimeOrder::each(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length, Visit visit) const {
  window_blocks(lo, hi, now, length, visit, [&](std::size_t k, std::size_t first, std::size_t from, std::size_t to) {
    const std::uint32_t* source = sources_[k - 1].block(first);
    for (std::size_t i = from; i < to; ++i) {
      if (visit(first + source[i])) return true;
    }
    return false;
  });
}

class HistoryIndex {
 public:
  HistoryIndex() = default;
  // A copy forgets what the last event joined: those pointers lead into the source's lists and
  // into the event its engine holds, neither of which the copy owns. Lookups then go by key.
  HistoryIndex(const HistoryIndex& other);
  HistoryIndex& operator=(const HistoryIndex& other);
  HistoryIndex(HistoryIndex&&) noexcept = default;
  HistoryIndex& operator=(HistoryIndex&&) noexcept = default;

  // Records the next event of the history, the one at `history[at]` where `at` is the old
  // `size()`.
  void append(const interpreter::eval::History& history, std::size_t at, std::uint32_t signature,
              std::span<const IndexSpec> specs);
  // The same for an event held in full.
  void append(const interpreter::value::Event& event, std::uint32_t signature, std::span<const IndexSpec> specs);
  // Forgets everything; `append` then starts again at position 0.
  void clear();

  std::size_t size() const { return timestamps_.size(); }
  const Timestamps& timestamps() const { return timestamps_; }
  std::uint32_t signature(std::size_t position) const { return signatures_[position]; }
  // True while no event carries an earlier timestamp than the one before it: every window seen
  // from a position is then one run of positions ending there.
  bool monotone() const { return run_starts_.size() <= 1; }
  // The first position of every run of non-decreasing timestamps, ascending (0 first, when not
  // empty). A window meets each run in one range of positions, so an out-of-order event costs a
  // later search one more range, not the binary search itself.
  std::span<const std::size_t> run_starts() const { return run_starts_; }

  // Once a history has more than this many runs, the index builds time orders.
  static constexpr std::size_t ordered_runs = 8;
  // The timestamps of a list of this index in a `TimeOrder` (entry k: the list's k-th position),
  // or of every position for null; null while the history has few runs, while the orders are
  // being built, and for other lists. Extended by `append` once built.
  //
  // Built from the first append at which the runs outnumber `ordered_runs`, over a history that
  // may hold many thousands of events by then: no one append builds them whole. Each append puts
  // at most `catch_up_step()` more entries (and as many again as it brought) into the orders,
  // list by list, each list's sums following its order and its distinct values put in time order
  // before the next list starts; a list caught up is extended by every later append. Until every
  // list is caught up `order` answers null and lookups walk the runs.
  const TimeOrder* order(const Positions* list) const { return ordered_ ? ordered(list) : nullptr; }
  // Whether the orders are being built (`order` still null).
  bool catching_up() const { return catching_.has_value(); }
  // Entries an append puts into the orders while they are built: a 64th of the history when they
  // started, within [min_catch_up, max_catch_up]. A short history catches up within a few dozen
  // appends; no append spends more than a few hundred microseconds on it (an entry costs about a
  // microsecond: a push, the merges it drives and the sums following them).
  std::size_t catch_up_step() const { return step_; }
  static constexpr std::size_t min_catch_up = 16;
  static constexpr std::size_t max_catch_up = 256;
  // The positions of an unkeyed spec.
  const Positions& positions(std::size_t spec) const;
  // The positions of a keyed spec whose field value has this `domain_key`; null for none.
  const Positions* positions(std::size_t spec, const std::string& key) const;
  // What the last appended event left in a keyed spec: its field value and the list it joined,
  // the list of every value domain-equal to that one; both null if it joined none, the field
  // alone null where the event was not held in full. A later lookup of the same class needs no
  // key then. The field lies inside the event, which the engine holds in full only while it is
  // the last observed: it is read only for the history that event joined.
  struct Joined {
    const interpreter::value::Value* field = nullptr;
    const Positions* list = nullptr;
  };
  Joined last_joined(std::size_t spec) const;
  // For an event no longer held in full: each `last_joined` field that is not a set or record
  // (the usual keys: entities, texts, numbers) is copied into the index, the others left null.
  void forget_joined_fields();
  // What is kept beside a list of this index for its spec's `summed` and `distinct` paths, in
  // their order: a view of the index's stores, valid until the index changes.
  template <class T>
  class KeptRange {
   public:
    KeptRange(const interpreter::StableStore<T>& store, std::size_t first, std::size_t count)
        : store_(&store), first_(first), count_(count) {}
    std::size_t size() const { return count_; }
    const T& operator[](std::size_t k) const { return (*store_)[first_ + k]; }

   private:
    const interpreter::StableStore<T>* store_;
    std::size_t first_, count_;
  };
  struct Kept {
    KeptRange<RunningSums> sums;
    KeptRange<DistinctValues> distinct;
  };
  // None for a list whose spec names no such path (or a list of no index).
  std::optional<Kept> kept(const Positions* list) const;

 private:
  // Tables that grow with the distinct values the traffic names grow a little per insert
  // (`GrowingMap`), so that no append rehashes them all; their values never move.
  struct List {
    Positions all;
    KeyedLists by_key;
  };
  Timestamps timestamps_;
  interpreter::Chunked<std::uint32_t> signatures_;
  std::vector<std::size_t> run_starts_;
  std::vector<List> lists_;
  // For each list kind, what the last event joined; set by every `append`, emptied by `clear`.
  std::vector<Joined> last_joined_;
  // Copies of the fields the last event joined, one per list kind, once that event is no longer
  // held whole.
  std::vector<std::optional<interpreter::value::Value>> joined_copies_;
  // Keyed by the lists' addresses, which stay put (a vector's heap block, a map's entry) while
  // the index only grows; a copy builds its own on its next `append`.
  interpreter::GrowingMap<const Positions*, TimeOrder> orders_;
  // What is kept beside the lists, found through a list's tag (1 + its number here; 0 for none):
  // a list's sums start at `sums_` entry `kept_[tag - 1].sums` and end where the next list's
  // start (or at the end), its distinct values likewise. A copy of a list keeps its tag, so a
  // copied index finds them as its source does. Stores, not a map per list: a list of one entry
  // keeps its sums in 32 bytes and its distinct values in about 60.
  struct KeptAt {
    std::uint32_t sums;
    std::uint32_t distinct;
  };
  interpreter::Chunked<KeptAt> kept_;
  interpreter::StableStore<RunningSums> sums_;
  interpreter::StableStore<DistinctValues> distinct_;
  KeptTexts distinct_texts_;  // the one value of each of `distinct_` that holds one entry
  TimeOrder all_order_;
  bool ordered_ = false;
  // How far the orders are built: `all_order_` first, then spec by spec the unkeyed list and the
  // keyed ones in order of addition (`entry` 0: the unkeyed list, e: keyed entry e - 1). Every
  // list before the cursor is caught up and extended by each append.
  struct Cursor {
    bool all = true;
    std::size_t spec = 0;
    std::size_t entry = 0;
  };
  std::optional<Cursor> catching_;
  std::size_t step_ = 0;
  // Spends up to `budget` entries building the orders from the cursor on.
  void catch_up(std::size_t budget);
  // Spends up to `budget` on one list's order and what is kept beside it; true once all caught up.
  bool catch_up(const Positions& list, std::size_t& budget);
  // After `list` took an entry with this timestamp: its order takes it too, if it held every
  // earlier entry (the catch-up brings the others in order).
  void extend_order(const Positions& list, std::int64_t timestamp);
  // The order of `list` if it holds every entry of the list, else null.
  const TimeOrder* complete_order(const Positions& list) const;
  // Keeps the next entry of `list` in its sums and distinct values.
  void keep(const IndexSpec& spec, Positions& list, const interpreter::eval::History& history, std::size_t at);
  // The ends of what is kept for the list with this tag, in `sums_` and `distinct_`.
  std::pair<KeptAt, KeptAt> kept_range(std::uint32_t tag) const;
  const TimeOrder* ordered(const Positions* list) const;
  // The key being looked up, kept so that a key already seen costs no allocation.
  std::string key_;
  // A field read from a compact event.
  std::optional<interpreter::value::Value> decoded_;
  std::optional<interpreter::value::Value> decoded_kept_;
};

// A text that two values share exactly when they are domain-equal (`Value::dom_eq`): the
// partition encoding, except that a decimal with the fixed-point reading is written as its units
// ("D" tag) and any other decimal as its text unchanged ("d" tag).
std::string domain_key(const interpreter::value::Value& value);
// The same text written into `out` (its old content dropped), so a caller can reuse one buffer.
void write_domain_key(const interpreter::value::Value& value, std::string& out);

}  // namespace vestrin_language::engine
