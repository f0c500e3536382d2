/*
 * Turns the parsed syntax tree of one policy expression into the expression type of a builder `B`,
 * or into a list of parse errors. The free functions at the end each start a fresh `Conversion`
 * and hand it the root node. Control then falls through one method per precedence level, from `||`
 * down to literals and names, and climbs back into `expr` for nested expressions. Results travel
 * upward as `ExprOrSpecial`, so a string, variable or bare name stays uncommitted until its
 * surroundings decide what it means. Sibling operands mostly convert even after one has failed, so
 * that one pass reports several errors. The nesting count, the nesting error and the value handed
 * between chained parentheses are the only state that the steps share.
 */
#pragma once
// The expression conversion, written once over the builder interface. Included only by the
// files that instantiate it for one builder each.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/parser/cst_printer.h"
#include "orvane_policy_core/extensions/ext_styles.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"

namespace orvane_policy_core::parser::cst_to_ast::detail {

// Call styles and name suggestions come from the extension registry.
using extensions::extension_styles;
using extensions::ExtStyles;

// A builder's `record` fails with its own error type; both builders report a repeated key.
template <class Error>
ast::ExpressionConstructionError as_construction_error(Error&& error) {
  // The test is made at compile time, so a builder whose error is already the right type needs no
  // conversion function; for the others, `to_expression_construction_error` must be found for
  // their error type.
  if constexpr (std::is_same_v<std::remove_cvref_t<Error>, ast::ExpressionConstructionError>) {
    return std::forward<Error>(error);
  } else {
    return to_expression_construction_error(std::forward<Error>(error));
  }
}

// Holds the state of a single conversion; the static members do not touch it. The levels call each
// other in the order `or_chain`, `and_chain`, `relation`, `add_chain`, `mult_chain`, `unary`,
// `member`, `primary`. A node without an operator of its level passes its lone operand's result up
// unchanged. That is how a string literal or a name written alone reaches the code that needs it
// in that form.
template <expr_builder::ExprBuilder B>
struct Conversion {
  using E = typename B::Expr;
  using EOS = ExprOrSpecial<B>;
  using RE = Result<EOS>;

  // The builder's methods consume it, so a new one is made for the node about to be built and
  // carries that node's location.
  static B at(const std::optional<Loc>& loc) { return builder_at<B>(loc); }

  // Returns a bare `std::unexpected` rather than an `RE`, so the same helper serves functions with
  // other result types, such as `accessor`.
  template <class T>
  [[gnu::noinline, gnu::cold]] static std::unexpected<ParseErrors> empty_node(const cst::Node<T>& node) {
    return fail(to_ast_err(node, ToASTErrorKind::EmptyNodeInvariantViolation{}));
  }

  // Commits a result to being an expression. An earlier failure passes through untouched, and a
  // success can still fail here, because not each special form is an expression.
  static Result<E> into_expr(RE result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result).into_expr();
  }

  // ---- nesting ------------------------------------------------------------------------------

  // Nested expressions open at the current step. The limit on it makes the outcome a function
  // of the text alone, whatever stack the caller and the builder use.
  std::size_t depth_ = 0;
  // Set once the nesting limit (or, as a last resort, the stack) was reached: every later step
  // fails at once, and the entry reports this one error instead of whatever was gathered.
  std::optional<ParseErrors> too_deep_;
  // On the way up a chain of parenthesised first operands (`first_operand_chain`): the node
  // whose value was converted already, and that value.
  const cst::Node<cst::Expr>* injected_node_ = nullptr;
  // Holds a whole result, not just an expression, so that a failed inner level is handed outward
  // too and the outer level can still gather the errors of its other operands. It has meaning only
  // while `injected_node_` is set.
  std::optional<RE> injected_;

  // Wraps an entry point. A reached nesting limit replaces the result, since after it the operand
  // loops may have collected many follow-on failures that say nothing about the text.
  template <class Convert>
  RE run(Convert convert) {
    RE result = convert(*this);
    if (too_deep_) return std::unexpected(std::move(*too_deep_));
    return result;
  }

  // The first node to hit the limit is the one reported; later calls leave the recorded error
  // alone.
  [[gnu::noinline, gnu::cold]] RE stop(const cst::Node<cst::Expr>& node) {
    if (!too_deep_) too_deep_.emplace(to_ast_err(node, ToASTErrorKind::RecursionLimit{}));
    // A stand-in: the entry replaces the whole result with the one error above.
    return empty_node(node);
  }

  // ---- expression level -------------------------------------------------------------------

  RE expr(const cst::Node<cst::Expr>& node) {
    // Parentheses, sets, records, call arguments and the parts of `if` re-enter here: the one
    // place deep nesting recurses, so the one place to count it. The stack guard stays as the
    // last resort for callers that come with little stack.
    if (too_deep_ || depth_ >= max_expression_nesting || kernel::stack_is_low()) return stop(node);
    // Counts open calls, not parentheses. In `a + (b + (c + d))` the count reaches 3, while the
    // four levels of `(((a + b) + c) + d) + e` all convert at a count of 1, because
    // `first_operand_chain` goes through `expr_value` and never re-enters `expr` for them. The
    // decrement below must be reached on every path after this one, which is why the result is
    // held in a local first.
    ++depth_;
    RE result = first_operand_parenthesized(node) ? first_operand_chain(node) : expr_value(node);
    --depth_;
    return result;
  }

  // Converts one level without touching the nesting count. Both `expr` and `first_operand_chain`
  // call it, and the count belongs to `expr`.
  RE expr_value(const cst::Node<cst::Expr>& node) {
    const cst::Expr* value = node.get();
    if (!value || !value->has_data()) return empty_node(node);
    const cst::ExprData& data = value->data();
    if (const auto* or_node = std::get_if<cst::Node<cst::Or>>(&data.value)) return or_chain(*or_node);
    // The data is either an `Or` or an `If`, so after the test above this `std::get` must find an
    // `If`; with a further alternative in the variant it would throw.
    return conditional(node, std::get<cst::ExprData::If>(data.value));
  }

