#pragma once
// The error of evaluating expressions, in the form the data model needs: the type errors of
// the typed value accessors, the arity and execution failures of extension functions, and the
// recursion limit. The evaluator adds its other failure kinds beside these.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/types.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {
class Value;
}

namespace orvane_policy_core::evaluator {

struct TypeError {
  std::vector<ast::types::Type> expected;  // never empty
  ast::types::Type actual;
  std::optional<std::string> advice;
  friend bool operator==(const TypeError&, const TypeError&) = default;
};

struct WrongNumArgumentsError {
  ast::Name function_name;
  std::size_t expected;
  std::size_t actual;
  friend bool operator==(const WrongNumArgumentsError&, const WrongNumArgumentsError&) = default;
};

struct ExtensionFunctionExecutionError {
  ast::Name extension_name;
  std::string msg;
  std::optional<std::string> advice;
  friend bool operator==(const ExtensionFunctionExecutionError&, const ExtensionFunctionExecutionError&) = default;
};

struct RecursionLimitError {
  friend bool operator==(const RecursionLimitError&, const RecursionLimitError&) = default;
};

// The placeholder entity type `any_entity_type` that type errors expect where any entity will do.
const ast::EntityType& any_entity_type();

class EvaluationError {
 public:
  using Kind = std::variant<TypeError, WrongNumArgumentsError, ExtensionFunctionExecutionError, RecursionLimitError>;

  EvaluationError(Kind kind, std::optional<parser::Loc> source_loc = std::nullopt)
      : kind_(std::move(kind)), source_loc_(std::move(source_loc)) {}

  // The value's runtime type against the expected ones; the value's location is kept.
  static EvaluationError type_error(std::vector<ast::types::Type> expected, const ast::Value& value);
  static EvaluationError type_error_single(ast::types::Type expected, const ast::Value& value);
  static EvaluationError type_error_with_advice_single(ast::types::Type expected, const ast::Value& value,
                                                       std::string advice);
  static EvaluationError wrong_num_arguments(ast::Name function_name, std::size_t expected, std::size_t actual,
                                             std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError recursion_limit(std::optional<parser::Loc> source_loc = std::nullopt);

  const Kind& kind() const { return kind_; }
  const std::optional<parser::Loc>& source_loc() const { return source_loc_; }
  // The same error located at `loc` (the previous location is dropped).
  EvaluationError with_maybe_source_loc(std::optional<parser::Loc> loc) const& { return EvaluationError(kind_, std::move(loc)); }

  // "type error: expected bool, got long", ...
  std::string message() const;
  std::optional<std::string> help() const;

  // Locations are not part of what an error says.
  friend bool operator==(const EvaluationError& a, const EvaluationError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
  std::optional<parser::Loc> source_loc_;
};

}  // namespace orvane_policy_core::evaluator
