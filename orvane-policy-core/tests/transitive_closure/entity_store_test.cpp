// The entity store: insertion, duplicates, the closure modes, repair after additions and the
// schema's part in a build.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "entities/schema_fixture.h"

namespace orvane_policy_core::entities {
namespace {

using ast::Entity;
using ast::EntityUID;

EntityUID uid(const std::string& type, const std::string& id) {
  return EntityUID(ast::EntityType(ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(type)))), ast::Eid(id));
}
EntityUID user(const std::string& id) { return uid("User", id); }
EntityUID action(const std::string& id) { return uid("Action", id); }

Entity entity(EntityUID id, std::vector<EntityUID> parents = {}, Entity::AttrMap attrs = {}) {
  Entity::UidSet set(parents.begin(), parents.end());
  return Entity(std::move(id), std::move(attrs), {}, std::move(set), {});
}

std::set<std::string> ancestors(const Entities& store, const std::string& id) {
  std::set<std::string> out;
  const Entity* e = store.entity(user(id));
  if (!e) return {"<missing>"};
  for (const EntityUID& a : e->ancestors()) out.insert(a.eid().as_str());
  return out;
}

// The registry is only handed on to the schema.
const extensions::Extensions& no_extensions() { return extensions::Extensions::all_available(); }

TEST(EntityStore, EmptyStoreFindsNothing) {
  auto store = Entities::from_entities({}, nullptr, ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->empty());
  EXPECT_EQ(store->entity(user("a")), nullptr);
  EXPECT_TRUE(std::move(*store).into_entities().empty());
}

TEST(EntityStore, LookupIgnoresLocationsAndIterationKeepsInsertionOrder) {
  auto store = Entities::from_entities({entity(user("b")), entity(user("a")), entity(user("c"))}, nullptr,
                                       ClosureMode::Trust, no_extensions());
  ASSERT_TRUE(store);
  EntityUID located = user("a").with_loc(parser::Loc::make(0, 1, parser::share_source("a")));
  ASSERT_NE(store->entity(located), nullptr);
  EXPECT_EQ(store->entity(located)->uid(), user("a"));
  std::string order;
  for (const auto& [id, e] : store->map()) order += id.eid().as_str();
  EXPECT_EQ(order, "bac");
}

TEST(EntityStore, DuplicatesAreDroppedWhenEqualAndRefusedOtherwise) {
  Entity::AttrMap one = {{"n", ast::PartialValue(ast::Value(1))}};
  Entity::AttrMap two = {{"n", ast::PartialValue(ast::Value(2))}};
  auto same = Entities::from_entities({entity(user("a"), {user("p")}, one), entity(user("a"), {user("p")}, one)},
                                      nullptr, ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 1u);

  auto differ = Entities::from_entities({entity(user("x")), entity(user("a"), {}, one), entity(user("a"), {}, two)},
                                        nullptr, ClosureMode::Compute, no_extensions());
  ASSERT_FALSE(differ);
  ASSERT_NE(differ.error().as<EntitiesError::Duplicate>(), nullptr);
  EXPECT_EQ(differ.error().message(), "duplicate entity entry `User::\"a\"`");

  // Ancestors count as one set, whether given as parents or as closure-added ancestors.
  Entity direct = entity(user("a"), {user("p"), user("q")});
  Entity mixed(user("a"), {}, Entity::UidSet{user("q")}, Entity::UidSet{user("p")}, {});
  EXPECT_TRUE(Entities::from_entities({direct, mixed}, nullptr, ClosureMode::Trust, no_extensions()));
}

