/*
 * Builds small pst expressions for tests and renders them as text. The expression helpers return a
 * shared ExprRef, so calls nest, as in unary(op, binary(op2, lng(1), var(v))). converted_text then
 * takes the finished tree through est::Builder and the est printer.
 */
#pragma once
#include <string>
#include <vector>

#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/est/expr_printer.h"
#include "orvane_policy_core/pst/expr.h"
#include "orvane_policy_core/pst/expr_conversion.h"

namespace pst_test {

namespace pst = orvane_policy_core::pst;
namespace est = orvane_policy_core::est;
namespace ast = orvane_policy_core::ast;

inline pst::EntityType type(std::vector<std::string> path, std::string base) {
  // The span only views path, which as a by-value parameter outlives this call. path and base must
  // form a name that qualified accepts, because its result is dereferenced directly.
  return pst::EntityType(*pst::Name::qualified(std::span<const std::string>(path), base));
}
inline pst::EntityUID uid(std::vector<std::string> path, std::string base, std::string id) {
  return pst::EntityUID(type(std::move(path), std::move(base)), std::move(id));
}
inline pst::ExprRef lit(pst::Literal l) { return pst::share(pst::Expr::Literal{std::move(l)}); }
inline pst::ExprRef lng(std::int64_t n) { return lit(pst::Literal{n}); }
inline pst::ExprRef str(std::string s) { return lit(pst::Literal{std::move(s)}); }
inline pst::ExprRef var(ast::Var v) { return pst::share(pst::Expr::Var{v}); }
inline pst::ExprRef unary(pst::UnaryOp op, pst::ExprRef arg) { return pst::share(pst::Expr::UnaryApp{op, std::move(arg)}); }
inline pst::ExprRef binary(pst::BinaryOp op, pst::ExprRef a, pst::ExprRef b) {
  return pst::share(pst::Expr::BinaryApp{op, std::move(a), std::move(b)});
}

// The policy tree text of a converted expression, or the error.
inline std::string converted_text(const pst::Expr& e) {
  auto converted = pst::into_expr<est::Builder>(e);
  // A failed conversion has no value to print, so it returns here; both failures share the
  // "<error: " form, letting a test compare one string either way.
  if (!converted) return "<error: " + converted.error().message() + ">";
  auto printed = est::to_text(*converted);
  return printed ? *printed : "<error: " + printed.error().message() + ">";
}

}  // namespace pst_test
