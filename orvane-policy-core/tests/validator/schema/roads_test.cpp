/*
 * Takes small schema documents along two roads to resolved names and compares the outcome with
 * exact values or error texts. The validator road converts a document into fragments whose names
 * still carry their candidates, then qualifies those against the definitions of the document, the
 * built-ins and their aliases. The document road resolves names directly and returns a new
 * document. The first gathers unresolved types across definitions and refuses shadowing; the
 * second stops at the first failure and lets shadowing stand. Both draw on one shared set of
 * built-in names.
 */
#include "orvane_policy_core/validator/schema/builtin.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvane_policy_core/validator/json_schema/qualify.h"
#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;
using IType = js::Type<ast::InternalName>;

// The names the system's registry yields: a name repeats once per function returning it.
const BuiltinNames& system_names() {
  static const BuiltinNames names = [] {
    std::vector<ast::Name> ext;
    // Six entries but four distinct names. With the three primitives that makes the seven
    // built-ins counted below; counting the repeats would give nine.
    for (auto n : {"decimal", "ipaddr", "datetime", "duration", "decimal", "duration"}) {
      ext.push_back(*ast::Name::try_from(iname(n)));
    }
    // The result can be dereferenced because these names are unqualified; a qualified one such as
    // `A::decimal` yields an error instead of a set.
    return *BuiltinNames::from_extension_types(ext);
  }();
  return names;
}

// An error from the conversion ends the road before any name is looked up. Only the caller's
// fragment is passed on; `qualify_fragments` adds the built-in fragment and the aliases itself, so
// its result holds more fragments than it was given.
std::expected<QualifiedFragments, SchemaError> validator_road(const Doc& doc) {
  auto conditional = from_schema_fragment(doc.fragment);
  if (!conditional) return std::unexpected(conditional.error());
  return qualify_fragments({*conditional}, system_names());
}

std::string validator_outcome(const Doc& doc) {
  auto road = validator_road(doc);
  return road ? "ok" : road.error().message();
}

std::expected<js::Fragment<ast::InternalName>, SchemaError> document_road(const Doc& doc) {
  return to_internal_name_fragment_with_resolved_types(doc.fragment, system_names());
}

std::string document_outcome(const Doc& doc) {
  auto road = document_road(doc);
  return road ? "ok" : road.error().message();
}

// The type of attribute `attr` of entity type `entity` in namespace `ns` of a resolved document.
IType attribute_type(const js::Fragment<ast::InternalName>& fragment, std::string_view ns, std::string_view entity,
                     std::string_view attr) {
  std::optional<ast::Name> key;
  if (!ns.empty()) key = *ast::Name::try_from(iname(ns));
  const auto& type = fragment.namespaces.at(key).entity_types.at(uid(entity));
  // Works only for a standard entity type whose shape is a record. `std::get` throws for an
  // enumerated type and `at` for a missing name, so a wrong lookup ends the test instead of
  // returning a default.
  const auto& shape = std::get<js::StandardEntityType<ast::InternalName>>(type.kind).shape.ty;
  return shape.as<js::RecordType<ast::InternalName>>()->attributes.at(std::string(attr)).ty.get();
}

