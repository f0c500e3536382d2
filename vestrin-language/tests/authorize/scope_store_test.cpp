// The store of a decided event adds the bare principal and resource through the store's narrow
// road for bare entities. Each case here builds the store that way (`build_entities`) and the
// general way (a `Entity::with_uid` per scope uid through `add_entities`), and requires the same
// store, entry by entry in the same order, with the same closedness, or the same error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/message_template.h"
#include "support/orvane_fixtures.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/authorize/policy_engine.h"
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

using vestrin_language::engine::OrvanePolicyEngine;
using vestrin_language::engine::PolicyEngine;
using vestrin_language::engine::PolicyEngineResponse;

// The whole answer in one text.
std::string answer_text(const PolicyEngineResponse& answer) {
  std::string out = answer.decision == orvane_policy::Decision::Allow ? "allow" : "deny";
  for (const auto& id : answer.reasons) out += " [" + id + "]";
  for (const auto& error : answer.errors) out += " {" + error + "}";
  return out;
}

// An engine that reads whole stores only: the default shared road builds the store.
class WholeStoreEngine final : public PolicyEngine {
 public:
  std::expected<void, vestrin_language::api::Error> prepare(vestrin_language::engine::SharedPolicySet policies,
                                                            vestrin_language::engine::SharedSchema schema) override {
    return inner_.prepare(std::move(policies), std::move(schema));
  }
  PolicyEngineResponse is_authorized(const orvane_policy::Request& request, const Entities& entities) const override {
    return inner_.is_authorized(request, entities);
  }

 private:
  OrvanePolicyEngine inner_;
};

// Rules asking every entity question: attributes and tags of the scope entities (by the
// request's uid and by a literal), `has`, `in` over groups and the action hierarchy, entities
// that do not exist.
std::vector<std::pair<std::string, std::string>> entity_questions() {
  return {
      {"has", R"(permit(principal, action, resource) when { principal has name };)"},
      {"attr", R"(permit(principal, action, resource) when { principal.name == "a" };)"},
      {"owner", R"(permit(principal, action, resource) when { resource.owner == "u" };)"},
      {"literal", R"(permit(principal, action, resource) when { User::"alice".name == "a" };)"},
      {"literal_has", R"(permit(principal, action, resource) when { Doc::"d" has owner };)"},
      {"tag", R"(permit(principal, action, resource) when { principal.hasTag("t") };)"},
      {"get_tag", R"(permit(principal, action, resource) when { resource.getTag("t") == "x" };)"},
      {"group", R"(permit(principal in Group::"g", action in Action::"read", resource);)"},
      {"action_in", R"(permit(principal, action, resource) when { action in Action::"read" };)"},
      {"self", R"(forbid(principal, action, resource) when { resource in principal };)"},
      {"absent", R"(permit(principal, action, resource) when { Team::"t".a == 1 };)"},
      {"is", R"(permit(principal is User, action == Action::"edit", resource is Doc);)"},
      {"one", R"(forbid(principal == User::"u-17", action, resource) unless { resource has owner };)"},
  };
}

