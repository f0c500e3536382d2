/*
 * Computes the value of a provider field for one event. Arguments are resolved from the event, a
 * resolver gets the first chance to supply the value, and the field's declaration is evaluated
 * when it does not. Any chained methods then run on that value, and the first failure ends the
 * work with its text.
 */
#include "vestrin_language/authorize/provider_field.h"

#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/extension/provider/arguments.h"
#include "vestrin_language/extension/provider/eval.h"

namespace vestrin_language::api {

namespace {

using interpreter::value::Value;
namespace provider = extension::provider;

std::vector<Value> resolve_args(const std::vector<provider::ast::Arg>& args, const interpreter::value::EventData& event) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const auto& arg : args) values.push_back(resolve_provider_arg(arg, event));
  return values;
}

}  // namespace

std::expected<Value, std::string> eval_provider(const ProviderField& field, const interpreter::value::EventData& event,
                                                engine::ProviderResolver* resolver) {
  const std::vector<Value> args = resolve_args(field.invocation.args, event);
  std::optional<Value> value;
  if (resolver != nullptr) {
    auto answer = resolver->resolve(field.invocation.path, args);
    if (auto* handled = std::get_if<engine::ResolverAnswer::Handled>(&answer.v)) value = std::move(handled->value);
    // A failed answer ends here without trying the declaration; only an answer that is neither
    // handled nor failed leaves `value` empty and falls through to it.
    if (auto* failed = std::get_if<engine::ResolverAnswer::Failed>(&answer.v)) return std::unexpected(std::move(failed->text));
  }
  const std::string name = field.invocation.name();
  if (!value) {
    if (!field.decl) {
      return std::unexpected(orvane_policy_core::kernel::fill_template(provider_texts::not_declared, {name}));
    }
    auto evaluated = provider::eval::evaluate(field.invocation, *field.decl, args);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    value = *std::move(evaluated);
  }
  // With no methods to run, a value from the resolver is returned even if the field has no
  // declaration.
  if (field.methods.empty()) return *std::move(value);
  // Reached without a declaration only when the resolver supplied the value, since the branch
  // above has already returned otherwise.
  if (!field.decl) {
    return std::unexpected(orvane_policy_core::kernel::fill_template(provider_texts::chain_not_declared, {name}));
  }
  std::vector<provider::eval::MethodInvocation> methods;
  methods.reserve(field.methods.size());
  // The arguments of the whole chain are resolved before the first method runs, so they depend on
  // the event and not on intermediate results.
  for (const auto& method : field.methods) methods.emplace_back(method.name, resolve_args(method.args, event));
  return provider::eval::run_methods(name, *field.decl, *std::move(value), methods);
}

}  // namespace vestrin_language::api
