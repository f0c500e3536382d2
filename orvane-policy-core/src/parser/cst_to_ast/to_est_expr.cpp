// The expression conversion into the policy tree.
#include "expr_conversion_impl.h"
#include "orvane_policy_core/est/expr_printer.h"

namespace orvane_policy_core::parser::cst_to_ast {

std::string MessageText<est::Expr>::print(const est::Expr& expr) {
  // Unlike the AST version there is no second printer to fall back on, so a failure yields a fixed
  // placeholder.
  auto text = est::to_text(expr);
  return text ? std::move(*text) : std::string("<unprintable>");
}

// The same three templates as for AstBuilder, instantiated for the policy tree builder in its own
// translation unit.
template Result<ExprOrSpecial<est::Builder>> to_expr_or_special<est::Builder>(const cst::Node<cst::Expr>&);
template Result<est::Expr> to_expr<est::Builder>(const cst::Node<cst::Expr>&);
template Result<ExprOrSpecial<est::Builder>> add_to_expr_or_special<est::Builder>(const cst::Node<cst::Add>&);

}  // namespace orvane_policy_core::parser::cst_to_ast
