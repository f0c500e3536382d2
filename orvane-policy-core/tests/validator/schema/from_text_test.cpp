// Validated schemas read from schema text: the construction's errors in pipeline order, and
// closures and action entities on small hand-checked schemas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/type_conversion.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;
using orvane_policy_core::extensions::Extensions;
namespace types = orvane_policy_core::validator::types;
namespace orvane_schema = orvane_policy_core::validator::orvane_schema;

std::expected<ConditionalFragment, std::string> fragment_of(std::string_view text) {
  auto read = orvane_schema::from_orvaneschema_str(text);
  if (!read) return std::unexpected("read: " + read.error().message());
  auto fragment = from_schema_fragment(read->fragment);
  if (!fragment) return std::unexpected(fragment.error().message());
  return *std::move(fragment);
}

std::expected<Schema, std::string> from_texts(std::vector<std::string_view> texts) {
  std::vector<ConditionalFragment> fragments;
  for (auto text : texts) {
    auto fragment = fragment_of(text);
    if (!fragment) return std::unexpected(fragment.error());
    fragments.push_back(*std::move(fragment));
  }
  auto built = ValidatorSchema::from_schema_fragments(std::move(fragments), Extensions::all_available());
  if (!built) return std::unexpected(built.error().message());
  return *built;
}

// Hash-ordered sets (an entity's parents) in name order.
std::vector<std::string> sorted_texts(const auto& items) {
  std::vector<std::string> out = texts(items);
  std::sort(out.begin(), out.end());
  return out;
}

// Schema text writes every entity shape as a record and names extension types only through
// common types, so the shape and conversion failures of the entity-type step (and the reserved
// parents of the inversion steps, refused earlier) are reached from the document model only:
// validator_schema_test.cpp covers them.
TEST(ValidatorSchemaFromText, EveryStepReportsItsErrorInOrder) {
  struct Row {
    std::string step;
    std::vector<std::string_view> texts;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"3", {"entity User; namespace NS { type User = Long; }"},
       "definition of `NS::User` illegally shadows the existing definition of `User`"},
      {"3", {R"(action "read"; namespace NS { action "read"; })"},
       R"(definition of `NS::Action::"read"` illegally shadows the existing definition of `Action::"read"`)"},
      {"6", {"entity A { x: M2 }; type C = M1;"}, "failed to resolve types: M1, M2"},
      {"6", {R"(action a in ["x", "y"];)"}, R"(undeclared actions: Action::"x" and Action::"y")"},
      {"7", {"namespace NS { type T = Long; }", "namespace NS { type T = String; }"}, "duplicate common type `NS::T`"},
      {"7", {"namespace NS { entity E; }", "namespace NS { entity E; }"}, "duplicate entity type `NS::E`"},
      {"7", {"namespace NS { action view; }", "namespace NS { action view; }"}, R"(duplicate action `NS::Action::"view"`)"},
      {"8", {"type A = B; type B = A; type C = A;"}, "cycle in common type references containing `A`"},
      {"8", {"type A = { x: B, y: D }; type B = A; type D = Long;"}, "cycle in common type references containing `A`"},
      {"12", {"type T = Long; entity P; action view appliesTo { principal: P, resource: P, context: T };"},
       R"(Context for action Action::"view" is declared with a type other than `Record`)"},
      {"14", {R"(action a in ["b"]; action b in ["a"];)"}, R"(cycle in action hierarchy containing `Action::"a"`)"},
      {"14", {R"(namespace NS { action a in ["a"]; })"}, R"(cycle in action hierarchy containing `NS::Action::"a"`)"},
      {"15", {"entity E in [Action]; action view;"}, "undeclared entity type: Action"},
      {"15", {"entity E; action view appliesTo { principal: [Action, E], resource: NS::Action }; namespace NS { action v; }"},
       "undeclared entity types: Action and NS::Action"},
  };
  std::string faults;
  for (const auto& row : rows) {
    auto built = from_texts(row.texts);
    std::string got = built ? "ok" : built.error();
    if (got != row.message) faults += "step " + row.step + ": expected " + row.message + "\n        got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ValidatorSchemaFromText, HandCheckedClosures) {
  auto built = from_texts({R"(
    namespace App {
      entity User in [Team] { name: String, manager?: User };
      entity Team in [Org, Team];
      entity Org;
      entity Doc { owner: User, tags: Set<String> } tags Long;
      action read;
      action write in [read];
      action delete in [write] appliesTo { principal: [User], resource: Doc, context: { reason: String } };
      action share in ["read", Action::"write"] appliesTo { principal: User, resource: [Doc, Team] };
    }
  )"});
  ASSERT_TRUE(built) << built.error();
  const Schema& schema = *built;
  EXPECT_EQ(sorted_texts(schema->get_entity_type(ety("App::Org"))->descendants), (std::vector<std::string>{"App::Team", "App::User"}));
  EXPECT_EQ(sorted_texts(schema->get_entity_type(ety("App::Team"))->descendants), (std::vector<std::string>{"App::Team", "App::User"}));
  EXPECT_TRUE(schema->get_entity_type(ety("App::User"))->descendants.empty());
  EXPECT_EQ(sorted_texts(*schema->ancestors(ety("App::User"))), (std::vector<std::string>{"App::Org", "App::Team"}));

  auto read = euid("App::Action", "read");
  EXPECT_EQ(sorted_texts(schema->get_action_id(read)->descendants),
            (std::vector<std::string>{R"(App::Action::"delete")", R"(App::Action::"share")", R"(App::Action::"write")"}));
  EXPECT_EQ(sorted_texts((*schema->get_action_entity(euid("App::Action", "delete")))->parents()),
            (std::vector<std::string>{R"(App::Action::"read")", R"(App::Action::"write")"}));
  EXPECT_EQ(sorted_texts((*schema->get_action_entity(euid("App::Action", "share")))->parents()),
            (std::vector<std::string>{R"(App::Action::"read")", R"(App::Action::"write")"}));
  EXPECT_TRUE((*schema->get_action_entity(read))->parents().empty());
  EXPECT_EQ(schema->unlinked_request_envs().size(), 3u);
  EXPECT_EQ(schema->get_action_id(euid("App::Action", "delete"))->context.to_string(), "{reason: String,}");
  EXPECT_EQ(schema->get_entity_type(ety("App::Doc"))->tag_type()->to_string(), "Long");
}

std::string numbered(std::string_view pattern, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    std::string line(pattern);
    for (std::size_t at; (at = line.find('#')) != std::string::npos;) line.replace(at, 1, std::to_string(i));
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, std::to_string(i + 1));
    out += line;
  }
  return out;
}

