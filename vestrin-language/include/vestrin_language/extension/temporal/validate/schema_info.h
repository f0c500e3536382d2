#pragma once
// The read-only view of the validated schema that the schema-aware temporal checks ask through:
// whether an entity type exists and which ids an enumerated one permits, which action an action
// reference names, which principal and resource types an action admits under a rule's scope
// constraints, and what a path below `context`, `principal` or `resource` denotes on an action.
// Every answer is a result value in one small vocabulary of type texts, the rich types ("int",
// "string", "boolean", "decimal", "entity:User", "entity", "array<int>", "array", "object",
// "never"); entity types are reduced to their basename. Nothing here produces a message.
//
// The view shares the validated schema (immutable, so the view cannot change during a run);
// handles borrow the view and live no longer than it.
//
// Action ids are taken in their written (escaped) form, as policies and the lowering keep them,
// and decoded once to find the action; an id that does not decode is taken as it stands, so an
// id holding a quote or a backslash is found whichever form reaches the view.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "vestrin_language/orvaneify/scope.h"

namespace vestrin_language::extension::temporal::schema_info {

namespace vs = orvane_policy_core::validator::schema;
namespace vt = orvane_policy_core::validator::types;
using orvane_policy_core::ast::EntityType;
using orvaneify::ScopeConstraint;

// The rich type of a validator type.
std::string rich_type(const vt::Type& type);

struct ScopePathFailure {
  enum class Kind { MissingAttribute, NotARecord };
  Kind kind;
  std::string segment;
};

struct ScopePath {
  struct Resolved {
    std::string type;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  struct MissingAttribute {
    std::vector<std::string> entity_types;  // sorted
    std::string attribute;
    friend bool operator==(const MissingAttribute&, const MissingAttribute&) = default;
  };
  struct NotARecord {
    std::string segment;
    friend bool operator==(const NotARecord&, const NotARecord&) = default;
  };
  struct Ambiguous {
    std::vector<std::string> types;  // sorted, at least two, no repeats
    friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
  };
  struct NotApplicable {
    friend bool operator==(const NotApplicable&, const NotApplicable&) = default;
  };
  std::variant<Resolved, MissingAttribute, NotARecord, Ambiguous, NotApplicable> v;
  friend bool operator==(const ScopePath&, const ScopePath&) = default;
};

struct ContextLookup {
  struct Resolved {
    std::string type;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  struct NoSuchField {
    friend bool operator==(const NoSuchField&, const NoSuchField&) = default;
  };
  struct MissingField {
    std::string segment;
    friend bool operator==(const MissingField&, const MissingField&) = default;
  };
  struct NotARecord {
    std::string segment;
    friend bool operator==(const NotARecord&, const NotARecord&) = default;
  };
  std::variant<Resolved, NoSuchField, MissingField, NotARecord> v;
  friend bool operator==(const ContextLookup&, const ContextLookup&) = default;
};

class SchemaInfo;

class EntityTypeHandle {
 public:
  explicit EntityTypeHandle(const vs::ValidatorEntityType* entity_type) : entity_type_(entity_type) {}
  const vs::ValidatorEntityType& entity_type() const { return *entity_type_; }
  // The permitted ids of an enumerated type, escaped, in declaration order; nothing otherwise.
  std::optional<std::vector<std::string>> enum_eids() const;

 private:
  const vs::ValidatorEntityType* entity_type_;
};

class ActionHandle {
 public:
  ActionHandle(const vs::ValidatorActionId* action, const SchemaInfo* info) : action_(action), info_(info) {}
  const vs::ValidatorActionId& action() const { return *action_; }

  // `Ns::read` for an action of type Ns::Action, `read` for type Action; the id escaped.
  std::string predicate_ref() const;
  // Whether the constraint lets a rule apply to `candidate`.
  bool admits(const ScopeConstraint& constraint, const EntityType& candidate) const;
  // At least one admitted principal type and one admitted resource type; an absent (null)
  // constraint passes without looking at the types.
  bool admits_any_env(const ScopeConstraint* principal, const ScopeConstraint* resource) const;
  std::optional<std::string> scope_entity_type(const std::set<EntityType>& candidates,
                                               const ScopeConstraint* narrowing) const;
  std::optional<std::string> principal_type_narrowed(const ScopeConstraint* narrowing) const;
  std::optional<std::string> resource_type_narrowed(const ScopeConstraint* narrowing) const;
  ScopePath resolve_scope_path(std::string_view root, const std::vector<std::string>& segments,
                               const ScopeConstraint* narrowing) const;
  std::optional<std::string> scope_attribute_type(std::string_view root, const std::vector<std::string>& segments,
                                                  const ScopeConstraint* narrowing) const;
  ContextLookup resolve_context_path(const std::vector<std::string>& segments) const;
  // The attributes of the context's `input` record, in name order, each with its rich type;
  // empty when there is no such record.
  std::vector<std::pair<std::string, std::string>> input_fields() const;
  std::vector<std::string> input_field_names() const;

 private:
  const vs::ValidatorActionId* action_;
  const SchemaInfo* info_;
};

class SchemaInfo {
 public:
  static SchemaInfo from_validator_schema(std::shared_ptr<const vs::ValidatorSchema> schema) {
    return SchemaInfo(std::move(schema));
  }
  const vs::ValidatorSchema& schema() const { return *schema_; }

  // "ns::name" (or the name alone for an absent or empty namespace), when it reads as an entity
  // type that the schema declares.
  std::optional<EntityTypeHandle> entity_type(const std::optional<std::string>& ns, std::string_view name) const;
  // The action `<ns>::Action::"<id>"` (or `Action::"<id>"`), `id` in its written form.
  std::optional<ActionHandle> action(const std::optional<std::string>& ns, std::string_view id) const;
  // Every declared entity type's name, in the schema's order.
  std::vector<std::string> known_entity_refs() const;

 private:
  explicit SchemaInfo(std::shared_ptr<const vs::ValidatorSchema> schema) : schema_(std::move(schema)) {}
  std::shared_ptr<const vs::ValidatorSchema> schema_;
  // The action type each namespace text read as (none: it does not read as one), read once: a
  // long condition names the same few action types at every predicate. Each validation makes its
  // own `SchemaInfo`, so nothing shares this between threads.
  mutable std::unordered_map<std::string, std::optional<EntityType>> action_types_;
};

}  // namespace vestrin_language::extension::temporal::schema_info
