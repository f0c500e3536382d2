#pragma once
// What the entity store needs of a validated schema, built once, when a store is first built
// against the public `Schema` (a schema never changes and every decision builds a store against
// it; lowering, printing and validating build none, so they never pay for these):
//   - `view`, the store's view of the schema with the description of every declared entity type
//     made once (the core view makes one per conformance check, scanning the declared types);
//   - `empty_store`, the store of no entities checked against the schema (the schema's action
//     entities, in the schema's order, held as the schema's own objects), or its failure;
//   - `is_action`, for telling which uids the schema's action entities hold;
//   - `type_names`, the entity types of the schema (declared ones and those of its actions) by
//     their text, each as reading that text gives it, so a uid of a known type needs no reading;
//   - `actions_closed`: the action entities' ancestor sets are closed and acyclic (the schema
//     builds them so) and no uid is given twice.
// Each answer is the one the core would give for the same question, so the store built from
// them is the store built without them.
#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/validator/coreschema/core_schema.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace orvane_policy {

// The core view, with the descriptions of the declared types made once.
class PreparedStoreView final : public orvane_policy_core::entities::json::schema::Schema {
 public:
  using Description = orvane_policy_core::entities::json::schema::EntityTypeDescription;

  explicit PreparedStoreView(const std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>& schema);
  std::shared_ptr<const Description> entity_type(const orvane_policy_core::ast::EntityType& type) const override;
  std::shared_ptr<const orvane_policy_core::ast::Entity> action(
      const orvane_policy_core::ast::EntityUID& uid) const override {
    return core_.action(uid);
  }
  std::vector<orvane_policy_core::ast::EntityType> entity_types_with_basename(
      const orvane_policy_core::ast::UnreservedId& basename) const override {
    return core_.entity_types_with_basename(basename);
  }
  std::vector<std::shared_ptr<const orvane_policy_core::ast::Entity>> action_entities() const override {
    return core_.action_entities();
  }

 private:
  orvane_policy_core::validator::coreschema::CoreSchema core_;
  std::unordered_map<orvane_policy_core::ast::EntityType, std::shared_ptr<const Description>,
                     orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::EntityType>>
      declared_;
};

struct PreparedSchema {
  struct Parts {
    explicit Parts(const std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>& shared);

    PreparedStoreView view;
    // Never changed once built: public stores share it and copy it before any change.
    std::expected<std::shared_ptr<orvane_policy_core::entities::Entities>, orvane_policy_core::entities::EntitiesError>
        empty_store;
    // The schema's action entities by uid (each held as the schema's own object): the empty
    // store's map where that store was built, holding each action once (`actions_in_store`),
    // else a map of their own. A large schema's actions are not indexed twice.
    orvane_policy_core::entities::EntityMap action_uids;
    bool actions_in_store = false;
    bool is_action(const orvane_policy_core::ast::EntityUID& uid) const {
      const orvane_policy_core::entities::EntityMap& map = actions_in_store ? (*empty_store)->map() : action_uids;
      return map.find(uid) != map.end();
    }
    bool actions_closed = false;
    struct TextHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_map<std::string, orvane_policy_core::ast::EntityType, TextHash, std::equal_to<>> type_names;
  };

  explicit PreparedSchema(std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema> s)
      : schema(std::move(s)) {}

  // Built on the first call from any thread; the same object afterwards.
  const Parts& parts() const {
    std::call_once(once_, [this] {
      parts_ = std::make_unique<const Parts>(schema);
      built_.store(true, std::memory_order_release);
    });
    return *parts_;
  }
  // Whether `parts` has been built (tests check that reading a schema alone does not).
  bool parts_built() const { return built_.load(std::memory_order_acquire); }

  std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema> schema;  // kept alive for `parts`

 private:
  mutable std::once_flag once_;
  mutable std::unique_ptr<const Parts> parts_;
  mutable std::atomic<bool> built_{false};
};

}  // namespace orvane_policy
