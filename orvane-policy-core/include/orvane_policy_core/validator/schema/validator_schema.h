#pragma once
// The validated schema: every type name fully qualified, every common type inlined, every
// entity type and action carrying the closed set of its descendants, every action already an
// entity. The validator type-checks policies against it, requests and entities are checked
// against it, and the temporal extension reads it.
//
// It is built once (`from_schema_fragments`, a fixed pipeline that reports one `SchemaError`)
// and shared immutable afterwards (`std::shared_ptr<const ValidatorSchema>`); every query only
// reads it and hands out references into it.
//
// Determinism: the records are kept in name order (entity types by name, actions by uid) with a
// hash index of their positions beside them (4 bytes a slot, each key read back from its
// record rather than copied into the index), so lookups are one probe and every walk (request environments,
// ancestors, the action entities) and every report has the same order on every run. Descendant
// and ancestor sets are ordered sets of positions into the schema's sorted names
// (`kernel/indexed_subset.h`): 4 bytes per ancestor pair.
//
// Size: the closed hierarchies hold a pair per member and ancestor (a chain of n types holds
// n²/2), so a hierarchy whose closure would hold more than `max_hierarchy_pairs` is refused
// while it is closed (`HierarchyTooLargeError`, naming the bound): at the bound, the sets of
// one hierarchy take tens of megabytes and a second or less to build.
//
// Entity-type hierarchies may have cycles (a type listed among its own parents, or two types
// listing each other): after closure such a type is among its own descendants, and every walk
// here is a scan of closed sets, never a descent, so cycles cost nothing. Action hierarchies are
// refused when cyclic.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/kernel/indexed_subset.h"
#include "orvane_policy_core/kernel/position_table.h"
#include "orvane_policy_core/validator/coreschema/request_validation_error.h"
#include "orvane_policy_core/validator/schema/err.h"
#include "orvane_policy_core/validator/schema/namespace_def.h"
#include "orvane_policy_core/validator/types/schema_queries.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::extensions {
class Extensions;
}

namespace orvane_policy_core::validator::schema {

using ast::EntityType;
using ast::EntityUID;
using kernel::IndexedSubset;

// The most pairs of a member and one of its ancestors that the closed entity-type hierarchy,
// or the closed action hierarchy, of one schema may hold.
inline constexpr std::size_t max_hierarchy_pairs = std::size_t{1} << 23;

// One declared entity type.
struct ValidatorEntityType {
  struct Standard {
    std::optional<types::Type> tags;  // absent: no tags declared
    types::OpenTag open_attributes = types::OpenTag::ClosedAttributes;
  };
  struct Enum {
    std::vector<ast::Eid> choices;  // declared order, never empty
  };
  using Kind = std::variant<Standard, Enum>;

  EntityType name;  // with the declaration's location when there is one
  // Every entity type that may be a member of this one, directly or through other types.
  IndexedSubset<EntityType> descendants;
  types::Attributes attributes;  // empty for an enumerated type
  Kind kind;
  std::optional<parser::Loc> loc;

  static ValidatorEntityType new_standard(EntityType name, IndexedSubset<EntityType> descendants,
                                          types::Attributes attributes, types::OpenTag open_attributes,
                                          std::optional<types::Type> tags, std::optional<parser::Loc> loc);
  static ValidatorEntityType new_enum(EntityType name, IndexedSubset<EntityType> descendants,
                                      std::vector<ast::Eid> choices, std::optional<parser::Loc> loc);

  // The attribute's type, or null.
  const types::AttributeType* attr(std::string_view name) const { return attributes.get_attr(name); }
  // The tag type; null for an enumerated type or a standard type without tags.
  const types::Type* tag_type() const;
  // Open only for a standard type whose shape admits further attributes.
  types::OpenTag open_attributes() const;
  // The choices of an enumerated type, or null.
  const std::vector<ast::Eid>* enum_choices() const;
  bool has_descendant_entity_type(const EntityType& ty) const { return descendants.contains(ty); }

  // Transitive-closure node: the key is the name, the edges are the descendants.
  EntityType get_key() const { return name; }
  void add_edge_to(EntityType ty) { descendants.insert(std::move(ty)); }
  const IndexedSubset<EntityType>& out_edges() const { return descendants; }
  bool has_edge_to(const EntityType& ty) const { return descendants.contains(ty); }
};

// One declared action.
struct ValidatorActionId {
  EntityUID name;
  ValidatorApplySpec<EntityType> applies_to;
  // Every action that is a member of this one, directly or through other actions.
  IndexedSubset<EntityUID> descendants;
  types::Type context;  // always a record type
  std::optional<parser::Loc> loc;

