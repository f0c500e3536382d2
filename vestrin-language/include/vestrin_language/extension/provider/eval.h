#pragma once
// Provider evaluation: running a provider's script for its call and its method chain, and the
// conversions between runtime values and script values.
//
// Every failure is a text that names the provider (its path joined with "::"); nothing throws on
// a bad script or bad data. Nothing is cached: `evaluate` compiles the script at every call,
// `run_methods` once per chain, and every function call runs in a fresh interpreter state
// (engine.h), so no state survives from one call to the next.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vestrin_language/extension/provider/ast.h"
#include "vestrin_language/extension/provider/declarations.h"
#include "vestrin_language/extension/provider/dynamic.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::extension::provider::eval {

using interpreter::value::Value;

// One method of a chain with its resolved argument values, in chain order.
using MethodInvocation = std::pair<std::string, std::vector<Value>>;

// Runs the script's `evaluate` with the converted arguments.
std::expected<Value, std::string> evaluate(const ast::Invocation& invocation,
                                           const declarations::ProviderDecl& declaration,
                                           const std::vector<Value>& args);

// Runs the method chain on `value` (the call's result): each method's function receives the
// previous stage's value and its own arguments. With no methods, `value` once the script compiles.
std::expected<Value, std::string> run_methods(std::string_view provider_name,
                                              const declarations::ProviderDecl& declaration, Value value,
                                              const std::vector<MethodInvocation>& methods);

// Runtime value to script value; never fails (an unparsable decimal text crosses as a string).
Dynamic value_to_dynamic(const Value& value);
// Script value to runtime value; nothing when the value, or anything inside it, is of a kind the
// runtime does not accept.
std::optional<Value> dynamic_to_value(const Dynamic& value);

}  // namespace vestrin_language::extension::provider::eval
