// The public data values over the core's.
#include "orvane_policy/api/values.h"

#include <algorithm>
#include <array>

#include "api/prepared_schema.h"
#include "orvane_policy/api/engine.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "api/uid_text.h"

namespace orvane_policy {
namespace ast = orvane_policy_core::ast;
namespace core_entities = orvane_policy_core::entities;
using orvane_policy_core::extensions::Extensions;

namespace {

// Makes the public uids, expressions, entities, stores, contexts and requests, each holding its
// core counterpart. A schema's prepared parts serve as a shortcut: a known entity type needs no
// reading, and a store built from no entities is shared. Stores carry closed_, which says that
// their ancestor sets are known to be closed; it is set when a store is made and decides, when
// entities are added, whether the closure pass can be left out. Attributes and contexts given as
// expressions are evaluated by the one evaluator returned here, made on first use.
const orvane_policy_core::evaluator::RestrictedEvaluator& evaluator() {
  static const orvane_policy_core::evaluator::RestrictedEvaluator instance(Extensions::all_available());
  return instance;
}

ast::Expr literal(ast::Literal lit) { return ast::Expr(ast::Expr::Lit{std::move(lit)}); }

// Takes the vector by value so that each entity's core can be moved out of it.
std::vector<ast::Entity> to_core(std::vector<Entity> entities) {
  std::vector<ast::Entity> out;
  out.reserve(entities.size());
  for (Entity& e : entities) out.push_back(std::move(e).core());
  return out;
}

}  // namespace

std::expected<EntityUid, ParseErrors> EntityUid::from_str(std::string_view text) {
  auto uid = uid_text::read(text);
  // These are the grammar's errors: the direct reading that is tried first only gives up, without
  // saying why.
  if (!uid) return std::unexpected(std::move(uid.error()));
  return EntityUid(*std::move(uid));
}

namespace {

// The schema's entity type named by the text `type`, if any.
const ast::EntityType* schema_type(std::string_view type, const Schema* schema) {
  if (schema == nullptr) return nullptr;
  // The first lookup against a schema builds all its prepared parts; later ones find them ready.
  const auto& names = schema->prepared().parts().type_names;
  auto known = names.find(type);
  // The pointer leads into the prepared parts, so it is good only as long as the schema's prepared
  // data lives.
  return known != names.end() ? &known->second : nullptr;
}

// The schema's own entity type when the uid has one and needs no reading (a well-formed id).
const ast::EntityType* known_type(std::string_view type, std::string_view id, const Schema* schema) {
  const ast::EntityType* known = schema_type(type, schema);
  // An id that is not well formed has to go through the reading of the text even when the type is
  // known. Null therefore means that the shortcut does not apply, not that the schema lacks the
  // type.
  return known != nullptr && uid_text::well_formed(id) ? known : nullptr;
}

}  // namespace

// Tries three roads, cheapest first: the schema's own type, a direct reading of the type name, and
// at last the full text. The first two take the id as it stands, so a quote inside it needs no
// escaping; only the last writes the text, where the id is escaped so that such a quote does not
// end it early.
std::expected<EntityUid, ParseErrors> EntityUid::from_type_and_id(std::string_view type, std::string_view id,
                                                                  const Schema* schema) {
  if (const auto* known = known_type(type, id, schema)) return EntityUid(ast::EntityUID(*known, ast::Eid(std::string(id))));
  if (auto fast = uid_text::from_parts_fast(type, id)) return EntityUid(*std::move(fast));
  return from_str(uid_text::uid_text(type, id));
}

std::expected<EntityUid::Shared, ParseErrors> EntityUid::shared_from_type_and_id(std::string_view type,
                                                                                std::string_view id,
                                                                                const Schema* schema) {
  // Made mutable and held as const: `SchemaType::reuse` may remake one that nothing else holds.
  if (const auto* known = known_type(type, id, schema)) {
    return std::make_shared<ast::EntityUID>(*known, ast::Eid(std::string(id)));
  }
  // The schema is left out on purpose: known_type has just found no shortcut in it, and passing it
  // would repeat the lookup.
  auto uid = from_type_and_id(type, id);
  if (!uid) return std::unexpected(std::move(uid.error()));
  return std::make_shared<ast::EntityUID>(std::move(*uid).core());
}

// Nothing comes back both when there is no schema and when the schema has no such type. The result
// refers to the type inside the prepared parts and must not outlive them.
std::optional<EntityUid::SchemaType> EntityUid::SchemaType::find(std::string_view type, const Schema* schema) {
  const ast::EntityType* known = schema_type(type, schema);
  if (known == nullptr) return std::nullopt;
  return SchemaType(*known);
}

// The text must name the same type this object was found by. A well-formed id uses the stored type
// and ignores the text, while any other id is read from the text, so a mismatch would give uids of
// different types depending on the id.
std::expected<EntityUid::Shared, ParseErrors> EntityUid::SchemaType::shared(std::string_view type, std::string_view id,
                                                                           const Schema* schema) const {
  if (uid_text::well_formed(id)) return std::make_shared<ast::EntityUID>(*type_, ast::Eid(std::string(id)));
  return shared_from_type_and_id(type, id, schema);
}

bool EntityUid::SchemaType::reuse(const Shared& uid, const ast::EntityType* made_with, std::string_view id) const {
  // A false result leaves the uid untouched, and the caller has to make a new one. The use count
  // must be one because the uid is rewritten in place, and any other holder would see its value
  // change.
  if (made_with == nullptr || uid.use_count() != 1 || !uid_text::well_formed(id)) return false;
  // Made mutable (`shared_from_type_and_id`); its type is a copy of `made_with`.
  const_cast<ast::EntityUID&>(*uid).reuse_for(made_with == type_ ? nullptr : type_, hashed_, id);
  return true;
}

RestrictedExpression RestrictedExpression::new_string(std::string value) {
  return RestrictedExpression(literal(ast::Literal(std::move(value))));
}
RestrictedExpression RestrictedExpression::new_bool(bool value) { return RestrictedExpression(literal(ast::Literal(value))); }
RestrictedExpression RestrictedExpression::new_long(std::int64_t value) {
  return RestrictedExpression(literal(ast::Literal(value)));
}
Expression Expression::new_string(std::string value) { return Expression(literal(ast::Literal(std::move(value)))); }
Expression Expression::new_bool(bool value) { return Expression(literal(ast::Literal(value))); }
Expression Expression::new_long(std::int64_t value) { return Expression(literal(ast::Literal(value))); }

RestrictedExpression RestrictedExpression::new_entity_uid(EntityUid uid) {
  return RestrictedExpression(literal(ast::Literal(uid.core())));
}
// Builds a call of the decimal constructor, not a finished value. The text is not examined here,
// so one that is no decimal comes to light only when the expression is evaluated, for instance in
// Entity::create.
RestrictedExpression RestrictedExpression::new_decimal(std::string text) {
  std::vector<ast::Expr> args;
  args.push_back(literal(ast::Literal(std::move(text))));
  return RestrictedExpression(
      ast::Expr::call_extension_fn(orvane_policy_core::extensions::decimal::decimal_from_str_name(), std::move(args)));
}
// The items are passed on in the given order, repeated ones included; nothing is compared or
// dropped at this point.
RestrictedExpression RestrictedExpression::new_set(std::vector<RestrictedExpression> items) {
  std::vector<ast::Expr> elems;
  elems.reserve(items.size());
  for (RestrictedExpression& item : items) elems.push_back(std::move(item).core().expr());
  return RestrictedExpression(ast::Expr::set(std::move(elems)));
}

namespace {
std::vector<std::pair<std::string, ast::Expr>> core_pairs(std::vector<std::pair<std::string, RestrictedExpression>> pairs) {
  std::vector<std::pair<std::string, ast::Expr>> out;
  out.reserve(pairs.size());
  for (auto& [name, value] : pairs) out.emplace_back(std::move(name), std::move(value).core().expr());
  return out;
}
}  // namespace

std::expected<RestrictedExpression, ExpressionConstructionError> RestrictedExpression::new_record(
    std::vector<std::pair<std::string, RestrictedExpression>> pairs) {
  auto record = ast::Expr::record(core_pairs(std::move(pairs)));
  // A name given twice is refused here, before any value is evaluated.
  if (!record) return std::unexpected(std::move(record.error()));
  return RestrictedExpression(*std::move(record));
}

// The attributes are handed on in the map's iteration order, which is unspecified. Use
// create_in_order where the order matters, for example for which of several faulty attributes is
// reported.
std::expected<Entity, EntityAttrEvaluationError> Entity::create(
    EntityUid uid, const std::unordered_map<std::string, RestrictedExpression>& attrs,
    const std::vector<EntityUid>& parents) {
  ast::Entity::ExprPairs pairs;
  pairs.reserve(attrs.size());
  for (const auto& [name, value] : attrs) pairs.emplace_back(name, value.core());
  ast::Entity::UidSet parent_set;
  for (const EntityUid& parent : parents) parent_set.insert(parent.core());
  auto entity = ast::Entity::create(uid.core(), pairs, {}, std::move(parent_set), {}, evaluator());
  if (!entity) return std::unexpected(std::move(entity.error()));
  return Entity(*std::move(entity));
}

// Keeps the caller's order of attributes and moves names and values instead of copying them.
// Unlike a map, the pairs can repeat a name, and that is left to the core's create to deal with.
std::expected<Entity, EntityAttrEvaluationError> Entity::create_in_order(EntityUid uid, AttrPairs attrs,
                                                                         const std::vector<EntityUid>& parents) {
  ast::Entity::ExprPairs pairs;
  pairs.reserve(attrs.size());
  for (auto& [name, value] : attrs) pairs.emplace_back(std::move(name), std::move(value).core());
  ast::Entity::UidSet parent_set;
  for (const EntityUid& parent : parents) parent_set.insert(parent.core());
  auto entity = ast::Entity::create(std::move(uid).core(), pairs, {}, std::move(parent_set), {}, evaluator());
  if (!entity) return std::unexpected(std::move(entity.error()));
  return Entity(*std::move(entity));
}

// The values are already evaluated, so nothing here can fail and no evaluator is needed. Of a
// repeated name the last value stays: a = 1 followed by a = 2 leaves a = 2.
Entity Entity::from_values(EntityUid uid, ValuePairs attrs, const std::vector<EntityUid>& parents) {
  ast::Entity::AttrMap attr_map;
  for (auto& [name, value] : attrs) attr_map.insert_or_assign(std::move(name), ast::PartialValue(std::move(value)));
  ast::Entity::UidSet parent_set;
  for (const EntityUid& parent : parents) parent_set.insert(parent.core());
  return Entity(ast::Entity(std::move(uid).core(), std::move(attr_map), {}, std::move(parent_set), {}));
}

Entity Entity::with_uid(EntityUid uid) { return Entity(ast::Entity::with_uid(std::move(uid).core())); }

// A store without entities has no ancestor sets, so it counts as closed from the start.
Entities::Entities() : core_(std::make_shared<core_entities::Entities>()), closed_(true) {}

// Nothing is known about the ancestor sets of a store handed in from outside. Marking it as not
// closed costs at most a closure pass later, whereas a wrong true would let add_entities skip a
// pass that is needed.
Entities::Entities(core_entities::Entities core)
    : core_(std::make_shared<core_entities::Entities>(std::move(core))), closed_(false) {}

core_entities::Entities Entities::take() && {
  // Stores can share one core object, so it is moved out only by its sole holder. The schema's
  // empty store is also held by the prepared parts, which means that a store sharing it gets a
  // copy here and the prepared one stays unchanged.
  if (core_.use_count() == 1) return std::move(*core_);
  return *core_;
}

namespace {

bool has_no_ancestors(const Entity& entity) {
  return entity.core().parents().empty() && entity.core().indirect_ancestors().empty();
}

// The closure of a build with a schema covers the given entities before the schema's actions
// join (with their own ancestor sets); so the store is closed unless an entity that is not one
// of the actions has an action among its ancestors, whose ancestors it then lacks.
bool closed_with_schema(const std::vector<ast::Entity>& entities, const PreparedSchema::Parts& prepared) {
  // If the actions' own sets are not known to be closed, no store that includes them can be called
  // closed.
  if (!prepared.actions_closed) return false;
  for (const ast::Entity& e : entities) {
    if (prepared.is_action(e.uid())) continue;
    for (const auto* set : {&e.parents(), &e.indirect_ancestors()}) {
      for (const ast::EntityUID& ancestor : *set) {
        // Say a user has the action read as its parent, and read has the parent all. The user's
        // set is closed before the actions join, so it holds read but lacks all. An action without
        // parents gives false too, which only costs a later closure pass.
        if (prepared.is_action(ancestor)) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::expected<Entities, EntitiesError> Entities::from_entities(std::vector<Entity> entities, const Schema* schema) {
  return from_core_entities(to_core(std::move(entities)), schema);
}

std::expected<Entities, EntitiesError> Entities::from_core_entities(std::vector<ast::Entity> entities,
                                                                    const Schema* schema) {
  if (schema == nullptr) {
    auto store = core_entities::Entities::from_entities(std::move(entities), nullptr,
                                                        core_entities::ClosureMode::Compute, Extensions::all_available());
    if (!store) return std::unexpected(std::move(store.error()));
    // The compute mode has just closed the ancestor sets of everything in the store.
    return Entities(std::make_shared<core_entities::Entities>(*std::move(store)), true);
  }
  const PreparedSchema::Parts& prepared = schema->prepared().parts();
  if (entities.empty()) {
    // Built once with the schema: the same store every time.
    if (!prepared.empty_store) return std::unexpected(prepared.empty_store.error());
    // Shared, not copied; take makes the copy once a holder wants to change it.
    return Entities(*prepared.empty_store, prepared.actions_closed);
  }
  // Has to be worked out before the next statement, which moves the entities away.
  const bool closed = closed_with_schema(entities, prepared);
  auto store = core_entities::Entities::from_entities(std::move(entities), &prepared.view,
                                                      core_entities::ClosureMode::Compute, Extensions::all_available());
  if (!store) return std::unexpected(std::move(store.error()));
  return Entities(std::make_shared<core_entities::Entities>(*std::move(store)), closed);
}

std::expected<Entities, EntitiesError> Entities::add_entities(std::vector<Entity> entities, const Schema* schema) && {
  // Entities without ancestors added to a closed store: the closure pass would add nothing.
  const bool trust = closed_ && std::all_of(entities.begin(), entities.end(), has_no_ancestors);
  // Read before take consumes this store. It differs from trust: entities with ancestors force a
  // closure pass, yet the store is closed again afterwards.
  const bool closed = closed_;
  auto store = std::move(*this).take().add_entities(
      to_core(std::move(entities)), schema ? &schema->prepared().parts().view : nullptr,
      trust ? core_entities::ClosureMode::Trust : core_entities::ClosureMode::Compute, Extensions::all_available());
  if (!store) return std::unexpected(std::move(store.error()));
  // A closing pass over a closed store leaves it closed; over another, nothing is known.
  return Entities(std::make_shared<core_entities::Entities>(*std::move(store)), closed);
}

std::expected<Entities, EntitiesError> Entities::add_entities(Entities other, const Schema* schema) && {
  // Every entity of `other` already held here as the same object, into a closed store: each is
  // kept as it is and the closure pass adds nothing, so the store is the result. A schema
  // would check them again, so it takes the whole road.
  if (schema == nullptr && closed_) {
    // Stays true when the other store is empty, so that case returns this store as it is.
    bool held = true;
    for (const auto& [uid, entity] : other.core().map()) {
      // Compares addresses, not contents. An equal entity held as a separate object counts as not
      // held and goes through add_entities, which settles what a repeated uid means.
      if (core_->entity(uid) != &*entity) {
        held = false;
        break;
      }
    }
    if (held) return std::move(*this);
  }
  // The entities are moved out of the other store if nothing else shares its core, and copied
  // otherwise.
  return std::move(*this).add_entities(std::move(other).into_entities(), schema);
}

std::expected<Entities, EntitiesError> Entities::add_bare_entities(std::span<const EntityUid* const> uids,
                                                                   const Schema* schema) && {
  std::array<const ast::EntityUID*, 4> few;
  std::vector<const ast::EntityUID*> many;
  if (uids.size() > few.size()) many.resize(uids.size());
  // Up to four pointers fit on the stack, and many being empty is what selects that buffer. Three
  // uids give a span of three over few; five resize many to five and use it instead. No uids give
  // an empty span over few.
  const std::span<const ast::EntityUID*> core_uids =
      many.empty() ? std::span<const ast::EntityUID*>(few.data(), uids.size()) : std::span(many);
  // Only addresses are gathered, so the caller's uids must stay alive until the call returns.
  std::transform(uids.begin(), uids.end(), core_uids.begin(), [](const EntityUid* uid) { return &uid->core(); });
  return std::move(*this).add_bare_entities(std::span<const ast::EntityUID* const>(core_uids), schema);
}

std::expected<Entities, EntitiesError> Entities::add_bare_entities(std::span<const ast::EntityUID* const> uids,
                                                                   const Schema* schema) && {
  if (!closed_) {
    // A closure pass runs over the whole store: the general road.
    std::vector<Entity> bare;
    bare.reserve(uids.size());
    // Each uid is copied, as the caller keeps its own.
    for (const ast::EntityUID* uid : uids) bare.push_back(Entity::with_uid(EntityUid(*uid)));
    return std::move(*this).add_entities(std::move(bare), schema);
  }
  // Entities without ancestors into a closed store: no closure pass, and the store stays closed.
  core_entities::Entities base = core_.use_count() == 1 ? std::move(*core_) : core_->copy_with_room(uids.size());
  // base is this store's own content when nothing else holds it, and otherwise a copy with room
  // for the new uids, so other holders never see the addition.
  auto store = std::move(base).add_bare_entities(uids, schema ? &schema->prepared().parts().view : nullptr,
                                                 Extensions::all_available());
  if (!store) return std::unexpected(std::move(store.error()));
  return Entities(std::make_shared<core_entities::Entities>(*std::move(store)), true);
}

// Consumes the store, but a core that is shared is copied first, so the other holders keep their
// entities.
std::vector<Entity> Entities::into_entities() && {
  std::vector<Entity> out;
  for (ast::Entity& e : std::move(*this).take().into_entities()) out.emplace_back(std::move(e));
  return out;
}

std::expected<Context, ContextCreationError> Context::from_pairs(
    std::vector<std::pair<std::string, RestrictedExpression>> pairs) {
  auto record = ast::Expr::record(core_pairs(std::move(pairs)));
  if (!record) {
    // The record builder names a record literal; here the record is the context.
    return std::unexpected(ContextCreationError(
        ast::ExpressionConstructionError::duplicate_key(record.error().duplicate_key_error().key, "in context")));
  }
  // The record may skip the check for being restricted because each of its values came out of a
  // RestrictedExpression. Evaluation can still fail, for instance on a decimal whose text does not
  // parse.
  auto context = ast::Context::from_expr(ast::BorrowedRestrictedExpr::new_unchecked(*record), evaluator());
  if (!context) return std::unexpected(std::move(context.error()));
  return Context(*std::move(context));
}

// Takes finished values, so there is no evaluation and a repeated name is the only failure.
std::expected<Context, ContextCreationError> Context::from_value_pairs(
    std::vector<std::pair<std::string, ast::Value>> pairs) {
  // The first name seen twice is the one reported, as the record builder does.
  auto fields = ast::RecordMap::from_distinct_pairs(std::move(pairs));
  // For the names a, b, b, a the error names b, since its second occurrence comes before that of
  // a.
  if (!fields) {
    return std::unexpected(
        ContextCreationError(ast::ExpressionConstructionError::duplicate_key(fields.error(), "in context")));
  }
  return Context(ast::Context::from_values(std::make_shared<const ast::RecordMap>(*std::move(fields))));
}

std::expected<Request, RequestValidationError> Request::create(EntityUid principal, EntityUid action,
                                                               EntityUid resource, Context context,
                                                               const Schema* schema) {
  // The uids come as values and not from parsed text, so each entry gets an empty source location.
  auto known = [](EntityUid uid) {
    return std::pair{std::move(uid).core(), std::optional<orvane_policy_core::parser::Loc>()};
  };
  // Without a schema nothing is checked and the request cannot be refused.
  if (!schema) {
    return Request(ast::Request::new_unchecked(known(std::move(principal)), known(std::move(action)),
                                               known(std::move(resource)), std::move(context).core()));
  }
  // Principal, action, resource and context are checked together against the schema, and a
  // mismatch is returned as the error.
  auto request = ast::Request::new_checked(known(std::move(principal)), known(std::move(action)),
                                           known(std::move(resource)), std::move(context).core(), &schema->core(),
                                           Extensions::all_available());
  if (!request) return std::unexpected(std::move(request.error()));
  return Request(*std::move(request));
}

// Takes no schema and checks nothing, so validation is up to the caller. The uids are shared with
// the request, and while it holds them SchemaType::reuse sees a use count above one and refuses to
// rewrite them.
Request Request::create_shared(EntityUid::Shared principal, EntityUid::Shared action, EntityUid::Shared resource,
                               Context context) {
  return Request(ast::Request(ast::EntityUIDEntry::known_shared(std::move(principal)),
                              ast::EntityUIDEntry::known_shared(std::move(action)),
                              ast::EntityUIDEntry::known_shared(std::move(resource)), std::move(context).core()));
}

namespace {
// A public request is made only by `create` or `create_shared`, which make all three entries known.
EntityUid known_uid(const ast::EntityUIDEntry& entry) { return EntityUid(*entry.as_known()->euid); }
}  // namespace

// Each of these calls returns a copy of the uid, so the result stays good after the request is
// gone.
EntityUid Request::principal() const { return known_uid(core_.principal()); }
EntityUid Request::action() const { return known_uid(core_.action()); }
EntityUid Request::resource() const { return known_uid(core_.resource()); }

}  // namespace orvane_policy