  // The expression in parentheses that converting `node` reaches first, passing only through
  // first operands: `(x) + 1`, `(x) && y`, `(x).a`, `(x) has a`. Null for any other shape, and
  // wherever a node on the way is absent.
  static const cst::Node<cst::Expr>* first_operand_parenthesized(const cst::Node<cst::Expr>& node) {
    // The walk below only looks and reports nothing. A missing node ends it with null, and the
    // ordinary conversion then meets the same node and produces the error.
    const cst::Expr* value = node.get();
    if (!value || !value->has_data()) return nullptr;
    const auto* or_node = std::get_if<cst::Node<cst::Or>>(&value->data().value);
    const cst::Or* or_value = or_node ? or_node->get() : nullptr;
    const cst::And* and_value = or_value ? or_value->initial.get() : nullptr;
    const cst::Relation* relation_value = and_value ? and_value->initial.get() : nullptr;
    if (!relation_value) return nullptr;
    // Each relation form converts its left side first, but the field has two names: `initial` in
    // `Common` and `target` in `Has`, `Like` and `IsIn`. Both branches return the address of a
    // member, so the pointer itself is not null, though the node it names may be empty.
    const cst::Node<cst::Add>* add_node = std::visit(
        [](const auto& rel) -> const cst::Node<cst::Add>* {
          using R = std::remove_cvref_t<decltype(rel)>;
          if constexpr (std::is_same_v<R, cst::Relation::Common>) return &rel.initial;
          else return &rel.target;
        },
        relation_value->value);
    const cst::Add* add_value = add_node->get();
    const cst::Mult* mult_value = add_value ? add_value->initial.get() : nullptr;
    const cst::Unary* unary_value = mult_value ? mult_value->initial.get() : nullptr;
    // A prefix operator ends the walk. `prefixed` can fail on too many operators without
    // converting its operand at all, and an injected value would then never be picked up.
    if (!unary_value || unary_value->op) return nullptr;
    const cst::Member* member_value = unary_value->item.get();
    const cst::Primary* primary_value = member_value ? member_value->item.get() : nullptr;
    // Accessors on the member do not matter here: in `(x).a` the parenthesis is still converted
    // before `.a` is looked at.
    return primary_value ? std::get_if<cst::Node<cst::Expr>>(&primary_value->value) : nullptr;
  }

  // `(((a + b) + c) + d) + e`, the printed form of a long chain, nests once per operand on its
  // first operands. Every level converts its first operand before anything else, so the levels
  // convert innermost first, each handed the value of the one inside it where `primary` meets
  // that parenthesis: the steps of the recursion, in its order, without its depth.
  [[gnu::noinline]] RE first_operand_chain(const cst::Node<cst::Expr>& node) {
    // Runs from the outermost level to the innermost. For `((a + b) + c) + d` it holds the whole
    // expression, then `(a + b) + c`, then `a + b`. The loop that fills it uses heap memory
    // instead of stack for this depth.
    std::vector<const cst::Node<cst::Expr>*> levels{&node};
    while (const auto* inner = first_operand_parenthesized(*levels.back())) levels.push_back(inner);
    // The innermost level has no parenthesised first operand left, so it converts in the ordinary
    // way with nothing injected.
    RE result = expr_value(*levels.back());
    // Counts down from the level just outside the innermost. With three levels, `i` takes the
    // values 1 and 0, and `levels[i + 1]` is the level whose value is ready.
    for (std::size_t i = levels.size() - 1; i-- > 0;) {
      injected_node_ = levels[i + 1];
      injected_.emplace(std::move(result));
      // This level's first operand picks up the injected value before any other operand converts.
      // That order matters, because a later operand such as the right side of `(a) + ((b) + c)`
      // may start a chain of its own and overwrite the same two fields.
      result = expr_value(*levels[i]);
      injected_node_ = nullptr;
      injected_.reset();
    }
    return result;
  }

  // Everything on the way down through a lone operand stays in small frames; the work of an
  // operator sits in functions of its own, so nesting costs little stack per level.
  [[gnu::noinline]] RE conditional(const cst::Node<cst::Expr>& node, const cst::ExprData::If& ite) {
    // The parts convert in order (not in whatever order arguments are evaluated), so the same
    // part is the one that meets the nesting limit.
    Result<E> condition = to_expr(ite.condition);
    // Converted even when the condition failed, and likewise for the last part below, so the
    // errors of all three are at hand when they are joined.
    Result<E> then_branch = to_expr(ite.then_branch);
    Result<E> else_branch = to_expr(ite.else_branch);
    auto parts = flatten_tuple_3(std::move(condition), std::move(then_branch), std::move(else_branch));
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto& [test, then_expr, else_expr] = *parts;
    return EOS::expression(at(node.loc).ite(std::move(test), std::move(then_expr), std::move(else_expr)), node.loc);
  }

  Result<E> to_expr(const cst::Node<cst::Expr>& node) { return into_expr(expr(node)); }

  // ---- chains -------------------------------------------------------------------------------

  // Joins the first operand's result with the further operands' results: every error of both,
  // the first operand's first; the first operand becomes an expression only once all else
  // converted.
  template <class Op>
  static std::optional<ParseErrors> chain_errors(RE& initial, ErrorList& rest_errors) {
    ErrorList errors;
    errors.add_if_failed(initial);
    errors.add(std::move(rest_errors).take_optional());
    return std::move(errors).take_optional();
  }

  // A chain's value, joined as its operands convert rather than after all of them, so that a
  // long chain never holds every operand's expression at once besides the tree. The tree and
  // the errors are those of joining afterwards: operands join left to right, and the first
  // operand's own failure to be an expression counts only when nothing else failed.
  struct ChainFold {
    // Has three states: empty until the first join, an expression while the chain grows, or the
    // failure of the first operand to become an expression. For `a + b + c` it holds `a + b` after
    // the first operand is added and `(a + b) + c` after the second.
    std::optional<Result<E>> value;

    // Joins one more converted operand, unless the chain fails anyway.
    template <class Join>
    void add(RE& initial, const ErrorList& errors, E operand, Join join) {
      // Once anything has failed no tree will be returned, so the operand is dropped unjoined; the
      // caller still converts the remaining operands for their errors.
      if (errors || !initial) return;
      // Happens on the first join only. It moves the content out of `initial`, which still tests
      // as a success afterwards; later code may ask whether it failed but must not read its value
      // again.
      if (!value) value.emplace(std::move(*initial).into_expr());
      // A failure stored here is kept silently and the operand dropped. `finish` reports it only
      // if no operand failed.
      if (*value) **value = join(std::move(**value), std::move(operand));
    }

    // The chain's value once every operand converted.
    RE finish(RE& initial, ErrorList& errors, const std::optional<Loc>& loc) {
      // Must come before the look at `value`: errors from the operands take precedence over the
      // first operand's failure to be an expression.
      if (auto failed = chain_errors<void>(initial, errors)) return std::unexpected(std::move(*failed));
      // Without errors, an unset `value` means that no operand was offered, and the chain is then
      // its first operand alone.
      if (!value) value.emplace(std::move(*initial).into_expr());
      if (!*value) return std::unexpected(std::move(value->error()));
      return EOS::expression(std::move(**value), loc);
    }
  };