TEST(EntityStore, ComputeClosesAncestorsAndRejectsCycles) {
  auto store = Entities::from_entities({entity(user("a"), {user("b")}), entity(user("b"), {user("c")}), entity(user("c"))},
                                       nullptr, ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(store);
  EXPECT_EQ(ancestors(*store, "a"), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(ancestors(*store, "b"), (std::set<std::string>{"c"}));
  EXPECT_EQ(ancestors(*store, "c"), (std::set<std::string>{}));

  // A parent that is not in the store stays, and nothing is reached through it.
  auto open = Entities::from_entities({entity(user("a"), {user("ghost")})}, nullptr, ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(open);
  EXPECT_EQ(ancestors(*open, "a"), (std::set<std::string>{"ghost"}));

  for (auto cyclic : {std::vector<Entity>{entity(user("a"), {user("a")})},
                      std::vector<Entity>{entity(user("a"), {user("b")}), entity(user("b"), {user("a")})}}) {
    auto refused = Entities::from_entities(cyclic, nullptr, ClosureMode::Compute, no_extensions());
    ASSERT_FALSE(refused);
    auto* tc = refused.error().as<EntitiesError::TransitiveClosureError>();
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(tc->error->as_has_cycle(), nullptr);
    EXPECT_EQ(tc->error->as_has_cycle()->vertex_with_loop, user("a"));  // the first in input order
    EXPECT_EQ(refused.error().message(), "transitive closure computation/enforcement error");
  }
}

TEST(EntityStore, TrustTakesAncestorsAsGivenAndVerifyChecksThem) {
  std::vector<Entity> open = {entity(user("a"), {user("b")}), entity(user("b"), {user("c")}), entity(user("c"))};
  auto trusted = Entities::from_entities(open, nullptr, ClosureMode::Trust, no_extensions());
  ASSERT_TRUE(trusted);
  EXPECT_EQ(ancestors(*trusted, "a"), (std::set<std::string>{"b"}));

  auto verified = Entities::from_entities(open, nullptr, ClosureMode::Verify, no_extensions());
  ASSERT_FALSE(verified);
  auto* missing = verified.error().as<EntitiesError::TransitiveClosureError>()->error->as_missing_tc_edge();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->child, user("a"));
  EXPECT_EQ(missing->parent, user("b"));
  EXPECT_EQ(missing->grandparent, user("c"));

  EXPECT_TRUE(Entities::from_entities({entity(user("a"), {user("b"), user("c")}), entity(user("b"), {user("c")})},
                                      nullptr, ClosureMode::Verify, no_extensions()));
}

TEST(EntityStore, AddingRepairsEveryEntityBelowTheUpdatedOnes) {
  auto store = Entities::from_entities({entity(user("a"), {user("b")}), entity(user("b"), {user("c")})}, nullptr,
                                       ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(store);
  EXPECT_EQ(ancestors(*store, "a"), (std::set<std::string>{"b", "c"}));
  auto grown = std::move(*store).add_entities({entity(user("c"), {user("d")})}, nullptr, ClosureMode::Compute,
                                              no_extensions());
  ASSERT_TRUE(grown);
  EXPECT_EQ(ancestors(*grown, "a"), (std::set<std::string>{"b", "c", "d"}));
  EXPECT_EQ(ancestors(*grown, "b"), (std::set<std::string>{"c", "d"}));
  EXPECT_EQ(ancestors(*grown, "c"), (std::set<std::string>{"d"}));

  // The growth pass tests each entity against the set as it stands: z, met after y joined the
  // set, is repaired too.
  auto chain = Entities::from_entities({entity(user("y"), {user("x")}), entity(user("z"), {user("y")})}, nullptr,
                                       ClosureMode::Trust, no_extensions());
  auto repaired = std::move(*chain).add_entities({entity(user("x"), {user("w")})}, nullptr, ClosureMode::Compute,
                                                 no_extensions());
  ASSERT_TRUE(repaired);
  EXPECT_EQ(ancestors(*repaired, "z"), (std::set<std::string>{"y", "x", "w"}));

  auto cyclic = Entities::from_entities({entity(user("a"), {user("b")})}, nullptr, ClosureMode::Compute, no_extensions());
  auto refused = std::move(*cyclic).add_entities({entity(user("b"), {user("a")})}, nullptr, ClosureMode::Compute,
                                                 no_extensions());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "transitive closure computation/enforcement error");

  auto dup = Entities::from_entities({entity(user("a"))}, nullptr, ClosureMode::Compute, no_extensions());
  auto clash = std::move(*dup).add_entities({entity(user("a"), {user("b")})}, nullptr, ClosureMode::Compute,
                                            no_extensions());
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "duplicate entity entry `User::\"a\"`");
}

// Declares `A` (ancestors of type `B` only), `B` (ancestors of type `C`), `User` (no
// attributes) and the actions `view` (ancestors `read` and `root`), `read` (`root`) and `root`.
struct StoreSchema : testing::TableSchema {
  StoreSchema() {
    declare("A", testing::TypeDecl::allowing({testing::ety("B")}));
    declare("B", testing::TypeDecl::allowing({testing::ety("C")}));
    declare("C", testing::TypeDecl());
    declare("User", testing::TypeDecl::allowing({testing::ety("User")}));
    auto act = [](const char* id) { return testing::euid("Action", id); };
    view = declare_action(entity(act("view"), {act("read"), act("root")}));
    declare_action(entity(act("read"), {act("root")}));
    declare_action(entity(act("root")));
  }
  std::shared_ptr<const Entity> view;
};

TEST(EntityStore, SchemaChecksEntitiesAndSuppliesItsActions) {
  StoreSchema schema;
  auto empty = Entities::from_entities({}, &schema, ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 3u);
  // Shared with the schema, not copied.
  EXPECT_EQ(empty->shared_entity(action("view")), schema.view);

  // Non-actions are checked before the closure, on their ancestors as given (`a` gains an
  // ancestor of type `C` only through it); actions after it (`view` matches its declaration
  // only once closed). A conforming action given by the caller gives way to the schema's own.
  auto store = Entities::from_entities({entity(action("view"), {action("read")}), entity(action("read"), {action("root")}),
                                        entity(action("root")), entity(uid("A", "a"), {uid("B", "b")}),
                                        entity(uid("B", "b"), {uid("C", "c")}), entity(uid("C", "c"))},
                                       &schema, ClosureMode::Compute, no_extensions());
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store->shared_entity(action("view")), schema.view);
  EXPECT_TRUE(store->entity(uid("A", "a"))->is_ancestor(uid("C", "c")));

  // The same entities checked after the closure would fail; checked by `add_entities` (before
  // its closure, actions included) they pass too.
  auto added = std::move(*Entities::from_entities({}, nullptr, ClosureMode::Compute, no_extensions()))
                   .add_entities({entity(uid("A", "a"), {uid("B", "b")}), entity(uid("B", "b"), {uid("C", "c")})},
                                 &schema, ClosureMode::Compute, no_extensions());
  EXPECT_TRUE(added);

  auto refused = Entities::from_entities({entity(user("ok")), entity(uid("Ghost", "g"))}, &schema,
                                         ClosureMode::Compute, no_extensions());
  ASSERT_FALSE(refused);
  const auto* invalid = refused.error().as<EntitiesError::InvalidEntity>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->error->message(), "entity `Ghost::\"g\"` has type `Ghost` which is not declared in the schema");
  EXPECT_EQ(refused.error().message(), "entity does not conform to the schema");

  // An action that differs from its declaration before the closure runs.
  auto mismatch = Entities::from_entities({entity(action("view"), {action("other")})}, &schema, ClosureMode::Compute,
                                          no_extensions());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().as<EntitiesError::InvalidEntity>()->error->message(),
            "definition of action `Action::\"view\"` does not match its schema declaration");

  // Adding checks every incoming entity, actions included, and adds no schema actions.
  auto plain = Entities::from_entities({}, nullptr, ClosureMode::Compute, no_extensions());
  auto refused_action = std::move(*plain).add_entities({entity(action("bad_action"))}, &schema, ClosureMode::Compute,
                                                       no_extensions());
  ASSERT_FALSE(refused_action);
  EXPECT_EQ(refused_action.error().as<EntitiesError::InvalidEntity>()->error->message(),
            "found action entity `Action::\"bad_action\"`, but it was not declared as an action in the schema");

  // The schema that declares nothing refuses every entity and adds no actions.
  json::schema::NoEntitiesSchema nothing;
  EXPECT_EQ(Entities::from_entities({}, &nothing, ClosureMode::Compute, no_extensions())->size(), 0u);
  EXPECT_FALSE(Entities::from_entities({entity(user("a"))}, &nothing, ClosureMode::Compute, no_extensions()));
}

