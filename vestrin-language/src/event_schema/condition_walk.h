#pragma once
// The one shape of walk that pin injection and the predicate check share: every condition
// reached through the condition operators, `exists` bodies, refinement bases and the bodies of
// `sum`/`count` aggregates standing as a comparison side, in the order a depth-first recursive
// walk would visit them (left before right, `left` before `anchor`, `lhs` before `rhs`). Kept on
// an explicit stack, so long `&&` chains and deep nesting cost heap, not stack.
#include <type_traits>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::event_schema::detail {

namespace tast = extension::temporal::ast;

// The body of a `sum` or `count` aggregate held by `term`, or null.
template <class TermT>
auto* aggregate_body(TermT& term) {
  using Cond = std::conditional_t<std::is_const_v<TermT>, const tast::Condition, tast::Condition>;
  Cond* body = nullptr;
  if (auto* agg = std::get_if<tast::Agg>(&term.kind)) {
    if (auto* sum = std::get_if<tast::Sum>(&agg->agg->kind)) body = sum->body.get();
    if (auto* count = std::get_if<tast::Count>(&agg->agg->kind)) body = count->body.get();
  }
  return body;
}

// Calls `visit(condition)` for every condition reached, pre-order. `visit` returns false to stop.
template <class Cond, class Visit>
void walk_conditions(Cond& root, Visit visit) {
  std::vector<Cond*> stack{&root};
  while (!stack.empty()) {
    Cond* at = stack.back();
    stack.pop_back();
    if (!visit(*at)) return;
    // Pushed in reverse, so the first operand is visited first.
    std::visit(
        [&](auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, tast::And> || std::is_same_v<K, tast::Or>) {
            stack.push_back(kind.right.get());
            stack.push_back(kind.left.get());
          } else if constexpr (std::is_same_v<K, tast::Not> || std::is_same_v<K, tast::Formerly> ||
                               std::is_same_v<K, tast::Previous> ||
                               std::is_same_v<K, tast::Exists>) {
            if constexpr (std::is_same_v<K, tast::Previous>) {
              if (kind.key) stack.push_back(kind.key->get());  // a keyed node's key test last
            }
            stack.push_back(kind.body.get());
          } else if constexpr (std::is_same_v<K, tast::Since>) {
            if (kind.key) stack.push_back(kind.key->get());
            stack.push_back(kind.anchor.get());
            stack.push_back(kind.left.get());
          } else if constexpr (std::is_same_v<K, tast::Refined>) {
            stack.push_back(kind.base.get());
          } else if constexpr (std::is_same_v<K, tast::Comparison>) {
            if (auto* rhs = aggregate_body(kind.rhs)) stack.push_back(rhs);
            if (auto* lhs = aggregate_body(kind.lhs)) stack.push_back(lhs);
          }
        },
        at->kind);
  }
}

}  // namespace vestrin_language::event_schema::detail
