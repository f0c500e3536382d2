// Schemas, the validator and the authorizer over the core's.
#include "orvane_policy/api/engine.h"

#include "api/prepared_schema.h"
#include "orvane_policy_core/authorizer/authorizer.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "orvane_policy_core/validator/rbac/validator.h"

namespace orvane_policy {
namespace vschema = orvane_policy_core::validator::schema;
using orvane_policy_core::extensions::Extensions;

// Puts the public schema, validator and authorizer types over the core's. A schema comes from
// schema text or from a converted fragment, and both roads end in the constructor that shares the
// core schema with a PreparedSchema, whose parts are built only when first asked for. Validation
// and authorization make a core object for the length of one call, pass it the core forms of their
// arguments and carry its findings into public results. What can fail in reading or building comes
// back as the error side of std::expected.
std::expected<Schema, OrvaneSchemaError> Schema::from_orvaneschema_str(std::string_view text) {
  auto converted = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(text);
  if (!converted) return std::unexpected(std::move(converted.error()));
  auto schema = vschema::ValidatorSchema::from_fragment(converted->fragment, Extensions::all_available());
  if (!schema) return std::unexpected(OrvaneSchemaError(std::move(schema.error())));
  return Schema(*std::move(schema));
}

// The parameter is moved into core_, so prepared_ has to be made from the member. This relies on
// core_ being declared before prepared_ in the class.
Schema::Schema(std::shared_ptr<const vschema::ValidatorSchema> core)
    : core_(std::move(core)), prepared_(std::make_shared<const PreparedSchema>(core_)) {}

Schema Schema::empty() { return Schema(vschema::ValidatorSchema::empty()); }

std::expected<Entities, EntitiesError> Schema::action_entities() const {
  // The store of no entities against this schema is exactly its action entities, in its order:
  // shared, not copied.
  const auto& parts = prepared_->parts();
  const auto& store = parts.empty_store;
  // The error is copied, not moved: the prepared parts are shared and const, and every later call
  // must find the same failure there.
  if (!store) return std::unexpected(store.error());
  return Entities::shared(*store, parts.actions_closed);
}

std::expected<SchemaFragment, SchemaError> SchemaFragment::try_from(Document document) {
  auto fragment = vschema::from_schema_fragment(document);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  // The conversion has only read the document, so it can be moved from here on. It is kept because
  // to_orvaneschema prints from the document, not from the converted fragment.
  return SchemaFragment(*std::move(fragment), std::make_shared<const Document>(std::move(document)));
}

// The pointer must not be null, since it is dereferenced at once. The document is shared with the
// caller instead of being copied.
std::expected<SchemaFragment, SchemaError> SchemaFragment::try_from(std::shared_ptr<const Document> document) {
  auto fragment = vschema::from_schema_fragment(*document);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  return SchemaFragment(*std::move(fragment), std::move(document));
}

std::expected<Schema, SchemaError> SchemaFragment::try_into() && {
  // The schema is built from the converted fragment alone: this one's share of the document goes
  // first, so a document no one else holds is not held beside the schema being built.
  document_.reset();
  // Filled by push_back because the elements of an initializer list are const and would be copied
  // into the vector.
  std::vector<vschema::ConditionalFragment> fragments;
  fragments.push_back(std::move(fragment_));
  auto schema = vschema::ValidatorSchema::from_schema_fragments(std::move(fragments), Extensions::all_available());
  if (!schema) return std::unexpected(std::move(schema.error()));
  return Schema(*std::move(schema));
}

std::expected<std::string, ToOrvaneSchemaError> SchemaFragment::to_orvaneschema() const {
  return orvane_policy_core::validator::orvane_schema::json_schema_to_orvane_schema_str(*document_);
}

ValidationResult Validator::validate(const PolicySet& policies) const {
  orvane_policy_core::validator::Validator core(schema_.shared());
  auto found = core.validate(policies.ast(), orvane_policy_core::validator::ValidationMode::Strict);
  ValidationResult result;
  result.errors.reserve(found.errors.size());
  // Each core error is wrapped on its own, which also works out its public kind; the warnings need
  // no wrapping and move over as a whole.
  for (auto& error : found.errors) result.errors.emplace_back(std::move(error));
  result.warnings = std::move(found.warnings);
  return result;
}

Response Authorizer::is_authorized(const Request& request, const PolicySet& policies, const Entities& entities,
                                   ScopeEntities scope) const {
  orvane_policy_core::authorizer::Authorizer core(Extensions::all_available());
  auto decided = core.is_authorized(request.core(), policies.ast(), entities.core(), scope);
  Response response{decided.decision, {}};
  // The reasons are inserted by id here; is_authorized_in_order is the call that keeps them in the
  // core's sequence.
  for (const auto& id : decided.diagnostics.reason) response.diagnostics.reason.insert(PolicyId(id));
  response.diagnostics.errors = std::move(decided.diagnostics.errors);
  return response;
}

OrderedResponse Authorizer::is_authorized_in_order(const Request& request, const PolicySet& policies,
                                                  const Entities& entities, ScopeEntities scope) const {
  orvane_policy_core::authorizer::Authorizer core(Extensions::all_available());
  auto decided = core.is_authorized(request.core(), policies.ast(), entities.core(), scope);
  // Only the errors are moved out here, so the reasons are still whole for the loop below.
  OrderedResponse response{decided.decision, {}, std::move(decided.diagnostics.errors)};
  response.reasons.reserve(decided.diagnostics.reason.size());
  for (const auto& id : decided.diagnostics.reason) response.reasons.emplace_back(id);
  return response;
}

// Gives the decision alone, for callers that have no use for reasons or errors.
Decision Authorizer::decide(const Request& request, const PolicySet& policies, const Entities& entities,
                            ScopeEntities scope) const {
  orvane_policy_core::authorizer::Authorizer core(Extensions::all_available());
  return core.decide(request.core(), policies.ast(), entities.core(), scope);
}

}  // namespace orvane_policy
