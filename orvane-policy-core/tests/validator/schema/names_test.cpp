/*
 * Checks how a type name written in a schema turns into a resolved one, and the definition sets
 * that decide it. A raw name is combined with the namespace it stands in, which gives an ordered
 * list of candidates; resolving takes the first candidate that the definitions hold under an
 * allowed kind, or fails quoting the name as written. Definitions therefore have to be marked
 * before a name is resolved against them. The remaining tests cover lookups over those sets, the
 * text a name may be read from, and how the document model orders, copies and converts its parts.
 */
#include "orvane_policy_core/validator/schema/raw_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/validator/schema/all_defs.h"
#include "orvane_policy_core/validator/schema/err.h"
#include "orvane_policy_core/validator/json_schema/type_walk.h"
#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
using orvane_policy_core::validator::schema::AllDefs;
using orvane_policy_core::validator::schema::AscendingLookup;
using orvane_policy_core::validator::schema::debug_name;

// The empty namespace becomes no namespace at all, since empty text cannot be read as a name.
std::optional<ast::InternalName> ns_of(std::string_view ns) {
  if (ns.empty()) return std::nullopt;
  return iname(ns);
}

// Joined in the order they are tried, so an expected text such as "A::B::T T" fixes the order as
// well as the members.
std::string candidates(const ConditionalName& name) {
  std::string out;
  for (const auto& c : name.possibilities()) out += (out.empty() ? "" : " ") + c.to_string();
  return out;
}

TEST(Names, AnUnqualifiedNameInANamespaceHasTwoCandidates) {
  struct Case {
    std::string_view written, ns, expected;
  };
  // Only a name without a path gains a candidate from the namespace: "A::T" in B stays "A::T" and
  // never becomes "B::A::T". "__orvane::Long" has a path and so stays single, while a bare "Long"
  // is qualified like any other name.
  const Case cases[] = {
      {"User", "NS", "NS::User User"},
      {"User", "", "User"},
      {"A::T", "B", "A::T"},
      {"T", "A::B", "A::B::T T"},
      {"__orvane::Long", "NS", "__orvane::Long"},
      {"Long", "NS", "NS::Long Long"},
  };
  for (const auto& c : cases) {
    auto name = raw(c.written).conditionally_qualify_with(ns_of(c.ns), ReferenceType::Common);
    EXPECT_EQ(candidates(name), c.expected) << c.written << " in " << c.ns;
    // Qualifying leaves the written form readable, which is why a failed lookup can report "User"
    // and not "NS::User".
    EXPECT_EQ(name.raw(), raw(c.written));
    EXPECT_EQ(name.reference_type(), ReferenceType::Common);
    EXPECT_EQ(name.to_string(), c.written);
  }
}

