#pragma once
// Restricted expressions: expressions made only of literals, unknowns, sets, records and
// extension-function calls, the form in which data enters the engine (attribute and tag values,
// request contexts, constructor arguments). Nothing in them reads the request or an entity.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/expr.h"

namespace orvane_policy_core::ast {

struct InvalidRestrictedExpressionError {
  // The construct that is not allowed ("variables", "&&", "'like'", an operator's text, ...).
  std::string feature;
  // The offending node itself (not the whole expression), with its location.
  Expr expr;
};

class RestrictedExpressionError {
 public:
  explicit RestrictedExpressionError(InvalidRestrictedExpressionError error)
      : error_(std::move(error)) {}
  const InvalidRestrictedExpressionError& invalid() const { return error_; }
  const std::string& feature() const { return error_.feature; }
  const Expr& expr() const { return error_.expr; }
  // "not allowed to use <feature> in a restricted expression: `<expr>`".
  std::string message() const;

 private:
  InvalidRestrictedExpressionError error_;
};

// Checks that only literals, unknowns, sets, records and extension calls occur; reports the
// first construct found, children in order (record attributes in name order). The function
// name of an extension call is not checked, only its arguments.
std::expected<void, RestrictedExpressionError> is_restricted(const Expr& expr);

class BorrowedRestrictedExpr;

class RestrictedExpr {
 public:
  // Checks the expression.
  static std::expected<RestrictedExpr, RestrictedExpressionError> try_new(Expr expr);
  // For expressions restricted by construction (values converted back, constructor calls on
  // literal arguments); nothing is checked.
  static RestrictedExpr new_unchecked(Expr expr) { return RestrictedExpr(std::move(expr)); }

  const Expr& expr() const& { return expr_; }
  Expr expr() && { return std::move(expr_); }
  BorrowedRestrictedExpr as_borrowed() const;

  // The expression's text form.
  std::string to_string() const { return ast::to_string(expr_); }
  // "RestrictedExpr(" + the expression's debug form + ")".
  std::string debug_form() const { return "RestrictedExpr(" + expr_.debug_form() + ")"; }

  friend bool operator==(const RestrictedExpr&, const RestrictedExpr&) = default;

 private:
  explicit RestrictedExpr(Expr expr) : expr_(std::move(expr)) {}
  Expr expr_;
};

// A restricted expression borrowed from a tree that outlives it.
class BorrowedRestrictedExpr {
 public:
  static std::expected<BorrowedRestrictedExpr, RestrictedExpressionError> try_new(
      const Expr& expr);
  static BorrowedRestrictedExpr new_unchecked(const Expr& expr) {
    return BorrowedRestrictedExpr(expr);
  }

  const Expr& expr() const { return *expr_; }
  const Expr::Kind& expr_kind() const { return expr_->expr_kind(); }

  // For a record expression, its attributes in name order; nothing for any other expression.
  std::optional<std::vector<std::pair<std::string, BorrowedRestrictedExpr>>> as_record_pairs()
      const;

  std::string to_string() const { return ast::to_string(*expr_); }

 private:
  explicit BorrowedRestrictedExpr(const Expr& expr) : expr_(&expr) {}
  const Expr* expr_;
};

inline BorrowedRestrictedExpr RestrictedExpr::as_borrowed() const {
  return BorrowedRestrictedExpr::new_unchecked(expr_);
}

}  // namespace orvane_policy_core::ast
