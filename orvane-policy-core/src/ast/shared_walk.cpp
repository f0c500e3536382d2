// The memory of the walk that reads each shared subtree once (the walk is in the header).
#include "orvane_policy_core/ast/shared_walk.h"

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvane_policy_core::ast::shared_walk_detail {

const ReadRanges::Range* ReadRanges::find(const Expr* node) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t at = home(node);; at = (at + 1) & mask()) {
    if (slots_[at].node == node) return &slots_[at].range;
    if (slots_[at].node == nullptr) return nullptr;
  }
}

void ReadRanges::emplace(const Expr* node, Range range) {
  if (2 * (size_ + 1) > slots_.size()) grow();
  std::size_t at = home(node);
  while (slots_[at].node != nullptr && slots_[at].node != node) at = (at + 1) & mask();
  if (slots_[at].node == node) return;
  slots_[at] = {node, range};
  ++size_;
}

// Nodes are heap blocks of one size class: the low bits say little, a multiply spreads them.
std::size_t ReadRanges::home(const Expr* node) const {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
}

void ReadRanges::grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
  slots_.assign(capacity, Slot{});
  shift_ = 64 - std::countr_zero(capacity);
  size_ = 0;
  for (const Slot& slot : old)
    if (slot.node != nullptr) emplace(slot.node, slot.range);
}

}  // namespace orvane_policy_core::ast::shared_walk_detail
