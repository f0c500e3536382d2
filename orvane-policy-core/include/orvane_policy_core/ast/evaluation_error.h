#pragma once
// The one error type of expression evaluation: the evaluator, attribute and hierarchy access, the
// restricted evaluator, the operators and every extension function fail with an
// `EvaluationError`, one of eleven kinds, each a payload record ending in its optional source
// location. Messages and help texts are fixed texts (one table in the .cpp).
//
// It lives with the data model because the data model raises some of these errors itself (the
// typed value accessors, the extension-function arity frame, entity construction) and because
// its payloads hold data-model values (`Value`, `Expr`, `Name`, `EntityUID`); the evaluator and
// the extensions, which build on the data model, use it from here. For the same reason the
// registry's lookup error (`extensions::ExtensionFunctionLookupError`), which one kind holds, is
// declared here too; the registry's header re-exports it.
//
// Equality compares what an error says and ignores every location, as values do.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/ast/types.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::extensions {

struct FuncDoesNotExistError {
  ast::Name name;
  std::optional<parser::Loc> source_loc;
  friend bool operator==(const FuncDoesNotExistError& a, const FuncDoesNotExistError& b) {
    return a.name == b.name;
  }
};

// The registry's only failure a caller sees: no function of that name.
class ExtensionFunctionLookupError {
 public:
  using Kind = std::variant<FuncDoesNotExistError>;

  ExtensionFunctionLookupError(FuncDoesNotExistError e) : kind_(std::move(e)) {}

  const Kind& kind() const { return kind_; }
  const std::optional<parser::Loc>& source_loc() const;
  ExtensionFunctionLookupError with_maybe_source_loc(std::optional<parser::Loc> loc) const;
  // "extension function `{}` does not exist".
  std::string message() const;

  friend bool operator==(const ExtensionFunctionLookupError&, const ExtensionFunctionLookupError&) = default;

 private:
  Kind kind_;
};

}  // namespace orvane_policy_core::extensions

namespace orvane_policy_core::evaluator {

namespace evaluation_errors {

using parser::Loc;

struct EntityDoesNotExistError {
  std::shared_ptr<const ast::EntityUID> uid;
  std::optional<Loc> source_loc;
  friend bool operator==(const EntityDoesNotExistError& a, const EntityDoesNotExistError& b);
};

struct EntityAttrDoesNotExistError {
  std::shared_ptr<const ast::EntityUID> entity;
  std::string attr_or_tag;
  bool was_attr = true;               // an attribute was asked for, not a tag
  bool exists_the_other_kind = false;  // a tag (or attribute) of that name exists
  std::vector<std::string> available_attrs_or_tags;  // at most five, in key order
  std::size_t total_attrs_or_tags = 0;
  std::optional<Loc> source_loc;
  friend bool operator==(const EntityAttrDoesNotExistError& a, const EntityAttrDoesNotExistError& b);
};

struct RecordAttrDoesNotExistError {
  std::string attr;
  std::vector<std::string> available_attrs;  // at most five, in key order
  std::size_t total_attrs = 0;
  std::optional<Loc> source_loc;
  friend bool operator==(const RecordAttrDoesNotExistError& a, const RecordAttrDoesNotExistError& b);
};

struct TypeError {
  std::vector<ast::types::Type> expected;  // never empty
  ast::types::Type actual;
  std::optional<std::string> advice;
  std::optional<Loc> source_loc;
  friend bool operator==(const TypeError& a, const TypeError& b);
};

struct WrongNumArgumentsError {
  ast::Name function_name;
  std::size_t expected = 0;
  std::size_t actual = 0;
  std::optional<Loc> source_loc;
  friend bool operator==(const WrongNumArgumentsError& a, const WrongNumArgumentsError& b);
};

struct BinaryOpOverflowError {
  ast::BinaryOp op;
  ast::Value arg1;
  ast::Value arg2;
  std::optional<Loc> source_loc;
  friend bool operator==(const BinaryOpOverflowError& a, const BinaryOpOverflowError& b);
};

struct UnaryOpOverflowError {
  ast::UnaryOp op;
  ast::Value arg;
  std::optional<Loc> source_loc;
  friend bool operator==(const UnaryOpOverflowError& a, const UnaryOpOverflowError& b);
};

// An overflow of `+`, `-`, `*` (binary) or of negation (unary).
struct IntegerOverflowError {
  std::variant<BinaryOpOverflowError, UnaryOpOverflowError> op;
  friend bool operator==(const IntegerOverflowError&, const IntegerOverflowError&) = default;
};

struct UnlinkedSlotError {
  ast::SlotId slot;
  std::optional<Loc> source_loc;
  friend bool operator==(const UnlinkedSlotError& a, const UnlinkedSlotError& b);
};

struct ExtensionFunctionExecutionError {
  ast::Name extension_name;
  std::string msg;
  std::optional<std::string> advice;
  std::optional<Loc> source_loc;
  friend bool operator==(const ExtensionFunctionExecutionError& a, const ExtensionFunctionExecutionError& b);
};

struct NonValueError {
  ast::Expr expr;  // the residual
  std::optional<Loc> source_loc;
  friend bool operator==(const NonValueError& a, const NonValueError& b);
};

struct RecursionLimitError {
  std::optional<Loc> source_loc;
  friend bool operator==(const RecursionLimitError&, const RecursionLimitError&) { return true; }
};

}  // namespace evaluation_errors

// The payload records are named without the `evaluation_errors` step in the evaluator's code.
using namespace evaluation_errors;

// The eleven kinds, in this order.
enum class EvaluationErrorKind : std::uint8_t {
  EntityDoesNotExist,
  EntityAttrDoesNotExist,
  RecordAttrDoesNotExist,
  FailedExtensionFunctionLookup,
  TypeError,
  WrongNumArguments,
  IntegerOverflow,
  UnlinkedSlot,
  FailedExtensionFunctionExecution,
  NonValue,
  RecursionLimit,
};

class EvaluationError {
 public:
  using Kind = std::variant<evaluation_errors::EntityDoesNotExistError,
                            evaluation_errors::EntityAttrDoesNotExistError,
                            evaluation_errors::RecordAttrDoesNotExistError,
                            extensions::ExtensionFunctionLookupError,
                            evaluation_errors::TypeError,
                            evaluation_errors::WrongNumArgumentsError,
                            evaluation_errors::IntegerOverflowError,
                            evaluation_errors::UnlinkedSlotError,
                            evaluation_errors::ExtensionFunctionExecutionError,
                            evaluation_errors::NonValueError,
                            evaluation_errors::RecursionLimitError>;

