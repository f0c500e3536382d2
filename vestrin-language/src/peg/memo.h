// The matcher's memory of rule invocations. The memo table keeps what an invocation did at a
// position the parse has backtracked over (outcome, end, nodes, failure records), so a repeat
// replays it instead of running again and backtracking stays linear. The recent-result table
// keeps the last results of rules that cannot recurse, which the run without failure records
// reuses when several alternatives read one identifier.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "peg/peg_internal.h"

namespace vestrin_language::peg {

// A node of the matcher's store standing for the nodes of the remembered invocation numbered
// `start`, written out when the parse ends.
inline constexpr RuleId stand_in_rule = UINT16_MAX;

// What one rule invocation did, as it would have done starting from an empty failure state;
// replaying it against any state gives exactly what running the invocation again would.
struct MemoEntry {
  bool matched = false;
  std::uint32_t end = 0;
  std::uint32_t items_offset = 0;  // its nodes, in the item pool
  std::uint32_t items_length = 0;
  std::uint32_t node_count = 0;  // its nodes with every stand-in written out
  std::int64_t farthest = -1;  // -1: the invocation recorded nothing
  std::uint64_t record_count = 0;  // records made at `farthest`, repeats included
  std::uint32_t records_offset = 0;  // its distinct records, in the record pool
  std::uint32_t records_length = 0;
};

// The failure state an invocation left, for a run that keeps failure records.
struct MemoFailures {
  std::int64_t farthest = -1;
  std::uint64_t count = 0;
  const std::vector<std::uint32_t>* codes = nullptr;
};

class MemoTable {
 public:
  static constexpr std::uint32_t unseen = UINT32_MAX;

  // The entry remembered for an invocation key, or `unseen`.
  std::uint32_t find(std::uint64_t key) { return index_.slot(key); }

  const MemoEntry& entry(std::uint32_t index) const { return entries_[index]; }
  const std::uint32_t* records(const MemoEntry& entry) const {
    return records_.data() + entry.records_offset;
  }

  // Keeps what the invocation `key` did: its outcome, its end, the nodes above `height` in
  // `nodes` (which stay there, now known as this entry's run) and, when tracking, its failures.
  // Returns the entry's number.
  std::uint32_t remember(std::uint64_t key, bool matched, std::size_t end,
                         const NodeStore& nodes, std::size_t height,
                         const MemoFailures* failures);

  // Appends a remembered invocation's nodes to `out`, expanding stand-ins.
  void write_nodes(std::uint32_t entry_index, NodeStore& out);

  // Notes that the entry's nodes now stand in the store at [first, end): later remembered
  // invocations around them refer to them instead of copying them.
  void note_run(std::uint32_t entry_index, std::size_t first, std::size_t end) {
    runs_.push_back({entry_index, first, end});
  }

  // The store was cut back to `height`. Invocations nest, so a remembered run lies wholly above
  // or wholly below any height the parse returns to.
  void forget_runs_above(std::size_t height) {
    while (!runs_.empty() && runs_.back().first >= height) runs_.pop_back();
  }

  // The store `nodes` with every stand-in written out.
  NodeStore written_out(const NodeStore& nodes);

  // Forgets every remembered invocation (no stand-in may refer to one any more).
  void clear();

 private:
  // One item of a remembered invocation's nodes: a node (with the number of items its
  // descendants take), or a stand-in for the nodes of another remembered invocation, so that
  // remembered results nested in each other are stored once.
  struct Item {
    static constexpr std::uint32_t not_a_reference = UINT32_MAX;
    std::uint32_t reference = not_a_reference;  // the entry whose nodes stand here
    RuleId rule = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t descendant_items = 0;
  };

  // A remembered invocation whose nodes stand in the store at [first, end).
  struct StoredRun {
    std::uint32_t entry;
    std::size_t first;
    std::size_t end;
  };

  // Work lists of `write_nodes`: item ranges being written, and nodes whose descendants are.
  struct WriteSpan {
    std::uint32_t next;
    std::uint32_t end;
  };
  struct WriteOpen {
    std::size_t node;       // in the output
    std::size_t level;      // the span it belongs to
    std::uint32_t ends_at;  // item index after its descendants
  };

  // Open-addressing map from an invocation key (position, rule, context) to its entry.
  // Allocated on first use: a parse that never backtracks over rule invocations never needs it.
  class Index {
   public:
    // The value stored for `key`, inserted as `unseen` when absent. Valid until the next call.
    std::uint32_t& slot(std::uint64_t key);
    void clear();

   private:
    static constexpr std::uint64_t empty_key = UINT64_MAX;
    void grow();
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> values_;
    std::size_t size_ = 0;
  };

  std::size_t store_nodes(const NodeStore& nodes, std::size_t height);
  void close_item();

  Index index_;
  std::vector<MemoEntry> entries_;
  std::vector<Item> items_;
  std::vector<std::uint32_t> records_;
  std::vector<StoredRun> runs_;  // remembered runs standing in the store, in order
  std::vector<std::pair<std::size_t, std::size_t>> open_;
  std::vector<WriteSpan> write_spans_;
  std::vector<WriteOpen> write_open_;
};

// The last results of rules that cannot recurse, by invocation key in a small direct-mapped
// table (the repeats come soon after: the alternatives of one choice reading one identifier).
// A kept node's `subtree_end` counts from the invocation's first node.
class RecentResults {
 public:
  struct Result {
    std::uint64_t key = UINT64_MAX;
    bool matched = false;
    std::uint32_t end = 0;
    std::uint32_t count = 0;
    std::array<NodeRecord, 8> nodes;
  };

  // The slot where `key` is kept, or would be. The table is made on first use: most short
  // texts never need it.
  Result& slot(std::uint64_t key) {
    // Only the keys are set: the nodes of a slot are read only after `keep` wrote them. A
    // temporal block is a parse of its own, and clearing every slot's nodes there cost more
    // than the lookups.
    if (!slots_) slots_ = std::make_unique_for_overwrite<Result[]>(std::size_t{1} << bits);
    return slots_[(key * 0x9E3779B97F4A7C15ULL) >> (64 - bits)];
  }

  // Keeps in `result` what the invocation `key` did, when its nodes (`nodes` above `height`)
  // are few enough.
  static void keep(Result& result, std::uint64_t key, bool matched, std::size_t end,
                   const NodeStore& nodes, std::size_t height) {
    const std::size_t made = nodes.size() - height;
    if (made > result.nodes.size()) return;
    result.key = key;
    result.matched = matched;
    result.end = static_cast<std::uint32_t>(end);
    result.count = static_cast<std::uint32_t>(made);
    // Field by field: the nodes were just written a field at a time, and wider loads of them
    // would wait on those stores.
    for (std::size_t i = 0; i < made; ++i) {
      const NodeRecord& node = nodes[height + i];
      NodeRecord& kept = result.nodes[i];
      kept.rule = node.rule;
      kept.start = node.start;
      kept.end = node.end;
      kept.subtree_end = node.subtree_end - static_cast<std::uint32_t>(height);
    }
  }

 private:
  static constexpr unsigned bits = 6;
  std::unique_ptr<Result[]> slots_;
};

}  // namespace vestrin_language::peg