  RE or_chain(const cst::Node<cst::Or>& node) {
    const cst::Or* value = node.get();
    if (!value) return empty_node(node);
    // Passing the lone operand straight on keeps special forms intact. Going through `ChainFold`
    // instead would turn the `"k"` in `a["k"]` into an expression, and `accessor` could no longer
    // read it as a key.
    if (value->extended.empty()) return and_chain(value->initial);
    return logical_chain(node, *value, &Conversion::and_chain, [](B b, E left, E right) {
      return std::move(b).or_(std::move(left), std::move(right));
    });
  }

  RE and_chain(const cst::Node<cst::And>& node) {
    const cst::And* value = node.get();
    if (!value) return empty_node(node);
    if (value->extended.empty()) return relation(value->initial);
    return logical_chain(node, *value, &Conversion::relation, [](B b, E left, E right) {
      return std::move(b).and_(std::move(left), std::move(right));
    });
  }

  // `a || b || ...` or `a && b && ...`: every operand converts, and the first becomes an
  // expression only after the rest, so its errors come in that order. Kept out of line so the
  // pass-through path of each level stays in a small frame.
  template <class Chain, class Operand, class Join>
  [[gnu::noinline]] RE logical_chain(const cst::Node<Chain>& node, const Chain& value,
                                            Operand convert_operand, Join join) {
    // Converted first, as `first_operand_chain` relies on, and left as it is: whether it can be an
    // expression is settled later by the fold.
    RE initial = (this->*convert_operand)(value.initial);
    ErrorList errors;
    ChainFold fold;
    for (const auto& operand : value.extended) {
      // Later operands, unlike the first, are committed to expressions at once, so a name that
      // cannot stand as an expression adds its error here.
      auto converted = into_expr((this->*convert_operand)(operand));
      if (!converted) {
        errors.add(std::move(converted.error()));
        continue;
      }
      fold.add(initial, errors, std::move(*converted), [&](E left, E right) {
        // Each join is located at the whole chain, not at the two operands it joins: in `a || b ||
        // c`, the inner `a || b` carries the location of all three.
        return join(at(node.loc), std::move(left), std::move(right));
      });
    }
    return fold.finish(initial, errors, node.loc);
  }

  RE add_chain(const cst::Node<cst::Add>& node) {
    const cst::Add* value = node.get();
    if (!value) return empty_node(node);
    if (value->extended.empty()) return mult_chain(value->initial);
    return add_chain_operators(node, *value);
  }

  [[gnu::noinline]] RE add_chain_operators(const cst::Node<cst::Add>& node, const cst::Add& value_ref) {
    const cst::Add* value = &value_ref;
    RE initial = mult_chain(value->initial);
    ErrorList errors;
    ChainFold fold;
    // Signs apply in source order to the value so far, so `10 - 4 + 3` builds the sum of `10 - 4`
    // and `3`, which is 9, and not `10 - (4 + 3)`, which is 3.
    for (const auto& [op, operand] : value->extended) {
      auto converted = into_expr(mult_chain(operand));
      if (!converted) {
        errors.add(std::move(converted.error()));
        continue;
      }
      const cst::AddOp sign = op;
      fold.add(initial, errors, std::move(*converted), [&](E left, E right) {
        return sign == cst::AddOp::Minus ? at(node.loc).sub(std::move(left), std::move(right))
                                         : at(node.loc).add(std::move(left), std::move(right));
      });
    }
    if (value->extended.empty()) {
      if (auto failed = chain_errors<void>(initial, errors)) return std::unexpected(std::move(*failed));
      return initial;
    }
    return fold.finish(initial, errors, node.loc);
  }

  RE mult_chain(const cst::Node<cst::Mult>& node) {
    const cst::Mult* value = node.get();
    if (!value) return empty_node(node);
    if (value->extended.empty()) return unary(value->initial);
    return mult_chain_operators(node, *value);
  }

  [[gnu::noinline]] RE mult_chain_operators(const cst::Node<cst::Mult>& node, const cst::Mult& value_ref) {
    const cst::Mult* value = &value_ref;
    RE initial = unary(value->initial);
    ErrorList errors;
    ChainFold fold;
    for (const auto& [op, operand] : value->extended) {
      // The operand converts before its operator is looked at. A bad operand reports its own
      // errors and hides a `/` or `%` in front of it; a good one then fails because of the
      // operator. `6 / 2 * 3` therefore gives one error, for the division, and the `3` is
      // converted but not joined.
      auto converted = into_expr(unary(operand));
      if (!converted) {
        errors.add(std::move(converted.error()));
      } else if (op == cst::MultOp::Divide) {
        errors.add(to_ast_err(node, ToASTErrorKind::UnsupportedDivision{}));
      } else if (op == cst::MultOp::Mod) {
        errors.add(to_ast_err(node, ToASTErrorKind::UnsupportedModulo{}));
      } else {
        fold.add(initial, errors, std::move(*converted), [&](E left, E right) {
          return at(node.loc).mul(std::move(left), std::move(right));
        });
      }
    }
    if (value->extended.empty()) {
      if (auto failed = chain_errors<void>(initial, errors)) return std::unexpected(std::move(*failed));
      return initial;
    }
    return fold.finish(initial, errors, node.loc);
  }

  // ---- prefix operators -------------------------------------------------------------------

  RE unary(const cst::Node<cst::Unary>& node) {
    const cst::Unary* value = node.get();
    if (!value) return empty_node(node);
    // Without an operator the member's result passes up as it is, special forms included.
    if (!value->op) return member(value->item);
    return prefixed(node, *value);
  }

  [[gnu::noinline]] RE prefixed(const cst::Node<cst::Unary>& node, const cst::Unary& unary_value) {
    const cst::Unary* value = &unary_value;
    return std::visit(
        [&](const auto& op) -> RE {
          using Op = std::remove_cvref_t<decltype(op)>;
          // The two over-limit forms fail at once, without converting the operand, so mistakes
          // inside the operand are not reported beside them.
          if constexpr (std::is_same_v<Op, cst::NegOp::OverBang>) {
            return fail(to_ast_err(node, ToASTErrorKind::UnaryOpLimit{ast::UnaryOp::Not}));
          } else if constexpr (std::is_same_v<Op, cst::NegOp::OverDash>) {
            return fail(to_ast_err(node, ToASTErrorKind::UnaryOpLimit{ast::UnaryOp::Neg}));
          } else if constexpr (std::is_same_v<Op, cst::NegOp::Bang>) {
            auto current = into_expr(member(value->item));
            if (!current) return std::unexpected(std::move(current.error()));
            E result = std::move(*current);
            // Negations are kept one node each and do not cancel out: `!!a` becomes a negation of
            // a negation. A boolean operand must therefore be checked by whoever evaluates the
            // tree, not here.
            for (unsigned i = 0; i < op.count; ++i) result = at(node.loc).not_(std::move(result));
            return EOS::expression(std::move(result), node.loc);
          } else {
            // Dashes get a function of their own because a number behind them is folded, which `!`
            // has no counterpart for.
            return negation(node, *value, op.count);
          }
        },
        value->op->value);
  }

