// The entity store of one decided event: the event's own entities, bare scope entities and the
// schema's action entities.
#include <algorithm>
#include <array>
#include <span>

#include "authorize/entity_uid.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/authorize/request.h"

namespace vestrin_language::api {

namespace {

using interpreter::value::Value;
using orvane_policy::Entities;
using orvane_policy::Entity;
using orvane_policy::EntityUid;
using orvane_policy_core::kernel::fill_template;

std::expected<EntityUid, std::string> parse_uid(std::string_view text, std::string_view failure) {
  auto uid = EntityUid::from_str(text);
  if (!uid) return std::unexpected(fill_template(failure, {text, uid.error().message()}));
  return *std::move(uid);
}

std::unexpected<std::string> fail(std::string_view text, const std::string& detail) {
  return std::unexpected(fill_template(text, {detail}));
}

// The uid of an entity's key text. A key `Type::"id"` whose id is printable ASCII without a quote
// or backslash is the id's own uid text (nothing in it is escaped), so with a schema it is made
// from its two parts as entity values are: the same uid, or the same failure text. Any other key
// is read whole.
std::expected<EntityUid, std::string> key_uid(std::string_view text, const orvane_policy::Schema* schema) {
  const auto sep = schema == nullptr || text.empty() || text.back() != '"' ? std::string_view::npos : text.find("::\"");
  if (sep != std::string_view::npos && sep + 3 <= text.size() - 1) {
    const std::string_view id = text.substr(sep + 3, text.size() - 1 - (sep + 3));
    const bool as_written =
        std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (as_written) return entity_value_uid(text.substr(0, sep), id, request_texts::bad_entity_uid, schema);
  }
  return parse_uid(text, request_texts::bad_entity_uid);
}

}  // namespace

namespace {

using CoreEntity = orvane_policy_core::ast::Entity;

// Builds the entity of `uid_text` at the end of `out`: made in its place when every attribute
// has a value (nothing left to fail, and nothing moved but its parts); otherwise from
// expressions, evaluated in key order so that of several failing attributes the first in that
// order is reported. On failure `out` is as it was.
std::expected<void, std::string> append_entity(std::vector<CoreEntity>& out, std::string_view uid_text,
                                               const interpreter::value::EntityRecord& record,
                                               const orvane_policy::Schema* schema) {
  auto uid = key_uid(uid_text, schema);
  if (!uid) return std::unexpected(std::move(uid.error()));
  std::vector<EntityUid> parents;
  parents.reserve(record.parents.size());
  for (const Value& parent : record.parents) {
    const auto* entity = parent.get_if<interpreter::value::EntityRef>();
    if (entity == nullptr) continue;  // only entity values name parents
    auto parsed = entity_value_uid(entity->type, entity->id, request_texts::bad_parent_uid, schema);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    parents.push_back(*std::move(parsed));
  }
  CoreEntity::AttrMap values;
  bool all_values = true;
  for (const auto& [name, value] : record.attributes) {
    if (value.kind() == interpreter::value::Kind::Null) continue;
    auto converted = value_to_core_value(value);
    if (!converted) {
      all_values = false;
      break;
    }
    values.insert_or_assign(name, orvane_policy_core::ast::PartialValue(*std::move(converted)));
  }
  if (all_values) {
    CoreEntity::UidSet parent_set;
    for (EntityUid& parent : parents) parent_set.insert(std::move(parent).core());
    out.emplace_back(std::move(*uid).core(), std::move(values), orvane_policy_core::ast::AncestorSet{},
                     std::move(parent_set), CoreEntity::AttrMap{});
    return {};
  }
  Entity::AttrPairs attributes;
  attributes.reserve(record.attributes.size());
  for (const auto& [name, value] : record.attributes) {
    if (value.kind() == interpreter::value::Kind::Null) continue;
    attributes.emplace_back(name, value_to_expr(value));
  }
  auto entity = Entity::create_in_order(*std::move(uid), std::move(attributes), parents);
  if (!entity) return fail(request_texts::entity_attribute, entity.error().message());
  out.push_back(std::move(*entity).core());
  return {};
}

}  // namespace

std::expected<Entity, std::string> build_entity(std::string_view uid_text, const interpreter::value::EntityRecord& record,
                                                const orvane_policy::Schema* schema) {
  std::vector<CoreEntity> one;
  one.reserve(1);
  if (auto built = append_entity(one, uid_text, record, schema); !built) return std::unexpected(std::move(built.error()));
  return Entity(std::move(one.front()));
}

namespace {

using CoreUid = orvane_policy_core::ast::EntityUID;

std::expected<Entities, std::string> entities_with_scope(const interpreter::value::Event& event, const CoreUid& principal,
                                                         const CoreUid& resource, const orvane_policy::Schema* schema) {
  std::vector<CoreEntity> built;
  built.reserve(event.data.entities.size());
  for (const auto& [uid_text, record] : event.data.entities) {
    if (auto entity = append_entity(built, uid_text, record, schema); !entity)
      return std::unexpected(std::move(entity.error()));
  }
  auto store = Entities::from_core_entities(std::move(built), schema);
  if (!store) return fail(request_texts::entity_conformance, store.error().message());

  // Compared by text: an event entity keyed differently from the uid's display does not count.
  std::array<const CoreUid*, 2> bare{};
  std::size_t count = 0;
  for (const CoreUid* uid : {&principal, &resource}) {
    const bool brought = !event.data.entities.empty() && event.data.entities.contains(uid->to_string());
    if (!brought) bare[count++] = uid;
  }
  auto scoped = std::move(*store).add_bare_entities(std::span<const CoreUid* const>(bare.data(), count));
  if (!scoped) return fail(request_texts::scope_entities, scoped.error().message());
  if (schema == nullptr) return *std::move(scoped);

  auto actions = schema->action_entities();
  if (!actions) return fail(request_texts::action_entities, actions.error().message());
  // A closed store built with the schema already holds its action entities as the schema's own
  // objects (they replace any the event brought, and bare scope entities never replace them), so
  // adding them again would only confirm each one.
  if (scoped->known_closed()) return *std::move(scoped);
  auto with_actions = std::move(*scoped).add_entities(*std::move(actions));
  if (!with_actions) return fail(request_texts::action_hierarchy, with_actions.error().message());
  return *std::move(with_actions);
}

}  // namespace

std::expected<Entities, std::string> build_entities(const interpreter::value::Event& event, const EntityUid& principal,
                                                    const EntityUid& resource, const orvane_policy::Schema* schema) {
  return entities_with_scope(event, principal.core(), resource.core(), schema);
}

std::expected<Entities, std::string> build_entities(const interpreter::value::Event& event,
                                                    const orvane_policy::Request& request,
                                                    const orvane_policy::Schema* schema) {
  // Every request built here knows its principal and resource.
  return entities_with_scope(event, *request.core().principal().as_known()->euid,
                             *request.core().resource().as_known()->euid, schema);
}

namespace {

// An entity that is its uid and nothing more.
bool bare(const CoreEntity& entity) {
  return entity.attrs().empty() && entity.tags().empty() && entity.parents().empty() &&
         entity.indirect_ancestors().empty();
}

}  // namespace

ScopeBase::ScopeBase() : base_(std::in_place) {}

ScopeBase::ScopeBase(const orvane_policy::Schema* schema) {
  if (schema == nullptr) {
    base_.emplace();
    return;
  }
  // The store an event without entities starts from; a failure, or a store whose closure each
  // event's must repair, is left to `build_entities`, which reports or repairs it per event.
  auto store = Entities::from_core_entities({}, schema);
  if (!store || !store->known_closed()) return;
  base_ = *std::move(store);
  for (const auto& [uid, entity] : base_->core().map()) {
    if (bare(*entity)) continue;
    const auto& type = uid.entity_type();
    if (std::ranges::find(clashing_types_, type) == clashing_types_.end()) clashing_types_.push_back(type);
  }
}

std::expected<const Entities*, std::string> ScopeBase::base_for(const orvane_policy::Request& request) const {
  if (!base_) return nullptr;
  // Adding a bare entity of a uid the base holds fails unless the held one is bare too, as
  // `add_bare_entities` finds (the principal first).
  // Only a uid of a type the base holds with more than its uid can clash; the base holds
  // actions, the scope names users and documents, so most requests look nothing up.
  for (const CoreUid* uid : {request.core().principal().as_known()->euid.get(),
                             request.core().resource().as_known()->euid.get()}) {
    if (std::ranges::find(clashing_types_, uid->entity_type()) == clashing_types_.end()) continue;
    const CoreEntity* held = base_->core().entity(*uid);
    if (held != nullptr && !bare(*held)) {
      return fail(request_texts::scope_entities,
                  orvane_policy::EntitiesError(orvane_policy::EntitiesError::Duplicate{*uid}).message());
    }
  }
  return &*base_;
}

Entities scope_store(const Entities& base, const orvane_policy::Request& request) {
  const std::array<const CoreUid*, 2> scope = {request.core().principal().as_known()->euid.get(),
                                               request.core().resource().as_known()->euid.get()};
  auto store = Entities(base).add_bare_entities(std::span<const CoreUid* const>(scope));
  return store ? *std::move(store) : base;
}

}  // namespace vestrin_language::api
