/*
 * Follows type references through the two passes that give them their final names, and then tests
 * the boxes that hold nested types. The conditional pass knows only the enclosing namespace and
 * turns each raw name into a list of candidates with the kind of thing it may refer to. The full
 * pass takes that result with a set of definitions and settles each reference on a defined name,
 * or fails at the first it cannot resolve. Most tests run the passes in this order on small
 * documents or single types. Several repeat the work on 200000 nested sets, where a recursive walk
 * could run out of stack.
 */
#include "orvane_policy_core/validator/json_schema/qualify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
using orvane_policy_core::validator::schema::AllDefs;
using IType = js::Type<ast::InternalName>;

// Marks names as defined without a schema document behind them, so a test decides exactly what the
// full pass can find. An action is given as its type and its id.
AllDefs defs_of(std::vector<std::string_view> entities, std::vector<std::string_view> commons,
                std::vector<std::pair<std::string_view, std::string_view>> actions = {}) {
  AllDefs defs;
  for (auto n : entities) defs.mark_as_defined_as_entity_type(iname(n));
  for (auto n : commons) defs.mark_as_defined_as_common_type(iname(n));
  for (auto [t, id] : actions) defs.mark_as_defined_as_action(euid(t, id));
  return defs;
}

// Joins the candidates with blanks in the order they are held, so a comparison checks their order
// of preference as well as their names.
std::string candidates(const ConditionalName& name) {
  std::string out;
  for (const auto& c : name.possibilities()) out += (out.empty() ? "" : " ") + c.to_string();
  return out;
}

TEST(Qualify, TheConditionalPassGivesEveryPositionItsKind) {
  Doc doc;
  // One document puts references in each position the pass has to handle: a common type, an
  // attribute, a set element, entity parents, tags, principals, resources, a context and action
  // parents.
  doc.common("NS", "Ctx", rec({{"who", eoc("User")}, {"tags", RawType::set(ref("Other::T"))}}))
      .entity("NS", "User", raws({"Group", "Group", "A::G"}), rec({{"e", ent("E")}}), eoc("Tag"))
      .action("NS", "view", raws({"User"}), raws({"Doc"}), ref("Ctx"), std::vector{parent("read"), parent("all", "Grp")});
  auto conditional = js::conditionally_qualify_type_references(doc.def("NS"), iname("NS"));

  const auto& shape = conditional.common_types.begin()->second.ty;
  const auto* who = shape.as<js::RecordType<ConditionalName>>()->attributes.at("who").ty->as<js::kinds::EntityOrCommon<ConditionalName>>();
  ASSERT_NE(who, nullptr);
  // A name without a namespace may mean one in the enclosing namespace or one in the empty
  // namespace, and the enclosing one comes first.
  EXPECT_EQ(candidates(who->type_name), "NS::User User");
  EXPECT_EQ(who->type_name.reference_type(), ReferenceType::CommonOrEntity);
  const auto& tags = shape.as<js::RecordType<ConditionalName>>()->attributes.at("tags").ty.get();
  const auto* tag_ref = tags.as<js::kinds::Set<ConditionalName>>()->element->as<js::kinds::CommonTypeRef<ConditionalName>>();
  ASSERT_NE(tag_ref, nullptr);
  // A name that already has a namespace is taken as it is and has a single candidate.
  EXPECT_EQ(candidates(tag_ref->type_name), "Other::T");
  EXPECT_EQ(tag_ref->type_name.reference_type(), ReferenceType::Common);

  const auto& user = std::get<js::StandardEntityType<ConditionalName>>(conditional.entity_types.begin()->second.kind);
  ASSERT_EQ(user.member_of_types.size(), 3u);  // order and repetition kept
  EXPECT_EQ(candidates(user.member_of_types[0]), "NS::Group Group");
  EXPECT_EQ(candidates(user.member_of_types[1]), "NS::Group Group");
  EXPECT_EQ(candidates(user.member_of_types[2]), "A::G");
  EXPECT_EQ(user.member_of_types[0].reference_type(), ReferenceType::Entity);
  EXPECT_EQ(user.shape.ty.as<js::RecordType<ConditionalName>>()->attributes.at("e").ty->as<js::kinds::Entity<ConditionalName>>()
                ->name.reference_type(),
            ReferenceType::Entity);
  EXPECT_EQ(candidates(user.tags->as<js::kinds::EntityOrCommon<ConditionalName>>()->type_name), "NS::Tag Tag");

  const auto& view = conditional.actions.at("view");
  EXPECT_EQ(candidates(view.applies_to->principal_types[0]), "NS::User User");
  EXPECT_EQ(candidates(view.applies_to->resource_types[0]), "NS::Doc Doc");
  EXPECT_EQ(candidates(view.applies_to->context.ty.as<js::kinds::CommonTypeRef<ConditionalName>>()->type_name), "NS::Ctx Ctx");
  const auto& parents = *view.member_of;
  // A parent written without a type is taken to be of type Action, which is then qualified like
  // any other bare name.
  EXPECT_EQ(candidates(*parents[0].ty), "NS::Action Action");
  // The raw form keeps the default type but shows no trace of NS, so a message can name the parent
  // as the schema has it.
  EXPECT_EQ(js::as_raw(parents[0]).to_string(), R"(Action::"read")");
  EXPECT_EQ(candidates(*parents[1].ty), "NS::Grp Grp");
  EXPECT_EQ(parents[1].to_string(), R"(Grp::"all")");
}

