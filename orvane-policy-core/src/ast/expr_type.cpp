/*
 * Derives the runtime type of an expression from its form alone, without evaluating it. An empty
 * result means the type could not be told, not that the expression is wrong. Most kinds are
 * answered from the node itself; an `if` recurses into its branches, and an extension call asks
 * the lookup for the declared return type.
 */
#include "orvane_policy_core/ast/expr_type.h"

#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::ast {

std::optional<types::Type> try_type_of(const Expr& expr, const ExtensionFunctionLookup& extensions) {
  using T = types::Type;
  switch (static_cast<ExprKindIndex>(expr.kind_index())) {
    case ExprKindIndex::Lit: {
      const Literal& lit = expr.as<Expr::Lit>()->lit;
      switch (lit.kind()) {
        case LiteralKind::Bool: return T::bool_type();
        case LiteralKind::Long: return T::long_type();
        case LiteralKind::String: return T::string_type();
        case LiteralKind::EntityUID: return T::entity(lit.as_entity_uid()->entity_type());
      }
      return std::nullopt;
    }
    case ExprKindIndex::Var:
    case ExprKindIndex::Slot:
    case ExprKindIndex::GetAttr:
      return std::nullopt;
    case ExprKindIndex::Unknown:
      // The annotation is optional itself, so an unknown without one yields no type.
      return expr.as<Expr::Unknown>()->unknown->type_annotation;
    case ExprKindIndex::If: {
      // Each nested `if` adds a call frame. Giving up here is a valid answer, since callers must
      // handle an empty result anyway.
      if (kernel::stack_is_low()) return std::nullopt;
      const auto& ite = *expr.as<Expr::If>();
      auto then_type = try_type_of(*ite.then_expr(), extensions);
      auto else_type = try_type_of(*ite.else_expr(), extensions);
      // Both branches need a known and equal type: long and long gives long, while long and
      // string, or long and an untyped variable, gives nothing.
      if (then_type && else_type && *then_type == *else_type) return then_type;
      return std::nullopt;
    }
    case ExprKindIndex::And:
    case ExprKindIndex::Or:
    case ExprKindIndex::HasAttr:
    case ExprKindIndex::Like:
    case ExprKindIndex::Is:
      return T::bool_type();
    case ExprKindIndex::UnaryApp:
      return expr.as<Expr::UnaryApp>()->op == UnaryOp::Neg ? T::long_type() : T::bool_type();
    case ExprKindIndex::BinaryApp:
      switch (expr.as<Expr::BinaryApp>()->op) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
          return T::long_type();
        case BinaryOp::GetTag:
          return std::nullopt;
        // Every operator not named above counts as boolean, so a new one with another result needs
        // its own case.
        default:
          return T::bool_type();
      }
    case ExprKindIndex::ExtensionFunctionApp: {
      const ExtensionFunction* f =
          extensions.lookup_function(expr.as<Expr::ExtensionFunctionApp>()->fn_name);
      // Covers both a name the lookup does not find and a function declared without a return type.
      if (!f || !f->return_type()) return std::nullopt;
      return f->return_type()->to_runtime_type();
    }
    case ExprKindIndex::Set: return T::set_type();
    case ExprKindIndex::Record: return T::record_type();
  }
  return std::nullopt;
}

}  // namespace orvane_policy_core::ast
