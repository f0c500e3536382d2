/*
 * Decides whether an expression consists solely of literals, unknowns, sets, records and extension
 * function calls, and wraps the ones that do. Both try_new functions run the same walk over the
 * whole tree before constructing, so a wrapper obtained from them stands for a checked expression.
 */
#include "orvane_policy_core/ast/restricted_expr.h"

#include <algorithm>

namespace orvane_policy_core::ast {

std::string RestrictedExpressionError::message() const {
  return "not allowed to use " + error_.feature + " in a restricted expression: `" +
         ast::to_string(error_.expr) + "`";
}

namespace {

// The construct a node of this kind stands for, when it is not allowed; nothing when it is.
std::optional<std::string> forbidden_feature(const Expr& node) {
  switch (static_cast<ExprKindIndex>(node.kind_index())) {
    case ExprKindIndex::Lit:
    case ExprKindIndex::Unknown:
    case ExprKindIndex::Set:
    case ExprKindIndex::Record:
    case ExprKindIndex::ExtensionFunctionApp:
      return std::nullopt;
    case ExprKindIndex::Var: return "variables";
    case ExprKindIndex::Slot: return "template slots";
    case ExprKindIndex::If: return "if-then-else";
    case ExprKindIndex::And: return "&&";
    case ExprKindIndex::Or: return "||";
    // Operators are reported by their own name, not by a general word for the node kind.
    case ExprKindIndex::UnaryApp: return std::string(to_string(node.as<Expr::UnaryApp>()->op));
    case ExprKindIndex::BinaryApp: return std::string(to_string(node.as<Expr::BinaryApp>()->op));
    case ExprKindIndex::GetAttr: return "attribute accesses";
    case ExprKindIndex::HasAttr: return "'has'";
    case ExprKindIndex::Like: return "'like'";
    case ExprKindIndex::Is: return "'is'";
  }
  // Reached only when the index matches none of the enumerators above.
  return "unknown expression kind";
}

}  // namespace

// The explicit stack keeps deeply nested expressions from using up the call stack.
std::expected<void, RestrictedExpressionError> is_restricted(const Expr& expr) {
  // Depth first, children in order: the first offending node in reading order is reported.
  std::vector<const Expr*> work{&expr};
  while (!work.empty()) {
    const Expr* node = work.back();
    work.pop_back();
    if (auto feature = forbidden_feature(*node)) {
      return std::unexpected(
          RestrictedExpressionError(InvalidRestrictedExpressionError{std::move(*feature), *node}));
    }
    // Marks where this node's children begin, so that the reversal below leaves the nodes already
    // waiting untouched. Children a, b, c are pushed in that order and turned into c, b, a; a is
    // then popped first, and its whole subtree is visited before b.
    std::size_t first = work.size();
    expr_detail::for_each_child<Expr>(node->expr_kind(),
                                      [&](const Expr& c) { work.push_back(&c); });
    std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
  }
  return {};
}

std::expected<RestrictedExpr, RestrictedExpressionError> RestrictedExpr::try_new(Expr expr) {
  if (auto checked = is_restricted(expr); !checked) return std::unexpected(checked.error());
  return RestrictedExpr(std::move(expr));
}

// The wrapper refers to the caller's expression, which must outlive it.
std::expected<BorrowedRestrictedExpr, RestrictedExpressionError> BorrowedRestrictedExpr::try_new(
    const Expr& expr) {
  if (auto checked = is_restricted(expr); !checked) return std::unexpected(checked.error());
  return BorrowedRestrictedExpr(expr);
}

// Gives nullopt for anything but a record, while an empty record gives an empty vector.
std::optional<std::vector<std::pair<std::string, BorrowedRestrictedExpr>>>
BorrowedRestrictedExpr::as_record_pairs() const {
  auto* record = expr_->as<Expr::Record>();
  if (!record) return std::nullopt;
  std::vector<std::pair<std::string, BorrowedRestrictedExpr>> pairs;
  pairs.reserve(record->fields->size());
  // Field values are wrapped without another check, because the walk that admitted the record
  // covered them as well. They still refer into the record, whereas the names are copied.
  for (const auto& [name, value] : *record->fields)
    pairs.emplace_back(name, BorrowedRestrictedExpr(value));
  return pairs;
}

}  // namespace orvane_policy_core::ast
