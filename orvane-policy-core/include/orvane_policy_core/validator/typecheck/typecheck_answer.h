#pragma once
// The answer the type checker gives every node, and the two combinators every typing rule
// chains its operands' answers through. A failed operand still yields a (partly) typed tree, so
// the enclosing rule runs and records its own problems; a failure is never upgraded to a
// success; the recursion limit stops everything above it without running the rules.
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/validator/types/capability.h"
#include "orvane_policy_core/validator/types/typed_expr.h"

namespace orvane_policy_core::validator::typecheck {

using types::CapabilitySet;
using types::TypedExpr;

class TypecheckAnswer {
 public:
  struct Success {
    TypedExpr expr;
    CapabilitySet capabilities;
  };
  struct Failure {
    TypedExpr expr;
  };
  struct RecursionLimit {};
  using Variant = std::variant<Success, Failure, RecursionLimit>;

  static TypecheckAnswer success(TypedExpr expr, CapabilitySet capabilities = {}) {
    return TypecheckAnswer(Success{std::move(expr), std::move(capabilities)});
  }
  static TypecheckAnswer failure(TypedExpr expr) { return TypecheckAnswer(Failure{std::move(expr)}); }
  static TypecheckAnswer recursion_limit() { return TypecheckAnswer(RecursionLimit{}); }

  const Variant& variant() const { return value_; }
  bool is_success() const { return value_.index() == 0; }
  bool is_failure() const { return value_.index() == 1; }
  bool is_recursion_limit() const { return value_.index() == 2; }

  // A success becomes a failure (its capabilities dropped); the others stay.
  TypecheckAnswer into_fail() &&;
  // The typed expression of a success or a failure.
  std::optional<TypedExpr> into_typed_expr() &&;

  // Success: f(expr, capabilities). Failure: f(expr, {}) turned into a failure. Recursion
  // limit: f is not called.
  template <class F>
  TypecheckAnswer then_typecheck(F&& f) && {
    if (auto* s = std::get_if<Success>(&value_)) return std::forward<F>(f)(std::move(s->expr), std::move(s->capabilities));
    if (auto* e = std::get_if<Failure>(&value_)) return std::forward<F>(f)(std::move(e->expr), CapabilitySet{}).into_fail();
    return recursion_limit();
  }

  // Takes answers from `next` (nothing ends the sequence) in order, stopping at a recursion
  // limit so later subexpressions are never checked; always calls `f` with the (expression,
  // capabilities) pairs taken (failures with no capabilities). The result is the recursion limit
  // if one was met, else f's answer, made a failure if any answer was not a success. `expected`
  // is how many answers `next` gives at most: the pairs are placed once, never moved as they grow.
  template <class Next, class F>
  static TypecheckAnswer sequence_all_then_typecheck(Next&& next, F&& f, std::size_t expected = 0) {
    std::vector<std::pair<TypedExpr, CapabilitySet>> pairs;
    pairs.reserve(expected);
    bool any_failed = false;
    bool limit_reached = false;
    while (std::optional<TypecheckAnswer> answer = next()) {
      if (auto* s = std::get_if<Success>(&answer->value_)) {
        pairs.emplace_back(std::move(s->expr), std::move(s->capabilities));
      } else if (auto* e = std::get_if<Failure>(&answer->value_)) {
        any_failed = true;
        pairs.emplace_back(std::move(e->expr), CapabilitySet{});
      } else {
        any_failed = true;
        limit_reached = true;
        break;
      }
    }
    TypecheckAnswer result = std::forward<F>(f)(std::move(pairs));
    if (limit_reached) return recursion_limit();
    if (any_failed) return std::move(result).into_fail();
    return result;
  }

  // The same over answers already computed.
  template <class F>
  static TypecheckAnswer sequence_all_then_typecheck(std::vector<TypecheckAnswer> answers, F&& f) {
    std::size_t i = 0;
    return sequence_all_then_typecheck(
        [&]() -> std::optional<TypecheckAnswer> {
          if (i == answers.size()) return std::nullopt;
          return std::move(answers[i++]);
        },
        std::forward<F>(f), answers.size());
  }

 private:
  explicit TypecheckAnswer(Variant value) : value_(std::move(value)) {}
  Variant value_;
};

}  // namespace orvane_policy_core::validator::typecheck
