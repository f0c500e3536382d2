// The store of a decided event adds the bare principal and resource through the store's narrow
// road for bare entities. Each case here builds the store that way (`build_entities`) and the
// general way (a `Entity::with_uid` per scope uid through `add_entities`), and requires the same
// store, entry by entry in the same order, with the same closedness, or the same error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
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

// Generated events: principals in group chains of varied depth (cycles among them too), documents
// with attributes of every kind (some of the wrong type, some null), actions brought with or
// without parents, keys and parents odd to read, the scope among the brought entities or not,
// with and without a schema. The general way reads every key whole, without the schema.
TEST(ScopeStore, GeneratedEventsGiveTheGeneralStore) {
  auto schema = orvane_fixtures::schema(
      "entity Group in [Group]; entity User in [Group] { name?: String };\n"
      "entity Doc { owner: String, level?: Long, tags?: Set<String>, meta?: { k: Long } };\n"
      "action read; action view in [read]; action edit in [view];");
  auto next = [random = std::mt19937_64(0x2545F4914F6CDD1Du)](std::uint64_t bound) mutable { return random() % bound; };
  auto group = [](std::uint64_t n) { return Value::entity("Group", "g" + std::to_string(n)); };
  auto group_key = [](std::uint64_t n) { return "Group::\"g" + std::to_string(n) + "\""; };
  std::string faults;
  std::size_t errors = 0, stores = 0;
  for (int round = 0; round < 400; ++round) {
    Event event = Event::from_action_parts({}, "view", "request");
    auto& entities = event.data.entities;
    const std::uint64_t users = next(3), groups = next(6);
    for (std::uint64_t g = 0; g < groups; ++g) {
      EntityRecord record;
      // Mostly a chain upwards; now and then a step back down, which closes a cycle.
      if (g + 1 < groups) record.parents.push_back(group(g + 1));
      if (next(20) == 0) record.parents.push_back(group(next(groups)));
      entities[group_key(g)] = std::move(record);
    }
    for (std::uint64_t u = 0; u < users; ++u) {
      EntityRecord record;
      if (groups > 0) record.parents.push_back(group(next(groups)));
      if (next(3) == 0) record.parents.push_back(group(next(groups + 2)));  // perhaps one not brought
      if (next(2) == 0) record.attributes.insert("name", next(8) == 0 ? Value::long_(1) : Value::string("n"));
      entities["User::\"u" + std::to_string(u) + "\""] = std::move(record);
    }
    if (next(2) == 0) {
      EntityRecord doc;
      if (next(10) != 0) doc.attributes.insert("owner", Value::string("u0"));
      if (next(2) == 0) doc.attributes.insert("level", next(6) == 0 ? Value::string("x") : Value::long_(3));
      if (next(2) == 0) doc.attributes.insert("tags", Value::set({Value::string("a"), Value::string("b")}));
      if (next(3) == 0) doc.attributes.insert("meta", Value::record(record({{"k", Value::long_(1)}})));
      if (next(6) == 0) doc.attributes.insert("gone", Value::null());
      entities["Doc::\"d\""] = std::move(doc);
    }
    // Now and then a key or a parent that is odd to read: spaced, escaped, non-ASCII, empty,
    // of an undeclared or unreadable type.
    static const std::vector<std::string> odd_keys = {
        "Group::\"a b\"",  "Group::\"x\\\"y\"", "Group::\"caf\u00e9\"", "Group::\"\"",   "Group::\"t\\u{41}\"",
        "Team::\"t\"",    "Bad-Type::\"b\"",  "Group ::\"g\"",        "::\"x\"",     "Group::\"q",
        "Ns::Group::\"n\"", "Group::\"a\tb\"",  "Group",                "User::\"u0\"::\"z\""};
    if (next(4) == 0) entities[odd_keys[next(odd_keys.size())]] = EntityRecord{};
    if (next(6) == 0 && !entities.empty()) {
      static const std::vector<std::pair<std::string, std::string>> odd_parents = {
          {"Group", "a b"}, {"Group", "x\"y"}, {"Group", "caf\u00e9"}, {"Bad-Type", "p"}, {"Team", "t"}, {"Group", ""}};
      const auto& [type, id] = odd_parents[next(odd_parents.size())];
      entities.begin()->second.parents.push_back(Value::entity(type, id));
    }
    if (next(8) == 0) entities["Action::\"view\""] = EntityRecord{{Value::entity("Action", "read")}, {}};
    if (next(8) == 0) entities["Action::\"other\""] = EntityRecord{};
    const std::string principal = next(4) == 0 ? "User::\"bob\"" : "User::\"u" + std::to_string(next(3)) + "\"";
    const std::string resource = next(5) == 0 ? "Action::\"read\"" : next(2) ? "Doc::\"d\"" : "Doc::\"e\"";
    const Schema* s = next(3) == 0 ? nullptr : schema.get();
    auto narrow = build_entities(event, uid(principal), uid(resource), s);
    auto general = general_store(event, uid(principal), uid(resource), s);
    const std::string got = describe(narrow), want = describe(general);
    if (got != want) {
      faults += "round " + std::to_string(round) + ":\n  narrow  " + got + "\n  general " + want + "\n";
    } else if (narrow && general) {
      if (auto d = differing(*narrow, *general); !d.empty()) faults += "round " + std::to_string(round) + ":" + d + "\n";
    }
    (general ? stores : errors) += 1;
  }
  EXPECT_EQ(faults, "");
  // Both outcomes are reached often.
  EXPECT_GT(stores, 100u);
  EXPECT_GT(errors, 20u);
}

}  // namespace

