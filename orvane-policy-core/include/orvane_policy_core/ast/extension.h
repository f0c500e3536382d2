#pragma once
// Extension functions: a name, a call style, an implementation over argument values, and the
// declared argument and result types; grouped into extensions. The concrete extensions and
// their registry are the evaluator's.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::ast {

// How a call is written: `decimal("1.5")` or `a.lessThan(b)` (the receiver first).
enum class CallStyle : std::uint8_t { FunctionStyle, MethodStyle };

using ExtensionOutputValue = Value;
template <class T>
using EvalResult = std::expected<T, evaluator::EvaluationError>;

// The general form every implementation is turned into.
using ExtensionFunctionObject = std::function<EvalResult<ExtensionOutputValue>(std::span<const Value>)>;
using UnaryFunctionObject = std::function<EvalResult<ExtensionOutputValue>(const Value&)>;
using BinaryFunctionObject =
    std::function<EvalResult<ExtensionOutputValue>(const Value&, const Value&)>;
using VariadicFunctionObject =
    std::function<EvalResult<ExtensionOutputValue>(const Value&, std::span<const Value>)>;

class ExtensionFunction {
 public:
  ExtensionFunction(Name name, CallStyle style, ExtensionFunctionObject func,
                    std::optional<SchemaType> return_type, std::vector<SchemaType> arg_types);

  // Each wrapper checks the argument count before the implementation runs and otherwise fails
  // with the wrong-number-of-arguments error (expected 1 for `unary`, 2 for the others).
  static ExtensionFunction unary(Name name, CallStyle style, UnaryFunctionObject func,
                                 SchemaType return_type, SchemaType arg_type);
  static ExtensionFunction binary(Name name, CallStyle style, BinaryFunctionObject func,
                                  SchemaType return_type,
                                  std::pair<SchemaType, SchemaType> arg_types);
  // Two arguments: the implementation gets the first and a one-element list of the second.
  static ExtensionFunction variadic(Name name, CallStyle style, VariadicFunctionObject func,
                                    SchemaType return_type,
                                    std::pair<SchemaType, SchemaType> arg_types);

  const Name& name() const { return name_; }
  CallStyle style() const { return style_; }
  const std::optional<SchemaType>& return_type() const { return return_type_; }
  const std::vector<SchemaType>& arg_types() const { return arg_types_; }

  // The result as a known value; the implementation's error passes through unchanged.
  EvalResult<PartialValue> call(std::span<const Value> args) const;
  // Extension type names inside the declared result type.
  std::vector<Name> ext_types() const;

 private:
  Name name_;
  CallStyle style_;
  std::shared_ptr<const ExtensionFunctionObject> func_;
  std::optional<SchemaType> return_type_;
  std::vector<SchemaType> arg_types_;
};

class Extension {
 public:
  // A later function with the same name replaces an earlier one.
  Extension(Name name, std::vector<ExtensionFunction> functions,
            std::vector<Name> types_with_operator_overloading);

  const Name& name() const { return name_; }
  const ExtensionFunction* get_func(const Name& name) const;
  const std::unordered_map<Name, ExtensionFunction, KeyedHash<Name>>& funcs() const {
    return functions_;
  }
  const std::set<Name>& types_with_operator_overloading() const {
    return types_with_operator_overloading_;
  }
  // The functions in the order given (a replaced function keeps its first place).
  std::vector<const ExtensionFunction*> funcs_in_order() const;
  // For each function (in the order given), the extension types its result type contains.
  std::vector<Name> ext_types() const;

 private:
  Name name_;
  std::unordered_map<Name, ExtensionFunction, KeyedHash<Name>> functions_;
  std::vector<Name> order_;
  std::set<Name> types_with_operator_overloading_;
};

// What the data model needs of the extension registry: finding a function by name.
class ExtensionFunctionLookup {
 public:
  virtual ~ExtensionFunctionLookup() = default;
  // The function of that name, or null when there is none.
  virtual const ExtensionFunction* lookup_function(const Name& name) const = 0;
};

}  // namespace orvane_policy_core::ast