// `T#` holds the one before it twice: its expansion doubles with every type. Resolved types
// are shared, so forty of them cost their text; the small case prints its whole expansion.
TEST(ValidatorSchemaFromText, CommonTypesUsedTwiceAreSharedNotCopied) {
  auto small = from_texts({"type T0 = Long;\n" + numbered("type T@ = {a: T#, b?: T#};\n", 0, 2) + "entity E { x: T2 };"});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ((*small)->get_entity_type(ety("E"))->attr("x")->attr_type.to_string(),
            "{a: {a: Long,b?: Long,},b?: {a: Long,b?: Long,},}");

  constexpr std::size_t n = 40;
  auto built = from_texts({"type T0 = Set<User>;\nentity User;\n" + numbered("type T@ = {a: T#, b?: T#};\n", 0, n) +
                           "entity E { x: T" + std::to_string(n) + " };"});
  ASSERT_TRUE(built) << built.error();
  const types::Type* at = &(*built)->get_entity_type(ety("E"))->attr("x")->attr_type;
  for (std::size_t level = 0; level < n; ++level) {
    const auto* record = at->as<types::Type::Record>();
    ASSERT_NE(record, nullptr) << level;
    const types::AttributeType* a = record->attrs.get_attr("a");
    const types::AttributeType* b = record->attrs.get_attr("b");
    ASSERT_TRUE(a && b && a->is_required && !b->is_required) << level;
    ASSERT_EQ(a->attr_type, b->attr_type) << level;
    at = &a->attr_type;
  }
  EXPECT_EQ(at->to_string(), "Set<User>");
}