  // Builds `-x` in two steps: the first minus may be folded into a number literal, and the ones
  // left over each wrap the result in a `neg` node. `--5` becomes `neg` applied to the literal -5,
  // while `--a` becomes two nested `neg` nodes.
  RE negation(const cst::Node<cst::Unary>& node, const cst::Unary& value, unsigned count) {
    std::optional<E> result;
    unsigned remaining = count;
    const cst::Literal* literal = to_lit(value.item);
    const auto* number = literal ? std::get_if<cst::Literal::Num>(&literal->value) : nullptr;
    // The literal is taken here, before `member` sees it, because `literal` refuses
    // 9223372036854775808, a magnitude that is valid behind a minus. With a count of zero there is
    // no minus to absorb, and the number goes through the ordinary range check.
    if (number && count > 0) {
      // The first minus belongs to the number: that is how the lowest long is written at all.
      constexpr std::uint64_t lowest_magnitude = std::uint64_t{1} << 63;
      std::int64_t folded;
      // The literal holds an unsigned magnitude, and below 2^63 it fits a signed 64-bit integer,
      // so the cast and the negation are both exact: 5 gives -5.
      if (number->value < lowest_magnitude) {
        folded = -static_cast<std::int64_t>(number->value);
      } else if (number->value == lowest_magnitude) {
        // The magnitude 2^63 has no positive signed counterpart, so casting and then negating
        // would not do; the lowest value is written directly.
        folded = std::numeric_limits<std::int64_t>::min();
      } else {
        return fail(to_ast_err(node, ToASTErrorKind::IntegerLiteralTooLarge{number->value}));
      }
      // Located at the number itself, while the `neg` nodes added below take the location of the
      // whole prefixed expression.
      result.emplace(at(value.item.loc).val(ast::Literal(folded)));
      --remaining;
    } else {
      auto converted = into_expr(member(value.item));
      if (!converted) return std::unexpected(std::move(converted.error()));
      result.emplace(std::move(*converted));
    }
    // The new node is complete before `emplace` destroys the old value, whose content has by then
    // been moved into it.
    for (unsigned i = 0; i < remaining; ++i) result.emplace(at(node.loc).neg(std::move(*result)));
    return EOS::expression(std::move(*result), node.loc);
  }

  // ---- relations ----------------------------------------------------------------------------

  RE relation(const cst::Node<cst::Relation>& node) {
    const cst::Relation* value = node.get();
    if (!value) return empty_node(node);
    // A comparison without a second operand is no comparison at all; its operand passes up
    // unchanged. The other relation forms always go through `relation_operators`.
    if (const auto* common = std::get_if<cst::Relation::Common>(&value->value); common && common->extended.empty())
      return add_chain(common->initial);
    return relation_operators(node, *value);
  }

  [[gnu::noinline]] RE relation_operators(const cst::Node<cst::Relation>& node, const cst::Relation& value) {
    return std::visit([&](const auto& rel) -> RE { return relation_form(node, rel); }, value.value);
  }

  RE relation_form(const cst::Node<cst::Relation>& node, const cst::Relation::Common& rel) {
    RE initial = add_chain(rel.initial);
    ErrorList errors;
    std::vector<std::pair<cst::RelOp, E>> operands;
    // All operands convert even when there are too many, so their own errors are reported along
    // with the ambiguity.
    for (const auto& [op, operand] : rel.extended) {
      auto converted = into_expr(add_chain(operand));
      if (converted) operands.emplace_back(op, std::move(*converted));
      else errors.add(std::move(converted.error()));
    }
    // Comparisons do not chain: `a < b < c` has two further operands and fails here, after any
    // errors of `b` and `c`. `a < b` has one and passes.
    if (rel.extended.size() >= 2) errors.add(to_ast_err(node, ToASTErrorKind::AmbiguousOperators{}));
    if (auto failed = chain_errors<void>(initial, errors)) return std::unexpected(std::move(*failed));
    if (rel.extended.empty()) return initial;
    // The left side is committed to an expression last, so its failure to be one is reported only
    // when nothing else went wrong.
    auto left = std::move(*initial).into_expr();
    if (!left) return std::unexpected(std::move(left.error()));
    // Exactly one operand is left here: none at all, a failed one, or two and more have already
    // returned above.
    auto& [op, right] = operands.front();
    return comparison(node, op, std::move(*left), std::move(right));
  }

  // Takes operands that have already converted. Each case either fills `built` or returns, so it
  // is set when the switch is left.
  static RE comparison(const cst::Node<cst::Relation>& node, cst::RelOp op, E left, E right) {
    B b = at(node.loc);
    std::optional<E> built;
    switch (op) {
      case cst::RelOp::Less: built.emplace(std::move(b).less(std::move(left), std::move(right))); break;
      case cst::RelOp::LessEq: built.emplace(std::move(b).lesseq(std::move(left), std::move(right))); break;
      case cst::RelOp::GreaterEq: built.emplace(std::move(b).greatereq(std::move(left), std::move(right))); break;
      case cst::RelOp::Greater: built.emplace(std::move(b).greater(std::move(left), std::move(right))); break;
      case cst::RelOp::NotEq: built.emplace(std::move(b).noteq(std::move(left), std::move(right))); break;
      case cst::RelOp::Eq: built.emplace(std::move(b).is_eq(std::move(left), std::move(right))); break;
      case cst::RelOp::In: built.emplace(std::move(b).is_in(std::move(left), std::move(right))); break;
      // Reached after both operands have converted, so `a = b` gets this error only when `a` and
      // `b` are sound by themselves.
      case cst::RelOp::InvalidSingleEq: return fail(to_ast_err(node, ToASTErrorKind::InvalidSingleEq{}));
    }
    return EOS::expression(std::move(*built), node.loc);
  }

