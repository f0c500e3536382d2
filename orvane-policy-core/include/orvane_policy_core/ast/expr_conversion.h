#pragma once
// Replays an expression onto any builder, node by node, children before their parent. With the
// policy tree's builder this is how every expression reaches policy text. Locations, node data
// and an unknown's type annotation are not carried over (the receiving builders have no place
// for them, or take them from their own state).
//
// The walk keeps its own stacks, so a tree of any depth converts without deep recursion.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/kernel/diagnostic.h"

namespace orvane_policy_core::ast {

// The conversion fails only when a record repeats a name, which the tree rules out; that is a
// broken invariant, reported as an internal error rather than ignored.
template <expr_builder::ExprBuilder B, ExprData T>
kernel::InternalResult<typename B::Expr> try_into_expr(const BasicExpr<T>& root) {
  using E = BasicExpr<T>;
  using Out = typename B::Expr;
  struct Frame {
    const E* node;
    bool children_done;
  };
  std::vector<Frame> work{{&root, false}};
  std::vector<Out> done;  // converted children, in order, awaiting their parent

  auto take = [&](std::size_t n) {
    std::vector<Out> out;
    out.reserve(n);
    auto first = done.end() - static_cast<std::ptrdiff_t>(n);
    for (auto it = first; it != done.end(); ++it) out.push_back(std::move(*it));
    done.erase(first, done.end());
    return out;
  };

  while (!work.empty()) {
    Frame frame = work.back();
    work.pop_back();
    const E& node = *frame.node;
    if (!frame.children_done) {
      work.push_back({frame.node, true});
      std::size_t first = work.size();
      expr_detail::for_each_child<E>(node.expr_kind(),
                                     [&](const E& c) { work.push_back({&c, false}); });
      // Convert children first to last, so their results stack up in order.
      std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
      continue;
    }
    std::optional<kernel::InternalError> failure;
    std::visit(
        [&](const auto& k) {
          using K = std::remove_cvref_t<decltype(k)>;
          if constexpr (std::is_same_v<K, typename E::Lit>) {
            done.push_back(B{}.val(k.lit));
          } else if constexpr (std::is_same_v<K, typename E::Var>) {
            done.push_back(B{}.var(k.var));
          } else if constexpr (std::is_same_v<K, typename E::Slot>) {
            done.push_back(B{}.slot(k.id));
          } else if constexpr (std::is_same_v<K, typename E::Unknown>) {
            done.push_back(B{}.unknown(k.unknown));
          } else if constexpr (std::is_same_v<K, typename E::If>) {
            auto c = take(3);
            done.push_back(B{}.ite(std::move(c[0]), std::move(c[1]), std::move(c[2])));
          } else if constexpr (std::is_same_v<K, typename E::And>) {
            auto c = take(2);
            done.push_back(B{}.and_(std::move(c[0]), std::move(c[1])));
          } else if constexpr (std::is_same_v<K, typename E::Or>) {
            auto c = take(2);
            done.push_back(B{}.or_(std::move(c[0]), std::move(c[1])));
          } else if constexpr (std::is_same_v<K, typename E::UnaryApp>) {
            auto c = take(1);
            done.push_back(B{}.unary_app(k.op, std::move(c[0])));
          } else if constexpr (std::is_same_v<K, typename E::BinaryApp>) {
            auto c = take(2);
            done.push_back(B{}.binary_app(k.op, std::move(c[0]), std::move(c[1])));
          } else if constexpr (std::is_same_v<K, typename E::ExtensionFunctionApp>) {
            done.push_back(B{}.call_extension_fn(k.fn_name, take(k.args->size())));
          } else if constexpr (std::is_same_v<K, typename E::GetAttr>) {
            auto c = take(1);
            done.push_back(B{}.get_attr(std::move(c[0]), k.attr.str()));
          } else if constexpr (std::is_same_v<K, typename E::HasAttr>) {
            auto c = take(1);
            done.push_back(B{}.has_attr(std::move(c[0]), k.attr.str()));
          } else if constexpr (std::is_same_v<K, typename E::Like>) {
            auto c = take(1);
            done.push_back(B{}.like(std::move(c[0]), k.pattern));
          } else if constexpr (std::is_same_v<K, typename E::Is>) {
            auto c = take(1);
            done.push_back(B{}.is_entity_type(std::move(c[0]), k.entity_type));
          } else if constexpr (std::is_same_v<K, typename E::Set>) {
            done.push_back(B{}.set(take(k.elems->size())));
          } else if constexpr (std::is_same_v<K, typename E::Record>) {
            auto values = take(k.fields->size());
            std::vector<std::pair<std::string, Out>> pairs;
            pairs.reserve(values.size());
            std::size_t i = 0;
            for (const auto& [name, value] : *k.fields)
              pairs.emplace_back(name, std::move(values[i++]));
            auto built = B{}.record(std::move(pairs));
            if (built) {
              done.push_back(std::move(*built));
            } else {
              failure = kernel::InternalError::unwrap_failed("duplicate key in a record "
                                                             "whose names are unique");
            }
          }
        },
        node.expr_kind());
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (done.size() != 1)
    return std::unexpected(kernel::InternalError::unreachable("expression conversion left " +
                                                              std::to_string(done.size()) +
                                                              " results"));
  return std::move(done.back());
}

// Drops a typed tree's data (and locations), giving the ordinary tree it describes.
template <ExprData T>
kernel::InternalResult<Expr> strip_data(const BasicExpr<T>& typed) {
  return try_into_expr<ExprBuilder<NoData>>(typed);
}

// The text form of a typed tree: that of the ordinary tree it describes.
template <ExprData T>
  requires(!std::is_same_v<T, NoData>)
std::string to_string(const BasicExpr<T>& typed, std::optional<std::size_t> limit = std::nullopt) {
  auto untyped = strip_data(typed);
  if (!untyped) return untyped.error().message();
  return to_string(*untyped, limit);
}

}  // namespace orvane_policy_core::ast
