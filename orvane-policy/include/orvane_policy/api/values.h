#pragma once
// The public data values: entity uids, policy ids, restricted expressions, entities, entity
// stores, contexts and requests. Each owns the core value it wraps; operations convert their
// arguments to the core form, call the core operation and wrap the result. Whatever evaluates
// an expression uses the process-wide registry of every extension.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane_policy/api/errors.h"
#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/entities/entities.h"

namespace orvane_policy {

class Schema;

class EntityUid {
 public:
  explicit EntityUid(orvane_policy_core::ast::EntityUID core) : core_(std::move(core)) {}
  // Only the exact printed form `Type::"id"` is accepted: a text that parses but prints back
  // differently (spaces, comments, another escape) is refused as not normalized. The common
  // shape (identifiers, an id without quotes or backslashes) is read without the grammar.
  static std::expected<EntityUid, ParseErrors> from_str(std::string_view text);
  // Exactly `from_str` of `type::"id"` with the id escaped as a uid prints it; the common case
  // (a plain type name, a well-formed id) is made without writing and reading the text, and a
  // type of the schema, when one is given, without reading even the type.
  static std::expected<EntityUid, ParseErrors> from_type_and_id(std::string_view type, std::string_view id,
                                                                const Schema* schema = nullptr);
  // The same uid made in place behind a shared pointer, for a request to take as it is.
  using Shared = std::shared_ptr<const orvane_policy_core::ast::EntityUID>;
  static std::expected<Shared, ParseErrors> shared_from_type_and_id(std::string_view type, std::string_view id,
                                                                   const Schema* schema = nullptr);
  class SchemaType;

  const orvane_policy_core::ast::EntityUID& core() const& { return core_; }
  orvane_policy_core::ast::EntityUID core() && { return std::move(core_); }
  std::string to_string() const { return core_.to_string(); }
  friend bool operator==(const EntityUid&, const EntityUid&) = default;

 private:
  orvane_policy_core::ast::EntityUID core_;
};

// An entity type a schema declares, found once for a caller that makes many uids of it (a
// request's principal and resource texts), with its part of the uid hash taken once.
class EntityUid::SchemaType {
 public:
  // The schema's type named by the text `type`; none without a schema or where it declares none.
  static std::optional<SchemaType> find(std::string_view type, const Schema* schema);

  const orvane_policy_core::ast::EntityType& type() const { return *type_; }
  // `shared_from_type_and_id(type, id, schema)` where this is `find(type, schema)`.
  std::expected<Shared, ParseErrors> shared(std::string_view type, std::string_view id, const Schema* schema) const;
  // Makes `uid`, made by `shared` of a type with `made_with` as its `type()`, the uid `shared`
  // makes here for `id`, in place, where nothing else holds it (a holder of uids by text so
  // reuses one made for a text it no longer needs); false, nothing changed, where something
  // else holds it or `id` needs reading.
  bool reuse(const Shared& uid, const orvane_policy_core::ast::EntityType* made_with, std::string_view id) const;

 private:
  explicit SchemaType(const orvane_policy_core::ast::EntityType& type)
      : type_(&type), hashed_(orvane_policy_core::ast::EntityUID::hashed_type(type)) {}
  const orvane_policy_core::ast::EntityType* type_;
  orvane_policy_core::ast::Hasher hashed_;
};

class PolicyId {
 public:
  explicit PolicyId(std::string text) : text_(std::move(text)) {}
  explicit PolicyId(const orvane_policy_core::ast::PolicyID& core) : text_(core.as_str()) {}
  const std::string& as_str() const { return text_; }
  // The bare text.
  const std::string& to_string() const { return text_; }
  friend bool operator==(const PolicyId&, const PolicyId&) = default;
  friend auto operator<=>(const PolicyId&, const PolicyId&) = default;
  // Keyed by the process's random key, so no caller comes to rely on a set's order.
  void hash_into(orvane_policy_core::ast::Hasher& hasher) const { hasher.write_str(text_); }

