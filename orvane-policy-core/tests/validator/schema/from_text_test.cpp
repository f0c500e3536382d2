// Validated schemas read from schema text: the construction's errors in pipeline order, and
// closures and action entities on small hand-checked schemas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;
using orvane_policy_core::extensions::Extensions;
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

}  // namespace
