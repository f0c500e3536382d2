#pragma once
// The validator's static signatures of the extension functions, and the process-wide table of
// them the type checker consults for every extension call.
//
// Each extension's module (`extension_modules.h`) gives the signatures of its functions, in the
// order of the extension's function table. The one-string constructors (`ip`, `decimal`,
// `datetime`, `duration`) also get an argument check that runs the constructor on a string
// literal at validation time, so a literal the constructor would refuse at run time is reported
// before any request is made. The tests hold the signatures to the types the registry declares.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::extensions {

using types::Type;

// Why an argument check refused a call: the message and an optional help text.
struct ArgumentCheckFailure {
  std::string msg;
  std::optional<std::string> help;
  friend bool operator==(const ArgumentCheckFailure&, const ArgumentCheckFailure&) = default;
};

// Runs on the call's argument expressions (the receiver of a method first).
using ArgumentCheck = std::function<std::expected<void, ArgumentCheckFailure>(std::span<const ast::Expr>)>;

struct ExtensionFunctionType {
  ast::Name name;
  std::vector<Type> argument_types;
  Type return_type;
  std::optional<ArgumentCheck> check;
  // When set, a call may have more arguments than listed; clear for every function here.
  bool is_variadic = false;

  // Success when there is no check.
  std::expected<void, ArgumentCheckFailure> check_arguments(std::span<const ast::Expr> args) const;
};

struct ExtensionSchema {
  ast::Name name;
  std::vector<ExtensionFunctionType> function_types;  // the extension's function table order
  std::set<ast::Name> types_with_operator_overloading;
};

// The table over the registry's extensions (ipaddr, decimal, datetime), built once.
class ExtensionSchemas {
 public:
  // The table of the process. If it ever failed to build, it is empty and
  // `all_available_status()` holds the internal error ("Default extension schemas should never
  // error on initialization").
  static const ExtensionSchemas& all_available();
  static const kernel::InternalResult<void>& all_available_status();

  // A table over the given schemas; a function name declared twice fails (naming it).
  static kernel::InternalResult<ExtensionSchemas> build(std::vector<ExtensionSchema> schemas);

  // The signature of the function with that name (basename and path), or null.
  const ExtensionFunctionType* func_type(const ast::Name& name) const;
  const std::vector<ExtensionSchema>& schemas() const { return *schemas_; }
  // The extension types that `<` and `<=` order, over all schemas.
  const std::set<ast::Name>& types_with_operator_overloading() const { return types_with_operator_overloading_; }

 private:
  ExtensionSchemas() = default;
  std::shared_ptr<const std::vector<ExtensionSchema>> schemas_ = std::make_shared<const std::vector<ExtensionSchema>>();
  std::unordered_map<ast::Name, const ExtensionFunctionType*, ast::KeyedHash<ast::Name>> functions_;
  std::set<ast::Name> types_with_operator_overloading_;
};

// Calls the constructor of that name on a string through the registry: the value, or the
// evaluation error (a lookup failure or the constructor's refusal).
std::expected<ast::Value, evaluator::EvaluationError> eval_extension_constructor(const ast::Name& constructor,
                                                                                 const ast::ImmutableText& literal);

}  // namespace orvane_policy_core::validator::extensions