 private:
  std::string text_;
};

using PolicyIdHash = orvane_policy_core::ast::KeyedHash<PolicyId>;

// Literals, entity uids, sets, records and extension calls; never evaluated when built.
class RestrictedExpression {
 public:
  static RestrictedExpression new_string(std::string value);
  static RestrictedExpression new_bool(bool value);
  static RestrictedExpression new_long(std::int64_t value);
  static RestrictedExpression new_entity_uid(EntityUid uid);
  // A call of `decimal` on the text; a malformed text fails only when evaluated.
  static RestrictedExpression new_decimal(std::string text);
  static RestrictedExpression new_set(std::vector<RestrictedExpression> items);
  // Names sorted; a repeated name fails "duplicate key `{}` in record literal".
  static std::expected<RestrictedExpression, ExpressionConstructionError> new_record(
      std::vector<std::pair<std::string, RestrictedExpression>> pairs);

  const orvane_policy_core::ast::RestrictedExpr& core() const& { return core_; }
  orvane_policy_core::ast::RestrictedExpr core() && { return std::move(core_); }
  std::string to_string() const { return core_.to_string(); }

 private:
  explicit RestrictedExpression(orvane_policy_core::ast::Expr expr)
      : core_(orvane_policy_core::ast::RestrictedExpr::new_unchecked(std::move(expr))) {}
  orvane_policy_core::ast::RestrictedExpr core_;
};

// An unrestricted core expression. Only its three literal constructors exist; each gives the
// same core expression as the restricted constructor of the same name.
class Expression {
 public:
  static Expression new_string(std::string value);
  static Expression new_bool(bool value);
  static Expression new_long(std::int64_t value);

  const orvane_policy_core::ast::Expr& core() const& { return core_; }
  orvane_policy_core::ast::Expr core() && { return std::move(core_); }
  std::string to_string() const { return orvane_policy_core::ast::to_string(core_); }

 private:
  explicit Expression(orvane_policy_core::ast::Expr expr) : core_(std::move(expr)) {}
  orvane_policy_core::ast::Expr core_;
};

class Entity {
 public:
  explicit Entity(orvane_policy_core::ast::Entity core) : core_(std::move(core)) {}
  // Every attribute evaluated (in the map's order); the first failure names its attribute.
  // Parents given twice count once. Entities never get tags here.
  static std::expected<Entity, EntityAttrEvaluationError> create(
      EntityUid uid, const std::unordered_map<std::string, RestrictedExpression>& attrs,
      const std::vector<EntityUid>& parents);
  // The same with the attributes evaluated in the order given, so that when several fail the
  // one reported is the same on every run (a hash map's order is not).
  using AttrPairs = std::vector<std::pair<std::string, RestrictedExpression>>;
  static std::expected<Entity, EntityAttrEvaluationError> create_in_order(EntityUid uid, AttrPairs attrs,
                                                                          const std::vector<EntityUid>& parents);
  // The same from attribute values already evaluated (names unique, the last kept otherwise):
  // nothing is evaluated, so nothing can fail.
  using ValuePairs = std::vector<std::pair<std::string, orvane_policy_core::ast::Value>>;
  static Entity from_values(EntityUid uid, ValuePairs attrs, const std::vector<EntityUid>& parents);
  static Entity with_uid(EntityUid uid);

  const orvane_policy_core::ast::Entity& core() const& { return core_; }
  orvane_policy_core::ast::Entity core() && { return std::move(core_); }
  EntityUid uid() const { return EntityUid(core_.uid()); }

 private:
  orvane_policy_core::ast::Entity core_;
};

// The entity store; the parent relation is closed transitively when entities come in, and a
// cycle is refused. With a schema every entity must conform and the schema's actions join.
//
// The core store is shared until it changes (copying a store copies a pointer), and the store
// knows whether every ancestor set in it is closed and acyclic. Adding entities without
// ancestors to such a store, or adding entities it already holds, then needs no closure pass;
// the result is the one the pass would give.
class Entities {
 public:
  Entities();
  // Taken as given: not known to be closed.
  explicit Entities(orvane_policy_core::entities::Entities core);