// Seven is the three primitives plus the four distinct extension types. The expected list follows
// the order of the names, with capitals before small letters, so `String` precedes `datetime`.
TEST(Builtins, TheBuiltinFragmentHoldsSevenCommonTypes) {
  ConditionalFragment fragment = orvane_fragment(system_names());
  ASSERT_EQ(fragment.namespaces.size(), 1u);
  const auto& def = fragment.namespaces[0];
  EXPECT_EQ(def.namespace_name, iname("__orvane"));
  EXPECT_TRUE(def.entity_types.empty());
  EXPECT_TRUE(def.actions.empty());
  std::vector<std::string> names;
  for (const auto& [name, type] : def.common_types) names.push_back(name.to_string());
  EXPECT_EQ(names, (std::vector<std::string>{"__orvane::Bool", "__orvane::Long", "__orvane::String", "__orvane::datetime",
                                             "__orvane::decimal", "__orvane::duration", "__orvane::ipaddr"}));
  using CType = js::Type<ConditionalName>;
  EXPECT_EQ(def.common_types.at(iname("__orvane::Bool")), CType::boolean());
  EXPECT_EQ(def.common_types.at(iname("__orvane::ipaddr")), CType::extension(uid("ipaddr")));

  // An alias is a fragment of its own with one common type in the empty namespace. Its target has
  // a single, already qualified candidate, so resolving it can't pick another definition.
  ConditionalFragment alias = single_alias_in_empty_namespace(uid("Long"), iname("__orvane::Long"), std::nullopt);
  ASSERT_EQ(alias.namespaces.size(), 1u);
  EXPECT_FALSE(alias.namespaces[0].namespace_name);
  const auto& target = alias.namespaces[0].common_types.at(iname("Long")).as<js::kinds::EntityOrCommon<ConditionalName>>()->type_name;
  EXPECT_EQ(target.debug(),
            "ConditionalName { possibilities: [__orvane::Long], reference_type: CommonOrEntity, raw: RawName(__orvane::Long) }");

  EXPECT_FALSE(BuiltinNames::from_extension_types(std::vector{*ast::Name::try_from(iname("A::decimal"))}));
  EXPECT_EQ(primitive_type_names(), (std::vector{iname("Bool"), iname("Long"), iname("String")}));
}

