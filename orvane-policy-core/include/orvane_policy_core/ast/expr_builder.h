#pragma once
// The builder interface every producer of expressions is written against. A builder is a small
// value carrying what each node it makes receives besides its children (a location, and for
// typed trees a data value). The policy text conversion is written once over this interface and
// runs with the data model's tree builder and with the policy tree's builder alike.
//
// Operations consume the builder (`&&`): one builder makes one node (plus any auxiliary nodes
// the operation itself needs). C++ keywords force a trailing underscore on `and_`, `or_` and
// `not_`.
#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/ast/pattern.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/ast/unknown.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::expr_builder {

// A list that holds at least one element.
template <class T>
struct NonEmpty {
  T head;
  std::vector<T> tail;
};

// What a builder type `B` offers:
//   `B::Expr`        the expression it makes;
//   `B::SharedExpr`  one shared cell around an expression, `B::share` makes one; operations
//                    that use an operand twice (`e has a.b`, `e is T in x`) point both uses at
//                    one cell;
//   `B::Error`       what `record` fails with (a repeated attribute name).
template <class B>
concept ExprBuilder =
    std::default_initializable<B> && std::copy_constructible<B> &&
    std::move_constructible<typename B::Expr> &&
    requires(B b, typename B::Expr e, typename B::SharedExpr s, const parser::Loc* loc,
             ast::Literal lit, ast::Var var, ast::SlotId slot, ast::Unknown unknown,
             ast::UnaryOp uop, ast::BinaryOp bop, std::string attr, ast::Pattern pattern,
             ast::EntityType entity_type, ast::Name fn_name, std::vector<typename B::Expr> list,
             std::vector<std::pair<std::string, typename B::Expr>> pairs) {
      { B::share(std::move(e)) } -> std::same_as<typename B::SharedExpr>;
      { std::move(b).with_maybe_source_loc(loc) } -> std::same_as<B>;
      { std::move(b).val(lit) } -> std::same_as<typename B::Expr>;
      { std::move(b).var(var) } -> std::same_as<typename B::Expr>;
      { std::move(b).slot(slot) } -> std::same_as<typename B::Expr>;
      { std::move(b).unknown(unknown) } -> std::same_as<typename B::Expr>;
      { std::move(b).ite(e, e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).not_(e) } -> std::same_as<typename B::Expr>;
      { std::move(b).neg(e) } -> std::same_as<typename B::Expr>;
      { std::move(b).is_empty(e) } -> std::same_as<typename B::Expr>;
      { std::move(b).and_(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).or_(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).is_eq(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).noteq(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).less(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).lesseq(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).greater(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).greatereq(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).add(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).sub(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).mul(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).is_in(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).contains(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).contains_all(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).contains_any(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).get_tag(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).has_tag(e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).unary_app(uop, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).binary_app(bop, e, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).get_attr(e, attr) } -> std::same_as<typename B::Expr>;
      { std::move(b).has_attr(e, attr) } -> std::same_as<typename B::Expr>;
      { std::move(b).get_attr_shared(s, attr) } -> std::same_as<typename B::Expr>;
      { std::move(b).has_attr_shared(s, attr) } -> std::same_as<typename B::Expr>;
      { std::move(b).like(e, pattern) } -> std::same_as<typename B::Expr>;
      { std::move(b).is_entity_type(e, entity_type) } -> std::same_as<typename B::Expr>;
      { std::move(b).is_in_entity_type(e, entity_type, e) } -> std::same_as<typename B::Expr>;
      { std::move(b).set(list) } -> std::same_as<typename B::Expr>;
      {
        std::move(b).record(pairs)
      } -> std::same_as<std::expected<typename B::Expr, typename B::Error>>;
      { std::move(b).call_extension_fn(fn_name, list) } -> std::same_as<typename B::Expr>;
    };

// The operations below are defined once, for every builder, over its own nodes.

// `e has a1.a2...an`: ((e has a1) && (e.a1 has a2)) && ..., each access along the path one
// shared cell used by its test and by the next access. Every node made carries b's location.
// A builder may offer `has_path(base, names)`, making the same nodes its own faster way.
template <ExprBuilder B>
typename B::Expr extended_has_attr_arc(B b, typename B::SharedExpr base,
                                       NonEmpty<std::string> names) {
  if constexpr (requires { std::move(b).has_path(std::move(base), std::move(names)); }) {
    return std::move(b).has_path(std::move(base), std::move(names));
  } else {
    typename B::Expr result = B(b).has_attr_shared(base, names.head);
    typename B::SharedExpr path = std::move(base);
    const std::string* previous = &names.head;
    for (std::string& name : names.tail) {
      path = B::share(B(b).get_attr_shared(path, *previous));
      result = B(b).and_(std::move(result), B(b).has_attr_shared(path, name));
      previous = &name;
    }
    return result;
  }
}

template <ExprBuilder B>
typename B::Expr extended_has_attr(B b, typename B::Expr expr, NonEmpty<std::string> names) {
  return extended_has_attr_arc(std::move(b), B::share(std::move(expr)), std::move(names));
}

// Left folds; each step uses a fresh copy of the builder, so every node carries its location.
template <ExprBuilder B>
typename B::Expr and_naryl(B b, typename B::Expr first, std::vector<typename B::Expr> rest) {
  for (auto& e : rest) first = B(b).and_(std::move(first), std::move(e));
  return first;
}

template <ExprBuilder B>
typename B::Expr or_nary(B b, typename B::Expr first, std::vector<typename B::Expr> rest) {
  for (auto& e : rest) first = B(b).or_(std::move(first), std::move(e));
  return first;
}

template <ExprBuilder B>
typename B::Expr mul_nary(B b, typename B::Expr first, std::vector<typename B::Expr> rest) {
  for (auto& e : rest) first = B(b).mul(std::move(first), std::move(e));
  return first;
}

// `AddOp` is the syntax tree's additive operator: any enumeration with `Plus` and `Minus`.
template <ExprBuilder B, class AddOp>
  requires requires { AddOp::Plus; AddOp::Minus; }
typename B::Expr add_nary(B b, typename B::Expr first,
                          std::vector<std::pair<AddOp, typename B::Expr>> rest) {
  for (auto& [op, e] : rest) {
    first = op == AddOp::Minus ? B(b).sub(std::move(first), std::move(e))
                               : B(b).add(std::move(first), std::move(e));
  }
  return first;
}

}  // namespace orvane_policy_core::expr_builder