  const std::set<EntityType>& principals() const { return applies_to.principal_types; }
  const std::set<EntityType>& resources() const { return applies_to.resource_types; }
  const std::set<EntityType>& applies_to_principals() const { return principals(); }
  const std::set<EntityType>& applies_to_resources() const { return resources(); }
  const types::Type& context_type() const { return context; }

  std::expected<void, coreschema::RequestValidationError> check_principal_type(
      const EntityType& ty, const std::shared_ptr<const EntityUID>& action) const;
  std::expected<void, coreschema::RequestValidationError> check_resource_type(
      const EntityType& ty, const std::shared_ptr<const EntityUID>& action) const;

  // Transitive-closure node: the key is the uid, the edges are the descendants.
  EntityUID get_key() const { return name; }
  void add_edge_to(EntityUID uid) { descendants.insert(std::move(uid)); }
  const IndexedSubset<EntityUID>& out_edges() const { return descendants; }
  bool has_edge_to(const EntityUID& uid) const { return descendants.contains(uid); }
};

// One request environment of a declared action: borrowed from the schema.
struct SchemaRequestEnv {
  const EntityType* principal_type;
  const EntityUID* action;
  const EntityType* resource_type;
  const types::Type* context_type;
};

class ValidatorSchema {
 public:
  // The construction pipeline over the caller's fragments (the built-in fragment and the
  // aliases are added here) and the extension registry.
  static std::expected<std::shared_ptr<const ValidatorSchema>, SchemaError> from_schema_fragments(
      std::vector<ConditionalFragment> fragments, const ::orvane_policy_core::extensions::Extensions& extensions);
  // The same, the registry given by its extension type names (tests use small registries).
  static std::expected<std::shared_ptr<const ValidatorSchema>, SchemaError> from_schema_fragments(
      std::vector<ConditionalFragment> fragments, std::span<const ast::Name> extension_types);
  // The closed records the pipeline assembles the schema from (`new_from_maps`), for a caller
  // that changes some before assembling, rather than assembling twice.
  struct Records {
    std::vector<ValidatorEntityType> entity_types;  // by name
    std::vector<ValidatorActionId> actions;          // by uid
  };
  static std::expected<Records, SchemaError> records_from_schema_fragments(
      std::vector<ConditionalFragment> fragments, const ::orvane_policy_core::extensions::Extensions& extensions);
  // One schema document: its namespaces converted, then the pipeline.
  static std::expected<std::shared_ptr<const ValidatorSchema>, SchemaError> from_fragment(
      const json_schema::Fragment<RawName>& fragment, const ::orvane_policy_core::extensions::Extensions& extensions);

  // The schema that declares nothing.
  static std::shared_ptr<const ValidatorSchema> empty();

  ValidatorSchema(const ValidatorSchema&) = delete;
  ValidatorSchema& operator=(const ValidatorSchema&) = delete;

  // Every declared entity type, by name.
  const std::vector<ValidatorEntityType>& entity_types() const { return entity_types_; }
  // The ancestor set (as `ancestor_set` gives it) of each declared entity type, in the order of
  // `entity_types()`.
  const std::vector<IndexedSubset<EntityType>>& entity_ancestor_sets() const { return entity_ancestors_; }
  // Every declared action, by uid.
  const std::vector<ValidatorActionId>& action_ids() const { return action_ids_; }
  // Every action entity, in the order of `action_ids()`. Each holds all its ancestors as its
  // parents, as positions into the sorted action uids: closed and acyclic, since the records
  // given are closed and the factories refuse cycles.
  const std::vector<std::shared_ptr<const ast::Entity>>& action_entities() const { return action_entities_; }

  const ValidatorEntityType* get_entity_type(const EntityType& ty) const;
  const ValidatorActionId* get_action_id(const EntityUID& uid) const;
  // The action entity of a declared action, or null.
  const std::shared_ptr<const ast::Entity>* get_action_entity(const EntityUID& uid) const;

