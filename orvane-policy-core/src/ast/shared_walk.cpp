// The memory of the walk that reads each shared subtree once (the walk is in the header).
#include "orvane_policy_core/ast/shared_walk.h"

namespace orvane_policy_core::ast::shared_walk_detail {

const ReadRanges::Range* ReadRanges::find(const Expr* node) const {
  const std::size_t held = index_.find(node, node_at());
  return held == kernel::no_position ? nullptr : &read_[held].second;
}

void ReadRanges::emplace(const Expr* node, Range range) {
  if (read_.empty()) {
    // Room a shared path's few steps take at once, not grown to one step at a time.
    read_.reserve(first_room);
    index_.reserve(first_room, 0, node_at());
  }
  if (index_.find_or_insert(node, read_.size(), node_at()) == kernel::no_position) read_.emplace_back(node, range);
}

}  // namespace orvane_policy_core::ast::shared_walk_detail