// A record of leaves only is rebuilt attribute by attribute; the same record inside a set takes
// the walk. Both give the same record (flags, annotations and locations kept) and the same first
// failure.
TEST(Qualify, ARecordOfLeavesRebuildsAsTheWalkDoes) {
  const AllDefs defs = defs_of({"User", "NS::User"}, {"NS::Ctx"});
  RawType flagged = rec({{"b", eoc("User")}, {"a", RawType::long_()}});
  auto& attributes = std::get<js::RecordType<RawName>>(flagged.kind).attributes;
  // Marks one attribute optional and gives the other an annotation, so that a rebuild which drops
  // either is noticed.
  attributes.at("a").required = false;
  attributes.at("b").annotations.emplace(ast::AnyId(std::string("doc")), std::nullopt);
  // Any location will do, as the test only asks that it survive; parsing a name is a short way to
  // get one.
  flagged.loc = RawName::from_normalized_str("User")->loc();
  struct Case {
    std::string_view label;
    RawType record;
  };
  const Case cases[] = {
      {"entities and common types", rec({{"b", eoc("User")}, {"a", ent("User")}, {"c", ref("Ctx")}})},
      {"primitives and extensions",
       rec({{"x", RawType::long_()}, {"y", RawType::string()}, {"z", RawType::extension(uid("ipaddr"))}})},
      {"flags, annotations and a location", flagged},
      {"the first undefined name in order fails", rec({{"z", eoc("Nope")}, {"m", ent("Missing")}, {"a", ent("User")}})},
      {"an open record", record<RawName>({{"a", ent("User")}}, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto ns = std::optional(iname("NS"));
    // The same record goes through both routes: on its own, and as the element of a set, from
    // which it is taken out again for the comparison.
    auto direct = js::conditionally_qualify_type_references(c.record, ns);
    auto in_set = js::conditionally_qualify_type_references(RawType::set(c.record), ns);
    const auto& walked = in_set.as<js::kinds::Set<ConditionalName>>()->element.get();
    EXPECT_EQ(direct, walked);
    // The location is compared separately, so the test does not depend on whether equality of
    // types takes it into account.
    EXPECT_EQ(direct.loc, walked.loc);
    auto full_direct = js::fully_qualify_type_references(direct, defs);
    auto full_in_set = js::fully_qualify_type_references(in_set, defs);
    // Both routes must agree on success or failure, or the branches below would read a value or an
    // error that is not there.
    ASSERT_EQ(full_direct.has_value(), full_in_set.has_value());
    if (full_direct) {
      EXPECT_EQ(*full_direct, full_in_set->as<js::kinds::Set<ast::InternalName>>()->element.get());
    } else {
      EXPECT_EQ(full_direct.error().message(), full_in_set.error().message());
      EXPECT_EQ(full_direct.error(), full_in_set.error());
    }
  }
}

TEST(Qualify, TheFullPassStopsAtTheFirstUndefinedNameInExaminationOrder) {
  struct Case {
    Doc doc;
    std::string expected;
  };
  // Each row leaves more than one name undefined, unless an earlier position was emptied on
  // purpose. The name in the message therefore shows which position was examined first.
  std::vector<Case> cases;
  // Common types come before actions.
  cases.push_back({Doc().common("NS", "C", eoc("Missing1")).action("NS", "a", {}, {}, rec({}), std::vector{parent("ghost")}),
                   "failed to resolve type: Missing1"});
  // Common types before entity types, whatever the names.
  cases.push_back({Doc().entity("NS", "A", {}, rec({{"x", eoc("M2")}})).common("NS", "Z", eoc("M1")),
                   "failed to resolve type: M1"});
  // A record reports the attribute whose name sorts first.
  cases.push_back({Doc().entity("NS", "E", {}, rec({{"b", eoc("B1")}, {"a", eoc("A1")}})), "failed to resolve type: A1"});
  // Parents before the shape, the shape before the tags.
  cases.push_back({Doc().entity("NS", "E", raws({"P"}), rec({{"a", eoc("S")}}), eoc("T")), "failed to resolve type: P"});
  // The same entity type without its parent: the shape is now the first to fail, still ahead of
  // the tags.
  cases.push_back({Doc().entity("NS", "E", {}, rec({{"a", eoc("S")}}), eoc("T")), "failed to resolve type: S"});
  // Resource types before principal types before the context.
  cases.push_back({Doc().action("NS", "a", raws({"Pr"}), raws({"Re"}), ref("Ctx")), "failed to resolve type: Re"});
  // With no resource types left to fail, the principal type is the next to be reported.
  cases.push_back({Doc().action("NS", "a", raws({"Pr"}), {}, ref("Ctx")), "failed to resolve type: Pr"});
  // The context is examined before the parents, so the undeclared action x is not mentioned.
  cases.push_back({Doc().action("NS", "a", {}, {}, ref("Ctx"), std::vector{parent("x")}), "failed to resolve type: Ctx"});
  // An empty record as the context has nothing to resolve, so the parents are reached, and they
  // are tried in the order they are written.
  cases.push_back({Doc().action("NS", "a", {}, {}, rec({}), std::vector{parent("x"), parent("y")}),
                   R"(undeclared action: Action::"x")"});
  std::string faults;
  for (auto& c : cases) {
    auto conditional = js::conditionally_qualify_type_references(c.doc.def("NS"), iname("NS"));
    // Nothing is defined at all, so whichever reference the pass looks at first is the one it
    // reports.
    auto full = js::fully_qualify_type_references(conditional, AllDefs());
    std::string got = full ? "ok" : full.error().message();
    if (got != c.expected) faults += c.expected + " <- got: " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(Qualify, ActionParentsResolveToDeclaredActionsOnly) {
  struct Case {
    js::ActionEntityUID<RawName> written;
    std::vector<std::pair<std::string_view, std::string_view>> declared;
    std::string expected;
  };
  // The enclosing namespace is tried before the empty one: with both App::Action and Action
  // declared, the first wins, and with Action alone the second is found. Other::Grp is already
  // qualified, so a declared App::Other::Grp does not satisfy it. Messages give the parent without
  // the added namespace.
  const std::vector<Case> cases = {
      {parent("read"), {{"App::Action", "read"}, {"Action", "read"}}, R"(App::Action::"read")"},
      {parent("read"), {{"Action", "read"}}, R"(Action::"read")"},
      {parent("read"), {}, R"(undeclared action: Action::"read")"},
      {parent("read", "Grp"), {{"Grp", "read"}}, R"(Grp::"read")"},
      {parent("read", "Other::Grp"), {{"App::Other::Grp", "read"}}, R"(undeclared action: Other::Grp::"read")"},
      {parent("read", "__orvane::Action"), {}, R"(undeclared action: __orvane::Action::"read")"},
      {parent("say \"hi\""), {}, R"(undeclared action: Action::"say \"hi\"")"},
  };
  for (const auto& c : cases) {
    AllDefs defs = defs_of({}, {}, c.declared);
    auto resolved = js::fully_qualify_type_references(js::conditionally_qualify_type_references(c.written, iname("App")), defs);
    EXPECT_EQ(resolved ? resolved->to_string() : resolved.error().message(), c.expected);
  }
  // This adds the namespace at once, with no candidates and no look at what is declared. Without a
  // namespace the name stays bare, and A::G keeps the one it has.
  EXPECT_EQ(js::qualify_with(parent("view"), iname("NS")).to_string(), R"(NS::Action::"view")");
  EXPECT_EQ(js::qualify_with(parent("view"), std::nullopt).to_string(), R"(Action::"view")");
  EXPECT_EQ(js::qualify_with(parent("view", "A::G"), iname("NS")).to_string(), R"(A::G::"view")");
  EXPECT_EQ(js::qualify_with(parent("view", "G"), iname("NS")).to_string(), R"(NS::G::"view")");
  // A type in the __orvane namespace can be put together here but is refused when it is turned
  // into an entity identifier.
  EXPECT_FALSE(js::to_entity_uid(js::qualify_with(parent("view"), iname("__orvane"))));
}

TEST(Qualify, CommonTypeReferencesFollowTheTypesOrder) {
  // Attributes are visited in name order, so a gives Addr, b gives Long and d gives NS::T through
  // two sets. The entity reference in c is left out, while a reference that may be either kind is
  // listed.
  IType type = IType::set(record<ast::InternalName>({{"b", IType::entity_or_common(iname("Long"))},
                                                     {"a", IType::entity_or_common(iname("Addr"))},
                                                     {"c", IType::entity(iname("User"))},
                                                     {"d", IType::set(IType::set(IType::common_type_ref(iname("NS::T"))))}}));
  std::vector<std::string> names;
  for (const auto* n : js::common_type_references(type)) names.push_back(n->to_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Addr", "Long", "NS::T"}));
  EXPECT_TRUE(js::common_type_references(IType::extension(uid("decimal"))).empty());
}

TEST(Qualify, TheEntityOrCommonDecisionPrefersCommonTypes) {
  // Both is defined as an entity type and as a common type, which makes it the name that shows the
  // preference.
  AllDefs defs = defs_of({"User", "Both"}, {"Addr", "Both"});
  IType type = record<ast::InternalName>({{"a", IType::entity_or_common(iname("Addr"))},
                                          {"b", IType::entity_or_common(iname("Both"))},
                                          {"u", IType::set(IType::entity_or_common(iname("User")))},
                                          {"r", IType::common_type_ref(iname("Gone"))}});
  // Only references that may be either kind are looked up here. Gone is not defined anywhere, yet
  // it passes through unchanged because it is already a reference to a common type.
  auto resolved = js::resolve_entity_or_common_type(type, defs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, (record<ast::InternalName>({{"a", IType::common_type_ref(iname("Addr"))},
                                                   {"b", IType::common_type_ref(iname("Both"))},
                                                   {"u", IType::set(IType::entity(iname("User")))},
                                                   {"r", IType::common_type_ref(iname("Gone"))}})));
  auto missing = js::resolve_entity_or_common_type(IType::entity_or_common(iname("NS::Gone")), defs);
  ASSERT_FALSE(missing);
  // The error holds the reference with its candidates and its raw name. The input was already an
  // internal name, so the candidate list has just that one entry.
  EXPECT_EQ(missing.error().debug(),
            "TypeNotDefinedError { undefined_types: [ConditionalName { possibilities: [NS::Gone], reference_type: "
            "CommonOrEntity, raw: RawName(NS::Gone) }] }");
}

TEST(Qualify, DeepTypesQualifyWithoutRecursion) {
  RawType deep = eoc("Long");
  for (int i = 0; i < 200000; ++i) deep = RawType::set(std::move(deep));
  // The conditional result is used for two full passes with different definitions, so the full
  // pass must leave its input as it was.
  auto conditional = js::conditionally_qualify_type_references(deep, iname("NS"));
  // Only the bare Long is defined, so the first candidate, NS::Long, fails and the second one is
  // taken.
  auto full = js::fully_qualify_type_references(conditional, defs_of({}, {"Long"}));
  ASSERT_TRUE(full);
  EXPECT_EQ(js::common_type_references(*full).size(), 1u);
  auto missing = js::fully_qualify_type_references(conditional, AllDefs());
  ASSERT_FALSE(missing);
  // The name appears as it was written and without the candidates, even from below 200000 sets.
  EXPECT_EQ(missing.error().message(), "failed to resolve type: Long");
}

// An empty record, closed or open, at the top of a type or inside it: both passes keep its
// openness and its location, and each place gives the same record.
TEST(Qualify, EmptyRecordsKeepOpennessAndLocationAtEveryDepth) {
  namespace parser = orvane_policy_core::parser;
  const auto src = parser::share_source("entity A = {}; entity B = {..};");
  for (const bool open : {false, true}) {
    const parser::Loc at = parser::Loc::make(open ? 25 : 11, open ? 29 : 13, src);
    RawType empty = RawType::record({}, open);
    empty.loc = at;
    const RawType nested = RawType::set(empty);
    const RawType attribute = rec({{"a", empty}});
    // An empty record refers to nothing, so the full pass succeeds without a single definition.
    const AllDefs defs;
    auto top = js::fully_qualify_type_references(js::conditionally_qualify_type_references(empty, iname("NS")), defs);
    auto in_set = js::fully_qualify_type_references(js::conditionally_qualify_type_references(nested, iname("NS")), defs);
    auto in_record =
        js::fully_qualify_type_references(js::conditionally_qualify_type_references(attribute, iname("NS")), defs);
    ASSERT_TRUE(top && in_set && in_record) << open;
    const IType& set_element = in_set->as<js::kinds::Set<ast::InternalName>>()->element.get();
    const IType& attribute_type = in_record->as<js::RecordType<ast::InternalName>>()->attributes.at("a").ty.get();
    // The three results are gathered by pointer so that the same checks run on each of them: at
    // the top, inside a set and as an attribute.
    for (const IType* got : std::vector<const IType*>{&*top, &set_element, &attribute_type}) {
      const auto* record = got->as<js::RecordType<ast::InternalName>>();
      ASSERT_NE(record, nullptr) << open;
      EXPECT_TRUE(record->attributes.empty()) << open;
      EXPECT_EQ(record->additional_attributes, open);
      ASSERT_TRUE(got->loc.has_value()) << open;
      EXPECT_EQ(*got->loc, at) << open;
    }
  }
}

}  // namespace

namespace {

// An entity type's tags are held in a box that stands for an optional: absent or a value,
// copied deeply, equal as the values are, and freed without recursion however deep the type.
TEST(MaybeBox, ActsAsTheOptionalItStandsFor) {
  using Box = js::MaybeBox<IType>;
  const IType long_type = IType::long_();
  const IType set_type = IType::set(IType::long_());
  Box none;
  // An optional that holds nothing must give an empty box, not a box around some default value.
  Box from_empty = std::optional<IType>();
  Box from_value = set_type;
  Box from_optional = std::optional<IType>(set_type);
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(from_empty);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, set_type);
  // Two empty boxes are equal, and an empty one differs from a full one whichever side it stands
  // on.
  EXPECT_TRUE(none == from_empty);
  EXPECT_FALSE(none == from_value);
  EXPECT_FALSE(from_value == none);
  EXPECT_TRUE(from_value == from_optional);

  Box copy = from_value;
  // Replacing the value in the copy would show through in the source if the two shared storage.
  copy.emplace(long_type);
  EXPECT_EQ(*copy, long_type);
  EXPECT_EQ(*from_value, set_type);  // the copy owns its own value
  EXPECT_FALSE(copy == from_value);
  // Assigning an empty box over a full one must drop the held value.
  copy = none;
  EXPECT_FALSE(copy.has_value());
  // The source is not read again, as the test makes no promise about what a move leaves in it.
  Box moved = std::move(from_value);
  EXPECT_EQ(*moved, set_type);

  IType deep = IType::long_();
  for (int i = 0; i < 200000; ++i) deep = IType::set(std::move(deep));
  // Moved in, so the chain is not copied. It is freed when the test ends, and a destructor that
  // recursed once for each level could overflow the stack there.
  Box deep_box = std::move(deep);
  EXPECT_TRUE(deep_box.has_value());
}

// A set's element is held in a box that is never empty: a copy owns its own value, equality is
// the values', and a chain of sets of any depth copies, compares and is freed without running
// out of stack.
TEST(Box, CopiesDeeplyAndComparesAsItsValue) {
  using Box = js::Box<IType>;
  const IType set_type = IType::set(IType::long_());
  Box original(set_type);
  Box copy = original;
  EXPECT_TRUE(copy == original);
  // The accessor gives a reference that can be written through, so this changes the value inside
  // the copy itself.
  copy.get() = IType::string();
  EXPECT_EQ(*copy, IType::string());
  EXPECT_EQ(*original, set_type);  // the copy owns its own value
  EXPECT_FALSE(copy == original);
  // Assignment replaces a value the box already holds, here a String by the set again.
  copy = original;
  EXPECT_TRUE(copy == original);
  Box moved = std::move(copy);
  EXPECT_EQ(moved.get(), set_type);
  EXPECT_NE(moved->as<js::kinds::Set<ast::InternalName>>(), nullptr);

  // Wraps the given leaf in 200000 sets, passing the chain on by move at each level so that the
  // loop stays linear.
  auto chain = [](IType innermost) {
    for (int i = 0; i < 200000; ++i) innermost = IType::set(std::move(innermost));
    return innermost;
  };
  const Box deep(chain(IType::long_()));
  const Box deep_copy = deep;
  // Differs from the other chain only at the innermost type, so the comparison has to go through
  // all the levels before it can answer.
  const Box other_leaf(chain(IType::boolean()));
  EXPECT_TRUE(deep_copy == deep);
  EXPECT_FALSE(other_leaf == deep);
  // Distinct addresses show that the chains are equal by value and not because the copy shares the
  // original's storage.
  EXPECT_NE(&deep_copy.get(), &deep.get());
}

}  // namespace