  // Any payload record (the location is the record's own).
  template <class P>
    requires std::constructible_from<Kind, P>
  EvaluationError(P payload) : kind_(std::move(payload)) {}
  // The payload located at `loc` (replacing the record's own location).
  EvaluationError(Kind kind, std::optional<parser::Loc> loc);

  // ---- constructors named by what went wrong -------------------------------------------------

  // A missing attribute (`was_attr` true) or tag; only the first five of `available` (names in
  // key order) are kept, `total` counts all of them.
  static EvaluationError entity_attr_does_not_exist(std::shared_ptr<const ast::EntityUID> entity,
                                                    std::string attr, const std::vector<std::string>& available,
                                                    bool exists_the_other_kind, std::size_t total,
                                                    std::optional<parser::Loc> source_loc);
  static EvaluationError entity_tag_does_not_exist(std::shared_ptr<const ast::EntityUID> entity,
                                                   std::string tag, const std::vector<std::string>& available,
                                                   bool exists_the_other_kind, std::size_t total,
                                                   std::optional<parser::Loc> source_loc);
  static EvaluationError record_attr_does_not_exist(std::string attr, const std::vector<std::string>& available,
                                                    std::size_t total, std::optional<parser::Loc> source_loc);
  static EvaluationError entity_does_not_exist(std::shared_ptr<const ast::EntityUID> uid,
                                               std::optional<parser::Loc> source_loc);
  // The value's runtime type against the expected ones; the value's location is kept.
  static EvaluationError type_error(std::vector<ast::types::Type> expected, const ast::Value& value);
  static EvaluationError type_error_single(ast::types::Type expected, const ast::Value& value);
  static EvaluationError type_error_with_advice_single(ast::types::Type expected, const ast::Value& value,
                                                       std::string advice);
  static EvaluationError wrong_num_arguments(ast::Name function_name, std::size_t expected, std::size_t actual,
                                             std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError binary_op_overflow(ast::BinaryOp op, ast::Value arg1, ast::Value arg2,
                                            std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError unary_op_overflow(ast::UnaryOp op, ast::Value arg,
                                           std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError unlinked_slot(ast::SlotId slot, std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError extension_function_execution(ast::Name extension_name, std::string msg,
                                                      std::optional<std::string> advice,
                                                      std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError failed_extension_function_lookup(extensions::ExtensionFunctionLookupError e);
  static EvaluationError non_value(ast::Expr expr, std::optional<parser::Loc> source_loc = std::nullopt);
  static EvaluationError recursion_limit(std::optional<parser::Loc> source_loc = std::nullopt);

  // ---- reading ---------------------------------------------------------------------------------

  EvaluationErrorKind which() const { return static_cast<EvaluationErrorKind>(kind_.index()); }
  const Kind& kind() const { return kind_; }
  template <class P>
  const P* get_if() const {
    return std::get_if<P>(&kind_);
  }
  const std::optional<parser::Loc>& source_loc() const;

  // The same error with its location replaced by `loc` (the previous one is dropped), whatever
  // the kind, the lookup error's own location included.
  EvaluationError with_maybe_source_loc(std::optional<parser::Loc> loc) const&;
  EvaluationError with_maybe_source_loc(std::optional<parser::Loc> loc) &&;

  // The one-line display text.
  std::string message() const;
  std::optional<std::string> help() const;
  // The message, the help, and the location as its one label.
  kernel::Diagnostic to_diagnostic() const;

  friend bool operator==(const EvaluationError& a, const EvaluationError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

// The placeholder entity type `any_entity_type` that type errors expect where any entity will do.
namespace names {
const ast::EntityType& any_entity_type();
}
using names::any_entity_type;

}  // namespace orvane_policy_core::evaluator