  RE relation_form(const cst::Node<cst::Relation>& node, const cst::Relation::Has& rel) {
    Result<E> target = into_expr(add_chain(rel.target));
    // The right side is read by its own function, not converted as an expression, because it names
    // attributes instead of computing a value. When both sides fail, the errors returned are those
    // of the right side.
    auto rhs = to_has_rhs(rel.field);
    if (!rhs) return std::unexpected(std::move(rhs.error()));
    if (!target) return std::unexpected(std::move(target.error()));
    // A single name fills the head alone. A path such as `a.b.c` puts `a` in the head and `b`, `c`
    // in the tail, in order; the path must hold at least one element, since `front` is called
    // without a check.
    expr_builder::NonEmpty<std::string> names;
    if (auto* single = std::get_if<std::string>(&*rhs)) {
      names.head = std::move(*single);
    } else {
      auto& path = std::get<std::vector<ast::UnreservedId>>(*rhs);
      names.head = path.front().as_str();
      for (std::size_t i = 1; i < path.size(); ++i) names.tail.push_back(path[i].as_str());
    }
    return EOS::expression(expr_builder::extended_has_attr(at(node.loc), std::move(*target), std::move(names)),
                           node.loc);
  }

  RE relation_form(const cst::Node<cst::Relation>& node, const cst::Relation::Like& rel) {
    Result<E> target = into_expr(add_chain(rel.target));
    // Kept as a possible special form. Committing it to an expression would lose the literal text
    // that the pattern is read from.
    RE operand = add_chain(rel.pattern);
    if (!operand) return std::unexpected(std::move(operand.error()));
    Result<ast::Pattern> pattern = [&]() -> Result<ast::Pattern> {
      if (const auto* literal = operand->template as<typename EOS::StringLiteral>()) {
        // The text goes in with its escapes undecoded, so `to_pattern` interprets them itself.
        // Errors are located at the literal, not at the whole `like`.
        auto elems = to_pattern(literal->raw);
        if (!elems) return std::unexpected(unescape_errors(elems.error(), operand->loc()));
        return ast::Pattern(std::move(*elems));
      }
      return fail(operand->to_ast_err(ToASTErrorKind::InvalidPattern{operand->printed()}));
    }();
    auto both = flatten_tuple_2(std::move(target), std::move(pattern));
    if (!both) return std::unexpected(std::move(both.error()));
    auto& [t, p] = *both;
    return EOS::expression(at(node.loc).like(std::move(t), std::move(p)), node.loc);
  }

  RE relation_form(const cst::Node<cst::Relation>& node, const cst::Relation::IsIn& rel) {
    Result<E> target = into_expr(add_chain(rel.target));
    RE operand = add_chain(rel.entity_type);
    if (!operand) return std::unexpected(std::move(operand.error()));
    // Copied now because the next statement moves the operand away, and the message below may need
    // its source text.
    std::optional<Loc> operand_loc = operand->loc();
    // On failure the error side holds the operand itself, which lets the message be located at it.
    auto entity_type = std::move(*operand).into_entity_type();
    Result<ast::EntityType> type_result = [&]() -> Result<ast::EntityType> {
      if (entity_type) return std::move(*entity_type);
      const EOS& refused = entity_type.error();
      // Built while `target` is still intact, since `flatten_tuple_2` below takes it. A target
      // that failed is shown as `..`, and a right side without source text as `<invalid>`.
      std::string lhs = target ? MessageText<E>::print(*target) : std::string("..");
      std::string rhs = "<invalid>";
      if (operand_loc) {
        if (auto snippet = operand_loc->snippet()) rhs = std::string(*snippet);
      }
      return fail(refused.to_ast_err(ToASTErrorKind::InvalidIsType{std::move(lhs), std::move(rhs)}));
    }();
    auto both = flatten_tuple_2(std::move(target), std::move(type_result));
    if (!both) return std::unexpected(std::move(both.error()));
    auto& [t, type] = *both;
    if (!rel.in_entity) return EOS::expression(at(node.loc).is_entity_type(std::move(t), std::move(type)), node.loc);
    // Converted only once the target and the type have both succeeded, so errors after `in` appear
    // in a later run if either of those failed.
    auto in_expr = into_expr(add_chain(*rel.in_entity));
    if (!in_expr) return std::unexpected(std::move(in_expr.error()));
    return EOS::expression(at(node.loc).is_in_entity_type(std::move(t), std::move(type), std::move(*in_expr)),
                           node.loc);
  }

  // ---- member access ------------------------------------------------------------------------

  struct FieldAccess { ast::UnreservedId id; };
  // Holds converted arguments and nothing about the callee. Whether this is a function or a method
  // call depends on what stands before it, which `member_accessors` works out.
  struct CallAccess { std::vector<E> args; };
  // The key is decoded text, so `a["b"]` and `a.b` end up as the same kind of attribute access.
  struct IndexAccess { std::string key; };
  using Accessor = std::variant<FieldAccess, CallAccess, IndexAccess>;

  // Converts one accessor by itself, without knowing what it is applied to. This lets errors
  // inside arguments and keys be gathered even when the head is wrong.
  Result<Accessor> accessor(const cst::Node<cst::MemAccess>& node) {
    const cst::MemAccess* value = node.get();
    if (!value) return empty_node(node);
    if (const auto* field = std::get_if<cst::MemAccess::Field>(&value->value)) {
      auto id = to_unreserved_ident(field->name);
      if (!id) return std::unexpected(std::move(id.error()));
      return Accessor(FieldAccess{std::move(*id)});
    }
    if (const auto* call = std::get_if<cst::MemAccess::Call>(&value->value)) {
      ErrorList errors;
      std::vector<E> args;
      for (const auto& arg : call->args) {
        auto converted = to_expr(arg);
        if (converted) args.push_back(std::move(*converted));
        else errors.add(std::move(converted.error()));
      }
      if (errors) return std::unexpected(std::move(errors).take());
      return Accessor(CallAccess{std::move(args)});
    }
    const auto& index = std::get<cst::MemAccess::Index>(value->value);
    // Uses `expr` and not `to_expr` so that a string literal is still recognisable. `a["b"]`
    // yields the key `b`; a computed index is refused by `into_string_literal`.
    auto key = expr(index.index);
    if (!key) return std::unexpected(std::move(key.error()));
    auto text = std::move(*key).into_string_literal();
    if (!text) return std::unexpected(std::move(text.error()));
    return Accessor(IndexAccess{std::move(*text)});
  }

  RE member(const cst::Node<cst::Member>& node) {
    const cst::Member* value = node.get();
    if (!value) return empty_node(node);
    if (value->access.empty()) return primary(value->item);
    return member_accessors(node, *value);
  }

