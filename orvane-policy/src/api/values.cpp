// The public data values over the core's.
#include "orvane_policy/api/values.h"

#include "orvane_policy/api/engine.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "api/uid_text.h"
#include "orvane_policy_core/validator/coreschema/core_schema.h"

namespace orvane_policy {
namespace ast = orvane_policy_core::ast;
namespace core_entities = orvane_policy_core::entities;
using orvane_policy_core::extensions::Extensions;

namespace {

const orvane_policy_core::evaluator::RestrictedEvaluator& evaluator() {
  static const orvane_policy_core::evaluator::RestrictedEvaluator instance(Extensions::all_available());
  return instance;
}

ast::Expr literal(ast::Literal lit) { return ast::Expr(ast::Expr::Lit{std::move(lit)}); }

std::optional<orvane_policy_core::validator::coreschema::CoreSchema> core_schema(const Schema* schema) {
  if (!schema) return std::nullopt;
  return orvane_policy_core::validator::coreschema::CoreSchema(schema->core());
}

std::vector<ast::Entity> to_core(std::vector<Entity> entities) {
  std::vector<ast::Entity> out;
  out.reserve(entities.size());
  for (Entity& e : entities) out.push_back(std::move(e).core());
  return out;
}

}  // namespace

std::expected<EntityUid, ParseErrors> EntityUid::from_str(std::string_view text) {
  auto uid = uid_text::read(text);
  if (!uid) return std::unexpected(std::move(uid.error()));
  return EntityUid(*std::move(uid));
}

RestrictedExpression RestrictedExpression::new_string(std::string value) {
  return RestrictedExpression(literal(ast::Literal(std::move(value))));
}
RestrictedExpression RestrictedExpression::new_bool(bool value) { return RestrictedExpression(literal(ast::Literal(value))); }
RestrictedExpression RestrictedExpression::new_long(std::int64_t value) {
  return RestrictedExpression(literal(ast::Literal(value)));
}
RestrictedExpression RestrictedExpression::new_entity_uid(EntityUid uid) {
  return RestrictedExpression(literal(ast::Literal(uid.core())));
}
RestrictedExpression RestrictedExpression::new_decimal(std::string text) {
  std::vector<ast::Expr> args;
  args.push_back(literal(ast::Literal(std::move(text))));
  return RestrictedExpression(
      ast::Expr::call_extension_fn(orvane_policy_core::extensions::decimal::decimal_from_str_name(), std::move(args)));
}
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
  if (!record) return std::unexpected(std::move(record.error()));
  return RestrictedExpression(*std::move(record));
}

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

Entity Entity::with_uid(EntityUid uid) { return Entity(ast::Entity::with_uid(uid.core())); }

std::expected<Entities, EntitiesError> Entities::from_entities(std::vector<Entity> entities, const Schema* schema) {
  auto adapter = core_schema(schema);
  auto store = core_entities::Entities::from_entities(to_core(std::move(entities)), adapter ? &*adapter : nullptr,
                                                      core_entities::ClosureMode::Compute, Extensions::all_available());
  if (!store) return std::unexpected(std::move(store.error()));
  return Entities(*std::move(store));
}

std::expected<Entities, EntitiesError> Entities::add_entities(std::vector<Entity> entities, const Schema* schema) && {
  auto adapter = core_schema(schema);
  auto store = std::move(core_).add_entities(to_core(std::move(entities)), adapter ? &*adapter : nullptr,
                                             core_entities::ClosureMode::Compute, Extensions::all_available());
  if (!store) return std::unexpected(std::move(store.error()));
  return Entities(*std::move(store));
}

std::expected<Entities, EntitiesError> Entities::add_entities(Entities other, const Schema* schema) && {
  return std::move(*this).add_entities(std::move(other).into_entities(), schema);
}

std::vector<Entity> Entities::into_entities() && {
  std::vector<Entity> out;
  for (ast::Entity& e : std::move(core_).into_entities()) out.emplace_back(std::move(e));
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
  auto context = ast::Context::from_expr(ast::BorrowedRestrictedExpr::new_unchecked(*record), evaluator());
  if (!context) return std::unexpected(std::move(context.error()));
  return Context(*std::move(context));
}

std::expected<Request, RequestValidationError> Request::create(EntityUid principal, EntityUid action,
                                                               EntityUid resource, Context context,
                                                               const Schema* schema) {
  auto known = [](EntityUid uid) {
    return std::pair{std::move(uid).core(), std::optional<orvane_policy_core::parser::Loc>()};
  };
  if (!schema) {
    return Request(ast::Request::new_unchecked(known(std::move(principal)), known(std::move(action)),
                                               known(std::move(resource)), std::move(context).core()));
  }
  auto request = ast::Request::new_checked(known(std::move(principal)), known(std::move(action)),
                                           known(std::move(resource)), std::move(context).core(), &schema->core(),
                                           Extensions::all_available());
  if (!request) return std::unexpected(std::move(request.error()));
  return Request(*std::move(request));
}

namespace {
// A public request is made only by `create`, which makes all three entries known.
EntityUid known_uid(const ast::EntityUIDEntry& entry) { return EntityUid(*entry.as_known()->euid); }
}  // namespace

EntityUid Request::principal() const { return known_uid(core_.principal()); }
EntityUid Request::action() const { return known_uid(core_.action()); }
EntityUid Request::resource() const { return known_uid(core_.resource()); }

}  // namespace orvane_policy
