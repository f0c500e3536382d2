/*
 * Tests the view that answers questions about entity types and actions from a validated schema,
 * and the entity store that checks its entities through that view. The tests read one shared
 * schema, built once from a small document with a parent chain, a type that is its own parent, an
 * enumerated type and one base name in two namespaces. The position test also builds a second
 * schema from the same document, lets go of it and then reads the descriptions taken from it.
 * Since the shared schema is one object for the whole run, a test that wants to alter a part of it
 * has to work on a copy.
 */
#include "orvane_policy_core/validator/coreschema/core_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using orvane_policy_core::extensions::Extensions;
using orvane_policy_core::validator::coreschema::CoreSchema;
using orvane_policy_core::validator::schema::ValidatorEntityType;
using orvane_policy_core::validator::schema::ValidatorSchema;
namespace entities = orvane_policy_core::entities;

// A declares only B as parent and B only C, so C can appear among A's ancestors only through the
// closure. The attributes go in as b, a, c, while the tests expect the required ones as a, b.
Doc sample_document() {
  js::AttributesMap<RawName> attributes;
  attributes.emplace("b", js::TypeOfAttribute<RawName>(eoc("Long")));
  attributes.emplace("a", js::TypeOfAttribute<RawName>(eoc("String")));
  // The false makes c optional: it keeps its Set<Long> type but stays out of required_attrs.
  attributes.emplace("c", js::TypeOfAttribute<RawName>(RawType::set(eoc("Long")), {}, false));
  Doc doc;
  doc.entity("", "A", raws({"B"}), RawType::record(std::move(attributes)), eoc("String"))
      .entity("", "B", raws({"C"}))
      .entity("", "C")
      .entity("", "Self", raws({"Self"}))
      .enum_entity("", "Color", {"red", "green"})
      .entity("NS", "User")
      .entity("Other", "User")
      .action("", "view", {}, {}, rec({}), std::vector{parent("read")})
      .bare_action("", "read");
  return doc;
}

// The static pointer holds the schema until the program ends, so the reference stays valid and
// each call yields the same object.
const ValidatorSchema& sample() {
  static const std::shared_ptr<const ValidatorSchema> schema = must_build(sample_document());
  return *schema;
}