  // The descendants of `ty` when it is declared, then `ty` itself (always last).
  std::vector<EntityType> get_entity_types_in(const EntityType& ty) const;
  // Nothing when `ty` is not declared; else every declared type whose descendants hold it.
  std::optional<std::vector<EntityType>> ancestors(const EntityType& ty) const;
  // The same as a set, built once with the schema; null when `ty` is not declared.
  const IndexedSubset<EntityType>* ancestor_set(const EntityType& ty) const;
  // A new store holding every action entity (the closure taken as given).
  std::expected<entities::Entities, entities::EntitiesError> action_entities_store() const;
  // One per action, principal type and resource type.
  std::vector<SchemaRequestEnv> unlinked_request_envs() const;
  // Whether some action of type `ancestor` has among its descendants an action of type
  // `descendant`: a lookup in an index of action types built once with the schema.
  bool action_type_reaches(const EntityType& ancestor, const EntityType& descendant) const;
  // The actions within a literal set: uids of non-action types are skipped; nothing when a uid
  // of an action type is not a declared action; else, per kept uid in order, its descendants
  // followed by the uid itself.
  std::optional<std::vector<EntityUID>> get_actions_in_set(std::span<const EntityUID> uids) const;
  // Whether `action` is among `get_actions_in_set(uids)` (nothing where that is nothing), without
  // listing them: a lookup per kept uid.
  std::optional<bool> is_action_in_set(const EntityUID& action, std::span<const EntityUID> uids) const;
  // The text of every extension type name of the registry, in its order.
  static std::vector<std::string> extension_type_texts(const ::orvane_policy_core::extensions::Extensions& extensions);

  // Request checks: the first failure, in the fixed check order.
  std::expected<void, coreschema::RequestValidationError> validate_request(
      const ast::Request& request, const ::orvane_policy_core::extensions::Extensions& extensions) const;
  std::expected<void, coreschema::RequestValidationError> validate_scope_variables(const EntityUID* principal,
                                                                                   const EntityUID* action,
                                                                                   const EntityUID* resource) const;
  std::expected<void, coreschema::RequestValidationError> validate_context(
      const ast::Context& context, const EntityUID& action, const ::orvane_policy_core::extensions::Extensions& extensions) const;

  // The validator types' view of this schema.
  const types::ValidatorSchemaQueries& queries() const { return queries_; }
  operator const types::ValidatorSchemaQueries&() const { return queries_; }  // NOLINT(google-explicit-constructor)

 private:
  class Queries final : public types::ValidatorSchemaQueries {
   public:
    explicit Queries(const ValidatorSchema* schema) : schema_(schema) {}
    std::optional<types::EntityTypeFacts> get_entity_type(const EntityType& ty) const override;
    std::optional<EntityUID> get_action_id(const EntityUID& uid) const override;
    std::vector<EntityType> entity_type_names() const override;
    std::vector<EntityUID> action_ids() const override;

   private:
    const ValidatorSchema* schema_;
  };

  struct Private {};

 public:
  // Assembles the schema from closed records (both lists in key order); builds the action
  // entities. Use the factories.
  ValidatorSchema(Private, std::vector<ValidatorEntityType> entity_types, std::vector<ValidatorActionId> actions);
  static std::shared_ptr<const ValidatorSchema> new_from_maps(std::vector<ValidatorEntityType> entity_types,
                                                              std::vector<ValidatorActionId> actions);

 private:
  // Fills the action-type index from each action's ancestors (positions, ascending).
  void index_action_types(const std::vector<std::vector<std::uint32_t>>& ancestors);

  std::vector<ValidatorEntityType> entity_types_;
  std::vector<ValidatorActionId> action_ids_;
  std::vector<std::shared_ptr<const ast::Entity>> action_entities_;
  std::vector<IndexedSubset<EntityType>> entity_ancestors_;  // in the order of `entity_types_`
  // The action types, sorted; per action type, the positions of the action types its actions'
  // descendants have, sorted.
  std::vector<EntityType> action_types_;
  std::vector<std::vector<std::uint32_t>> action_types_reached_;
  // The records' positions by name; a name given twice keeps its first position.
  kernel::PositionTable<ast::KeyedHash<EntityType>> entity_index_;
  kernel::PositionTable<ast::KeyedHash<EntityUID>> action_index_;
  auto entity_name_at() const {
    return [this](std::size_t position) -> const EntityType& { return entity_types_[position].name; };
  }
  auto action_name_at() const {
    return [this](std::size_t position) -> const EntityUID& { return action_ids_[position].name; };
  }
  // The position of the record of `ty` (of `uid`), or none.
  std::optional<std::size_t> entity_position(const EntityType& ty) const;
  std::optional<std::size_t> action_position(const EntityUID& uid) const;
  Queries queries_{this};
};

}  // namespace orvane_policy_core::validator::schema
