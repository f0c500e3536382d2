/*
 * Builds whole schemas from small documents and checks what comes out: the error of each failing
 * step, or the entity types, actions and hierarchies of a finished schema. Documents are put
 * together with `Doc`; `outcome` reduces a build to a message, while tests that inspect the result
 * start from `must_build`. The failure table follows the order of the construction steps, and
 * further tests cover which error wins when several apply. The rest look up declared types and
 * compare their attributes, ancestors and descendants, including cycles, which entity types may
 * form and actions may not.
 */
#include "orvane_policy_core/validator/schema/validator_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;
namespace types = orvane_policy_core::validator::types;
using orvane_policy_core::extensions::Extensions;
// Reduces a build to "ok" or its error text, so that success and failure can be compared as plain
// strings in one table.
std::string outcome(const Doc& doc) {
  auto built = build(doc);
  return built ? "ok" : built.error().message();
}

std::vector<std::string> parents_of(const Schema& schema, std::string_view type, std::string_view id) {
  const auto* entity = schema->get_action_entity(euid(type, id));
  if (!entity) return {"<none>"};
  std::vector<std::string> out;
  for (const auto& p : (*entity)->parents()) out.push_back(p.to_string());
  std::sort(out.begin(), out.end());
  return out;
}

// The construction steps' failures, one row per message, in pipeline order.
TEST(ValidatorSchemaConstruction, EveryStepReportsItsError) {
  // `step` only labels the row in the fault text; the comparison is on `expected` alone.
  struct Case {
    std::string step;
    Doc doc;
    std::string expected;
  };
  std::vector<Case> cases;
  // The clash crosses both kind and namespace: a common type inside `NS` shadows an entity type of
  // the empty namespace.
  cases.push_back({"3 shadowing", Doc().entity("", "User").common("NS", "User", eoc("Long")),
                   "definition of `NS::User` illegally shadows the existing definition of `User`"});
  // `M2` is missing from an entity shape and `M1` from a common type, yet one error lists both, in
  // name order.
  cases.push_back({"6 undefined types", Doc().entity("", "A", {}, rec({{"x", eoc("M2")}})).common("", "C", eoc("M1")),
                   "failed to resolve types: M1, M2"});
  // The parent is given without a type, so it is looked up as an action of the document's own
  // namespace, here `Action`.
  cases.push_back({"6 undeclared action", Doc().action("", "a", {}, {}, rec({}), std::vector{parent("x")}),
                   R"(undeclared action: Action::"x")"});
  cases.push_back({"8 common type cycle", Doc().common("", "A", eoc("B")).common("", "B", eoc("A")),
                   "cycle in common type references containing `A`"});
  // No other declaration uses `T`; an open record fails by being defined.
  cases.push_back({"8 open record", Doc().common("", "T", record<RawName>({}, true)), "unsupported feature used in schema"});
  // `T` is a valid name, so the shape passes name lookup. Only after `T` has been resolved to Long
  // can it be seen that it is not a record.
  cases.push_back({"10 shape not a record", Doc().common("", "T", eoc("Long")).entity("", "E", {}, eoc("T")),
                   "Shape for entity type E is declared with a type other than `Record`"});
  // The extension type is given directly. Written with `eoc`, the misspelt name would fail
  // earlier, as an undefined type.
  cases.push_back({"10 unknown extension", Doc().entity("", "E", {}, rec({{"d", RawType::extension(uid("decimel"))}})),
                   "unknown extension type `decimel`"});
  // The attribute itself is fine; the open flag alone makes the shape fail.
  cases.push_back({"10 open shape", Doc().entity("", "E", {}, record<RawName>({{"a", eoc("Long")}}, true)),
                   "unsupported feature used in schema"});
  // The shape is a valid empty record here, so the error can only come from the open record given
  // as tags.
  cases.push_back({"10 tags", Doc().entity("", "E", {}, rec({}), record<RawName>({}, true)), "unsupported feature used in schema"});
  cases.push_back({"12 context not a record", Doc().action("", "view", {}, {}, eoc("Long")),
                   R"(Context for action Action::"view" is declared with a type other than `Record`)"});
  // `b` is declared first, but the message names `a`.
  cases.push_back({"14 action cycle",
                   Doc().action("", "b", {}, {}, rec({}), std::vector{parent("a")})
                       .action("", "a", {}, {}, rec({}), std::vector{parent("b")}),
                   R"(cycle in action hierarchy containing `Action::"a"`)"});
  // A single action that is a member of itself already counts as a cycle. Entity types differ: a
  // type may list itself as a parent.
  cases.push_back({"14 self member", Doc().action("", "a", {}, {}, rec({}), std::vector{parent("a")}),
                   R"(cycle in action hierarchy containing `Action::"a"`)"});
  // Declaring `view` makes the name `Action` known, so it gets past the undefined-type step. It is
  // still not a declared entity type, and that is what fails here.
  cases.push_back({"15 action type as parent", Doc().entity("", "E", raws({"Action"})).bare_action("", "view"),
                   "undeclared entity type: Action"});
  // The two bare actions serve the same end for `Action` and `NS::Action`. Principals and
  // resources are checked together, so one message names both.
  cases.push_back({"15 action types as principal and resource",
                   Doc().action("", "view", raws({"Action"}), raws({"NS::Action"})).bare_action("NS", "read"),
                   "undeclared entity types: Action and NS::Action"});
  std::string faults;
  for (auto& c : cases) {
    std::string got = outcome(c.doc);
    if (got != c.expected) faults += c.step + ": expected " + c.expected + "\n    got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ValidatorSchemaConstruction, DuplicatesAcrossFragmentsEndTheMerge) {
  // The conversion result is dereferenced unchecked: each fragment must be valid on its own, so
  // that the clash shows up only when the two are merged.
  auto fragment = [](const Doc& doc) { return *from_schema_fragment(doc.fragment); };
  struct Case {
    Doc first, second;
    std::string expected;
  };
  // The pairs are identical on purpose. Equal definitions, such as `NS::T` as Long in both
  // fragments, are still duplicates.
  std::vector<Case> cases = {
      {Doc().entity("NS", "User"), Doc().entity("NS", "User"), "duplicate entity type `NS::User`"},
      {Doc().common("NS", "T", eoc("Long")), Doc().common("NS", "T", eoc("Long")), "duplicate common type `NS::T`"},
      {Doc().bare_action("NS", "view"), Doc().bare_action("NS", "view"), R"(duplicate action `NS::Action::"view"`)"},
  };
  std::string faults;
  for (auto& c : cases) {
    // A failure here is the merge's own, since both fragments have been converted by this point.
    auto built = ValidatorSchema::from_schema_fragments({fragment(c.first), fragment(c.second)}, Extensions::all_available());
    std::string got = built ? "ok" : built.error().message();
    if (got != c.expected) faults += c.expected + " <- got: " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ValidatorSchemaConstruction, GatheredStepsJoinEveryFailure) {
  // Two shapes that are not records are both reported; the first one's error comes out.
  Doc doc;
  // `A` and `B` share the common type `T`, which is Long, so both shapes fail in the same step.
  doc.common("", "T", eoc("Long")).entity("", "A", {}, eoc("T")).entity("", "B", {}, eoc("T"));
  auto built = build(doc);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "Shape for entity type A is declared with a type other than `Record`");
  // An undefined type wins over an undeclared parent action anywhere.
  EXPECT_EQ(outcome(Doc().action("", "a", {}, {}, rec({}), std::vector{parent("x")}).entity("", "E", {}, rec({{"a", eoc("M")}}))),
            "failed to resolve type: M");
}

TEST(ValidatorSchemaConstruction, EmptySchemaDeclaresNothing) {
  Schema schema = must_build(Doc());
  EXPECT_TRUE(schema->entity_types().empty());
  EXPECT_TRUE(schema->action_ids().empty());
  EXPECT_TRUE(schema->action_entities().empty());
  // A schema without actions still yields a store; it is empty instead of being an error.
  auto store = schema->action_entities_store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->empty());
}

