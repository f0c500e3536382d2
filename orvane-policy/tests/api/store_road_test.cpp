// The public store skips closure passes that cannot change anything (a store shared until it
// changes, entities without ancestors added to a closed store, entities added that the store
// already holds) and answers the store of no entities from the schema. Each case here builds a
// request's store both ways, through the public operations and straight through the core with
// a closure pass at every step, and compares the stores entry by entry.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/coreschema/core_schema.h"

namespace {

namespace ast = orvane_policy_core::ast;
namespace core = orvane_policy_core::entities;
using orvane_policy::Entities;
using orvane_policy::Entity;
using orvane_policy::EntityUid;
using orvane_policy::Schema;

EntityUid uid(const std::string& text) { return EntityUid::from_str(text).value(); }

// An entity of the event, with parents.
Entity entity(const std::string& id, const std::vector<std::string>& parents) {
  std::vector<EntityUid> ps;
  for (const auto& p : parents) ps.push_back(uid(p));
  return Entity::create_in_order(uid(id), {}, ps).value();
}

// The entries in order, each with its ancestors sorted: what two stores must agree on.
std::string describe(const core::Entities& store) {
  std::string out;
  for (const auto& [id, entity] : store.map()) {
    out += id.to_string() + " <";
    std::vector<std::string> ancestors;
    for (const ast::EntityUID& a : entity->ancestors()) ancestors.push_back(a.to_string());
    std::sort(ancestors.begin(), ancestors.end());
    for (const auto& a : ancestors) out += " " + a;
    out += " >\n";
  }
  return out;
}

struct Outcome {
  std::string text;     // the store described, or the failure's text with its step
  bool closed = false;  // the first step's store known closed
};

// The public road: the event's entities, bare scope entities, then the schema's actions. The
// event's entities come in wrapped, or (`from_core`) as the core entities a caller builds.
Outcome public_road(const std::vector<Entity>& event, const std::vector<std::string>& bare, const Schema* schema,
                    bool from_core = false) {
  std::vector<ast::Entity> core_event;
  for (const auto& e : event) core_event.push_back(e.core());
  auto store = from_core ? Entities::from_core_entities(std::move(core_event), schema)
                         : Entities::from_entities(event, schema);
  if (!store) return {"from: " + store.error().message()};
  const bool closed = store->known_closed();
  std::vector<Entity> scope;
  for (const auto& b : bare) scope.push_back(Entity::with_uid(uid(b)));
  auto scoped = std::move(*store).add_entities(std::move(scope));
  if (!scoped) return {"scope: " + scoped.error().message(), closed};
  if (!schema) return {describe(scoped->core()), closed};
  auto actions = schema->action_entities();
  if (!actions) return {"actions: " + actions.error().message(), closed};
  auto done = std::move(*scoped).add_entities(*std::move(actions));
  if (!done) return {"hierarchy: " + done.error().message(), closed};
  return {describe(done->core()), closed};
}

// The same steps through the core, closing at every step, the actions copied.
Outcome core_road(const std::vector<Entity>& event, const std::vector<std::string>& bare, const Schema* schema) {
  const auto& extensions = orvane_policy_core::extensions::Extensions::all_available();
  std::optional<orvane_policy_core::validator::coreschema::CoreSchema> view;
  if (schema) view.emplace(schema->core());
  std::vector<ast::Entity> given;
  for (const auto& e : event) given.push_back(e.core());
  auto store = core::Entities::from_entities(std::move(given), view ? &*view : nullptr, core::ClosureMode::Compute,
                                             extensions);
  if (!store) return {"from: " + store.error().message()};
  std::vector<ast::Entity> scope;
  for (const auto& b : bare) scope.push_back(ast::Entity::with_uid(uid(b).core()));
  auto scoped = std::move(*store).add_entities(std::move(scope), nullptr, core::ClosureMode::Compute, extensions);
  if (!scoped) return {"scope: " + scoped.error().message()};
  if (!schema) return {describe(*scoped)};
  std::vector<ast::Entity> actions;
  for (const auto& a : schema->core().action_entities()) actions.push_back(*a);
  auto done = std::move(*scoped).add_entities(std::move(actions), nullptr, core::ClosureMode::Compute, extensions);
  if (!done) return {"hierarchy: " + done.error().message()};
  return {describe(*done)};
}

TEST(StoreRoad, PublicShortcutsGiveTheCoreStore) {
  const Schema hierarchy = Schema::from_orvaneschema_str(
                               "entity Group in [Group]; entity User in [Group]; entity Doc in [Group];\n"
                               "action read; action write; action view in [read]; action edit in [write, view];")
                               .value();
  const Schema flat = Schema::from_orvaneschema_str("entity User; entity Doc; action view;").value();
  struct Case {
    std::string name;
    std::vector<Entity> event;
    std::vector<std::string> bare;
    const Schema* schema;
  };
  const std::vector<Case> cases = {
      {"nothing but scope", {}, {R"(User::"a")", R"(Doc::"d")"}, &hierarchy},
      {"principal is resource", {}, {R"(User::"a")", R"(User::"a")"}, &hierarchy},
      {"no scope entities", {}, {}, &hierarchy},
      {"chain", {entity(R"(User::"a")", {R"(Group::"t")"}), entity(R"(Group::"t")", {R"(Group::"d")"}),
                 entity(R"(Group::"d")", {R"(Group::"all")"})},
       {R"(Doc::"d")"}, &hierarchy},
      {"chain given late", {entity(R"(Group::"d")", {R"(Group::"all")"}), entity(R"(User::"a")", {R"(Group::"t")"}),
                            entity(R"(Group::"t")", {R"(Group::"d")"})},
       {R"(Doc::"d")"}, &hierarchy},
      {"scope entity below an event entity", {entity(R"(Group::"t")", {})}, {R"(User::"a")", R"(Doc::"d")"}, &hierarchy},
      {"resource an action with parents", {}, {R"(User::"a")", R"(Action::"view")"}, &hierarchy},
      {"resource an action without parents", {}, {R"(User::"a")", R"(Action::"read")"}, &hierarchy},
      {"event brings an action", {entity(R"(Action::"view")", {R"(Action::"read")"})}, {R"(User::"a")"}, &hierarchy},
      {"event brings a wrong action", {entity(R"(Action::"view")", {})}, {R"(User::"a")"}, &hierarchy},
      {"undeclared type", {entity(R"(Team::"t")", {})}, {R"(User::"a")"}, &flat},
      {"bare entity of undeclared type", {}, {R"(Team::"t")"}, &flat},
      {"no schema", {entity(R"(User::"a")", {R"(Group::"t")"}), entity(R"(Group::"t")", {R"(Group::"d")"})},
       {R"(Doc::"d")", R"(Group::"d")"}, nullptr},
      {"no schema, a cycle", {entity(R"(Group::"x")", {R"(Group::"y")"}), entity(R"(Group::"y")", {R"(Group::"x")"})},
       {R"(Doc::"d")"}, nullptr},
      {"no schema, scope clashes", {entity(R"(User::"a")", {R"(Group::"t")"})}, {R"(User::"a")"}, nullptr},
  };
  std::string faults;
  std::vector<std::string> outcomes;
  for (const auto& c : cases) {
    Outcome fast = public_road(c.event, c.bare, c.schema);
    Outcome slow = core_road(c.event, c.bare, c.schema);
    if (fast.text != slow.text) faults += c.name + ":\n  public " + fast.text + "\n  core   " + slow.text + "\n";
    Outcome direct = public_road(c.event, c.bare, c.schema, true);
    if (direct.text != fast.text || direct.closed != fast.closed)
      faults += c.name + ":\n  wrapped " + fast.text + "\n  direct  " + direct.text + "\n";
    outcomes.push_back(fast.text);
  }
  EXPECT_EQ(faults, "");
  // The cases reach what they are meant to: actions in the schema's order, a closed chain, each refusal.
  EXPECT_EQ(outcomes[0],
            "Action::\"edit\" < Action::\"read\" Action::\"view\" Action::\"write\" >\nAction::\"read\" < >\n"
            "Action::\"view\" < Action::\"read\" >\nAction::\"write\" < >\nUser::\"a\" < >\nDoc::\"d\" < >\n");
  EXPECT_NE(outcomes[3].find("User::\"a\" < Group::\"all\" Group::\"d\" Group::\"t\" >"), std::string::npos) << outcomes[3];
  EXPECT_EQ(outcomes[6].rfind("scope: duplicate entity entry", 0), 0u) << outcomes[6];
  EXPECT_EQ(outcomes[10].rfind("from: ", 0), 0u) << outcomes[10];
  EXPECT_EQ(outcomes[13].rfind("from: ", 0), 0u) << outcomes[13];
  EXPECT_EQ(outcomes[14].rfind("scope: duplicate entity entry", 0), 0u) << outcomes[14];
}

// The schema's action entities are the store of no entities: the same entries as the core's.
TEST(StoreRoad, ActionEntitiesAreTheCoreStore) {
  const Schema schema =
      Schema::from_orvaneschema_str("entity User; action read; action view in [read]; action edit in [view];").value();
  auto actions = schema.action_entities();
  ASSERT_TRUE(actions);
  auto core_store = schema.core().action_entities_store();
  ASSERT_TRUE(core_store);
  EXPECT_EQ(describe(actions->core()), describe(*core_store));
  EXPECT_EQ(actions->size(), 3u);
  // Consuming a shared store leaves the schema's own untouched.
  EXPECT_EQ(std::move(*actions).into_entities().size(), 3u);
  EXPECT_EQ(schema.action_entities()->size(), 3u);
}

}  // namespace