  // Works in two passes. The first converts the head and all accessors and collects their errors;
  // the second applies the accessors from left to right, and from there on the first error ends
  // the work.
  [[gnu::noinline]] RE member_accessors(const cst::Node<cst::Member>& node, const cst::Member& member_value) {
    const cst::Member* value = &member_value;
    RE head = primary(value->item);
    ErrorList errors;
    errors.add_if_failed(head);
    std::vector<Accessor> accessors;
    accessors.reserve(value->access.size());
    for (const auto& access : value->access) {
      auto converted = accessor(access);
      if (converted) accessors.push_back(std::move(*converted));
      else errors.add(std::move(converted.error()));
    }
    if (errors) return std::unexpected(std::move(errors).take());
    if (accessors.empty()) return head;

    const std::optional<Loc>& loc = node.loc;
    // Index of the first accessor not applied yet. It stays 0 unless the head is a function name,
    // which uses up its argument list straight away.
    std::size_t next = 0;
    std::optional<E> current;
    // A variable such as `principal` is a value, so it can be followed by an attribute or a method
    // but cannot be called. It is located at its own name, while the accesses built on it get the
    // location of the whole member expression.
    if (const auto* variable = head->template as<typename EOS::Variable>()) {
      if (std::holds_alternative<CallAccess>(accessors.front()))
        return fail(to_ast_err(node, ToASTErrorKind::VariableCall{variable->var}));
      current.emplace(at(head->loc()).var(variable->var));
    } else if (const auto* bare = head->template as<typename EOS::BareName>()) {
      // A bare name is not a value, so the sole accessor that may follow it directly is a call:
      // `f(x)` is a function call. `f.g(x)`, `f.g` and `f["g"]` fail as `NoMethods`,
      // `InvalidAccess` and `InvalidIndex` in that order.
      auto name = ast::Name::try_from(bare->name);
      if (!name) return fail(reserved_name_error(std::move(name.error())));
      if (auto* call = std::get_if<CallAccess>(&accessors.front())) {
        auto called = into_func(std::move(*name), std::move(call->args), loc);
        if (!called) return std::unexpected(std::move(called.error()));
        current.emplace(std::move(*called));
        next = 1;
      } else if (auto* field = std::get_if<FieldAccess>(&accessors.front())) {
        bool method_call = accessors.size() > 1 && std::holds_alternative<CallAccess>(accessors[1]);
        if (method_call) return fail(to_ast_err(node, ToASTErrorKind::NoMethods{std::move(*name), std::move(field->id)}));
        return fail(to_ast_err(node, ToASTErrorKind::InvalidAccess{std::move(*name), field->id.as_str()}));
      } else {
        auto& index = std::get<IndexAccess>(accessors.front());
        return fail(to_ast_err(node, ToASTErrorKind::InvalidIndex{std::move(*name), std::move(index.key)}));
      }
    } else {
      // Any other head, for instance a string literal or a parenthesised expression, must become
      // an expression before something can be applied to it.
      auto converted = std::move(*head).into_expr();
      if (!converted) return std::unexpected(std::move(converted.error()));
      current.emplace(std::move(*converted));
    }

    // For `principal.a.contains(x)["k"]`, step 0 reads attribute `a`, steps 1 and 2 together form
    // the call of `contains`, and step 3 reads attribute `k`.
    while (next < accessors.size()) {
      Accessor& step = accessors[next];
      // A call directly behind a field name is consumed together with that field below, so a call
      // seen here follows a finished value, as in `f(x)(y)` or `a["k"](x)`.
      if (std::holds_alternative<CallAccess>(step)) return fail(to_ast_err(node, ToASTErrorKind::ExpressionCall{}));
      if (auto* field = std::get_if<FieldAccess>(&step)) {
        // A field is a method name exactly when a call comes next, so this look ahead must precede
        // the attribute case.
        if (next + 1 < accessors.size() && std::holds_alternative<CallAccess>(accessors[next + 1])) {
          auto& call = std::get<CallAccess>(accessors[next + 1]);
          auto called = to_meth(std::move(field->id), std::move(*current), std::move(call.args), loc);
          if (!called) return std::unexpected(std::move(called.error()));
          current.emplace(std::move(*called));
          next += 2;
          continue;
        }
        std::string attr = field->id.as_str();
        current.emplace(at(loc).get_attr(std::move(*current), std::move(attr)));
        next += 1;
        continue;
      }
      auto& index = std::get<IndexAccess>(step);
      current.emplace(at(loc).get_attr(std::move(*current), std::move(index.key)));
      next += 1;
    }
    return EOS::expression(std::move(*current), loc);
  }

  // The six methods every value kind may offer, with their static names.
  enum class BuiltinMethod { Contains, ContainsAll, ContainsAny, IsEmpty, GetTag, HasTag };

  // Matches the exact spelling, case included. The returned text is the table's own, so it stays
  // valid in error values after the identifier it was looked up with is gone.
  static std::optional<std::pair<BuiltinMethod, std::string_view>> builtin_method(std::string_view name) {
    static constexpr std::pair<std::string_view, BuiltinMethod> table[] = {
        {"contains", BuiltinMethod::Contains}, {"containsAll", BuiltinMethod::ContainsAll},
        {"containsAny", BuiltinMethod::ContainsAny}, {"isEmpty", BuiltinMethod::IsEmpty},
        {"getTag", BuiltinMethod::GetTag}, {"hasTag", BuiltinMethod::HasTag},
    };
    for (const auto& [text, method] : table) {
      if (text == name) return std::pair{method, text};
    }
    return std::nullopt;
  }

