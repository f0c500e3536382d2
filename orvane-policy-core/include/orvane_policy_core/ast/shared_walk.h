#pragma once
// Walks that read each shared subtree once. Conditions share subtrees (a `has` test of a long
// path shares the path with every test before it), so a walk that meets a shared subtree at each
// use costs the square of the path. These walks give exactly what the plain walk
// (`ExprIterator`: a node, then its operands last to first) gives, in its order, repeats kept:
// what a subtree met again yielded the first time is copied, not found again. A tree that shares
// nothing costs a plain walk; only nodes held through a shared holder are remembered.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/kernel/position_table.h"

namespace orvane_policy_core::ast {

namespace shared_walk_detail {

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
// step of a shared path and is run several times per policy, so this is one list and one
// `kernel::PositionTable` rather than a heap block per entry; nothing is ever removed.
class ReadRanges {
 public:
  struct Range {
    std::size_t begin = 0, end = 0;
  };

  const Range* find(const Expr* node) const;
  // A node already present keeps its first range, as a map's `emplace` would.
  void emplace(const Expr* node, Range range);

 private:
  static constexpr std::size_t first_room = 32;

  auto node_at() const {
    return [this](std::size_t position) { return read_[position].first; };
  }

  std::vector<std::pair<const Expr*, Range>> read_;
  kernel::PositionTable<std::hash<const Expr*>> index_;
};

}  // namespace shared_walk_detail

// The walk itself. `visit(node)` is called once per node read, in walk order, and returns how
// many items it yielded for the node itself; where a subtree is met again, `repeat(begin, end)`
// is called instead: yield again the items numbered [begin, end) (counted from the walk's first
// item), which that subtree yielded when it was read. A template, so that the calls per node
// are inlined: the walks run several times over every condition a validation reads.
//
// Only a node held through a shared holder is remembered: a node met a second time is met
// through two different chains of holders, and where those chains join, from the node upwards,
// stands a node (or a list) with two holders, which is found there and never entered again.
// So a node held alone is never looked for nor remembered, even below a shared one (a
// condition taken by value shares its root's operands, and so everything under them).
template <class Visit, class Repeat>
void walk_reading_shared_once(const Expr& root, Visit&& visit, Repeat&& repeat) {
  constexpr std::size_t entering = static_cast<std::size_t>(-1);
  struct Item {
    const Expr* node;
    bool shared;                   // its holder has another owner: it may be met again
    std::size_t first = entering;  // set: leaving the node, whose items begin at `first`
  };
  std::size_t yielded = 0;
  // The items of each shared subtree read, as [begin, end).
  shared_walk_detail::ReadRanges read;
  std::vector<Item> work{{&root, false}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    if (item.first != entering) {
      read.emplace(item.node, {item.first, yielded});
      continue;
    }
    const Expr* node = item.node;
    if (item.shared) {
      if (const auto* found = read.find(node)) {
        const auto [begin, end] = *found;
        if (end > begin) repeat(begin, end);
        yielded += end - begin;
        continue;
      }
    }
    const std::size_t first = yielded;
    yielded += visit(*node);
    const std::size_t marker = work.size();
    if (item.shared) work.push_back({node, true, first});
    shared_walk_detail::for_each_held_child(node->expr_kind(),
                                            [&](const Expr& c, bool shared) { work.push_back({&c, shared}); });
    // A leaf is read again at no cost: nothing to remember.
    if (item.shared && work.size() == marker + 1) work.pop_back();
  }
}

// Appends to `out` what `yield(node, out)` appends for each node, in walk order, as a plain walk
// would; a subtree met again has its items copied.
template <class T, class Yield>
void collect_in_walk_order(const Expr& root, std::vector<T>& out, Yield&& yield) {
  const std::size_t base = out.size();
  walk_reading_shared_once(
      root,
      [&](const Expr& node) {
        const std::size_t before = out.size();
        yield(node, out);
        return out.size() - before;
      },
      [&](std::size_t begin, std::size_t end) {
        // Room first, as the copies read `out` itself; grown geometrically, as an exact fit
        // per copy would move every item again at each of thousands of copies.
        if (const std::size_t need = out.size() + (end - begin); need > out.capacity()) {
          out.reserve(std::max(need, 2 * out.capacity()));
        }
        for (std::size_t i = base + begin; i < base + end; ++i) out.push_back(out[i]);
      });
}

}  // namespace orvane_policy_core::ast
