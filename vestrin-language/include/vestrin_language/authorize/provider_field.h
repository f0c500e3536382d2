#pragma once
// The evaluation of one hoisted provider call (`api::ProviderField`, made by lowering) for the
// event being decided: the resolver first (when the host gave one), then the declaration's script, then the
// method chain. The value lands in the `providers` context record under the field's name.
#include <expected>
#include <string>
#include <string_view>

#include "vestrin_language/authorize/policy_engine.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::api {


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
