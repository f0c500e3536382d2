/*
 * Turns a policy syntax tree into whatever expression type a builder produces, by one recursive
 * template that picks a branch at compile time for each kind of node. Results climb from the
 * leaves: a node's converted children are moved into the builder call that makes the node, and the
 * first error met is handed up unchanged through every caller. A fresh builder is
 * default-constructed for each call, so no state passes from node to node through a builder
 * object.
 */
#pragma once
// A policy syntax tree expression onto any expression builder, one builder call per node, the
// children first in the order of their fields. `!=`, `>` and `>=` reach the builder's own
// operations, and each enumerated extension function becomes a named call.
//
// The tree is read, never changed, so trees that share children with it are unaffected. A tree
// deeper than the stack allows fails with "recursion limit reached".
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/pattern.h"
#include "orvane_policy_core/ast/unknown.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/pst/expr.h"

namespace orvane_policy_core::pst {

// Tells the two ways a conversion can fail apart, so a caller can test `kind()` instead of
// comparing message texts. The constructor is private, which leaves the two factories as the way
// to make one from a kind and a detail.
class IntoExprError {
 public:
  enum class Kind { RecursionLimit, Internal };
  static IntoExprError recursion_limit() { return IntoExprError(Kind::RecursionLimit, {}); }
  static IntoExprError internal(std::string detail) { return IntoExprError(Kind::Internal, std::move(detail)); }
  Kind kind() const { return kind_; }
  // `detail_` counts only for `Internal`, where it is wrapped in the kernel's wording for a failed
  // unwrap; a recursion failure has a fixed text and carries an empty detail.
  std::string message() const {
    if (kind_ == Kind::RecursionLimit) return std::string(kernel::recursion_limit_message);
    return kernel::InternalError::unwrap_failed(detail_).message();
  }

