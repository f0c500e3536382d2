/*
 * Holds the parts of a request: entity entries that are known or unknown, and a context that is
 * either a map of values or a map of residual expressions. A context built from an expression is
 * partially evaluated first, and the shape of the outcome decides which of the two maps it keeps.
 * Going back to a partial value or to text branches on the same choice.
 */
#include "orvane_policy_core/ast/request.h"

#include "orvane_policy_core/ast/value_conversion.h"

namespace orvane_policy_core::ast {

const std::optional<parser::Loc>& EntityUIDEntry::loc() const {
  return std::visit([](const auto& e) -> const std::optional<parser::Loc>& { return e.loc; },
                    value_);
}

// A known entity becomes a literal value. An unknown one becomes a residual expression named after
// the request variable it stands in for, so the two remain distinguishable after evaluation.
PartialValue EntityUIDEntry::evaluate(Var var) const {
  if (auto* known = as_known()) return PartialValue(Value(Literal(known->euid), known->loc));
  const Unknown& unknown = *as_unknown();
  // Stays empty when the entry gives no type, leaving the unknown unannotated.
  std::optional<types::Type> annotation;
  if (unknown.ty) annotation = types::Type::entity(*unknown.ty);
  return PartialValue(Expr(Expr::Unknown{ast::Unknown{std::string(to_string(var)), annotation}},
                           unknown.loc));
}

std::string ContextCreationError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::remove_cvref_t<decltype(e)>;
        // NotARecord carries an expression instead of a message, so its text is built here; the
        // other alternatives supply their own.
        if constexpr (std::is_same_v<E, NotARecord>)
          return "expression is not a record: " + ast::to_string(e.expr);
        else
          return e.message();
      },
      value_);
}

std::string ContextCreationError::debug_form() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::remove_cvref_t<decltype(e)>;
        // The last branch takes whatever is not named above it, so a new alternative with a
        // message() would be printed as Internal unless it gets its own branch.
        if constexpr (std::is_same_v<E, NotARecord>)
          return "NotARecord(NotARecord { expr: " + e.expr.debug_form() + " })";
        else if constexpr (std::is_same_v<E, evaluator::EvaluationError>)
          return "Evaluation(" + e.message() + ")";
        else if constexpr (std::is_same_v<E, ExpressionConstructionError>)
          return "ExpressionConstruction(" + e.debug_form() + ")";
        else
          return "Internal(" + e.message() + ")";
      },
      value_);
}

// An empty context is a value map without entries, not a residual one.
Context Context::empty() { return Context(std::make_shared<const RecordMap>()); }

std::expected<Context, ContextCreationError> Context::from_expr(
    BorrowedRestrictedExpr expr, const PartialInterpreter& evaluator) {
  // Tested before evaluation, so a non-record is reported as it was given, even if evaluating it
  // would also fail.
  if (!expr.expr().as<Expr::Record>())
    return std::unexpected(ContextCreationError(ContextCreationError::NotARecord{expr.expr()}));
  auto evaluated = evaluator.partial_interpret(expr);
  if (!evaluated) return std::unexpected(ContextCreationError(std::move(evaluated.error())));
  auto context = from_restricted_partial_val_unchecked(std::move(*evaluated));
  if (!context) {
    // A record expression always evaluates to a record; anything else is our bug.
    return std::unexpected(ContextCreationError(kernel::InternalError(
        "`from_restricted_partial_val_unchecked` should succeed when called on a record.")));
  }
  return std::move(*context);
}

// Accepts a value or a residual, but the outermost node must be a record in either case. A
// residual that is a bare unknown is refused, even though it might later turn out to be a record.
std::expected<Context, ContextCreationError> Context::from_restricted_partial_val_unchecked(
    PartialValue value) {
  if (const Value* v = value.as_value()) {
    if (auto* record = v->kind().shared_record()) return Context(*record);
    return std::unexpected(ContextCreationError(ContextCreationError::NotARecord{to_expr(*v)}));
  }
  // Not being a value, it must be a residual, hence the dereference without a test.
  const Expr& residual = *value.as_residual();
  if (auto* record = residual.as<Expr::Record>()) return Context(record->fields);
  return std::unexpected(ContextCreationError(ContextCreationError::NotARecord{residual}));
}

// The reverse of from_restricted_partial_val_unchecked: a value map gives a record value, a
// residual map a record expression.
PartialValue Context::to_partial_value() const {
  if (auto* values = std::get_if<ValueMap>(&value_)) return PartialValue(Value(ValueKind(*values)));
  return PartialValue(Expr(Expr::Record{std::get<ResidualMap>(value_)}));
}

std::string Context::to_string_bounded(std::size_t limit) const {
  if (auto* values = std::get_if<ValueMap>(&value_)) {
    std::string out;
    ValueKind(*values).fmt(out, limit);
    return out;
  }
  return ast::to_string(Expr(Expr::Record{std::get<ResidualMap>(value_)}), limit);
}

std::string Context::to_string() const {
  if (auto* values = std::get_if<ValueMap>(&value_)) return ValueKind(*values).to_string();
  return ast::to_string(Expr(Expr::Record{std::get<ResidualMap>(value_)}));
}

// Takes all four parts as they are and has no way to report an error; the three entities are
// always entered as known.
Request Request::new_unchecked(std::pair<EntityUID, std::optional<parser::Loc>> principal,
                               std::pair<EntityUID, std::optional<parser::Loc>> action,
                               std::pair<EntityUID, std::optional<parser::Loc>> resource,
                               Context context) {
  return Request(EntityUIDEntry::known(std::move(principal.first), std::move(principal.second)),
                 EntityUIDEntry::known(std::move(action.first), std::move(action.second)),
                 EntityUIDEntry::known(std::move(resource.first), std::move(resource.second)),
                 std::move(context));
}

}  // namespace orvane_policy_core::ast