// Deeper than the cap, an expansion fails as a too deeply nested type does; at the cap it holds.
TEST(ValidatorSchemaFromText, ExpandedCommonTypesAreBoundedInDepth) {
  for (std::size_t depth : {max_common_type_nesting, max_common_type_nesting + 1}) {
    auto built = from_texts({numbered("type S# = Set<S@>;\n", 0, depth) + "type S" + std::to_string(depth) + " = Long;"});
    EXPECT_EQ(built ? "ok" : built.error(), depth > max_common_type_nesting ? "recursion limit reached" : "ok") << depth;
  }
}

// A cycle that mentions a long chain: the first name on the cycle, found by one search rather
// than one per name left over (which took minutes at this size).
TEST(ValidatorSchemaFromText, ACycleIsNamedInOneSearch) {
  constexpr std::size_t n = 20000;
  auto built = from_texts({"type Zy = {x: Zz, c: C0};\ntype Zz = {y: Zy};\n" + numbered("type C# = {z: C@};\n", 0, n) +
                           "type C" + std::to_string(n) + " = Long;"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "cycle in common type references containing `Zy`");
}

// Closed hierarchies cost a few bytes per ancestor pair: a chain of 3,000 entity types (4.5
// million pairs, which took a gigabyte as ordered sets of names) and one of 1,000 actions.
TEST(ValidatorSchemaFromText, LongHierarchiesClose) {
  constexpr std::size_t n = 3000;
  auto built = from_texts({"entity E0;\n" + numbered("entity E@ in [E#];\n", 0, n - 1) + "action a0;\n" +
                           numbered("action a@ in [a#];\n", 0, 999)});
  ASSERT_TRUE(built) << built.error();
  const Schema& schema = *built;
  EXPECT_EQ(schema->get_entity_type(ety("E0"))->descendants.size(), n - 1);
  EXPECT_EQ(schema->get_entity_type(ety("E2999"))->descendants.size(), 0u);
  const auto& middle = schema->get_entity_type(ety("E1500"))->descendants;
  EXPECT_EQ(middle.size(), n - 1501);
  EXPECT_TRUE(middle.contains(ety("E1501")) && middle.contains(ety("E2999")));
  EXPECT_FALSE(middle.contains(ety("E1500")) || middle.contains(ety("E1499")) || middle.contains(ety("Nobody")));
  EXPECT_TRUE(std::is_sorted(middle.begin(), middle.end()));
  EXPECT_EQ(schema->ancestors(ety("E3"))->size(), 3u);
  EXPECT_EQ(schema->get_action_id(euid("Action", "a0"))->descendants.size(), 999u);
  EXPECT_EQ((*schema->get_action_entity(euid("Action", "a999")))->parents().size(), 999u);
}

// The indexes built once with the schema answer as the lists they index: each action entity's
// parents (positions shared with the descendant sets) are the actions whose descendants hold
// it; an action type reaches another when some action of the first has a descendant of the
// second; an action is in a set of uids when the set's listing holds it. Actions of three types,
// with hierarchies across the types.
TEST(ValidatorSchemaFromText, ActionIndexesAnswerAsTheListsDo) {
  auto built = from_texts({R"(
    entity U;
    action top;
    action mid in [top];
    action low in [mid, A::Action::"a2"];
    namespace A {
      action a0;
      action a1 in [a0];
      action a2 in [a1];
      action c in [B::Action::"x"];
    }
    namespace B {
      action x;
      action y in [x];
    }
  )"});
  ASSERT_TRUE(built) << built.error();
  const Schema& schema = *built;
  std::vector<EntityUID> uids;
  for (const auto& action : schema->action_ids()) uids.push_back(action.name);
  const EntityUID undeclared = euid("A::Action", "nope");
  const EntityUID user = euid("U", "u");
  std::vector<EntityUID> probes = uids;
  probes.push_back(undeclared);
  probes.push_back(user);
  std::string faults;
  for (const auto& action : schema->action_ids()) {
    const ast::Entity& entity = **schema->get_action_entity(action.name);
    if (!entity.parents().is_indexed()) faults += action.name.to_string() + ": parents held as a hash set\n";
    std::vector<std::string> expected;
    for (const auto& other : schema->action_ids()) {
      if (other.descendants.contains(action.name)) expected.push_back(other.name.to_string());
    }
    std::sort(expected.begin(), expected.end());
    if (sorted_texts(entity.parents()) != expected) faults += action.name.to_string() + ": parents differ\n";
    for (const EntityUID& probe : probes) {
      const bool ancestor = std::find(expected.begin(), expected.end(), probe.to_string()) != expected.end();
      if (entity.is_ancestor(probe) != ancestor) faults += action.name.to_string() + " is_ancestor " + probe.to_string() + "\n";
    }
  }
  std::vector<ast::EntityType> types = {ety("Action"), ety("A::Action"), ety("B::Action"), ety("U"), ety("C::Action")};
  std::size_t reached = 0;
  for (const auto& ancestor : types) {
    for (const auto& descendant : types) {
      bool expected = false;
      for (const auto& action : schema->action_ids()) {
        if (action.name.entity_type() != ancestor) continue;
        for (const EntityUID& d : action.descendants) expected = expected || d.entity_type() == descendant;
      }
      reached += expected;
      if (schema->action_type_reaches(ancestor, descendant) != expected)
        faults += "reaches " + ancestor.to_string() + " -> " + descendant.to_string() + "\n";
    }
  }
  EXPECT_EQ(reached, 5u);  // Action->Action, A->Action, A->A, B->A, B->B
  const std::vector<std::vector<EntityUID>> sets = {
      {},
      {user},
      {euid("Action", "top")},
      {euid("A::Action", "a0"), euid("B::Action", "y")},
      {euid("B::Action", "x"), user},
      {undeclared},
      {euid("A::Action", "a1"), undeclared},
      {undeclared, euid("B::Action", "x")},
  };
  for (std::size_t i = 0; i < sets.size(); ++i) {
    auto listed = schema->get_actions_in_set(sets[i]);
    for (const EntityUID& probe : probes) {
      std::optional<bool> expected;
      if (listed) expected = std::find(listed->begin(), listed->end(), probe) != listed->end();
      if (schema->is_action_in_set(probe, sets[i]) != expected)
        faults += "set " + std::to_string(i) + " holds " + probe.to_string() + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// A namespace's qualification makes a plain action (no parents, no applies-to types, a context
// record without attributes, open or closed) where it lives; every action, plain or not, comes
// out as the action-by-action qualification gives it, location included.
TEST(ValidatorSchemaFromText, PlainActionsQualifyAsEveryActionDoes) {
  auto fragment = fragment_of(
      "entity U; entity R; type Ctx = { a: U };\n"
      "action a; action b appliesTo { principal: U, resource: R };\n"
      "action c in [a]; action d appliesTo { principal: U, resource: R, context: { x: R } };\n"
      "action e appliesTo { principal: U, resource: R, context: Ctx }; action f, g;\n"
      "action h appliesTo { principal: U, resource: R, context: {} };\n"
      "namespace N { action p; action q in [Action::\"a\"]; }\n");
  ASSERT_TRUE(fragment) << fragment.error();
  const AllDefs defs = all_defs_of(*fragment);
  std::size_t compared = 0;
  for (const ConditionalNamespaceDef& def : fragment->namespaces) {
    ConditionalNamespaceDef copy = def;
    auto qualified = fully_qualify_type_references(std::move(copy), defs);
    ASSERT_TRUE(qualified) << qualified.error().message();
    ASSERT_EQ(qualified->actions.size(), def.actions.size());
    for (const auto& [uid, action] : def.actions) {
      auto one = fully_qualify_type_references(action, defs);
      ASSERT_TRUE(one) << uid.to_string();
      const auto& made = qualified->actions.at(uid);
      EXPECT_EQ(made, *one) << uid.to_string();
      EXPECT_EQ(made.loc, one->loc) << uid.to_string();
      EXPECT_EQ(made.context.loc, one->context.loc) << uid.to_string();
      ++compared;
    }
  }
  EXPECT_EQ(compared, 10u);
}

}  // namespace
