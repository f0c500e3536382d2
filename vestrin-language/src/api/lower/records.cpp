/*
 * Turns policy-core action keys, action scopes and partition fields into the records the API and
 * the engine use, with scopes converting their keys through `action_ref`.
 */
#include "vestrin_language/api/lower/lower.h"

#include "vestrin_language/api/event_signature.h"

namespace vestrin_language::api {

ActionRef action_ref(const orvaneify::ActionKey& key) {
  // An empty namespace becomes nullopt: id "read" with ns "" gives {"read", nullopt}.
  return ActionRef{key.id, key.ns.empty() ? std::nullopt : std::optional<std::string>(key.ns)};
}

ActionScope action_scope(const orvaneify::ScopedAction& scope) {
  if (const auto* one = std::get_if<orvaneify::ScopedAction::One>(&scope.v)) {
    return ActionScope{ActionScope::One{action_ref(one->key)}};
  }
  if (const auto* list = std::get_if<orvaneify::ScopedAction::List>(&scope.v)) {
    ActionScope::List out;
    out.actions.reserve(list->keys.size());
    for (const orvaneify::ActionKey& key : list->keys) out.actions.push_back(action_ref(key));
    return ActionScope{std::move(out)};
  }
  // Reached when the scope holds neither One nor List; a List without keys stays an empty List.
  return ActionScope{ActionScope::Any{}};
}

engine::PartitionKey partition_key(const std::vector<std::string>& field, const std::vector<std::string>& value,
                                   bool is_context) {
  return engine::PartitionKey{field, value, pin_root(event_schema::Pin{field, value, is_context})};
}

}  // namespace vestrin_language::api
