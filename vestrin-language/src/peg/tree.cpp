// The parse tree a match returns: nodes in pre-order, each with its rule and text span, kept in
// blocks of fixed size.
#include <algorithm>

#include "peg/peg_internal.h"

namespace vestrin_language::peg {

void NodeStore::next_block() {
  // A store cut back keeps its blocks, so the next one may be there already.
  const std::size_t block = size_ >> block_bits;
  if (block == blocks_.size()) blocks_.emplace_back();
  if (!blocks_[block]) blocks_[block] = std::make_unique_for_overwrite<NodeRecord[]>(block_size);
  next_ = blocks_[block].get();
  block_end_ = next_ + block_size;
}

void NodeStore::cut_back(std::size_t size) {
  if (size >= size_) return;
  size_ = size;
  const std::size_t block = size >> block_bits;
  const std::size_t offset = size & (block_size - 1);
  if (offset == 0) {
    // At a block boundary: the next push picks the block.
    next_ = block_end_ = nullptr;
    return;
  }
  if (!blocks_[block]) blocks_[block] = std::make_unique_for_overwrite<NodeRecord[]>(block_size);
  next_ = blocks_[block].get() + offset;
  block_end_ = blocks_[block].get() + block_size;
}

void NodeStore::release_before(std::size_t index) {
  const std::size_t end = std::min(index >> block_bits, blocks_.size());
  for (; released_ < end; ++released_) blocks_[released_].reset();
}

void NodeStore::release_between(std::size_t first, std::size_t last) {
  // Back from the end, up to the first block given back already: a reader gives back a range
  // growing at its end, so each block is visited about once however many calls there are. (A
  // block an inner range began in may stay until `release_before` or the end.)
  const std::size_t begin = (first + block_size - 1) >> block_bits;
  for (std::size_t block = std::min(last >> block_bits, blocks_.size()); block > begin && blocks_[block - 1];) {
    blocks_[--block].reset();
  }
}

void NodeStore::clear_keeping_first_block() {
  if (blocks_.size() > 1) blocks_.resize(1);
  size_ = 0;
  released_ = 0;  // a first block given back is made again by the next push
  next_ = block_end_ = nullptr;
}

std::size_t NodeStore::blocks_held() const {
  return static_cast<std::size_t>(std::ranges::count_if(blocks_, [](const auto& block) { return block != nullptr; }));
}

ParseTree::ParseTree(std::string_view text, const std::vector<NodeRecord>& nodes) : text_(text) {
  for (const NodeRecord& node : nodes) nodes_.push_back(node);
}

std::size_t Node::child_count() const { return children().size(); }

std::size_t Node::Children::size() const {
  std::size_t count = 0;
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

std::optional<Node> ParseTree::root() const {
  if (nodes_.empty()) return std::nullopt;
  return Node(this, 0);
}

}  // namespace vestrin_language::peg