TEST(Names, ResolutionTakesTheFirstCandidateOfTheRightKind) {
  struct Case {
    std::string_view written, ns;
    ReferenceType kind;
    std::vector<std::string_view> entities, commons;
    std::string expected;  // the resolved name, or the error message
  };
  using R = ReferenceType;
  // Position in the candidate list outranks kind: "Addr" in App gives the entity App::Addr
  // although a common type Addr exists. A candidate defined only under a kind not asked for is
  // passed over without ending the search, so "P" asked as an entity skips the common type NS::P
  // and lands on the entity P.
  const std::vector<Case> cases = {
      {"User", "NS", R::Entity, {"NS::User", "User"}, {}, "NS::User"},
      {"User", "NS", R::Entity, {"User"}, {}, "User"},
      {"User", "NS", R::Entity, {}, {}, "failed to resolve type: User"},
      {"User", "", R::Entity, {"App::User"}, {}, "failed to resolve type: User"},
      {"Other::User", "App", R::Entity, {"App::Other::User"}, {}, "failed to resolve type: Other::User"},
      {"Other::User", "App", R::Entity, {"Other::User"}, {}, "Other::User"},
      {"A::T", "B", R::CommonOrEntity, {"B::A::T"}, {"B::A::T"}, "failed to resolve type: A::T"},
      {"Addr", "App", R::CommonOrEntity, {"App::Addr"}, {"Addr"}, "App::Addr"},
      {"T", "NS", R::CommonOrEntity, {"NS::T"}, {"T"}, "NS::T"},
      {"T", "NS", R::CommonOrEntity, {"NS::T"}, {"NS::T"}, "NS::T"},
      {"Ctx", "NS", R::Common, {"NS::Ctx", "Ctx"}, {}, "failed to resolve type: Ctx"},
      {"P", "NS", R::Entity, {}, {"NS::P", "P"}, "failed to resolve type: P"},
      {"P", "NS", R::Entity, {"P"}, {"NS::P"}, "P"},
      {"__orvane::Long", "NS", R::Common, {}, {"__orvane::Long"}, "__orvane::Long"},
      {"__orvane::Foo", "NS", R::Entity, {}, {"__orvane::Foo"}, "failed to resolve type: __orvane::Foo"},
      {"Long", "NS", R::CommonOrEntity, {}, {"Long"}, "Long"},
  };
  std::string faults;
  for (const auto& c : cases) {
    // Fresh definitions for each row, or a name marked by an earlier row could make a later
    // failure case resolve.
    AllDefs defs;
    for (auto n : c.entities) defs.mark_as_defined_as_entity_type(iname(n));
    for (auto n : c.commons) defs.mark_as_defined_as_common_type(iname(n));
    auto resolved = raw(c.written).conditionally_qualify_with(ns_of(c.ns), c.kind).resolve(defs);
    std::string got = resolved ? resolved->to_string() : resolved.error().message();
    if (got != c.expected) faults += std::string(c.written) + " in " + std::string(c.ns) + ": " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

// The resolved text "NS::User" is longer than the "User" that was written, yet its location must
// still start where the reference stands, so that later errors can point there.
TEST(Names, ResolutionKeepsTheWrittenLocation) {
  auto written = raw("User");
  ASSERT_TRUE(written.loc().has_value());
  AllDefs defs;
  defs.mark_as_defined_as_entity_type(iname("NS::User"));
  auto resolved = written.conditionally_qualify_with(iname("NS"), ReferenceType::Entity).resolve(defs);
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->to_string(), "NS::User");
  ASSERT_TRUE(resolved->loc().has_value());
  EXPECT_EQ(resolved->loc()->start(), written.loc()->start());
}

TEST(Names, DefinitionSetsCompareNamesWithoutLocations) {
  AllDefs defs;
  defs.mark_as_defined_as_entity_type(ast::InternalName(ast::Id("User")));
  defs.mark_as_defined_as_entity_type(ast::InternalName(ast::Id("User")));
  EXPECT_EQ(defs.entity_type_names().size(), 1u);
  EXPECT_TRUE(defs.is_defined_as_entity(raw("User").name()));  // located by its reading
  EXPECT_FALSE(defs.is_defined_as_common(raw("User").name()));
  // The two sets are independent: marking User as a common type leaves its entity definition in
  // place.
  defs.mark_as_defined_as_common_type(iname("User"));
  EXPECT_TRUE(defs.is_defined_as_common(iname("User")));
  EXPECT_TRUE(defs.is_defined_as_entity(iname("User")));
}

// A lookup that goes on from where the last name was found answers as the set does, whether
// the names asked rise by one definition, skip some, go back, repeat or are not defined.
TEST(Names, AnAscendingLookupAnswersAsTheSet) {
  std::set<ast::InternalName> names;
  for (int i = 0; i < 40; ++i) names.insert(iname("T" + std::to_string(i)));
  names.insert(iname("NS::T1"));
  names.insert(iname("B"));
  struct Case {
    std::string_view label;
    std::vector<std::string> asked;
  };
  // Taken from the set's own iteration, so this list rises exactly as the set sorts, and its
  // reverse makes each query after the first step back.
  std::vector<std::string> every;
  for (const auto& name : names) every.push_back(name.to_string());
  std::vector<std::string> backwards(every.rbegin(), every.rend());
  const Case cases[] = {
      {"every definition in order", every},
      {"every definition backwards", backwards},
      {"far jumps", {"B", "T39", "T9", "T1", "T0"}},
      {"undefined among defined", {"A", "B", "C", "T1", "T10", "T100", "T11", "T2", "Z", "ZZ"}},
      {"repeats", {"T3", "T3", "T3", "T30", "T30"}},
      {"a path after its basename", {"T1", "NS::T1", "T10", "NS::T2"}},
      {"before every definition", {"A", "B"}},
      {"past every definition", {"T9", "U", "V"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One lookup serves the whole list, because the position carried from one query to the next is
    // what is under test. A new one for each name would never have to go back or skip.
    AscendingLookup lookup(names);
    for (const auto& text : c.asked) EXPECT_EQ(lookup.contains(iname(text)), names.contains(iname(text))) << text;
  }
  // With no definitions there is no element to start from, and the answer must still be false.
  std::set<ast::InternalName> none;
  AscendingLookup empty(none);
  EXPECT_FALSE(empty.contains(iname("A")));
}

// Action uids come one at a time or a namespace's list at once, in or out of order and
// repeated; the list stays sorted and without repeats, and membership reads it so.
TEST(Names, DefinedActionsStaySortedWithoutRepeats) {
  struct Case {
    std::string_view label;
    std::vector<std::vector<std::pair<std::string_view, std::string_view>>> batches;  // one = one by one
    // True marks the uids singly; false hands over each batch in one call.
    bool one_by_one;
  };
  const Case cases[] = {
      {"in order", {{{"Action", "a"}, {"Action", "b"}}, {{"NS::Action", "a"}}}, false},
      {"a later namespace sorts first", {{{"NS::Action", "a"}, {"NS::Action", "b"}}, {{"Action", "z"}}}, false},
      {"repeats across lists", {{{"Action", "b"}, {"Action", "c"}}, {{"Action", "a"}, {"Action", "b"}}}, false},
      {"a list out of order", {{{"Action", "c"}, {"Action", "a"}, {"Action", "c"}}}, false},
      {"one by one out of order", {{{"Action", "c"}, {"Action", "a"}, {"Action", "b"}, {"Action", "a"}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AllDefs defs;
    // A set sorts and drops repeats by itself, so comparing the list with it checks both at once:
    // {b, c} followed by {a, b} must give a, b, c.
    std::set<ast::EntityUID> expected;
    for (const auto& batch : c.batches) {
      std::vector<ast::EntityUID> uids;
      for (auto [type, id] : batch) uids.push_back(euid(type, id));
      // Filled before the uids are handed over, so the expectation does not depend on what marking
      // does to the vector.
      expected.insert(uids.begin(), uids.end());
      if (c.one_by_one) {
        for (auto& uid : uids) defs.mark_as_defined_as_action(uid);
      } else {
        defs.mark_as_defined_as_actions(uids);
      }
    }
    EXPECT_EQ(defs.action_uids(), std::vector<ast::EntityUID>(expected.begin(), expected.end()));
    for (const auto& uid : expected) EXPECT_TRUE(defs.is_defined_as_action(uid)) << uid.to_string();
    // Membership needs type and id together: first a type that is defined with an unknown id, then
    // a known id under an unknown type.
    EXPECT_FALSE(defs.is_defined_as_action(euid("Action", "absent")));
    EXPECT_FALSE(defs.is_defined_as_action(euid("Other::Action", "a")));
  }
}

// Text is accepted only if it is already in the form a name prints as. "A :: B", " A" and "A::B //
// c" differ from that form by spaces or a comment, while "A::", "" and "1a" are not names at all.
TEST(Names, RawNamesReadOnlyNormalizedText) {
  EXPECT_TRUE(RawName::from_normalized_str("A::B"));
  EXPECT_TRUE(RawName::from_normalized_str("__orvane::Long"));
  for (std::string_view bad : {"A :: B", " A", "A::", "", "1a", "A::B // c"}) {
    EXPECT_FALSE(RawName::from_normalized_str(bad)) << bad;
  }
  EXPECT_EQ(RawName::from_normalized_str("A :: B").error().message(),
            ast::make_non_normalized_string("internal name", "A :: B", "A::B").message());
}

TEST(Names, DebugForms) {
  auto name = raw("T").conditionally_qualify_with(iname("A::B"), ReferenceType::CommonOrEntity);
  EXPECT_EQ(name.debug(),
            "ConditionalName { possibilities: [A::B::T, T], reference_type: CommonOrEntity, raw: RawName(T) }");
  EXPECT_EQ(raw("A::T").debug(), "RawName(A::T)");
  EXPECT_EQ(debug_name(ReferenceType::Common), "Common");
  EXPECT_EQ(debug_name(ReferenceType::Entity), "Entity");
  // These fix the order Common, Entity, CommonOrEntity; moving a kind breaks them.
  EXPECT_LT(ReferenceType::Common, ReferenceType::Entity);
  EXPECT_LT(ReferenceType::Entity, ReferenceType::CommonOrEntity);
}

// The match is on the whole word and its case: "Long" is refused, while "long" and "Long2" pass.
// The error carries the refused id.
TEST(DocumentModel, CommonTypeNamesRefuseTheSchemasTypeWords) {
  for (std::string_view word : {"Bool", "Boolean", "Entity", "Extension", "Long", "Record", "Set", "String", "EntityOrCommon"}) {
    auto made = js::CommonTypeId::make(uid(word));
    ASSERT_FALSE(made) << word;
    EXPECT_EQ(made.error().id.as_str(), word);
  }
  for (std::string_view ok : {"bool", "boolean", "entity", "long", "Long2", "Setx", "StringA", "Action", "Records"}) {
    EXPECT_TRUE(js::CommonTypeId::make(uid(ok))) << ok;
  }
}

// The empty namespace comes first, then the last part of a name is compared before its path, so B
// precedes A::B, which plain text order would reverse. Ids compare by character code, which puts
// "Z" before "a".
TEST(DocumentModel, NamespacesAndKeysIterateInNameOrder) {
  Doc doc;
  doc.entity("A::C", "X").entity("B", "X").entity("A::B", "X").entity("", "X").entity("Z", "X");
  std::vector<std::string> order;
  for (const auto& [key, def] : doc.fragment.namespaces) order.push_back(key ? key->to_string() : "<empty>");
  EXPECT_EQ(order, (std::vector<std::string>{"<empty>", "B", "A::B", "A::C", "Z"}));

  doc.entity("", "a").entity("", "Z");
  std::vector<std::string> names;
  for (const auto& [id, type] : doc.def("").entity_types) names.push_back(id.as_str());
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Z", "a"}));
}

// The record holds details that a copy or conversion could drop: an annotation, a flag set to
// false, a nested set and the record's own flag.
TEST(DocumentModel, CopiesAreDeepAndStageChangesKeepEverything) {
  orvane_policy_core::est::Annotations notes;
  notes.emplace(ast::AnyId("doc"), ast::Annotation{"x", std::nullopt});
  js::AttributesMap<RawName> attributes;
  attributes.emplace("b", js::TypeOfAttribute<RawName>(RawType::set(eoc("Addr")), notes, false));
  attributes.emplace("a", js::TypeOfAttribute<RawName>(ref("NS::T")));
  RawType original = RawType::record(attributes, true);
  RawType copy = original;
  EXPECT_EQ(copy, original);
  // Converting with a function that returns each name unchanged must rebuild an equal type, so a
  // difference means the conversion lost something.
  EXPECT_EQ(js::into_n<RawName>(original, [](const RawName& n) { return n; }), original);
  // Overwriting the copy must leave the original with both attributes; storage shared between the
  // two would show up here.
  copy = RawType::long_();
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.as<js::RecordType<RawName>>()->attributes.size(), 2u);
}

}  // namespace
