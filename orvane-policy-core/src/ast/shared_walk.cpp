// The walk that reads each shared subtree once (see the header).
#include "orvane_policy_core/ast/shared_walk.h"

#include <unordered_map>
#include <utility>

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
  std::unordered_map<const Expr*, std::pair<std::size_t, std::size_t>> read;
  std::vector<Item> work{{&root, false}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    if (item.first != entering) {
      read.emplace(item.node, std::pair{item.first, yielded});
      continue;
    }
    const Expr* node = item.node;
    if (item.below_shared) {
      if (auto found = read.find(node); found != read.end()) {
        const auto [begin, end] = found->second;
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
