#pragma once
// An authorization request: principal, action and resource (each known, or left unknown for
// partial evaluation) and the context record, fully evaluated or holding residual expressions.
#include <concepts>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/diagnostic.h"

namespace orvane_policy_core::ast {

class EntityUIDEntry {
 public:
  struct Known {
    std::shared_ptr<const EntityUID> euid;
    std::optional<parser::Loc> loc;
  };
  struct Unknown {
    std::optional<EntityType> ty;
    std::optional<parser::Loc> loc;
  };

  static EntityUIDEntry known(EntityUID euid, std::optional<parser::Loc> loc = std::nullopt) {
    return EntityUIDEntry(Known{std::make_shared<const EntityUID>(std::move(euid)), std::move(loc)});
  }
  // A uid the caller already holds shared (one kept for many requests is not copied).
  static EntityUIDEntry known_shared(std::shared_ptr<const EntityUID> euid, std::optional<parser::Loc> loc = std::nullopt) {
    return EntityUIDEntry(Known{std::move(euid), std::move(loc)});
  }
  static EntityUIDEntry unknown(std::optional<EntityType> ty = std::nullopt,
                                std::optional<parser::Loc> loc = std::nullopt) {
    return EntityUIDEntry(Unknown{std::move(ty), std::move(loc)});
  }

  const Known* as_known() const { return std::get_if<Known>(&value_); }
  const Unknown* as_unknown() const { return std::get_if<Unknown>(&value_); }
  const std::optional<parser::Loc>& loc() const;

  // The value of the variable `var` this entry stands for: the entity as a value, or an
  // unknown named after the variable (typed with the entity type when it is known). Either
  // carries the entry's location.
  PartialValue evaluate(Var var) const;

 private:
  template <class V>
  explicit EntityUIDEntry(V v) : value_(std::move(v)) {}
  std::variant<Known, Unknown> value_;
};

class Context;

// Failing to make a context: the expression was no record, its evaluation failed, or its
// attributes named one attribute twice. A broken invariant of our own is an internal error.
class ContextCreationError {
 public:
  struct NotARecord {
    Expr expr;
  };
  using Variant = std::variant<NotARecord, evaluator::EvaluationError, ExpressionConstructionError,
                               kernel::InternalError>;

  template <class V>
    requires std::constructible_from<Variant, V>
  ContextCreationError(V v) : value_(std::move(v)) {}

  const Variant& variant() const { return value_; }
  const NotARecord* as_not_a_record() const { return std::get_if<NotARecord>(&value_); }
  // "expression is not a record: <expr>", or the wrapped error's message.
  std::string message() const;
  // The variant's name and its content in parentheses.
  std::string debug_form() const;

 private:
  Variant value_;
};

// What making a context needs of the evaluator: evaluating a restricted expression as far as
// the known values allow (unknowns stay in a residual).
class PartialInterpreter {
 public:
  virtual ~PartialInterpreter() = default;
  virtual std::expected<PartialValue, evaluator::EvaluationError> partial_interpret(
      BorrowedRestrictedExpr expr) const = 0;
};

class Context {
 public:
  using ValueMap = std::shared_ptr<const RecordMap>;
  using ResidualMap = std::shared_ptr<const std::map<std::string, Expr>>;

  static Context empty();
  static Context from_values(ValueMap values) { return Context(std::move(values)); }
  static Context from_residuals(ResidualMap residuals) { return Context(std::move(residuals)); }

  // A record expression evaluated as far as possible; anything but a record expression is
  // refused before evaluation.
  static std::expected<Context, ContextCreationError> from_expr(BorrowedRestrictedExpr expr,
                                                                const PartialInterpreter& evaluator);
  // A record value or a record residual, sharing its map; anything else is `NotARecord`.
  static std::expected<Context, ContextCreationError> from_restricted_partial_val_unchecked(
      PartialValue value);

  const RecordMap* as_values() const {
    auto* held = std::get_if<ValueMap>(&value_);
    return held ? held->get() : nullptr;
  }
  const std::map<std::string, Expr>* as_residuals() const {
    auto* held = std::get_if<ResidualMap>(&value_);
    return held ? held->get() : nullptr;
  }

  // A record value, or a record expression; neither located.
  PartialValue to_partial_value() const;
  // The record printed with at most `limit` elements per set or record.
  std::string to_string_bounded(std::size_t limit) const;
  std::string to_string() const;

 private:
  template <class V>
  explicit Context(V v) : value_(std::move(v)) {}
  std::variant<ValueMap, ResidualMap> value_;
};

class Request {
 public:
  Request(EntityUIDEntry principal, EntityUIDEntry action, EntityUIDEntry resource,
          std::optional<Context> context)
      : principal_(std::move(principal)),
        action_(std::move(action)),
        resource_(std::move(resource)),
        context_(std::move(context)) {}

  // Three known entries and the context, checked by `schema` when one is given; the schema's
  // error is passed back unchanged.
  template <class Schema, class Extensions>
  static auto new_checked(std::pair<EntityUID, std::optional<parser::Loc>> principal,
                          std::pair<EntityUID, std::optional<parser::Loc>> action,
                          std::pair<EntityUID, std::optional<parser::Loc>> resource,
                          Context context, const Schema* schema, const Extensions& extensions)
      -> std::expected<Request, typename decltype(schema->validate_request(
                                    std::declval<const Request&>(), extensions))::error_type> {
    Request request(EntityUIDEntry::known(std::move(principal.first), std::move(principal.second)),
                    EntityUIDEntry::known(std::move(action.first), std::move(action.second)),
                    EntityUIDEntry::known(std::move(resource.first), std::move(resource.second)),
                    std::move(context));
    if (schema) {
      auto checked = schema->validate_request(request, extensions);
      if (!checked) return std::unexpected(std::move(checked.error()));
    }
    return request;
  }
  // Without a schema nothing is checked and nothing can fail.
  static Request new_unchecked(std::pair<EntityUID, std::optional<parser::Loc>> principal,
                               std::pair<EntityUID, std::optional<parser::Loc>> action,
                               std::pair<EntityUID, std::optional<parser::Loc>> resource,
                               Context context);

  const EntityUIDEntry& principal() const { return principal_; }
  const EntityUIDEntry& action() const { return action_; }
  const EntityUIDEntry& resource() const { return resource_; }
  const std::optional<Context>& context() const { return context_; }

 private:
  EntityUIDEntry principal_;
  EntityUIDEntry action_;
  EntityUIDEntry resource_;
  std::optional<Context> context_;
};

}  // namespace orvane_policy_core::ast