namespace {

// A store shared through `ScopeStores` is the store built afresh for the same event, hit or miss;
// failures and events that bring entities are never kept, and the cache stays within its bound.
TEST(ScopeStores, SharedStoreIsTheStoreBuiltAfresh) {
  auto schema = orvane_fixtures::schema(
      "entity Group; entity User in [Group]; entity Doc { owner: String };\n"
      "action read; action view in [read];");
  struct Case {
    std::string principal, resource;
    bool with_schema;
    bool brings_entities;
  };
  const std::string alice = R"(User::"alice")", bob = R"(User::"bob")", doc = R"(Doc::"d")";
  const std::vector<Case> cases = {
      {alice, doc, true, false},
      {bob, doc, true, false},
      {alice, R"(Doc::"e")", true, false},
      {alice, doc, false, false},
      {alice, alice, true, false},
      {alice, R"(Action::"read")", true, false},
      {alice, R"(Action::"view")", true, false},  // fails: never kept
      {R"(Team::"t")", doc, true, false},
      {alice, doc, true, true},
  };
  std::string faults;
  ScopeStores stores_with_schema, stores_without;
  std::size_t kept = 0, built = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      Event event = Event::from_action_parts({}, "view", "request");
      vestrin_language::interpreter::value::uid_to_value(c.principal, event.scope.principal);
      vestrin_language::interpreter::value::uid_to_value(c.resource, event.scope.resource);
      if (c.brings_entities) event.data.entities[R"(User::"alice")"] = EntityRecord{{Value::entity("Group", "g")}, {}};
      const Schema* s = c.with_schema ? schema.get() : nullptr;
      auto request = build_request(event, orvane_policy::Context::empty(), s);
      ASSERT_TRUE(request) << request.error();
      ScopeStores& stores = c.with_schema ? stores_with_schema : stores_without;
      const std::size_t before = stores.size();
      auto shared = build_entities(event, *request, s, stores);
      auto fresh = build_entities(event, *request, s);
      const std::string name = c.principal + " " + c.resource + (c.with_schema ? "" : " (no schema)");
      if (describe(shared) != describe(fresh)) {
        faults += name + ":\n  shared " + describe(shared) + "\n  fresh  " + describe(fresh) + "\n";
      } else if (shared && fresh) {
        if (auto d = differing(*shared, *fresh); !d.empty()) faults += name + ": entities differ:" + d + "\n";
      }
      const bool grew = stores.size() > before;
      if (grew && (!fresh || c.brings_entities || pass == 1)) faults += name + ": kept when it should not be\n";
      kept += grew ? 1 : 0;
      built += pass == 0 && fresh && !c.brings_entities ? 1 : 0;
    }
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ(kept, built);  // each pair that builds, once
  EXPECT_EQ(built, 7u);

  // Past its bound the cache starts over.
  ScopeStores bounded;
  for (std::size_t i = 0; i <= ScopeStores::capacity; ++i) {
    Event event = Event::from_action_parts({}, "view", "request");
    event.scope.principal = Value::entity("User", "u" + std::to_string(i));
    event.scope.resource = Value::entity("Doc", "d");
    auto request = build_request(event, orvane_policy::Context::empty(), schema.get());
    ASSERT_TRUE(request) << request.error();
    ASSERT_TRUE(build_entities(event, *request, schema.get(), bounded));
    EXPECT_LE(bounded.size(), ScopeStores::capacity);
  }
  EXPECT_EQ(bounded.size(), 1u);
}

// Each store holds the schema's action entities: with thousands of actions, the entities kept
// across stores, not the number of pairs, bound the cache.
TEST(ScopeStores, EntitiesKeptStayWithinTheirBound) {
  std::string text = "entity User; entity Doc;\n";
  constexpr std::size_t actions = 3000;
  for (std::size_t i = 0; i < actions; ++i) text += "action a" + std::to_string(i) + ";\n";
  auto schema = orvane_fixtures::schema(text);
  ScopeStores stores;
  std::size_t starts_over = 0, largest = 0, store_size = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    Event event = Event::from_action_parts({}, "a0", "request");
    event.scope.principal = Value::entity("User", "u" + std::to_string(i));
    event.scope.resource = Value::entity("Doc", "d");
    auto request = build_request(event, orvane_policy::Context::empty(), schema.get());
    ASSERT_TRUE(request) << request.error();
    const std::size_t before = stores.size();
    auto store = build_entities(event, *request, schema.get(), stores);
    ASSERT_TRUE(store) << store.error();
    ASSERT_GE(store->size(), actions);
    store_size = store->size();
    EXPECT_LE(stores.entries(), ScopeStores::entry_capacity);
    if (stores.size() <= before) ++starts_over;
    largest = std::max(largest, stores.size());
  }
  EXPECT_GT(starts_over, 0u);
  EXPECT_EQ(largest, ScopeStores::entry_capacity / store_size);
}

}  // namespace
