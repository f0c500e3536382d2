#pragma once
// Walks that read each shared subtree once. Conditions share subtrees (a `has` test of a long
// path shares the path with every test before it), so a walk that meets a shared subtree at each
// use costs the square of the path. These walks give exactly what the plain walk
// (`ExprIterator`: a node, then its operands last to first) gives, in its order, repeats kept:
// what a subtree met again yielded the first time is copied, not found again. A tree that shares
// nothing costs a plain walk; only nodes below a shared holder are remembered.
#include <cstddef>
#include <functional>
#include <vector>

#include "orvane_policy_core/ast/expr.h"

namespace orvane_policy_core::ast {

// The walk itself. `visit(node)` is called once per node read, in walk order, and returns how
// many items it yielded for the node itself; where a subtree is met again, `repeat(begin, end)`
// is called instead: yield again the items numbered [begin, end) (counted from the walk's first
// item), which that subtree yielded when it was read.
void walk_reading_shared_once(const Expr& root, const std::function<std::size_t(const Expr&)>& visit,
                              const std::function<void(std::size_t, std::size_t)>& repeat);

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
        out.reserve(out.size() + (end - begin));
        for (std::size_t i = base + begin; i < base + end; ++i) out.push_back(out[i]);
      });
}

}  // namespace orvane_policy_core::ast
