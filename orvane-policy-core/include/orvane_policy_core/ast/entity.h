#pragma once
// An entity of the store: its identifier, attributes, tags and ancestors.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/ancestor_set.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/partial_value.h"

namespace orvane_policy_core::ast {

class RestrictedExpr;

// Evaluates restricted expressions (literals, unknowns, sets, records, extension calls) into a
// value, or a residual where unknowns remain. The evaluator implements it over its registry of
// extension functions.
class RestrictedExprInterpreter {
 public:
  virtual ~RestrictedExprInterpreter() = default;
  virtual std::expected<PartialValue, evaluator::EvaluationError> partial_interpret(const RestrictedExpr& expr) const = 0;
};

// Building an entity failed on one attribute or tag expression.
struct EntityAttrEvaluationError {
  EntityUID uid;
  std::string attr_or_tag;
  bool was_attr;
  evaluator::EvaluationError err;
  // "in attribute `age` of `User::"alice"`: type error: ...".
  std::string message() const;
};

class Entity {
 public:
  using AttrMap = std::map<std::string, PartialValue, std::less<>>;
  // A set of uids as callers build one; an entity holds it as an `AncestorSet`.
  using UidSet = AncestorSet::Hashed;
  using ExprPairs = std::vector<std::pair<std::string, RestrictedExpr>>;

  // Takes everything as given; nothing is checked.
  Entity(EntityUID uid, AttrMap attrs, AncestorSet indirect_ancestors, AncestorSet parents, AttrMap tags);
  // No attributes, ancestors or tags.
  explicit Entity(const EntityUID& uid) : uid_(uid) {}

  // Evaluates every attribute expression, then every tag expression, in the order given; the
  // first failure is reported and nothing after it is evaluated. A name given twice keeps the
  // later value.
  static std::expected<Entity, EntityAttrEvaluationError> create(EntityUID uid, const ExprPairs& attrs,
                                                                 AncestorSet indirect_ancestors, AncestorSet parents,
                                                                 const ExprPairs& tags,
                                                                 const RestrictedExprInterpreter& evaluator);
  // No attributes, ancestors or tags.
  static Entity with_uid(EntityUID uid);

  const EntityUID& uid() const { return uid_; }
  const AttrMap& attrs() const { return attrs_; }
  const AttrMap& tags() const { return tags_; }
  const AncestorSet& parents() const { return parents_; }
  const AncestorSet& indirect_ancestors() const { return indirect_ancestors_; }

  const PartialValue* get(std::string_view attr) const;
  const PartialValue* get_tag(std::string_view tag) const;

  // Every direct parent, then every indirect ancestor, each group in its set's order.
  std::vector<std::reference_wrapper<const EntityUID>> ancestors() const;
  bool is_ancestor(const EntityUID& uid) const { return parents_.contains(uid) || indirect_ancestors_.contains(uid); }

  // Same identifier, attributes, tags and ancestors; whether an ancestor is a direct parent or
  // an indirect one does not matter.
  bool deep_eq(const Entity& other) const;

 private:
  friend class SharedEntity;

  EntityUID uid_;
  AttrMap attrs_;
  AncestorSet indirect_ancestors_;
  AncestorSet parents_;
  AttrMap tags_;
};

// An entity as the store holds it: shared, and copied before a change whenever another holder
// shares it. The transitive closure works through the hooks below.
class SharedEntity {
 public:
  explicit SharedEntity(Entity entity) : entity_(std::make_shared<Entity>(std::move(entity))) {}
  // Joins the holders of an entity that is already shared (a schema's own action entities);
  // the first change through the hooks below works on a copy, so the entity given is never
  // written to.
  explicit SharedEntity(std::shared_ptr<const Entity> shared);
  // `Entity::with_uid(uid)`, made in place.
  static SharedEntity bare(const EntityUID& uid) { return SharedEntity(Made{}, std::make_shared<Entity>(uid)); }
  // The same as the constructor, moving the entity once (straight into its shared place).
  static SharedEntity moved_from(Entity&& entity) {
    return SharedEntity(Made{}, std::make_shared<Entity>(std::move(entity)));
  }

  const Entity& operator*() const { return *entity_; }
  const Entity* operator->() const { return entity_.get(); }
  std::shared_ptr<const Entity> share() const { return entity_; }

  // The entity itself when nobody else holds it (it is taken over), else a copy.
  Entity take() &&;

  EntityUID get_key() const { return entity_->uid(); }
  // Records `uid` as an ancestor: nothing changes for a direct parent, anything else becomes an
  // indirect ancestor (once).
  void add_edge_to(EntityUID uid);
  std::vector<std::reference_wrapper<const EntityUID>> out_edges() const { return entity_->ancestors(); }
  bool has_edge_to(const EntityUID& uid) const { return entity_->is_ancestor(uid); }

 private:
  struct Made {};  // held here alone from the start
  SharedEntity(Made, std::shared_ptr<Entity> made) : entity_(std::move(made)) {}

  std::shared_ptr<Entity> entity_;
  bool adopted_ = false;  // `entity_` was handed in shared: copy before the first change
};

}  // namespace orvane_policy_core::ast