 private:
  IntoExprError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

ast::Literal to_ast_literal(const Literal& lit);

// Converts the subtree under `expr` by calling itself on each child. Child pointers are
// dereferenced unchecked, so a tree must hold no null child.
template <expr_builder::ExprBuilder B>
std::expected<typename B::Expr, IntoExprError> into_expr(const Expr& expr) {
  using Out = typename B::Expr;
  using Result = std::expected<Out, IntoExprError>;
  // Asked on entry to every level, before any work on the node, so depth is bounded by the stack
  // really left and not by a fixed count.
  if (kernel::stack_is_low()) return std::unexpected(IntoExprError::recursion_limit());
  return std::visit(
      [](const auto& k) -> Result {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Expr::Literal>) {
          return B{}.val(to_ast_literal(k.lit));
        } else if constexpr (std::is_same_v<K, Expr::Var>) {
          return B{}.var(k.var);
        } else if constexpr (std::is_same_v<K, Expr::Slot>) {
          return B{}.slot(to_ast(k.slot));
        } else if constexpr (std::is_same_v<K, Expr::UnaryApp>) {
          auto arg = into_expr<B>(*k.arg);
          if (!arg) return arg;
          switch (k.op) {
            case UnaryOp::Not: return B{}.not_(*std::move(arg));
            case UnaryOp::Neg: return B{}.neg(*std::move(arg));
            case UnaryOp::IsEmpty: return B{}.is_empty(*std::move(arg));
            // The remaining operators must each have a registered function name:
            // `extension_function` gives null for a plain operator and its result is dereferenced
            // here. A new plain operator therefore needs its own case above. `Decimal`, for
            // example, becomes a call of `decimal` with one argument.
            default: {
              std::vector<Out> args;
              args.push_back(*std::move(arg));
              return B{}.call_extension_fn(*extension_function(k.op), std::move(args));
            }
          }
        } else if constexpr (std::is_same_v<K, Expr::BinaryApp>) {
          // The left side is finished before the right is begun, so when both would fail the left
          // one's error is reported and the right is not visited.
          auto left = into_expr<B>(*k.left);
          if (!left) return left;
          auto right = into_expr<B>(*k.right);
          if (!right) return right;
          Out a = *std::move(left);
          Out b = *std::move(right);
          switch (k.op) {
            case BinaryOp::Eq: return B{}.is_eq(std::move(a), std::move(b));
            case BinaryOp::NotEq: return B{}.noteq(std::move(a), std::move(b));
            case BinaryOp::Less: return B{}.less(std::move(a), std::move(b));
            case BinaryOp::LessEq: return B{}.lesseq(std::move(a), std::move(b));
            case BinaryOp::Greater: return B{}.greater(std::move(a), std::move(b));
            case BinaryOp::GreaterEq: return B{}.greatereq(std::move(a), std::move(b));
            case BinaryOp::And: return B{}.and_(std::move(a), std::move(b));
            case BinaryOp::Or: return B{}.or_(std::move(a), std::move(b));
            case BinaryOp::Add: return B{}.add(std::move(a), std::move(b));
            case BinaryOp::Sub: return B{}.sub(std::move(a), std::move(b));
            case BinaryOp::Mul: return B{}.mul(std::move(a), std::move(b));
            case BinaryOp::In: return B{}.is_in(std::move(a), std::move(b));
            case BinaryOp::Contains: return B{}.contains(std::move(a), std::move(b));
            case BinaryOp::ContainsAll: return B{}.contains_all(std::move(a), std::move(b));
            case BinaryOp::ContainsAny: return B{}.contains_any(std::move(a), std::move(b));
            case BinaryOp::GetTag: return B{}.get_tag(std::move(a), std::move(b));
            case BinaryOp::HasTag: return B{}.has_tag(std::move(a), std::move(b));
            // The left operand goes first in the argument list, so `IsInRange` over x and y
            // becomes `isInRange` with [x, y]. `LessThan` lands here as a named call, unlike
            // `Less`, which has a builder operation above.
            default: {
              std::vector<Out> args;
              args.push_back(std::move(a));
              args.push_back(std::move(b));
              return B{}.call_extension_fn(*extension_function(k.op), std::move(args));
            }
          }
        } else if constexpr (std::is_same_v<K, Expr::GetAttr>) {
          auto left = into_expr<B>(*k.left);
          if (!left) return left;
          return B{}.get_attr(*std::move(left), k.attr);
        } else if constexpr (std::is_same_v<K, Expr::HasAttr>) {
          auto left = into_expr<B>(*k.left);
          if (!left) return left;
          // The whole path goes over in one call, with `left` converted once: first "a" and rest
          // ["b", "c"] stand for the path a, b, c. The separate first element guarantees that the
          // path is never empty.
          return expr_builder::extended_has_attr(B{}, *std::move(left),
                                                 expr_builder::NonEmpty<std::string>{k.first, k.rest});
        } else if constexpr (std::is_same_v<K, Expr::Like>) {
          auto left = into_expr<B>(*k.left);
          if (!left) return left;
          return B{}.like(*std::move(left), ast::Pattern(k.pattern));
        } else if constexpr (std::is_same_v<K, Expr::Is>) {
          auto left = into_expr<B>(*k.left);
          if (!left) return left;
          ast::EntityType type = k.entity_type.to_ast();
          if (!k.in_entity) return B{}.is_entity_type(*std::move(left), type);
          // Two dereferences: the first opens the optional, the second follows the shared pointer
          // to the expression.
          auto in = into_expr<B>(**k.in_entity);
          if (!in) return in;
          return B{}.is_in_entity_type(*std::move(left), type, *std::move(in));
        } else if constexpr (std::is_same_v<K, Expr::If>) {
          // Both branches are converted whatever the test is, since nothing is evaluated here; an
          // error in either one fails the whole node.
          auto test = into_expr<B>(*k.test_expr);
          if (!test) return test;
          auto then_expr = into_expr<B>(*k.then_expr);
          if (!then_expr) return then_expr;
          auto else_expr = into_expr<B>(*k.else_expr);
          if (!else_expr) return else_expr;
          return B{}.ite(*std::move(test), *std::move(then_expr), *std::move(else_expr));
        } else if constexpr (std::is_same_v<K, Expr::Set>) {
          std::vector<Out> elems;
          elems.reserve(k.elems.size());
          for (const ExprRef& e : k.elems) {
            auto converted = into_expr<B>(*e);
            if (!converted) return converted;
            elems.push_back(*std::move(converted));
          }
          return B{}.set(std::move(elems));
        } else if constexpr (std::is_same_v<K, Expr::Record>) {
          // Pairs follow the map's ascending key order, not the order of writing: fields b and a
          // reach the builder as a, b.
          std::vector<std::pair<std::string, Out>> pairs;
          pairs.reserve(k.fields.size());
          for (const auto& [name, e] : k.fields) {
            auto converted = into_expr<B>(*e);
            if (!converted) return converted;
            pairs.emplace_back(name, *std::move(converted));
          }
          auto built = B{}.record(std::move(pairs));
          // The keys come from one map, so a repeat is a broken invariant.
          if (!built) return std::unexpected(IntoExprError::internal(built.error().message()));
          return *std::move(built);
        } else {
          // The last alternative, `Unknown`, is taken by elimination. A kind added to the variant
          // without a branch of its own would also arrive here, and would compile if it had a
          // suitable `name` member.
          return B{}.unknown(ast::Unknown{k.name, std::nullopt});
        }
      },
      expr.variant());
}

}  // namespace orvane_policy_core::pst