// A name is refused when one whole component equals `__orvane`, be it first, in the middle or
// alone. `__orvaneX` passes because a shared prefix isn't a match. The error carries the refused
// name unchanged.
TEST(Builtins, OnlyTheReservedNamespaceIsRefusedAsAnEntityType) {
  for (std::string_view bad : {"__orvane::Foo", "A::__orvane::B", "__orvane"}) {
    auto refused = internal_name_to_entity_type(iname(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().name(), iname(bad));
  }
  for (std::string_view ok : {"A::orvane", "__orvaneX", "User"}) EXPECT_TRUE(internal_name_to_entity_type(iname(ok))) << ok;
}

// The document defines neither `Long` nor `ipaddr`. They resolve through aliases in the empty
// namespace, which names used inside `NS` fall back to as well.
TEST(Builtins, ShortNamesReachTheBuiltinsThroughAliases) {
  Doc doc;
  doc.entity("", "User", {}, rec({{"a", eoc("Long")}, {"b", eoc("__orvane::Long")}, {"c", eoc("ipaddr")}}))
      .entity("NS", "Item", {}, rec({{"a", eoc("Long")}, {"b", eoc("decimal")}}));
  auto road = validator_road(doc);
  ASSERT_TRUE(road) << road.error().message();
  // The caller's fragment, the built-in fragment, then one alias per distinct built-in name.
  ASSERT_EQ(road->fragments.size(), 2u + 7u);
  EXPECT_TRUE(road->defs.is_defined_as_common(iname("Long")));
  EXPECT_TRUE(road->defs.is_defined_as_common(iname("duration")));
  // Index 0 is the caller's fragment and 1 the built-in one, so 2 is the first alias.
  const auto& alias = road->fragments[2].namespaces[0].common_types.at(iname("Bool"));
  EXPECT_EQ(alias, IType::entity_or_common(iname("__orvane::Bool")));

  // Declaring a built-in name in the empty namespace removes its alias.
  Doc shadow;
  // One built-in name is taken by an entity type and the other by a common type. Either kind is
  // enough to drop the alias, so 7 - 2 leaves 5.
  shadow.entity("", "String").common("", "decimal", eoc("Long")).entity("NS", "Item", {}, rec({{"s", eoc("String")}}));
  auto shadowed = validator_road(shadow);
  ASSERT_TRUE(shadowed) << shadowed.error().message();
  EXPECT_EQ(shadowed->fragments.size(), 2u + 5u);
  const auto& item = shadowed->fragments[0].namespaces[1].entity_types.begin()->second;
  const auto& shape = std::get<EntityTypeFragment<ast::InternalName>::Standard>(item.kind).attributes;
  // `String` inside `NS` finds no `NS::String` and falls back to the empty namespace, where it now
  // means the entity type. The reference stays in its entity-or-common form, so this compares the
  // name, not the kind.
  EXPECT_EQ(shape, record<ast::InternalName>({{"s", IType::entity_or_common(iname("String"))}}));

  EXPECT_EQ(validator_outcome(Doc().entity("", "E", {}, rec({{"b", eoc("Boolean")}}))), "failed to resolve type: Boolean");
}

// Rows with two faults show which one is reported. Unresolved types are joined across definitions,
// but within one attribute record the first failure hides the later ones.
TEST(ValidatorRoad, GathersEveryUndefinedTypeAndFoldsTheRest) {
  struct Case {
    Doc doc;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({Doc().entity("", "A", {}, rec({{"x", eoc("Missing2")}})).entity("", "B", {}, rec({{"x", eoc("Missing3")}}))
                       .common("", "C", eoc("Missing1")),
                   "failed to resolve types: Missing1, Missing2, Missing3"});
  // Attributes are visited in key order, not as written, and the record stops at its first
  // failure: `a` comes before `b`, so `A1` is reported and `B1` isn't.
  cases.push_back({Doc().entity("", "E", {}, rec({{"b", eoc("B1")}, {"a", eoc("A1")}})), "failed to resolve type: A1"});
  // A failed parent ends the work on this entity type, so the unresolved attribute type goes
  // unreported.
  cases.push_back({Doc().entity("", "E", raws({"Ghost"}), rec({{"a", eoc("Missing")}})), "failed to resolve type: Ghost"});
  // Shape and tags are both tried, so an unresolved attribute doesn't hide an unresolved tag type.
  cases.push_back({Doc().entity("", "E", {}, rec({{"a", eoc("Missing")}}), eoc("Tagless")),
                   "failed to resolve types: Missing, Tagless"});
  cases.push_back({Doc().action("", "a", {}, {}, ref("Ctx"), std::vector{parent("ghost")}), "failed to resolve type: Ctx"});
  cases.push_back({Doc().action("", "a", {}, {}, rec({}), std::vector{parent("x"), parent("y")}),
                   R"(undeclared actions: Action::"x" and Action::"y")"});
  // Type failures outrank undeclared actions even across definitions: the entity type's `M` is
  // reported and the action parent `x` is not.
  cases.push_back({Doc().action("", "a", {}, {}, rec({}), std::vector{parent("x")}).entity("", "E", {}, rec({{"a", eoc("M")}})),
                   "failed to resolve type: M"});
  cases.push_back({Doc().action("", "a", raws({"P1", "P2"}), raws({"R1"})), "failed to resolve types: P1, P2, R1"});
  // Shadowing goes by name, not by kind: a common type in `NS` clashes with an entity type of the
  // empty namespace.
  cases.push_back({Doc().entity("", "User").common("NS", "User", eoc("Long")),
                   "definition of `NS::User` illegally shadows the existing definition of `User`"});
  cases.push_back({Doc().bare_action("", "read").bare_action("NS", "read"),
                   R"(definition of `NS::Action::"read"` illegally shadows the existing definition of `Action::"read"`)"});
  cases.push_back({Doc().common("NS", "T", eoc("Long")).common("", "T", eoc("Long")),
                   "definition of `NS::T` illegally shadows the existing definition of `T`"});
  cases.push_back({Doc().enum_entity("", "Color", {"red", "green"}).entity("NS", "Item", {}, rec({{"c", eoc("Color")}})), "ok"});
  cases.push_back({Doc().entity("NS", "Doc", raws({"Action"})).bare_action("NS", "view"), "ok"});
  // Neither name is in the empty namespace, so the same name in `A` and `B` is no clash.
  cases.push_back({Doc().entity("A", "Thing").entity("B", "Thing"), "ok"});
  std::string faults;
  for (auto& c : cases) {
    std::string got = validator_outcome(c.doc);
    if (got != c.expected) faults += c.expected + " <- got: " + got + "\n";
  }
  EXPECT_EQ(faults, "");

  // Declared action types count as entity types.
  auto road = validator_road(Doc().entity("NS", "Doc", raws({"Action"})).bare_action("NS", "view"));
  ASSERT_TRUE(road);
  const auto& doc_type = road->fragments[0].namespaces[0].entity_types.begin()->second;
  EXPECT_EQ(std::get<EntityTypeFragment<ast::InternalName>::Standard>(doc_type.kind).parents,
            std::set<ast::InternalName>{iname("NS::Action")});
}

TEST(ValidatorRoad, AppliesToTypesMustLieOutsideTheReservedNamespace) {
  // The definitions are filled by hand because conversion already refuses a document that declares
  // an entity type under `__orvane`, and the check tested here would not be reached.
  AllDefs defs;
  defs.mark_as_defined_as_entity_type(iname("__orvane::Thing"));
  defs.mark_as_defined_as_entity_type(iname("User"));
  ValidatorApplySpec<ConditionalName> spec;
  spec.principal_types.insert(raw("__orvane::Thing").conditionally_qualify_with(std::nullopt, ReferenceType::Entity));
  // Within `NS` this name has the candidates `NS::User` and `User`. The second is defined, so the
  // resource resolves and the principal is the sole fault.
  spec.resource_types.insert(raw("User").conditionally_qualify_with(iname("NS"), ReferenceType::Entity));
  auto qualified = fully_qualify_type_references(spec, defs);
  ASSERT_FALSE(qualified);
  EXPECT_EQ(qualified.error().message(), "The name `__orvane::Thing` contains `__orvane`, which is reserved");
  // The reserved principal is still in the spec, yet the unresolved resource is what gets
  // reported: resolution of both sets comes before the check for the reserved namespace.
  spec.resource_types.insert(raw("Nobody").conditionally_qualify_with(std::nullopt, ReferenceType::Entity));
  EXPECT_EQ(fully_qualify_type_references(spec, defs).error().message(), "failed to resolve type: Nobody");
}

TEST(NamespaceDefinitions, ConversionChecksTheNamespaceInOrder) {
  struct Case {
    Doc doc;
    std::string expected;
  };
  // A present but empty attributes map already counts as using action attributes; presence
  // decides, not content.
  js::ActionType<RawName> with_attributes;
  with_attributes.attributes.emplace();
  std::vector<Case> cases;
  {
    Doc d;
    d.entity("NS", "Action").def("NS").actions.emplace("z", with_attributes);
    cases.push_back({d, "entity type `Action` declared in `entityTypes` list"});
  }
  {
    Doc d;
    d.def("NS").actions.emplace("z", with_attributes);
    d.def("NS").actions.emplace("a", with_attributes);
    d.bare_action("NS", "m");
    cases.push_back({d, "unsupported feature used in schema"});
  }
  cases.push_back({Doc().entity("A::__orvane", "E"), "The name `A::__orvane::E` contains `__orvane`, which is reserved"});
  // The action's type is formed as `__orvane::Action`, and that derived name is what gets refused.
  cases.push_back({Doc().bare_action("__orvane", "a"), "The name `__orvane::Action` contains `__orvane`, which is reserved"});
  // Common types under `__orvane` pass conversion; the built-in fragment consists of them.
  cases.push_back({Doc().common("__orvane", "T", eoc("Long")), "ok"});
  std::string faults;
  for (auto& c : cases) {
    auto converted = from_schema_fragment(c.doc.fragment);
    std::string got = converted ? "ok" : converted.error().message();
    if (got != c.expected) faults += c.expected + " <- got: " + got + "\n";
  }
  EXPECT_EQ(faults, "");

  Doc d;
  d.def("NS").actions.emplace("z", with_attributes);
  d.def("NS").actions.emplace("a", with_attributes);
  // The message doesn't name the actions, so the debug text is used to see that both are gathered,
  // in name order: `a` before `z`, although `z` was added first.
  auto error = from_schema_fragment(d.fragment).error();
  EXPECT_EQ(error.debug(), "UnsupportedFeature(UnsupportedFeatureError(ActionAttributes([\"a\", \"z\"])))");

  auto converted = from_schema_fragment(Doc().bare_action("NS", "view").action("", "edit", raws({"U", "U"})).fragment);
  ASSERT_TRUE(converted);
  const auto& empty_ns = converted->namespaces[0];
  const auto& edit = empty_ns.actions.at(euid("Action", "edit"));
  EXPECT_EQ(edit.applies_to.principal_types.size(), 1u);  // written twice, counted once
  const auto& view = converted->namespaces[1].actions.at(euid("NS::Action", "view"));
  EXPECT_TRUE(view.applies_to.principal_types.empty());
  EXPECT_TRUE(view.applies_to.resource_types.empty());
  EXPECT_EQ(view.context, js::Type<ConditionalName>::record({}, false));
}

// An entity type's parents, however written, are the set that inserting the written names one
// by one gives: the same candidates, kinds, written forms in the same order, and of a name
// written twice the first writing (its location) kept. Unqualified lists out of order, with
// repeats, in a namespace and not; lists with a qualified name; lists of one and none.
TEST(NamespaceDefinitions, AnEntitysParentsAreTheSetOfItsWrittenNamesInserted) {
  // `written` searches this text from left to right, so the names of each list must occur here in
  // the same order, gaps allowed. Change the text and the lists together.
  const std::string text = "P10 P2 P10 A P1 Q::B P2 P1 B Pa P P3 P10 P4 A P5 P6 P2 P7 P8 P9 P1 B";
  const auto src = orvane_policy_core::parser::share_source(text);
  // Each written name located at its place in `text`, from `from` on.
  auto written = [&](std::initializer_list<std::string_view> names) {
    std::vector<RawName> out;
    std::size_t from = 0;
    for (auto n : names) {
      // Searching on from the last match gives repeats their own positions: in the first list
      // `P10` is found at 0 and again at 7. A match may be the front of a longer name, as with the
      // lone `P`, found at 0 inside `P10`.
      const std::size_t at = text.find(n, from);
      from = at + n.size();
      out.emplace_back(iname(n).with_loc(orvane_policy_core::parser::Loc::make(at, at + n.size(), src)));
    }
    return out;
  };
  // The start offset tells apart two writings of one name. For the first list `P10` must show 0;
  // keeping the later writing would show 7.
  auto shown = [](const ConditionalName& name) {
    return name.debug() + " at " + (name.raw().loc() ? std::to_string(name.raw().loc()->start()) : "-");
  };
  const std::vector<std::vector<RawName>> lists = {
      written({"P10", "P2", "P10", "A", "P1"}),
      written({"P10", "P2", "P10", "A", "P1", "P3", "P10", "P4", "A", "P5", "P6", "P2", "P7", "P8", "P9", "P1", "B"}),
      written({"P10", "P2", "P10", "A", "P1", "Q::B", "P2", "P1", "B"}),
      written({"Pa", "P"}),
      written({"P2", "P2"}),
      written({"P"}),
      {},
  };
  std::string faults;
  for (const std::string ns : {"", "NS"}) {
    for (const auto& list : lists) {
      auto converted = from_schema_fragment(Doc().entity(ns, "E", list).fragment);
      ASSERT_TRUE(converted);
      const auto& def = converted->namespaces.back();
      const auto& kind = def.entity_types.begin()->second.kind;
      const auto& parents = std::get<EntityTypeFragment<ConditionalName>::Standard>(kind).parents;
      // This is the reference result: `std::set::insert` leaves an equal element in place, so the
      // first writing stays. Qualifying with the converted definition's own namespace gives the
      // same candidates as the conversion should.
      std::set<ConditionalName> expected;
      for (const auto& name : list) expected.insert(name.conditionally_qualify_with(def.namespace_name, ReferenceType::Entity));
      std::string got_text, expected_text;
      for (const auto& name : parents) got_text += shown(name) + "\n";
      for (const auto& name : expected) expected_text += shown(name) + "\n";
      if (got_text != expected_text) faults += "in `" + ns + "`:\n" + got_text + "instead of\n" + expected_text;
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(DocumentRoad, ReturnsTheDocumentWithDecidedNamesAndStopsAtTheFirstFailure) {
  Doc doc;
  doc.entity("App", "User", {}, rec({{"a", eoc("Long")}, {"b", eoc("__orvane::Long")}, {"c", eoc("Addr")}, {"d", eoc("T")}}))
      .common("App", "Addr", rec({}))
      .entity("App", "T")
      .common("", "T", eoc("Long"))
      .action("App", "view", raws({"User"}), {}, rec({{"ip", eoc("ipaddr")}}), std::vector{parent("edit")})
      .bare_action("App", "edit");
  const js::Fragment<RawName> before = doc.fragment;
  auto resolved = document_road(doc);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(doc.fragment, before);  // the input is left as it was
  // A bare `Long` stays `Long`, the alias, and isn't expanded to `__orvane::Long`. What has been
  // decided is that it is a common type.
  EXPECT_EQ(attribute_type(*resolved, "App", "User", "a"), IType::common_type_ref(iname("Long")));
  EXPECT_EQ(attribute_type(*resolved, "App", "User", "b"), IType::common_type_ref(iname("__orvane::Long")));
  EXPECT_EQ(attribute_type(*resolved, "App", "User", "c"), IType::common_type_ref(iname("App::Addr")));
  // `T` is an entity type in `App` and a common type in the empty namespace. The using namespace
  // is tried first, so the entity type wins.
  EXPECT_EQ(attribute_type(*resolved, "App", "User", "d"), IType::entity(iname("App::T")));
  const auto& view = resolved->namespaces.at(*ast::Name::try_from(iname("App"))).actions.at("view");
  EXPECT_EQ(view.applies_to->principal_types, std::vector{iname("App::User")});
  EXPECT_EQ(view.applies_to->context.ty, record<ast::InternalName>({{"ip", IType::common_type_ref(iname("ipaddr"))}}));
  EXPECT_EQ(view.member_of->front().to_string(), R"(App::Action::"edit")");

  // An entity type `Long` of the empty namespace is what a bare `Long` means.
  auto with_entity = document_road(Doc().entity("", "Long").entity("App", "U", {}, rec({{"a", eoc("Long")}})));
  ASSERT_TRUE(with_entity);
  EXPECT_EQ(attribute_type(*with_entity, "App", "U", "a"), IType::entity(iname("Long")));

  struct Case {
    Doc doc;
    std::string expected;
  };
  std::vector<Case> cases;
  // Resolution ends at the failure in `A`, so `M2` isn't joined to the message.
  cases.push_back({Doc().entity("A", "E", {}, rec({{"x", eoc("M1")}})).entity("B", "E", {}, rec({{"x", eoc("M2")}})),
                   "failed to resolve type: M1"});
  cases.push_back({Doc().entity("", "E", {}, rec({{"x", eoc("M2")}})).entity("", "F", {}, rec({{"x", eoc("M3")}})),
                   "failed to resolve type: M2"});
  // Declaring an action doesn't make `Action` an entity type on this road, so a document that
  // passes the validator road fails here.
  cases.push_back({Doc().entity("NS", "Doc", raws({"Action"})).bare_action("NS", "view"), "failed to resolve type: Action"});
  cases.push_back({Doc().action("NS", "view", raws({"Action"})).bare_action("NS", "edit"), "failed to resolve type: Action"});
  // The two `User` types are accepted because this road has no shadowing check.
  cases.push_back({Doc().entity("NS", "User").entity("", "User"), "ok"});
  cases.push_back({Doc().entity("NS", "Action").entity("B", "Action"), "entity type `Action` declared in `entityTypes` list"});
  cases.push_back({Doc().action("NS", "a", {}, {}, rec({}), std::vector{parent("ghost")}), R"(undeclared action: Action::"ghost")"});
  // `Long` is known as a common type, but a parent has to be an entity type, so it doesn't
  // resolve.
  cases.push_back({Doc().entity("NS", "E", raws({"Long"})), "failed to resolve type: Long"});
  std::string faults;
  for (auto& c : cases) {
    std::string got = document_outcome(c.doc);
    if (got != c.expected) faults += c.expected + " <- got: " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(DocumentRoad, NamesInBothEmptyAndNamedNamespacesResolveInPlace) {
  Doc doc;
  doc.common("NS", "T", rec({})).common("", "T", eoc("Long"))
      .entity("NS", "A", {}, rec({{"t", eoc("T")}}))
      .entity("", "B", {}, rec({{"t", eoc("T")}}))
      .enum_entity("NS", "Color", {"red"});
  // The validator road refuses this document for its two `T` definitions, while the document road
  // below accepts it and gives each use of `T` the definition in its own namespace.
  EXPECT_EQ(validator_outcome(doc), "definition of `NS::T` illegally shadows the existing definition of `T`");
  auto resolved = document_road(doc);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(attribute_type(*resolved, "NS", "A", "t"), IType::common_type_ref(iname("NS::T")));
  EXPECT_EQ(attribute_type(*resolved, "", "B", "t"), IType::common_type_ref(iname("T")));
  const auto& color = resolved->namespaces.at(*ast::Name::try_from(iname("NS"))).entity_types.at(uid("Color"));
  EXPECT_EQ(std::get<js::EnumEntityType>(color.kind).choices, std::vector{ast::Eid("red")});
}

}  // namespace
