#pragma once
// Expressions of the syntax tree into expressions of a builder. The conversion is written once,
// over the builder interface, and instantiated for the data model's tree builder and for the
// policy tree's builder; both take the same decisions and report the same errors at the same
// locations. Every error found is reported, in source order, except where an operand is only
// looked at once the others have converted.
//
// Nesting is limited by a count, so the outcome is a function of the text alone: an expression
// nested deeper than `max_expression_nesting` fails with one "recursion limit reached" error,
// whichever builder converts it. Chains of parenthesised first operands, the printed form of long
// chains, are read without nesting. The stack guard stays as the last resort for callers that
// come with less stack than the limit needs.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_or_special.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy_core::parser::cst_to_ast {

// How deep expressions may nest: parentheses (other than around a first operand), sets, records,
// call arguments and the parts of `if` each open one level. The deepest accepted text converts
// with either builder on a default 8 MiB stack in the sanitizer build too, whose frames are
// several times larger (about 10 KB a level there, under 3 KB in a release build).
inline constexpr std::size_t max_expression_nesting = 400;

// One expression, which may come back as a special form.
template <expr_builder::ExprBuilder B>
Result<ExprOrSpecial<B>> to_expr_or_special(const cst::Node<cst::Expr>& node);

// One expression, as an expression.
template <expr_builder::ExprBuilder B>
Result<typename B::Expr> to_expr(const cst::Node<cst::Expr>& node);

// One additive operand (the operand of `is` in a scope), which may come back as a special form.
template <expr_builder::ExprBuilder B>
Result<ExprOrSpecial<B>> add_to_expr_or_special(const cst::Node<cst::Add>& node);

// The right-hand side of `has`: one attribute string, or a dotted path of identifiers.
using HasRhs = std::variant<std::string, std::vector<ast::UnreservedId>>;
Result<HasRhs> to_has_rhs(const cst::Node<cst::Add>& node);

// The data model's instance.
using AstBuilder = ast::ExprBuilder<ast::NoData>;

template <>
struct MessageText<ast::Expr> {
  // Printed through the policy tree, as every expression is.
  static std::string print(const ast::Expr& expr);
};

// The policy tree's instance.
template <>
struct MessageText<est::Expr> {
  static std::string print(const est::Expr& expr);
};

extern template Result<ExprOrSpecial<AstBuilder>> to_expr_or_special<AstBuilder>(const cst::Node<cst::Expr>&);
extern template Result<ast::Expr> to_expr<AstBuilder>(const cst::Node<cst::Expr>&);
extern template Result<ExprOrSpecial<AstBuilder>> add_to_expr_or_special<AstBuilder>(const cst::Node<cst::Add>&);
extern template Result<ExprOrSpecial<est::Builder>> to_expr_or_special<est::Builder>(const cst::Node<cst::Expr>&);
extern template Result<est::Expr> to_expr<est::Builder>(const cst::Node<cst::Expr>&);
extern template Result<ExprOrSpecial<est::Builder>> add_to_expr_or_special<est::Builder>(const cst::Node<cst::Add>&);

}  // namespace orvane_policy_core::parser::cst_to_ast
