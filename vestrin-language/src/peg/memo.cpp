// The memo table: remembered rule invocations, their nodes stored once however they nest, and
// their replay into the matcher's store.
#include "peg/memo.h"

#include <algorithm>

namespace vestrin_language::peg {

namespace {

std::size_t hash(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key);
}

}  // namespace

std::uint32_t& MemoTable::Index::slot(std::uint64_t key) {
  if ((size_ + 1) * 2 > keys_.size()) grow();
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) return values_[i];
    if (keys_[i] == empty_key) {
      keys_[i] = key;
      ++size_;
      return values_[i];
    }
  }
}

void MemoTable::Index::clear() {
  if (size_ == 0) return;
  // A table grown for a long stretch is given back rather than wiped slot by slot at every
  // later clear.
  if (keys_.size() > 4096 && size_ * 8 < keys_.size()) {
    keys_ = {};
    values_ = {};
  } else {
    // A slot found empty hands out its value as it stands: both go back to their start.
    std::fill(keys_.begin(), keys_.end(), empty_key);
    std::fill(values_.begin(), values_.end(), unseen);
  }
  size_ = 0;
}

void MemoTable::clear() {
  index_.clear();
  entries_.clear();
  items_.clear();
  records_.clear();
  runs_.clear();
}

void MemoTable::Index::grow() {
  const std::size_t capacity = keys_.empty() ? 256 : keys_.size() * 2;
  std::vector<std::uint64_t> old_keys(capacity, empty_key);
  std::vector<std::uint32_t> old_values(capacity, unseen);
  old_keys.swap(keys_);
  old_values.swap(values_);
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == empty_key) continue;
    std::size_t i = hash(old_keys[j]) & mask;
    while (keys_[i] != empty_key) i = (i + 1) & mask;
    keys_[i] = old_keys[j];
    values_[i] = old_values[j];
  }
}

std::uint32_t MemoTable::remember(std::uint64_t key, bool matched, std::size_t end,
                                  const NodeStore& nodes, std::size_t height,
                                  const MemoFailures* failures) {
  MemoEntry entry;
  entry.matched = matched;
  entry.end = static_cast<std::uint32_t>(end);
  entry.items_offset = static_cast<std::uint32_t>(items_.size());
  const auto index = static_cast<std::uint32_t>(entries_.size());
  if (nodes.size() > height) {
    entry.node_count = static_cast<std::uint32_t>(store_nodes(nodes, height));
    runs_.push_back({index, height, nodes.size()});
  }
  entry.items_length = static_cast<std::uint32_t>(items_.size() - entry.items_offset);
  if (failures != nullptr) {
    entry.farthest = failures->farthest;
    entry.record_count = failures->count;
    entry.records_offset = static_cast<std::uint32_t>(records_.size());
    entry.records_length = static_cast<std::uint32_t>(failures->codes->size());
    records_.insert(records_.end(), failures->codes->begin(), failures->codes->end());
  }
  entries_.push_back(entry);
  // The invocation's run may have grown the index since the key was looked up.
  index_.slot(key) = index;
  return index;
}

// Copies the nodes above `height` into the item pool, writing a stand-in for each run of nodes
// that another remembered invocation already holds (those runs are the ones above `height` on
// the run stack, and are taken off it). Returns how many nodes they stand for.
std::size_t MemoTable::store_nodes(const NodeStore& nodes, std::size_t height) {
  std::size_t node_count = 0;
  std::size_t run = runs_.size();
  while (run > 0 && runs_[run - 1].first >= height) --run;
  // Open nodes: their item index and the store index where their subtree ends.
  open_.clear();
  std::size_t i = height;
  const std::size_t end = nodes.size();
  while (i < end) {
    while (!open_.empty() && open_.back().second == i) close_item();
    if (run < runs_.size() && runs_[run].first == i) {
      Item stand_in;
      stand_in.reference = runs_[run].entry;
      items_.push_back(stand_in);
      node_count += entries_[stand_in.reference].node_count;
      i = runs_[run].end;
      ++run;
      continue;
    }
    const NodeRecord& node = nodes[i];
    if (node.rule == stand_in_rule) {
      Item stand_in;
      stand_in.reference = node.start;
      items_.push_back(stand_in);
      node_count += entries_[stand_in.reference].node_count;
      ++i;
      continue;
    }
    ++node_count;
    Item item;
    item.rule = node.rule;
    item.start = node.start;
    item.end = node.end;
    items_.push_back(item);
    if (node.subtree_end > i + 1) open_.push_back({items_.size() - 1, node.subtree_end});
    ++i;
  }
  while (!open_.empty()) close_item();
  forget_runs_above(height);
  return node_count;
}

void MemoTable::close_item() {
  const std::size_t item = open_.back().first;
  items_[item].descendant_items = static_cast<std::uint32_t>(items_.size() - item - 1);
  open_.pop_back();
}

void MemoTable::write_nodes(std::uint32_t entry_index, NodeStore& out) {
  std::vector<WriteSpan>& spans = write_spans_;
  std::vector<WriteOpen>& open = write_open_;
  spans.clear();
  open.clear();
  const MemoEntry& entry = entries_[entry_index];
  spans.push_back({entry.items_offset, entry.items_offset + entry.items_length});
  while (!spans.empty()) {
    const std::size_t level = spans.size();
    WriteSpan& span = spans.back();
    while (!open.empty() && open.back().level == level && open.back().ends_at == span.next) {
      out[open.back().node].subtree_end = out.size();
      open.pop_back();
    }
    if (span.next == span.end) {
      spans.pop_back();
      continue;
    }
    const Item& item = items_[span.next++];
    if (item.reference != Item::not_a_reference) {
      const MemoEntry& inner = entries_[item.reference];
      spans.push_back({inner.items_offset, inner.items_offset + inner.items_length});
      continue;
    }
    out.push_back({item.rule, item.start, item.end, out.size() + 1});
    if (item.descendant_items > 0) {
      open.push_back({out.size() - 1, level, span.next + item.descendant_items});
    }
  }
}

NodeStore MemoTable::written_out(const NodeStore& nodes) {
  NodeStore out;
  std::vector<std::pair<std::size_t, std::size_t>> open;  // output index, store subtree end
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    while (!open.empty() && open.back().second == i) {
      out[open.back().first].subtree_end = out.size();
      open.pop_back();
    }
    const NodeRecord& node = nodes[i];
    if (node.rule == stand_in_rule) {
      write_nodes(node.start, out);
      continue;
    }
    out.push_back({node.rule, node.start, node.end, out.size() + 1});
    if (node.subtree_end > i + 1) open.push_back({out.size() - 1, node.subtree_end});
  }
  while (!open.empty()) {
    out[open.back().first].subtree_end = out.size();
    open.pop_back();
  }
  return out;
}

}  // namespace vestrin_language::peg
