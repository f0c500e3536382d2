// The store of a decided event adds the bare principal and resource through the store's narrow
// road for bare entities. Each case here builds the store that way (`build_entities`) and the
// general way (a `Entity::with_uid` per scope uid through `add_entities`), and requires the same
// store, entry by entry in the same order, with the same closedness, or the same error text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/message_template.h"
#include "support/orvane_fixtures.h"
#include "vestrin_language/authorize/request.h"

namespace {

using namespace vestrin_language::api;
using orvane_fixtures::uid;
using orvane_policy::Entities;
using orvane_policy::Entity;
using orvane_policy::EntityUid;
using orvane_policy::Schema;
using orvane_policy_core::kernel::fill_template;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

// The store built the general way, step for step as `build_entities` builds it.
std::expected<Entities, std::string> general_store(const Event& event, const EntityUid& principal,
                                                   const EntityUid& resource, const Schema* schema) {
  std::vector<Entity> built;
  for (const auto& [uid_text, record] : event.data.entities) {
    auto entity = build_entity(uid_text, record);
    if (!entity) return std::unexpected(entity.error());
    built.push_back(*std::move(entity));
  }
  auto store = Entities::from_entities(std::move(built), schema);
  if (!store) return std::unexpected(fill_template(request_texts::entity_conformance, {store.error().message()}));
  std::vector<Entity> bare;
  for (const EntityUid* uid : {&principal, &resource}) {
    if (!event.data.entities.contains(uid->to_string())) bare.push_back(Entity::with_uid(*uid));
  }
  auto scoped = std::move(*store).add_entities(std::move(bare));
  if (!scoped) return std::unexpected(fill_template(request_texts::scope_entities, {scoped.error().message()}));
  if (schema == nullptr) return *std::move(scoped);
  auto actions = schema->action_entities();
  if (!actions) return std::unexpected(fill_template(request_texts::action_entities, {actions.error().message()}));
  auto done = std::move(*scoped).add_entities(*std::move(actions));
  if (!done) return std::unexpected(fill_template(request_texts::action_hierarchy, {done.error().message()}));
  return *std::move(done);
}

// The outcome in one line: the error text, or the closedness and the uids in order.
std::string describe(const std::expected<Entities, std::string>& store) {
  if (!store) return "error: " + store.error();
  std::string out = store->known_closed() ? "closed:" : "open:";
  for (const auto& [id, entity] : store->core().map()) out += " " + id.to_string();
  return out;
}

// The uids whose entities differ between two stores of the same uids in the same order.
std::string differing(const Entities& a, const Entities& b) {
  std::string out;
  auto j = b.core().map().begin();
  for (const auto& [id, entity] : a.core().map()) {
    if (!entity->deep_eq(*j->second)) out += " " + id.to_string();
    ++j;
  }
  return out;
}

Record record(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.insert(k, std::move(v));
  return r;
}

TEST(ScopeStore, SameStoreAsTheGeneralWay) {
  auto schema = orvane_fixtures::schema(
      "entity Group; entity User in [Group]; entity Doc { owner: String };\n"
      "action read; action view in [read];");
  Event plain = Event::from_action_parts({}, "view", "request");
  Event with_entities = plain;
  with_entities.data.entities[R"(User::"alice")"] = EntityRecord{{Value::entity("Group", "g")}, {}};
  with_entities.data.entities[R"(Group::"g")"] = EntityRecord{};
  Event with_attributes = plain;
  with_attributes.data.entities[R"(User::"alice")"] = EntityRecord{{}, record({{"name", Value::string("A")}})};
  Event bare_doc = plain;
  bare_doc.data.entities[R"(Doc::"d")"] = EntityRecord{};
  Event team = plain;
  team.data.entities[R"(Team::"t")"] = EntityRecord{};
  Event with_action = plain;
  with_action.data.entities[R"(Action::"view")"] = EntityRecord{{Value::entity("Action", "read")}, {}};

  struct Case {
    std::string name;
    const Event* event;
    std::string principal, resource;
    bool with_schema;
  };
  const std::string alice = R"(User::"alice")", doc = R"(Doc::"d")";
  const std::vector<Case> cases = {
      {"no entities, no schema", &plain, alice, doc, false},
      {"no entities", &plain, alice, doc, true},
      {"principal is resource, no schema", &plain, alice, alice, false},
      {"principal is resource", &plain, alice, alice, true},
      {"resource an action without parents", &plain, alice, R"(Action::"read")", true},
      {"resource an action with parents", &plain, alice, R"(Action::"view")", true},
      {"principal an action, no schema", &plain, R"(Action::"view")", doc, false},
      {"event entities, no schema", &with_attributes, alice, doc, false},
      {"event entities", &with_entities, alice, doc, true},
      {"resource an event entity", &with_entities, R"(User::"bob")", R"(Group::"g")", true},
      {"principal and resource an event entity", &with_attributes, alice, alice, false},
      {"event brings an action", &with_action, alice, R"(Action::"read")", true},
      {"unknown type", &plain, R"(Team::"t")", doc, true},
      {"unknown type, no schema", &bare_doc, R"(Team::"t")", doc, false},
      {"required attributes, bare scope", &plain, alice, doc, true},
      {"required attributes, event entity", &bare_doc, alice, doc, true},
      {"event entity of unknown type", &team, alice, doc, true},
  };
  std::string faults;
  std::vector<std::string> outcomes;
  for (const auto& c : cases) {
    const EntityUid principal = uid(c.principal), resource = uid(c.resource);
    const Schema* s = c.with_schema ? schema.get() : nullptr;
    auto narrow = build_entities(*c.event, principal, resource, s);
    auto general = general_store(*c.event, principal, resource, s);
    const std::string got = describe(narrow), want = describe(general);
    if (got != want) faults += c.name + ":\n  narrow  " + got + "\n  general " + want + "\n";
    else if (narrow && general) {
      if (auto d = differing(*narrow, *general); !d.empty()) faults += c.name + ": entities differ:" + d + "\n";
    }
    outcomes.push_back(want);
  }
  EXPECT_EQ(faults, "");
  // The cases reach what they are meant to.
  EXPECT_EQ(outcomes[1], R"(closed: Action::"read" Action::"view" User::"alice" Doc::"d")");
  EXPECT_EQ(outcomes[3], R"(closed: Action::"read" Action::"view" User::"alice")");
  EXPECT_EQ(outcomes[4], R"(closed: Action::"read" Action::"view" User::"alice")");
  EXPECT_EQ(outcomes[5], R"(error: scope entities: duplicate entity entry `Action::"view"`)");
  EXPECT_EQ(outcomes[9], R"(closed: Group::"g" User::"alice" Action::"read" Action::"view" User::"bob")");
  EXPECT_EQ(outcomes[10], R"(closed: User::"alice")");
  EXPECT_EQ(outcomes[11], R"(closed: Action::"view" Action::"read" User::"alice")");
  EXPECT_EQ(outcomes[15].rfind("error: entity conformance: ", 0), 0u) << outcomes[15];
}

}  // namespace