  static std::expected<Entities, EntitiesError> from_entities(std::vector<Entity> entities,
                                                              const Schema* schema = nullptr);
  // The same from the core entities, for a caller that builds them in place (no wrapper to
  // unwrap, no entity moved on the way in).
  static std::expected<Entities, EntitiesError> from_core_entities(std::vector<orvane_policy_core::ast::Entity> entities,
                                                                   const Schema* schema = nullptr);
  // Consumes the store; after a failure it is gone.
  std::expected<Entities, EntitiesError> add_entities(std::vector<Entity> entities,
                                                      const Schema* schema = nullptr) &&;
  std::expected<Entities, EntitiesError> add_entities(Entities other, const Schema* schema = nullptr) &&;
  // The same as `add_entities` of `Entity::with_uid` of each uid in order (the same checks, the
  // same errors, the same entries and closedness), without building an entity per uid when the
  // store is closed. The pointers are never null.
  std::expected<Entities, EntitiesError> add_bare_entities(std::span<const EntityUid* const> uids,
                                                           const Schema* schema = nullptr) &&;
  // The same from the core uids, for a caller that holds them already (a request's scope).
  std::expected<Entities, EntitiesError> add_bare_entities(
      std::span<const orvane_policy_core::ast::EntityUID* const> uids, const Schema* schema = nullptr) &&;
  // Consumes the store: every entity, in the store's order.
  std::vector<Entity> into_entities() &&;

  const orvane_policy_core::entities::Entities& core() const { return *core_; }
  std::size_t size() const { return core_->size(); }
  // Every ancestor set is known to be closed and no entity is its own ancestor.
  bool known_closed() const { return closed_; }

 private:
  friend class Schema;
  Entities(std::shared_ptr<orvane_policy_core::entities::Entities> core, bool closed)
      : core_(std::move(core)), closed_(closed) {}
  static Entities shared(std::shared_ptr<orvane_policy_core::entities::Entities> core, bool closed) {
    return Entities(std::move(core), closed);
  }
  // The core store, moved out when this store holds it alone and copied otherwise.
  orvane_policy_core::entities::Entities take() &&;

  std::shared_ptr<orvane_policy_core::entities::Entities> core_;  // never null
  bool closed_;  // every ancestor set closed, no entity its own ancestor
};

class Context {
 public:
  explicit Context(orvane_policy_core::ast::Context core) : core_(std::move(core)) {}
  // A record of the pairs (names sorted), evaluated. A name given twice fails with
  // "duplicate key `{}` in context".
  static std::expected<Context, ContextCreationError> from_pairs(
      std::vector<std::pair<std::string, RestrictedExpression>> pairs);
  // The same context from values already evaluated, so no expression is built and evaluated
  // back: the result, and the error for a name given twice, are those of `from_pairs` on the
  // values' literal expressions.
  static std::expected<Context, ContextCreationError> from_value_pairs(
      std::vector<std::pair<std::string, orvane_policy_core::ast::Value>> pairs);
  static Context empty() { return Context(orvane_policy_core::ast::Context::empty()); }

  const orvane_policy_core::ast::Context& core() const& { return core_; }
  orvane_policy_core::ast::Context core() && { return std::move(core_); }
  std::string to_string() const { return core_.to_string(); }

 private:
  orvane_policy_core::ast::Context core_;
};

class Request {
 public:
  // Checked against the schema when one is given; without one it cannot fail.
  static std::expected<Request, RequestValidationError> create(EntityUid principal, EntityUid action,
                                                               EntityUid resource, Context context,
                                                               const Schema* schema = nullptr);
  // `create` without a schema, from uids already shared: a uid kept for many requests (an
  // action's) is shared by them rather than copied into each.
  static Request create_shared(EntityUid::Shared principal, EntityUid::Shared action, EntityUid::Shared resource,
                               Context context);
  const orvane_policy_core::ast::Request& core() const { return core_; }
  // The uids the request was made with (every request built here knows all three).
  EntityUid principal() const;
  EntityUid action() const;
  EntityUid resource() const;

 private:
  explicit Request(orvane_policy_core::ast::Request core) : core_(std::move(core)) {}
  orvane_policy_core::ast::Request core_;
};

}  // namespace orvane_policy
