// The walk that reads each shared subtree once (see the header).
#include "orvane_policy_core/ast/shared_walk.h"

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvane_policy_core::ast {

namespace {

// Calls `f(child, shared)` on every child, `shared` when what holds it (the reference, or the
// call's, set's or record's list) has another owner, so the child may be met again in a walk.
template <class F>
void for_each_held_child(const Expr::Kind& kind, F&& f) {
  std::visit(
      [&](const auto& k) {
        using K = std::remove_cvref_t<decltype(k)>;
        auto one = [&](const Expr::Ref& r) {
          if (r) f(*r, r.use_count() > 1);
        };
        if constexpr (std::is_same_v<K, Expr::If>) {
          // A copy of the node counts as another owner of each child.
          one(k.test_expr());
          one(k.then_expr());
          one(k.else_expr());
        } else if constexpr (expr_detail::is_one_of<K, Expr::And, Expr::Or>) {
          one(k.left);
          one(k.right);
        } else if constexpr (std::is_same_v<K, Expr::UnaryApp>) {
          one(k.arg);
        } else if constexpr (std::is_same_v<K, Expr::BinaryApp>) {
          one(k.arg1);
          one(k.arg2);
        } else if constexpr (expr_detail::is_one_of<K, Expr::GetAttr, Expr::HasAttr, Expr::Like, Expr::Is>) {
          one(k.expr);
        } else if constexpr (std::is_same_v<K, Expr::ExtensionFunctionApp>) {
          if (k.args)
            for (const auto& e : *k.args) f(e, k.args.use_count() > 1);
        } else if constexpr (std::is_same_v<K, Expr::Set>) {
          if (k.elems)
            for (const auto& e : *k.elems) f(e, k.elems.use_count() > 1);
        } else if constexpr (std::is_same_v<K, Expr::Record>) {
          if (k.fields)
            for (const auto& [name, e] : *k.fields) f(e, k.fields.use_count() > 1);
        }
      },
      kind);
}

// The item range each remembered subtree yielded, keyed by node. A walk remembers a node per
// step of a shared path and is run several times per policy, so this is one flat block probed
// linearly (kept at most half full) rather than a heap block per entry; nothing is ever removed.
class ReadRanges {
 public:
  struct Range {
    std::size_t begin = 0, end = 0;
  };

  const Range* find(const Expr* node) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = home(node);; at = (at + 1) & mask()) {
      if (slots_[at].node == node) return &slots_[at].range;
      if (slots_[at].node == nullptr) return nullptr;
    }
  }

  // A node already present keeps its first range, as a map's `emplace` would.
  void emplace(const Expr* node, Range range) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t at = home(node);
    while (slots_[at].node != nullptr && slots_[at].node != node) at = (at + 1) & mask();
    if (slots_[at].node == node) return;
    slots_[at] = {node, range};
    ++size_;
  }

 private:
  struct Slot {
    const Expr* node = nullptr;
    Range range;
  };

  std::size_t mask() const { return slots_.size() - 1; }
  // Nodes are heap blocks of one size class: the low bits say little, a multiply spreads them.
  std::size_t home(const Expr* node) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    shift_ = 64 - std::countr_zero(capacity);
    size_ = 0;
    for (const Slot& slot : old)
      if (slot.node != nullptr) emplace(slot.node, slot.range);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace

void walk_reading_shared_once(const Expr& root, const std::function<std::size_t(const Expr&)>& visit,
                              const std::function<void(std::size_t, std::size_t)>& repeat) {
  constexpr std::size_t entering = static_cast<std::size_t>(-1);
  struct Item {
    const Expr* node;
    bool below_shared;
    std::size_t first = entering;  // set: leaving the node, whose items begin at `first`
  };
  std::size_t yielded = 0;
  // The items of each subtree read below a shared holder, as [begin, end).
  ReadRanges read;
  std::vector<Item> work{{&root, false}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    if (item.first != entering) {
      read.emplace(item.node, {item.first, yielded});
      continue;
    }
    const Expr* node = item.node;
    if (item.below_shared) {
      if (const ReadRanges::Range* found = read.find(node)) {
        const auto [begin, end] = *found;
        if (end > begin) repeat(begin, end);
        yielded += end - begin;
        continue;
      }
    }
    const std::size_t first = yielded;
    yielded += visit(*node);
    const std::size_t marker = work.size();
    if (item.below_shared) work.push_back({node, true, first});
    for_each_held_child(node->expr_kind(),
                        [&](const Expr& c, bool shared) { work.push_back({&c, item.below_shared || shared}); });
    // A leaf is read again at no cost: nothing to remember.
    if (item.below_shared && work.size() == marker + 1) work.pop_back();
  }
}

}  // namespace orvane_policy_core::ast
