// The entity store of one decided event: the event's own entities, bare scope entities and the
// schema's action entities.
#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "authorize/uid.h"
#include "vestrin_language/authorize/request.h"

namespace vestrin_language::api {

namespace {

using interpreter::value::EntityRef;
using interpreter::value::Value;
using orvane_policy_core::entities::ClosureMode;
using orvane_policy_core::entities::Entities;
using orvane_policy_core::extensions::Extensions;
using orvane_policy_core::kernel::fill_template;

std::expected<oast::EntityUID, std::string> parse_uid(std::string_view text, std::string_view failure) {
  auto uid = uid_reading::read(text);
  if (!uid) return std::unexpected(fill_template(failure, {text, uid.error().message()}));
  return *std::move(uid);
}

std::unexpected<std::string> fail(std::string_view text, const std::string& detail) {
  return std::unexpected(fill_template(text, {detail}));
}

}  // namespace

std::expected<oast::Entity, std::string> build_entity(std::string_view uid_text,
                                                      const interpreter::value::EntityRecord& record) {
  auto uid = parse_uid(uid_text, request_texts::bad_entity_uid);
  if (!uid) return std::unexpected(std::move(uid.error()));
  oast::Entity::ExprPairs attributes;
  attributes.reserve(record.attributes.size());
  for (const auto& [name, value] : record.attributes) {
    if (value.kind() == interpreter::value::Kind::Null) continue;
    attributes.emplace_back(name, value_to_expr(value));
  }
  oast::Entity::UidSet parents;
  for (const Value& parent : record.parents) {
    auto text = interpreter::value::value_uid_string(parent);
    if (!text) continue;  // only entity values name parents
    auto parsed = parse_uid(*text, request_texts::bad_parent_uid);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    parents.insert(*std::move(parsed));
  }
  orvane_policy_core::evaluator::RestrictedEvaluator evaluator(Extensions::all_available());
  auto entity = oast::Entity::create(*std::move(uid), attributes, {}, std::move(parents), {}, evaluator);
  if (!entity) return fail(request_texts::entity_attribute, entity.error().message());
  return *std::move(entity);
}

std::expected<Entities, std::string> build_entities(const interpreter::value::Event& event,
                                                    const oast::EntityUID& principal, const oast::EntityUID& resource,
                                                    const orvane_policy_core::entities::EntityStoreSchema* schema) {
  const Extensions& extensions = Extensions::all_available();
  std::vector<oast::Entity> built;
  built.reserve(event.data.entities.size());
  for (const auto& [uid_text, record] : event.data.entities) {
    auto entity = build_entity(uid_text, record);
    if (!entity) return std::unexpected(std::move(entity.error()));
    built.push_back(*std::move(entity));
  }
  auto store = Entities::from_entities(std::move(built), schema, ClosureMode::Compute, extensions);
  if (!store) return fail(request_texts::entity_conformance, store.error().message());

  // Compared by text: an event entity keyed differently from the uid's display does not count.
  std::vector<oast::Entity> bare;
  for (const oast::EntityUID* uid : {&principal, &resource}) {
    if (!event.data.entities.contains(uid->to_string())) bare.push_back(oast::Entity::with_uid(*uid));
  }
  auto scoped = std::move(*store).add_entities(std::move(bare), nullptr, ClosureMode::Compute, extensions);
  if (!scoped) return fail(request_texts::scope_entities, scoped.error().message());
  if (schema == nullptr) return *std::move(scoped);

  std::vector<oast::Entity> actions;
  for (const auto& action : schema->action_entities()) actions.push_back(*action);
  auto action_store = Entities::from_entities(std::move(actions), nullptr, ClosureMode::Compute, extensions);
  if (!action_store) return fail(request_texts::action_entities, action_store.error().message());
  auto with_actions = std::move(*scoped).add_entities(std::move(*action_store).into_entities(), nullptr,
                                                      ClosureMode::Compute, extensions);
  if (!with_actions) return fail(request_texts::action_hierarchy, with_actions.error().message());
  return *std::move(with_actions);
}

}  // namespace vestrin_language::api
