#pragma once
// The public engine operations: schemas (from a schema document or schema text), the validator
// over a schema, and the authorizer with its response. The validator runs the core validator
// in strict mode only; the authorizer decides with every extension available.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvane_policy/api/errors.h"
#include "orvane_policy/api/policy_set.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/evaluator/evaluator.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/namespace_def.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace orvane_policy {

struct PreparedSchema;

class Schema {
 public:
  // Also prepares, once, what every entity store checked against this schema needs of it.
  explicit Schema(std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema> core);
  // Schema text, read and built with every extension.
  static std::expected<Schema, OrvaneSchemaError> from_orvaneschema_str(std::string_view text);
  // The schema that declares nothing.
  static Schema empty();

  const orvane_policy_core::validator::schema::ValidatorSchema& core() const { return *core_; }
  const std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>& shared() const {
    return core_;
  }
  // The schema's action entities as a store.
  std::expected<Entities, EntitiesError> action_entities() const;

  const PreparedSchema& prepared() const { return *prepared_; }

 private:
  std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema> core_;
  std::shared_ptr<const PreparedSchema> prepared_;
};

// A schema document, converted, with a copy of the document kept for printing as schema text.
class SchemaFragment {
 public:
  using Document = orvane_policy_core::validator::json_schema::Fragment<orvane_policy_core::validator::schema::RawName>;

  static std::expected<SchemaFragment, SchemaError> try_from(Document document);
  // The same over a shared document, which is kept as it is rather than copied.
  static std::expected<SchemaFragment, SchemaError> try_from(std::shared_ptr<const Document> document);
  // The validated schema of this one fragment, with every extension.
  std::expected<Schema, SchemaError> try_into() &&;
  std::expected<std::string, ToOrvaneSchemaError> to_orvaneschema() const;

 private:
  SchemaFragment(orvane_policy_core::validator::schema::ConditionalFragment fragment,
                 std::shared_ptr<const Document> document)
      : fragment_(std::move(fragment)), document_(std::move(document)) {}
  orvane_policy_core::validator::schema::ConditionalFragment fragment_;
  std::shared_ptr<const Document> document_;
};

struct ValidationResult {
  std::vector<ValidationError> errors;
  std::vector<ValidationWarning> warnings;
  bool validation_passed() const { return errors.empty(); }
};

class Validator {
 public:
  explicit Validator(Schema schema) : schema_(std::move(schema)) {}
  // Strict mode; findings in the core validator's order.
  ValidationResult validate(const PolicySet& policies) const;

 private:
  Schema schema_;
};

using Decision = orvane_policy_core::authorizer::Decision;

struct Diagnostics {
  // Randomly seeded: the order differs between runs; sort when a stable order is needed.
  std::unordered_set<PolicyId, PolicyIdHash> reason;
  std::vector<AuthorizationError> errors;
};

struct Response {
  Decision decision;
  Diagnostics diagnostics;
};

// The same answer with the reasons listed in the policy set's order, the same on every run.
struct OrderedResponse {
  Decision decision;
  std::vector<PolicyId> reasons;
  std::vector<AuthorizationError> errors;
};

// Where a decision finds the entities of the request's principal and resource: in the store
// alone (`FromStore`), or in the store and else as bare entities (`BareUnlessStored`), which
// decides as the store with those bare entities added would, without building it.
using ScopeEntities = orvane_policy_core::evaluator::ScopeEntities;

class Authorizer {
 public:
  Authorizer() = default;
  // Decides one request; errors of single policies are part of the response.
  Response is_authorized(const Request& request, const PolicySet& policies, const Entities& entities,
                         ScopeEntities scope = ScopeEntities::FromStore) const;
  // The same decision for callers that need a stable order of the reasons.
  OrderedResponse is_authorized_in_order(const Request& request, const PolicySet& policies, const Entities& entities,
                                         ScopeEntities scope = ScopeEntities::FromStore) const;
  // The decision alone, for callers that read nothing else of the response.
  Decision decide(const Request& request, const PolicySet& policies, const Entities& entities,
                  ScopeEntities scope = ScopeEntities::FromStore) const;
};

}  // namespace orvane_policy