TEST(ValidatorSchemaConstruction, EntityHierarchiesCloseAndMayBeCyclic) {
  // `A` is in `B` and `B` in `C`, so `C` gets both as descendants although `A` never names it.
  // `Self` is its own parent, and `P` and `Q` are each other's; closing these loops makes each of
  // the three types its own descendant.
  Schema schema = must_build(Doc().entity("", "A", raws({"B"})).entity("", "B", raws({"C"})).entity("", "C")
                                 .entity("", "Self", raws({"Self"})).entity("", "P", raws({"Q"})).entity("", "Q", raws({"P"})));
  // Dereferences the lookup, so it may only be called with declared entity types.
  auto descendants = [&](std::string_view t) { return texts(schema->get_entity_type(ety(t))->descendants); };
  EXPECT_EQ(descendants("C"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(descendants("B"), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(descendants("A").empty());
  EXPECT_EQ(descendants("Self"), (std::vector<std::string>{"Self"}));
  EXPECT_EQ(descendants("P"), (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(descendants("Q"), (std::vector<std::string>{"P", "Q"}));
  // Walks over the cyclic types end.
  EXPECT_EQ(texts(*schema->ancestors(ety("P"))), (std::vector<std::string>{"P", "Q"}));
  // The list holds the type itself followed by its descendants. `Self` is also its own descendant,
  // hence twice.
  EXPECT_EQ(texts(schema->get_entity_types_in(ety("Self"))), (std::vector<std::string>{"Self", "Self"}));
  EXPECT_EQ(texts(*schema->ancestors(ety("A"))), (std::vector<std::string>{"B", "C"}));
}

TEST(ValidatorSchemaConstruction, ActionEntitiesHoldEveryAncestorAsParent) {
  // `a` names only `b`, and `b` only `c`, yet the entity of `a` must hold both. `d` shows the two
  // ways to name a parent: `c` with the type `Action` reaches into the empty namespace, while `e`
  // without a type means `NS::Action`.
  Schema schema = must_build(Doc().action("", "a", {}, {}, rec({}), std::vector{parent("b")})
                                 .action("", "b", {}, {}, rec({}), std::vector{parent("c")})
                                 .bare_action("", "c")
                                 .action("NS", "d", {}, {}, rec({}), std::vector{parent("c", "Action"), parent("e")})
                                 .bare_action("NS", "e"));
  EXPECT_EQ(parents_of(schema, "Action", "a"), (std::vector<std::string>{R"(Action::"b")", R"(Action::"c")"}));
  EXPECT_EQ(parents_of(schema, "Action", "b"), (std::vector<std::string>{R"(Action::"c")"}));
  EXPECT_TRUE(parents_of(schema, "Action", "c").empty());
  EXPECT_EQ(parents_of(schema, "NS::Action", "d"), (std::vector<std::string>{R"(Action::"c")", R"(NS::Action::"e")"}));
  // Descendants run the other way and cross namespaces: `c` lists `a`, which reaches it only
  // through `b`, and also `d` from `NS`.
  EXPECT_EQ(texts(schema->get_action_id(euid("Action", "c"))->descendants),
            (std::vector<std::string>{R"(Action::"a")", R"(Action::"b")", R"(NS::Action::"d")"}));
  // Action types are entity types for references but not declared entity types.
  EXPECT_EQ(schema->get_entity_type(ety("Action")), nullptr);
  auto store = schema->action_entities_store();
  ASSERT_TRUE(store);
  // One entity for each declared action: `a`, `b`, `c`, `d` and `e`.
  EXPECT_EQ(store->size(), 5u);
  EXPECT_TRUE(store->entity(euid("Action", "a"))->is_ancestor(euid("Action", "c")));
}

TEST(ValidatorSchemaConstruction, DeclaredTypesConvertWithTheirOptions) {
  Doc doc;
  doc.entity("", "Long", {}, rec({}))  // suppresses the alias `Long` in the empty namespace only
      .entity("", "User", raws({"Group"}),
              record<RawName>({{"n", eoc("Long")}, {"l", eoc("__orvane::Long")}, {"ip", eoc("ipaddr")}, {"s", ref("Str")}}),
              RawType::set(eoc("String")))
      .entity("", "Group")
      .common("", "Str", eoc("String"))
      .entity("NS", "Item", {}, rec({{"n", eoc("Long")}}))
      .enum_entity("", "Color", {"red", "green"})
      .action("", "view", raws({"User"}), raws({"NS::Item", "Color"}), rec({{"c", eoc("Color")}}));
  Schema schema = must_build(doc);
  const auto* user = schema->get_entity_type(ety("User"));
  ASSERT_NE(user, nullptr);
  // With an entity type `Long` declared, the plain name means that entity type. The reserved
  // spelling `__orvane::Long` still reaches the primitive, and `ipaddr` and `String` keep their
  // built-in meaning because no declaration takes those names.
  EXPECT_EQ(user->attributes.get_attr("n")->attr_type, types::Type::named_entity_reference(ety("Long")));
  EXPECT_EQ(user->attributes.get_attr("l")->attr_type, types::Type::primitive_long());
  EXPECT_EQ(user->attributes.get_attr("ip")->attr_type, types::Type::extension(*ast::Name::try_from(iname("ipaddr"))));
  // `Str` is written as a common-type reference and has been expanded to String; the attribute
  // keeps no trace of the common type.
  EXPECT_EQ(user->attributes.get_attr("s")->attr_type, types::Type::primitive_string());
  ASSERT_NE(user->tag_type(), nullptr);
  EXPECT_EQ(*user->tag_type(), types::Type::set(types::Type::primitive_string()));
  EXPECT_EQ(user->open_attributes(), types::OpenTag::ClosedAttributes);
  // Written inside a namespace, `Long` still finds the empty namespace's entity type.
  EXPECT_EQ(schema->get_entity_type(ety("NS::Item"))->attributes.get_attr("n")->attr_type,
            types::Type::named_entity_reference(ety("Long")));
  // A `Long` declared inside a namespace keeps the alias.
  Schema aliased = must_build(Doc().entity("NS", "Long").entity("", "E", {}, rec({{"n", eoc("Long")}})));
  EXPECT_EQ(aliased->get_entity_type(ety("E"))->attributes.get_attr("n")->attr_type, types::Type::primitive_long());

  // An enum entity type has neither attributes nor tags, only its choices, kept in the order
  // written: `red` comes before `green`.
  const auto* color = schema->get_entity_type(ety("Color"));
  ASSERT_NE(color, nullptr);
  EXPECT_TRUE(color->attributes.empty());
  EXPECT_EQ(color->tag_type(), nullptr);
  ASSERT_NE(color->enum_choices(), nullptr);
  EXPECT_EQ(color->enum_choices()->size(), 2u);
  EXPECT_EQ(color->enum_choices()->front().as_str(), "red");

  const auto* view = schema->get_action_id(euid("Action", "view"));
  ASSERT_NE(view, nullptr);
  // The context is a closed record. Its attribute `c` names the enum type, which is referenced
  // like an ordinary entity type.
  EXPECT_EQ(view->context, types::Type::closed_record_with_required_attributes({{"c", types::Type::named_entity_reference(ety("Color"))}}));
  EXPECT_EQ(texts(view->principals()), (std::vector<std::string>{"User"}));
  // Expected in name order, not in the order of declaration, where `NS::Item` comes first.
  EXPECT_EQ(texts(view->resources()), (std::vector<std::string>{"Color", "NS::Item"}));
  // An action without applies-to has no principals, no resources and the empty closed context.
  Schema bare = must_build(Doc().bare_action("", "x"));
  const auto* x = bare->get_action_id(euid("Action", "x"));
  EXPECT_TRUE(x->principals().empty());
  EXPECT_EQ(x->context, types::Type::closed_record_with_required_attributes({}));
}

}  // namespace
