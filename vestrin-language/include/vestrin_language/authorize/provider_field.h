#pragma once
// One hoisted provider call as the runtime reads it, and its evaluation for the event being
// decided: the resolver first (when the host gave one), then the declaration's script, then the
// method chain. The value lands in the `providers` context record under the field's name.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/authorize/policy_engine.h"
#include "vestrin_language/extension/provider/ast.h"
#include "vestrin_language/extension/provider/declarations.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::api {

struct ProviderField {
  // "{policy id}_p_{counter}": the key of the value in the `providers` record.
  std::string name;
  extension::provider::ast::Invocation invocation;
  // In chain order; may be empty.
  std::vector<extension::provider::ast::MethodCall> methods;
  // The declaration table's entry for the invocation's name, if any.
  std::optional<extension::provider::declarations::ProviderDecl> declaration;
  // Byte offset into the Vestrin source from which the invocation's and methods' spans count.
  std::size_t base_offset = 0;
};

// The two failures of the road itself, filled with the provider's name (segments joined by "::");
// the script's failures are provider evaluation's own texts.
namespace provider_texts {
inline constexpr std::string_view not_declared =
    "provider `{}` was not declared (no entry in the providers declarations), so it has no implementation to "
    "evaluate";
inline constexpr std::string_view chain_not_declared =
    "provider `{}` has a method chain but is not declared, so its methods cannot be evaluated";
}  // namespace provider_texts

// The field's value for this event, or the failure text that ends the decision.
std::expected<interpreter::value::Value, std::string> eval_provider(const ProviderField& field,
                                                                    const interpreter::value::EventData& event,
                                                                    engine::ProviderResolver* resolver);

}  // namespace vestrin_language::api