  // Looks for the name among the built-in methods first and then among the extension methods, so a
  // built-in wins over an extension method of the same name. If neither knows it, the error tells
  // a function called in method style apart from an unknown name.
  static Result<E> to_meth(ast::UnreservedId id, E receiver, std::vector<E> args, const std::optional<Loc>& loc) {
    if (auto builtin = builtin_method(id.as_str())) {
      auto [method, name] = *builtin;
      // The one built-in without an argument; it returns here, before the shared step that demands
      // exactly one.
      if (method == BuiltinMethod::IsEmpty) {
        if (!args.empty()) return fail(ToASTError{ToASTErrorKind::WrongArity{name, 0, args.size()}, loc});
        return at(loc).is_empty(std::move(receiver));
      }
      auto arg = extract_single_argument(std::move(args), name, loc);
      if (!arg) return std::unexpected(std::move(arg.error()));
      switch (method) {
        case BuiltinMethod::Contains: return at(loc).contains(std::move(receiver), std::move(*arg));
        case BuiltinMethod::ContainsAll: return at(loc).contains_all(std::move(receiver), std::move(*arg));
        case BuiltinMethod::ContainsAny: return at(loc).contains_any(std::move(receiver), std::move(*arg));
        case BuiltinMethod::GetTag: return at(loc).get_tag(std::move(receiver), std::move(*arg));
        case BuiltinMethod::HasTag: return at(loc).has_tag(std::move(receiver), std::move(*arg));
        case BuiltinMethod::IsEmpty: break;
      }
    }
    const ExtStyles& styles = extension_styles();
    if (styles.is_method(id)) {
      // An extension method is called as a function whose first argument is the receiver: `r.m(x,
      // y)` becomes `m` applied to `r`, `x`, `y`. The number of arguments is not checked here.
      std::vector<E> all;
      all.reserve(args.size() + 1);
      all.push_back(std::move(receiver));
      for (E& arg : args) all.push_back(std::move(arg));
      return at(loc).call_extension_fn(ast::Name::unqualified(std::move(id)), std::move(all));
    }
    // The identifier is passed without a move, because the suggestion and the error below still
    // need it.
    ast::Name as_function = ast::Name::unqualified(id);
    if (styles.is_function(as_function)) {
      return fail(ToASTError{ToASTErrorKind::MethodCallOnFunction{as_function.basename()}, loc});
    }
    // The suggestion is looked up while `id` still holds its name; the next statement moves it
    // away.
    auto hint = styles.suggest_method(id);
    return fail(ToASTError{ToASTErrorKind::UnknownMethod{std::move(id), std::move(hint)}, loc});
  }

  static Result<E> into_func(ast::Name name, std::vector<E> args, const std::optional<Loc>& loc) {
    const ExtStyles& styles = extension_styles();
    // Methods have plain names, so a name with a namespace cannot be one by mistake. `contains(a,
    // b)` is told that `contains` is a method instead of being reported as unknown.
    if (name.is_unqualified()) {
      ast::UnreservedId basename = name.basename();
      if (styles.is_method(basename) || builtin_method(basename.as_str())) {
        return fail(ToASTError{ToASTErrorKind::FunctionCallOnMethod{std::move(basename)}, loc});
      }
    }
    if (styles.is_function(name)) return at(loc).call_extension_fn(std::move(name), std::move(args));
    auto hint = styles.suggest_function(name);
    return fail(ToASTError{ToASTErrorKind::UnknownFunction{std::move(name), std::move(hint)}, loc});
  }

  // ---- primaries ----------------------------------------------------------------------------

  RE primary(const cst::Node<cst::Primary>& node) {
    const cst::Primary* value = node.get();
    if (!value) return empty_node(node);
    if (const auto* inner = std::get_if<cst::Node<cst::Expr>>(&value->value)) {
      // Compares addresses, not content: just the one parenthesis that `first_operand_chain` has
      // already converted takes the shortcut. With no chain active the pointer is null and cannot
      // match.
      if (inner == injected_node_) return injected_value(*inner);
      return parenthesized(*inner);
    }
    return primary_other(node, *value);
  }

  [[gnu::noinline]] RE primary_other(const cst::Node<cst::Primary>& node, const cst::Primary& value) {
    return std::visit([&](const auto& form) -> RE { return primary_form(node, form); }, value.value);
  }

  RE primary_form(const cst::Node<cst::Primary>&, const cst::Node<cst::Literal>& literal_node) {
    return literal(literal_node);
  }