TEST(CoreSchema, AnswersForEntityTypes) {
  CoreSchema view(sample());
  EXPECT_EQ(view.entity_type(ety("Nobody")), nullptr);
  auto a = view.entity_type(ety("A"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->required_attrs(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->attr_type("b"), ast::SchemaType(ast::SchemaType::Long{}));
  EXPECT_EQ(a->attr_type("c"), ast::SchemaType::set_of(ast::SchemaType(ast::SchemaType::Long{})));
  EXPECT_FALSE(a->attr_type("z"));
  EXPECT_EQ(a->tag_type(), ast::SchemaType(ast::SchemaType::String{}));
  EXPECT_FALSE(a->has_open_attributes());
  EXPECT_FALSE(a->enumerated_eids());
  EXPECT_EQ(texts(a->allowed_ancestor_types()), (std::vector<std::string>{"B", "C"}));

  EXPECT_TRUE(view.entity_type(ety("C"))->allowed_ancestor_types().empty());
  EXPECT_FALSE(view.entity_type(ety("C"))->tag_type());
  // The cycle of a type that lists itself as parent survives the closure as the type being its own
  // ancestor.
  EXPECT_EQ(texts(view.entity_type(ety("Self"))->allowed_ancestor_types()), (std::vector<std::string>{"Self"}));

  auto color = view.entity_type(ety("Color"));
  ASSERT_NE(color, nullptr);
  // red is an eid of Color and not an attribute, so it has no attribute type.
  EXPECT_FALSE(color->attr_type("red"));
  EXPECT_FALSE(color->tag_type());
  EXPECT_TRUE(color->required_attrs().empty());
  EXPECT_FALSE(color->has_open_attributes());
  ASSERT_TRUE(color->enumerated_eids());
  std::vector<std::string> eids;
  auto choices = color->enumerated_eids();
  for (const auto& eid : *choices) eids.push_back(eid.as_str());
  EXPECT_EQ(eids, (std::vector<std::string>{"red", "green"}));

  EXPECT_EQ(texts(view.entity_types_with_basename(uid("User"))), (std::vector<std::string>{"NS::User", "Other::User"}));
  EXPECT_TRUE(view.entity_types_with_basename(uid("Nobody")).empty());
}

// Every answer of a description, as text.
std::string answers(const orvane_policy_core::validator::coreschema::EntityTypeDescription& d) {
  // For A this gives "A required: a b a=typed b=typed c=typed z=none tags closed ancestor:B
  // ancestor:C", so a mismatch shows which answer differs.
  std::string out = d.definition().name.to_string() + " required:";
  for (const auto& a : d.required_attrs()) out += " " + a;
  for (const char* attr : {"a", "b", "c", "z"}) out += std::string(" ") + attr + (d.attr_type(attr) ? "=typed" : "=none");
  out += d.tag_type() ? " tags" : " no-tags";
  out += d.has_open_attributes() ? " open" : " closed";
  if (auto eids = d.enumerated_eids()) {
    for (const auto& eid : *eids) out += " eid:" + eid.as_str();
  }
  for (const auto& ancestor : texts(d.allowed_ancestor_types())) out += " ancestor:" + ancestor;
  return out;
}

TEST(CoreSchema, ADescriptionByPositionIsTheOneByName) {
  using orvane_policy_core::validator::coreschema::EntityTypeDescription;
  const ValidatorSchema& schema = sample();
  // A description by position reads both lists with one index, so they must be equally long.
  ASSERT_EQ(schema.entity_ancestor_sets().size(), schema.entity_types().size());
  std::vector<std::optional<EntityTypeDescription>> by_position;
  {
    // Descriptions by position share the schema: they stay whole once every other holder is gone.
    auto shared = must_build(sample_document());
    for (std::size_t i = 0; i < shared->entity_types().size(); ++i) {
      by_position.push_back(EntityTypeDescription::at(shared, i));
    }
  }
  ASSERT_EQ(by_position.size(), schema.entity_types().size());
  for (std::size_t i = 0; i < schema.entity_types().size(); ++i) {
    // Position i comes from one build and the name from another, so this also needs both builds to
    // order the types alike.
    auto by_name = EntityTypeDescription::make(schema, schema.entity_types()[i].name);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(answers(*by_position[i]), answers(*by_name)) << i;
  }
}

TEST(CoreSchema, AnswersForActions) {
  CoreSchema view(sample());
  EXPECT_EQ(view.action(euid("Action", "nope")), nullptr);
  auto action = view.action(euid("Action", "view"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action, *sample().get_action_entity(euid("Action", "view")));  // shared, not copied
  EXPECT_TRUE(action->is_ancestor(euid("Action", "read")));
  EXPECT_EQ(view.action_entities().size(), 2u);
}

TEST(CoreSchema, TheStoreChecksEntitiesThroughIt) {
  CoreSchema view(sample());
  // C declares no attributes and is closed, so z alone is enough to have the entity refused.
  ast::Entity stray(euid("C", "c"), {{"z", ast::PartialValue(ast::Value(ast::Literal(1)))}}, {}, {}, {});
  auto refused = entities::Entities::from_entities({stray}, &view, entities::ClosureMode::Compute, Extensions::all_available());
  ASSERT_FALSE(refused);
  ast::Entity plain(euid("C", "c"), {}, {}, {}, {});
  auto store = entities::Entities::from_entities({plain}, &view, entities::ClosureMode::Compute, Extensions::all_available());
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store->size(), 3u);  // the entity and the two action entities
}

TEST(CoreSchema, ClosureNodesOfTheSchema) {
  // This is a copy, which keeps the edges added below out of the schema the other tests share.
  ValidatorEntityType node = *sample().get_entity_type(ety("C"));
  // A already descends from C by way of B, so adding that edge again must not grow the set.
  std::size_t before = node.descendants.size();
  node.add_edge_to(ety("A"));
  EXPECT_EQ(node.descendants.size(), before);
  for (const char* t : {"A", "B", "C", "Self", "Nobody"}) {
    EXPECT_EQ(node.has_edge_to(ety(t)), node.has_descendant_entity_type(ety(t))) << t;
  }
  // The node takes an edge to a type the schema does not know, as it does not look the name up.
  node.add_edge_to(ety("Nobody"));
  EXPECT_TRUE(node.has_edge_to(ety("Nobody")));
}

}  // namespace