// An event without entities decided through the shared base (`ScopeBase`, the engine reading the
// base with bare scope entities beside it) answers as the store built afresh for it does: the
// same decision, reasons and error texts, the same failure text where the store fails; and the
// store the base stands for (`scope_store`) is that store, entry by entry. The rules ask every
// entity question: attributes and tags of the scope entities (by the request's uid and by a
// literal), `has`, `in` over groups and the action hierarchy, entities that do not exist.
TEST(ScopeBase, DecidesAsTheStoreBuiltAfresh) {
  auto schema = orvane_fixtures::schema(
      "entity Group; entity User in [Group] { name?: String } tags String; entity Doc { owner: String };\n"
      "action read; action view in [read]; action edit;");
  auto policies = orvane_fixtures::policy_set(entity_questions());
  OrvanePolicyEngine engine;
  ASSERT_TRUE(engine.prepare(policies, schema));
  WholeStoreEngine whole;
  ASSERT_TRUE(whole.prepare(policies, schema));
  const ScopeBase with_schema(schema.get()), without_schema;
  struct Case {
    std::string principal, action, resource;
    bool with_schema;
  };
  const std::string alice = R"(User::"alice")", bob = R"(User::"bob")", doc = R"(Doc::"d")";
  const std::vector<Case> cases = {
      {alice, "view", doc, true},
      {bob, "read", doc, true},
      {alice, "edit", doc, true},
      {alice, "view", alice, true},
      {alice, "view", doc, false},
      {alice, "edit", alice, false},
      {alice, "view", R"(Action::"read")", true},  // a bare action the base holds
      {alice, "view", R"(Action::"edit")", true},
      {alice, "view", R"(Action::"view")", true},  // an action with parents: fails
      {R"(Action::"view")", "read", doc, true},
      {R"(Action::"view")", "read", doc, false},
      {R"(Team::"t")", "edit", doc, true},
      {R"(Group::"g")", "read", R"(Group::"g")", true},
  };
  std::string faults;
  std::size_t failures = 0, allowed = 0;
  for (const auto& c : cases) {
    Event event = Event::from_action_parts({}, c.action, "request");
    vestrin_language::interpreter::value::uid_to_value(c.principal, event.scope.principal);
    vestrin_language::interpreter::value::uid_to_value(c.resource, event.scope.resource);
    const Schema* s = c.with_schema ? schema.get() : nullptr;
    const ScopeBase& shared = c.with_schema ? with_schema : without_schema;
    auto request = build_request(event, orvane_policy::Context::empty(), s);
    ASSERT_TRUE(request) << request.error();
    const std::string name = c.principal + " " + c.action + " " + c.resource + (c.with_schema ? "" : " (no schema)");
    auto fresh = build_entities(event, *request, s);
    auto base = shared.base_for(*request);
    if (!fresh || !base) {
      const std::string want = fresh ? "a store" : fresh.error(), got = base ? "a base" : base.error();
      if (got != want) faults += name + ":\n  shared " + got + "\n  fresh  " + want + "\n";
      ++failures;
      continue;
    }
    if (*base == nullptr) {
      faults += name + ": no shared road\n";
      continue;
    }
    const std::string want = answer_text(engine.is_authorized(*request, *fresh));
    const std::string got = answer_text(engine.is_authorized_in_scope(*request, **base));
    const std::string built = answer_text(whole.is_authorized_in_scope(*request, **base));
    if (got != want || built != want) {
      faults += name + ":\n  shared " + got + "\n  built  " + built + "\n  fresh  " + want + "\n";
    }
    if (engine.decide_in_scope(*request, **base) != engine.decide(*request, *fresh)) faults += name + ": decision differs\n";
    const Entities store = scope_store(**base, *request);
    if (describe(store) != describe(*fresh)) {
      faults += name + ":\n  stands for " + describe(store) + "\n  fresh      " + describe(*fresh) + "\n";
    } else if (auto d = differing(store, *fresh); !d.empty()) {
      faults += name + ": entities differ:" + d + "\n";
    }
    allowed += want.starts_with("allow") ? 1 : 0;
  }
  EXPECT_EQ(faults, "");
  // Both answers and the failures are reached.
  EXPECT_EQ(failures, 2u);
  EXPECT_GT(allowed, 2u);
}

// The base is made once and holds the schema's action entities only, whatever the number of
// distinct principals and resources asked about; a base that is not closed sends every event to
// the road that builds its own store.
TEST(ScopeBase, HoldsTheActionsOnly) {
  auto schema = orvane_fixtures::schema("entity User; entity Doc; action read; action view in [read];");
  const ScopeBase base(schema.get());
  EXPECT_EQ(base.size(), 2u);
  for (std::size_t i = 0; i < 2000; ++i) {
    Event event = Event::from_action_parts({}, "view", "request");
    event.scope.principal = Value::entity("User", "u" + std::to_string(i));
    event.scope.resource = Value::entity("Doc", "d" + std::to_string(i % 7));
    auto request = build_request(event, orvane_policy::Context::empty(), schema.get());
    ASSERT_TRUE(request) << request.error();
    auto shared = base.base_for(*request);
    ASSERT_TRUE(shared && *shared != nullptr);
    EXPECT_EQ((*shared)->size(), 2u);
  }
  EXPECT_EQ(base.size(), 2u);
  EXPECT_EQ(ScopeBase().size(), 0u);
}

}  // namespace