  // Booleans and strings stay special forms, since a record key or a pattern needs to see them as
  // written. A number has no such second use and becomes an expression immediately.
  static RE literal(const cst::Node<cst::Literal>& node) {
    const cst::Literal* value = node.get();
    if (!value) return empty_node(node);
    return std::visit(
        [&](const auto& lit) -> RE {
          using L = std::remove_cvref_t<decltype(lit)>;
          if constexpr (std::is_same_v<L, cst::Literal::True>) {
            return EOS(typename EOS::BooleanLiteral{true}, node.loc);
          } else if constexpr (std::is_same_v<L, cst::Literal::False>) {
            return EOS(typename EOS::BooleanLiteral{false}, node.loc);
          } else if constexpr (std::is_same_v<L, cst::Literal::Num>) {
            // The largest number accepted here is 9223372036854775807. One more is valid only
            // behind a minus, and `negation` handles that before this code is reached.
            if (lit.value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
              return fail(to_ast_err(node, ToASTErrorKind::IntegerLiteralTooLarge{lit.value}));
            return EOS::expression(at(node.loc).val(ast::Literal(static_cast<std::int64_t>(lit.value))), node.loc);
          } else {
            auto raw = as_valid_string(lit);
            if (!raw) return std::unexpected(std::move(raw.error()));
            // Keeps the undecoded text; each user decodes it in its own way, as `record_key` does
            // for keys and the `like` form for patterns.
            return EOS(typename EOS::StringLiteral{*raw}, node.loc);
          }
        },
        value->value);
  }

  RE primary_form(const cst::Node<cst::Primary>&, const cst::Node<cst::Ref>& ref) {
    auto uid = to_ref(ref);
    if (!uid) return std::unexpected(std::move(uid.error()));
    return EOS::expression(at(ref.loc).val(ast::Literal(std::move(*uid))), ref.loc);
  }

  RE primary_form(const cst::Node<cst::Primary>& node, const cst::Node<cst::Name>& name_node) {
    // Only a name without a namespace can be a variable; with a path in front, the same word is
    // treated as an ordinary name.
    if (const cst::Name* name = name_node.get(); name && name->path.empty()) {
      if (const cst::Ident* ident = name->name.get()) {
        if (auto var = var_of_ident(*ident)) return EOS(typename EOS::Variable{*var}, node.loc);
      }
    }
    auto name = to_internal_name(name_node);
    if (!name) return std::unexpected(std::move(name.error()));
    // Checked here once for names in every position, so the code that later reads a `BareName` can
    // count on its not being reserved.
    if (name->is_reserved()) return fail(reserved_name_error(ast::ReservedNameError(std::move(*name))));
    // What the name stands for is left open. A call makes it a function, a record key makes it an
    // attribute name, and the right side of `is` makes it an entity type.
    return EOS(typename EOS::BareName{std::move(*name)}, node.loc);
  }

  RE primary_form(const cst::Node<cst::Primary>&, const cst::Node<cst::Slot>& slot_node) {
    const cst::Slot* slot = slot_node.get();
    if (!slot) return empty_node(slot_node);
    switch (slot->kind) {
      case cst::Slot::Kind::Principal:
        return EOS::expression(at(slot_node.loc).slot(ast::SlotId::principal()), slot_node.loc);
      case cst::Slot::Kind::Resource:
        return EOS::expression(at(slot_node.loc).slot(ast::SlotId::resource()), slot_node.loc);
      // Any other slot leaves the switch and fails below, with its text as written in the message.
      case cst::Slot::Kind::Other:
        break;
    }
    return fail(to_ast_err(slot_node, ToASTErrorKind::InvalidSlot{slot->text}));
  }

  // `primary` catches parentheses before `primary_other` is called, but `std::visit` needs a
  // matching overload for every alternative of the variant.
  RE primary_form(const cst::Node<cst::Primary>&, const cst::Node<cst::Expr>& inner) { return parenthesized(inner); }

  // Parentheses leave no trace: the result is located at the inner expression.
  RE parenthesized(const cst::Node<cst::Expr>& inner) { return expression_at(expr(inner), inner.loc); }

  // Clearing the pointer first means that the value is handed out once. The location is set just
  // as `parenthesized` sets it, so the tree is the same as if the recursion had been taken.
  [[gnu::noinline]] RE injected_value(const cst::Node<cst::Expr>& inner) {
    injected_node_ = nullptr;
    return expression_at(std::move(*injected_), inner.loc);
  }

  // Parentheses turn a special form into a plain expression. In `x like ("a*")` the right side is
  // therefore no longer a string literal and is refused as a pattern, and `{("a"): 1}` has no
  // valid key.
  [[gnu::noinline]] static RE expression_at(RE converted, const std::optional<Loc>& loc) {
    auto e = into_expr(std::move(converted));
    if (!e) return std::unexpected(std::move(e.error()));
    return EOS::expression(std::move(*e), loc);
  }

  // Elements keep their written order and duplicates are not removed here. An empty list is
  // accepted and gives an empty set.
  RE primary_form(const cst::Node<cst::Primary>& node, const cst::Primary::EList& list) {
    ErrorList errors;
    std::vector<E> elements;
    elements.reserve(list.elements.size());
    for (const auto& element : list.elements) {
      auto converted = to_expr(element);
      if (converted) elements.push_back(std::move(*converted));
      else errors.add(std::move(converted.error()));
    }
    if (errors) return std::unexpected(std::move(errors).take());
    return EOS::expression(at(node.loc).set(std::move(elements)), node.loc);
  }

  // Reads a converted key as an attribute name; the key is never evaluated. Anything but a string,
  // a variable, a bare name or a boolean literal is refused, with its printed form in the message.
  static Result<std::string> record_key(const cst::Node<cst::Expr>& key_node, EOS key) {
    const std::optional<Loc>& loc = key_node.loc;
    if (const auto* s = key.template as<typename EOS::StringLiteral>()) {
      auto decoded = to_unescaped_string(s->raw);
      if (!decoded) return std::unexpected(unescape_errors(decoded.error(), loc));
      return std::move(*decoded);
    }
    // The word itself is the key, not the value of the variable: `{principal: 1}` has an attribute
    // called `principal`.
    if (const auto* v = key.template as<typename EOS::Variable>()) return std::string(construct_string_from_var(v->var));
    if (const auto* n = key.template as<typename EOS::BareName>()) return into_valid_attr(n->name, loc);
    // `true` and `false` are looked at separately so that the error can name the reserved word
    // instead of calling the key invalid.
    if (const auto* b = key.template as<typename EOS::BooleanLiteral>()) {
      return fail(ToASTError{ToASTErrorKind::ReservedIdentifier{cst::Ident::keyword(
                                 b->value ? cst::Ident::Kind::True : cst::Ident::Kind::False)},
                             loc});
    }
    return fail(ToASTError{ToASTErrorKind::InvalidAttribute{key.printed()}, loc});
  }

  RE primary_form(const cst::Node<cst::Primary>& node, const cst::Primary::RInits& record) {
    ErrorList errors;
    std::vector<std::pair<std::string, E>> fields;
    fields.reserve(record.entries.size());
    for (const auto& entry_node : record.entries) {
      const cst::RecInit* entry = entry_node.get();
      if (!entry) {
        errors.add(to_ast_err(entry_node, ToASTErrorKind::EmptyNodeInvariantViolation{}));
        continue;
      }
      auto key = expr(entry->key);
      // A key that fails to convert ends the entry, and its value is not examined. A key that
      // converts but is no attribute name, such as `1 + 2`, goes on to the next step, where the
      // errors of the value are gathered too.
      if (!key) {
        errors.add(std::move(key.error()));
        continue;
      }
      auto name = record_key(entry->key, std::move(*key));
      auto value = to_expr(entry->value);
      auto both = flatten_tuple_2(std::move(name), std::move(value));
      if (!both) {
        errors.add(std::move(both.error()));
        continue;
      }
      auto& [k, v] = *both;
      fields.emplace_back(std::move(k), std::move(v));
    }
    // All entries must have converted before the builder sees any of them; a repeated key is
    // therefore reported only for a record that is otherwise correct.
    if (errors) return std::unexpected(std::move(errors).take());
    auto built = at(node.loc).record(std::move(fields));
    // The builder's own failure carries no place in the text, so it is wrapped in an error located
    // at the whole record.
    if (!built) {
      return fail(to_ast_err(node, ToASTErrorKind::ExpressionConstructionError{as_construction_error(std::move(built.error()))}));
    }
    return EOS::expression(std::move(*built), node.loc);
  }
};

}  // namespace orvane_policy_core::parser::cst_to_ast::detail

namespace orvane_policy_core::parser::cst_to_ast {

// Each call makes its own `Conversion`, so the nesting count starts at zero and nothing is left
// over from an earlier call. `B` cannot be deduced from the argument and must be named by the
// caller.
template <expr_builder::ExprBuilder B>
Result<ExprOrSpecial<B>> to_expr_or_special(const cst::Node<cst::Expr>& node) {
  return detail::Conversion<B>().run([&](auto& conversion) { return conversion.expr(node); });
}

// The result is committed to an expression after `run` has returned, when a reached nesting limit
// has already replaced every other error.
template <expr_builder::ExprBuilder B>
Result<typename B::Expr> to_expr(const cst::Node<cst::Expr>& node) {
  return detail::Conversion<B>::into_expr(to_expr_or_special<B>(node));
}

// Starts at the additive level, for text that cannot hold a comparison, `&&`, `||` or `if` outside
// parentheses. The start node does not count as nesting here; the count begins with the first
// nested expression.
template <expr_builder::ExprBuilder B>
Result<ExprOrSpecial<B>> add_to_expr_or_special(const cst::Node<cst::Add>& node) {
  return detail::Conversion<B>().run([&](auto& conversion) { return conversion.add_chain(node); });
}

}  // namespace orvane_policy_core::parser::cst_to_ast