TEST(EntityStore, ClosureCopiesEntitiesSharedElsewhere) {
  StoreSchema schema;
  auto store = Entities::from_entities({}, &schema, ClosureMode::Trust, no_extensions());
  ASSERT_TRUE(store);
  // `read` gains a parent; `view` (shared with the schema) must gain it as an ancestor without
  // the schema's entity changing.
  auto grown = std::move(*store).add_entities({}, nullptr, ClosureMode::Trust, no_extensions());
  ASSERT_TRUE(grown);
  EntityMap map;
  for (const auto& [id, e] : grown->map()) map.insert_or_assign(id, ast::SharedEntity(e.share()));
  map.insert_or_assign(action("read"), ast::SharedEntity(entity(action("read"), {action("top")})));
  std::vector<EntityUID> updated = {action("view")};
  ASSERT_FALSE(transitive_closure::repair_tc(map, std::span<const EntityUID>(updated), true));
  EXPECT_TRUE(map.find(action("view"))->second->is_ancestor(action("top")));
  EXPECT_FALSE(schema.view->is_ancestor(action("top")));

  // Handing a store's entities over copies those held elsewhere and takes the others.
  std::vector<Entity> out = std::move(*grown).into_entities();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].is_ancestor(action("top")));
  EXPECT_EQ(schema.view.use_count(), 2);  // the schema's list and its `view` field
}

}  // namespace
}  // namespace orvane_policy_core::entities