namespace {

namespace authorize = vestrin_language::authorize;

std::string shown(const std::optional<authorize::Response>& response) {
  if (!response) return "none";
  std::string out = response->decision == authorize::Decision::Allow ? "Allow" : "Deny";
  for (const auto& reason : response->reasons) out += " " + reason.policy_id + "@" + std::to_string(reason.index);
  for (const auto& error : response->errors) out += " | " + error;
  return out;
}

// Generated requests naming thousands of distinct principals and resources (odd ones among them:
// actions, groups, undeclared types, texts that are no uid) decide through an authorizer's
// shared base, from their texts and as events, as they do where the policy engine is given the
// store built for each.
TEST(ScopeBase, ManyDistinctPairsDecideAsWholeStores) {
  auto schema = orvane_fixtures::schema(
      "entity Group; entity User in [Group] { name?: String } tags String; entity Doc { owner: String };\n"
      "action read; action view in [read]; action edit;");
  auto parts = [&] {
    authorize::LoweredParts p;
    const auto questions = entity_questions();
    for (const auto& [id, text] : questions) p.policy_ids.push_back(id);
    p.policies = orvane_fixtures::policy_set(questions);
    p.schema = schema;
    p.decision_kinds = {"request"};
    return p;
  };
  auto texts = authorize::Authorizer::create(parts());
  auto events = authorize::Authorizer::create(parts());
  auto whole = *authorize::AuthorizerBuilder(parts()).policy_engine(std::make_unique<WholeStoreEngine>()).build();
  ASSERT_FALSE(texts.reads_event_fields());
  auto next = [random = std::mt19937_64(0x9E3779B97F4A7C15u)](std::uint64_t bound) mutable { return random() % bound; };
  static const std::vector<std::string> odd = {R"(Action::"view")", R"(Action::"read")", R"(Group::"g")",
                                               R"(Team::"t")", R"(User::"u-17")", R"(Doc::"d")", "not a uid"};
  static const std::vector<std::string> actions = {"Action::read", "Action::view", "Action::edit", "Action::other"};
  std::string faults;
  std::size_t allowed = 0, failed = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string principal = next(10) == 0 ? odd[next(odd.size())] : "User::\"u-" + std::to_string(next(2000)) + "\"";
    const std::string resource = next(10) == 0 ? odd[next(odd.size())] : "Doc::\"d-" + std::to_string(next(2000)) + "\"";
    const std::string& action = actions[next(actions.size())];
    Event event;
    event.data.kind = "request";
    event.set_action(action);
    event.set_principal(principal);
    event.set_resource(resource);
    const std::string want = shown(whole.is_authorized(event));
    const std::string as_event = shown(events.is_authorized(event));
    const std::string from_texts = shown(texts.decide_request({action, principal, resource}, std::nullopt));
    auto decision = texts.decide_request_decision({action, principal, resource}, std::nullopt);
    const std::string alone = !decision ? "none" : *decision == authorize::Decision::Allow ? "Allow" : "Deny";
    if (as_event != want || from_texts != want || alone != want.substr(0, want.find(' '))) {
      faults += action + " " + principal + " " + resource + ":\n  event " + as_event + "\n  texts " + from_texts +
                "\n  alone " + alone + "\n  whole " + want + "\n";
    }
    allowed += want.starts_with("Allow") ? 1 : 0;
    failed += want.find("scope entities") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(allowed, 300u);
  EXPECT_GT(failed, 5u);
}

}  // namespace
