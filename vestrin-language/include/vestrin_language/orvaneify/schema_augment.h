#pragma once
// Declaring the hoisted context attributes in the base schema document, edited in place: each
// temporal field's Boolean attribute in the context of every action its policy can apply to,
// and one `providers` record, holding every provider field, in the context of every action
// with an applies-to part. Contexts written as common-type names are inlined first
// (context_inline.h).
//
// Everything is built as document values; the `providers` record is built as the common type
// `__PR` of a document of its own (printable with the schema printer), never assembled as text,
// so no declared name can change the schema's meaning.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

#include "vestrin_language/orvaneify/context_inline.h"
#include "vestrin_language/orvaneify/to_ast.h"

namespace vestrin_language::orvaneify {

// The action keys a scope covers over `schema`, ordered by (namespace text, id), each once:
// `One` its key; `List` its keys and every action below them in the parent lists; `Any` every
// action. Declared actions without an applies-to part or with an empty principal or resource
// list are dropped; undeclared keys stay (the adders then report them).
std::vector<ActionKey> scope_target_actions(const ScopedAction& scope, const SchemaDocument& schema);

// Per action key, the declared actions that list it among their parents, in document order.
using ActionChildren = std::map<ActionKey, std::vector<ActionKey>>;
ActionChildren index_action_children(const SchemaDocument& schema);
// The same over `schema`'s index of children (read only for a `List` scope).
std::vector<ActionKey> scope_target_actions(const ScopedAction& scope, const SchemaDocument& schema,
                                            const ActionChildren& children);

// `scope_target_actions` over one document that does not change while this lives, each distinct
// scope worked out once (a set repeats a few scopes many times).
class ScopeTargets {
 public:
  explicit ScopeTargets(const SchemaDocument& schema) : schema_(schema) {}
  const std::vector<ActionKey>& of(const ScopedAction& scope);

 private:
  struct Hash {
    std::size_t operator()(const ScopedAction& scope) const { return hash_value(scope); }
  };
  const SchemaDocument& schema_;
  std::optional<ActionChildren> children_;  // built at the first list scope
  std::unordered_map<ScopedAction, std::vector<ActionKey>, Hash> known_;
};

// One required `Boolean` attribute per field in the context of each of its target actions.
// Nothing at all (not even inlining) without fields.
std::expected<void, std::string> add_bool_context_fields(SchemaDocument& schema,
                                                         const std::vector<ContextField>& fields);

// The `providers` record in the context of every action with an applies-to part, merged into
// an existing inline record of that name. Nothing at all without fields.
std::expected<void, std::string> add_provider_context_fields(SchemaDocument& schema,
                                                             const std::vector<ProviderField>& fields);

// The validated schema of `base` augmented by both adders with these fields, built without
// converting each hoisted attribute: the build runs over `base` augmented with a few of the
// fields only (per action, one temporal field that reaches it; one provider field per distinct
// result type), and each other field's attribute is then a copy of the validated attribute of
// a field of the same type in the same record, as converting it would give (an attribute's
// conversion reads only its type and its namespace). `base` must have its contexts inlined and
// both adders must have succeeded over it; it is the small build's document, so it is left
// holding the few fields added, and nothing else of it changes. Nothing when the small build
// fails (a declared attribute a hoisted name replaces is still in it, for one): the caller then
// builds the augmented document whole, which fails with its own message or succeeds.
std::optional<std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>> augmented_validator_schema(
    SchemaDocument& base, const std::vector<ContextField>& temporal_fields,
    const std::vector<ProviderField>& provider_fields, const orvane_policy_core::extensions::Extensions& extensions);

// The document declaring only `type __PR = { <name>: <result type>, ... }` in the empty
// namespace.
SchemaDocument providers_type_document(const std::vector<ProviderField>& fields);

}  // namespace vestrin_language::orvaneify
