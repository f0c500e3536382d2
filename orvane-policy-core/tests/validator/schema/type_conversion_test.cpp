/*
 * Checks how types written in JSON-schema form become validator types, first one type at a time
 * and then as whole tables of common types. `convert` runs the conversion with a fixed list of
 * extension names and a fixed location. Its result is either ready or waits for a map of resolved
 * common types, which `resolved_text` supplies. The later tests hand definition tables to
 * CommonTypeResolver, where the order of resolution decides which error comes out. Table-driven
 * tests gather mismatches in one string and compare it with the empty string at the end, so a
 * single run reports all bad rows.
 */
#include "orvane_policy_core/validator/schema/type_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;
namespace types = orvane_policy_core::validator::types;
namespace parser = orvane_policy_core::parser;
using IName = ast::InternalName;
using IType = js::Type<IName>;

// The result of `try_from` is dereferenced unchecked, so the text must be a name it accepts. Rows
// that need a reserved `__orvane` name pass it as an InternalName through `ient` or `ieoc`
// instead.
ast::Name name(std::string_view text) { return *ast::Name::try_from(iname(text)); }
IType ient(std::string_view n) { return IType::entity(iname(n)); }
IType ieoc(std::string_view n) { return IType::entity_or_common(iname(n)); }
IType iref(std::string_view n) { return IType::common_type_ref(iname(n)); }
IType iext(std::string_view n) { return IType::extension(uid(n)); }

// The list is static because `convert` takes it as a span by default, and a span does not keep its
// elements alive. Order matters: `ipaddr` must stay first for the suggestion test's tie. `decimal`
// is listed twice, so lookups and suggestions also run over a repeated name.
const std::vector<ast::Name>& registry() {
  static const std::vector<ast::Name> names = {name("ipaddr"), name("decimal"), name("datetime"), name("duration"),
                                               name("decimal")};
  return names;
}

// Covers offsets 0 to 4, the word "here". Each call shares a new source, yet
// MapFinishesAfterResolution expects a location that went through `convert` to equal a newly made
// one.
parser::Loc here() { return parser::Loc::make(0, 4, parser::share_source("here and there")); }

std::expected<WithUnresolvedCommonTypeRefs<LocatedType>, SchemaError> convert(IType type,
                                                                               std::span<const ast::Name> names = registry()) {
  return try_jsonschema_type_into_validator_type(std::move(type), names, here());
}

// The outcome of converting and then resolving against `map`: the type's text, or the error.
std::string resolved_text(IType type, const ResolvedCommonTypes& map) {
  // The prefix tells which stage failed, so a row can check not only the message but also whether
  // the error came at conversion or was put off until resolution. Resolving consumes the converted
  // value, hence the move.
  auto converted = convert(std::move(type));
  if (!converted) return "conversion: " + converted.error().message();
  auto resolved = std::move(*converted).resolve_common_type_refs(map);
  if (!resolved) return "resolution: " + resolved.error().message();
  return resolved->ty.to_string();
}

// A type is ready unless it holds a record or a name that may be a common type; even the empty
// record is deferred. The location is dropped for extension types and records, and a set around
// one of them loses it too: `Set<ipaddr>` has none, while `Set<User>` keeps its own.
TEST(TypeConversion, ReadyOrDeferredByWhatTheTypeHolds) {
  struct Case {
    IType type;
    bool ready;
    bool keeps_loc;
    std::string resolved;  // against a map holding `T` as Long
  };
  std::vector<Case> cases = {
      {IType::string(), true, true, "String"},
      {IType::long_(), true, true, "Long"},
      {IType::boolean(), true, true, "Bool"},
      {IType::set(IType::set(IType::long_())), true, true, "Set<Set<Long>>"},
      {IType::set(iext("ipaddr")), true, false, "Set<ipaddr>"},
      {ient("User"), true, true, "User"},
      {IType::set(ient("User")), true, true, "Set<User>"},
      {iext("decimal"), true, false, "decimal"},
      {record<IName>({}), false, false, "{}"},
      {IType::set(record<IName>({{"a", IType::long_()}})), false, false, "Set<{a: Long,}>"},
      {ieoc("T"), false, true, "Long"},
      {ieoc("User"), false, true, "User"},
      {IType::set(iref("T")), false, true, "Set<Long>"},
      {iref("T"), false, true, "Long"},
  };
  // Only `T` is in the map. An entity-or-common `T` therefore becomes Long, while an
  // entity-or-common `User` finds no entry and falls back to the entity type.
  ResolvedCommonTypes map;
  map.emplace(iname("T"), LocatedType{types::Type::primitive_long(), std::nullopt});
  std::string faults;
  for (auto& c : cases) {
    // Passes a copy of the type, because the same row is converted again below to look at the
    // state before resolution. The resolved text doubles as the row's label in the fault messages.
    std::string label = resolved_text(c.type, map);
    auto converted = convert(c.type);
    if (!converted) {
      faults += label + ": failed\n";
      continue;
    }
    if (converted->is_ready() != c.ready) faults += label + ": ready is " + std::to_string(converted->is_ready()) + "\n";
    if (converted->loc().has_value() != c.keeps_loc) faults += label + ": location kept is wrong\n";
    if (label != c.resolved) faults += "expected " + c.resolved + ", got " + label + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(TypeConversion, ErrorsInWrittenOrder) {
  struct Case {
    IType type;
    std::string expected;
  };
  // An open record fails before its attributes are looked at, so `nope` is not reported in the
  // first row. In the second, the error of `a` wins although `b` is written first. A name is
  // reserved when a whole component is `__orvane`, in whatever position; `__orvaneX` passes. An
  // entity-or-common name is checked only on resolution, and a plain common-type reference has no
  // entity type to fall back to, so `Missing` fails.
  std::vector<Case> cases = {
      {record<IName>({{"a", iext("nope")}}, true), "conversion: unsupported feature used in schema"},
      {record<IName>({{"b", iext("nope")}, {"a", ient("__orvane::X")}}),
       "conversion: The name `__orvane::X` contains `__orvane`, which is reserved"},
      {IType::set(ient("A::__orvane")), "conversion: The name `A::__orvane` contains `__orvane`, which is reserved"},
      {ient("__orvaneX::Y"), "__orvaneX::Y"},
      {ieoc("__orvane::E"), "resolution: The name `__orvane::E` contains `__orvane`, which is reserved"},
      {iref("Missing"), "resolution: internal invariant violated: failed to find a common-type definition for Missing"},
      {IType::set(iref("Missing")), "resolution: internal invariant violated: failed to find a common-type definition for Missing"},
      {iext("decimel"), "conversion: unknown extension type `decimel`"},
  };
  std::string faults;
  for (auto& c : cases) {
    // The empty map makes a common-type reference fail and an entity-or-common name fall back to
    // an entity type.
    std::string got = resolved_text(c.type, {});
    if (got != c.expected) faults += "expected " + c.expected + "\n     got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(TypeConversion, RecordAttributesKeepTheirRequiredFlag) {
  // The map is filled directly because the `record` helper has no parameter for the required flag,
  // which is the last constructor argument here.
  js::AttributesMap<IName> attributes;
  attributes.emplace("a", js::TypeOfAttribute<IName>(IType::long_(), {}, true));
  attributes.emplace("b", js::TypeOfAttribute<IName>(IType::string(), {}, false));
  auto converted = convert(IType::record(std::move(attributes)));
  ASSERT_TRUE(converted);
  auto resolved = std::move(*converted).resolve_common_type_refs({});
  ASSERT_TRUE(resolved);
  // Yields the attributes paired with the open tag, or nothing for a type that is not a record, as
  // the Long at the end shows.
  auto record = record_attributes_or_none(resolved->ty);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->first.get_attr("a")->is_required);
  EXPECT_FALSE(record->first.get_attr("b")->is_required);
  EXPECT_EQ(record->second, types::OpenTag::ClosedAttributes);
  EXPECT_FALSE(record_attributes_or_none(types::Type::primitive_long()));
}

TEST(TypeConversion, UnknownExtensionTypesSuggestTheClosestName) {
  // The bracketed strings keep three outcomes apart from a real suggestion: the conversion
  // succeeded, it failed with another error, or the name is unknown and nothing could be
  // suggested.
  auto suggestion = [](std::string_view n, std::span<const ast::Name> names) -> std::string {
    auto converted = convert(iext(n), names);
    if (converted) return "<converted>";
    const auto* unknown = converted.error().as<UnknownExtensionTypeError>();
    if (!unknown) return "<other error>";
    return unknown->suggested_replacement.value_or("<none>");
  };
  // One letter differs in `decimel`, and one is missing from `ipadr`. With an empty list even
  // `decimal` is unknown, and there is no candidate to suggest.
  EXPECT_EQ(suggestion("decimel", registry()), "decimal");
  EXPECT_EQ(suggestion("ipadr", registry()), "ipaddr");
  EXPECT_EQ(suggestion("zzzzzzzzzzzz", registry()), "ipaddr");  // equally far from all: the first
  EXPECT_EQ(suggestion("decimal", {}), "<none>");
}

TEST(TypeConversion, MapFinishesAfterResolution) {
  auto converted = convert(iref("T"));
  ASSERT_TRUE(converted);
  // The reference to `T` is still open here, so the function cannot run yet. It is kept and
  // applied once the map arrives: `T` resolves to String, and the function turns that into
  // Set<String>. Until then the value stays unready and keeps its location.
  auto wrapped = std::move(*converted).map<types::Type>([](LocatedType t) { return types::Type::set(std::move(t.ty)); });
  EXPECT_FALSE(wrapped.is_ready());
  EXPECT_EQ(wrapped.loc(), here());
  ResolvedCommonTypes map;
  map.emplace(iname("T"), LocatedType{types::Type::primitive_string(), std::nullopt});
  auto done = std::move(wrapped).resolve_common_type_refs(map);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, types::Type::set(types::Type::primitive_string()));
}

TEST(TypeConversion, DeepNestingFailsWithTheRecursionLimit) {
  // Wraps Long in 150000 sets, one inside the other. The depth must come back as an ordinary
  // SchemaError instead of exhausting the stack.
  IType type = IType::long_();
  for (int i = 0; i < 150000; ++i) type = IType::set(std::move(type));
  auto converted = convert(std::move(type));
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(), "recursion limit reached");
}

// ---- common types ----

std::string resolve_all(const std::map<IName, IType>& defs, std::map<std::string, std::string>* out = nullptr) {
  // `out` is filled only on success, and entries already in it stay unless a type of the same name
  // overwrites them. A test that reuses its map clears it in between.
  auto resolved = CommonTypeResolver(defs).resolve(registry());
  if (!resolved) return resolved.error().message();
  if (out) {
    for (const auto& [n, located] : *resolved) (*out)[n.to_string()] = located.ty.to_string();
  }
  return "ok";
}

TEST(CommonTypeResolution, ExpandsInDependencyOrder) {
  std::map<std::string, std::string> types_of;
  EXPECT_EQ(resolve_all({{iname("A"), ieoc("B")}, {iname("B"), IType::long_()}}, &types_of), "ok");
  EXPECT_EQ(types_of["A"], "Long");
  types_of.clear();
  // `Outer` needs `Inner`, which needs `NS::L`, so the chain is resolved from its far end:
  // Set<Long>, then {x: Set<Long>}, then `Outer`. `User` has no definition and becomes an entity
  // type.
  EXPECT_EQ(resolve_all({{iname("Outer"), record<IName>({{"in", ieoc("Inner")}, {"u", ieoc("User")}})},
                         {iname("Inner"), record<IName>({{"x", iref("NS::L")}})},
                         {iname("NS::L"), IType::set(IType::long_())}},
                        &types_of),
            "ok");
  EXPECT_EQ(types_of["Outer"], "{in: {x: Set<Long>,},u: User,}");
  EXPECT_EQ(types_of["NS::L"], "Set<Long>");
  EXPECT_EQ(resolve_all({}), "ok");
}

// Each type finds the types it mentions whatever their order in it, qualified or not, defined
// or not, mentioned once or many times.
TEST(CommonTypeResolution, EveryMentionFindsItsType) {
  // `M` reaches `A` both directly and through `NS::Y`, so attribute `e`, a set of `NS::Y`, becomes
  // Set<Set<Bool>>. `Z` is mentioned twice and must expand both times. `User` and `NS::User` are
  // undefined and stay entity types under the names as written.
  std::map<std::string, std::string> types_of;
  EXPECT_EQ(resolve_all({{iname("M"), record<IName>({{"a", ieoc("Z")},
                                                     {"b", iref("NS::Y")},
                                                     {"c", ieoc("User")},
                                                     {"d", ieoc("A")},
                                                     {"e", IType::set(iref("NS::Y"))},
                                                     {"f", ieoc("NS::User")},
                                                     {"g", ieoc("Z")}})},
                         {iname("Z"), IType::string()},
                         {iname("A"), IType::set(IType::boolean())},
                         {iname("NS::Y"), ieoc("A")}},
                        &types_of),
            "ok");
  EXPECT_EQ(types_of["M"], "{a: String,b: Set<Bool>,c: User,d: Set<Bool>,e: Set<Set<Bool>>,f: NS::User,g: String,}");
  EXPECT_EQ(types_of["NS::Y"], "Set<Bool>");
  // Only defined types get an entry; the two entity names mentioned by `M` add none.
  EXPECT_EQ(types_of.size(), 4U);
}

TEST(CommonTypeResolution, CyclesNameATypeOnTheCycleEveryRun) {
  struct Case {
    std::map<IName, IType> defs;
    std::string expected;
  };
  // The type named must lie on the cycle itself, not merely lead to it or be mentioned from it. In
  // the second row `C` points into the cycle of `A` and `B`, and `A` is reported. The last row has
  // no cycle and shows that an open record still fails on its own.
  std::vector<Case> cases = {
      {{{iname("A"), ieoc("A")}}, "cycle in common type references containing `A`"},
      {{{iname("A"), ieoc("B")}, {iname("B"), ieoc("A")}, {iname("C"), ieoc("A")}},
       "cycle in common type references containing `A`"},
      // `D` is only mentioned by a type on the cycle: `A` comes first and lies on it.
      {{{iname("A"), record<IName>({{"x", ieoc("B")}, {"y", ieoc("D")}})}, {iname("B"), ieoc("A")}, {iname("D"), IType::long_()}},
       "cycle in common type references containing `A`"},
      // `Aa` orders first but only reaches the cycle of `X` and `Y`.
      {{{iname("Aa"), ieoc("X")}, {iname("X"), IType::set(ieoc("Y"))}, {iname("Y"), ieoc("X")}},
       "cycle in common type references containing `X`"},
      {{{iname("T"), record<IName>({}, true)}}, "unsupported feature used in schema"},
  };
  std::string faults;
  for (auto& c : cases) {
    std::string got = resolve_all(c.defs);
    if (got != c.expected) faults += "expected " + c.expected + "\n     got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Types are resolved mentioned before mentioning, independent ones in reverse name order, so the
// first failure reported is the first type in that order that fails.
TEST(CommonTypeResolution, TheFirstFailureFollowsTheResolutionOrder) {
  const std::string open = "unsupported feature used in schema";
  const IType open_record = record<IName>({}, true);
  // The expected text is taken from a run with a single failing type. The asserts after it make
  // sure it differs from success and from the open-record message; otherwise the rows below could
  // not tell which type failed first.
  const std::string unknown = resolve_all({{iname("U"), iext("nosuch")}});
  ASSERT_NE(unknown, "ok");
  ASSERT_NE(unknown, open);
  struct Case {
    std::map<IName, IType> defs;
    std::string expected;
  };
  // Each row is read by which message comes out. In the fifth, `C` is handled before `B`, so the
  // open record wins over `nosuch`. In the last, `A` and `C` both end as the entity type `User`,
  // leaving `B` as the one type that can fail.
  std::vector<Case> cases = {
      // Independent: the later name first.
      {{{iname("A"), open_record}, {iname("B"), iext("nosuch")}}, unknown},
      {{{iname("A"), iext("nosuch")}, {iname("B"), open_record}}, open},
      // `B` mentions `A`, so `A` comes first whatever the names' order.
      {{{iname("A"), open_record}, {iname("B"), record<IName>({{"x", ieoc("A")}, {"y", iext("nosuch")}})}}, open},
      {{{iname("A"), record<IName>({{"x", ieoc("B")}, {"y", iext("nosuch")}})}, {iname("B"), open_record}}, open},
      // A mention of an undeclared name (`User`) and of a later name place nothing of their own.
      {{{iname("A"), record<IName>({{"u", ieoc("User")}, {"c", ieoc("C")}})},
        {iname("B"), iext("nosuch")},
        {iname("C"), open_record}},
       open},
      {{{iname("A"), record<IName>({{"u", ieoc("User")}})}, {iname("B"), iext("nosuch")}, {iname("C"), ieoc("A")}},
       unknown},
  };
  std::string faults;
  for (auto& c : cases) {
    std::string got = resolve_all(c.defs);
    if (got != c.expected) faults += "expected " + c.expected + "\n     got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(CommonTypeResolution, RecordExpansionTriesEveryAttribute) {
  // The table is empty, so both references fail. The error names `X`, the type of attribute `a`,
  // although `b` is written first.
  std::map<IName, IType> table;
  auto expanded = CommonTypeResolver::resolve_type(table, record<IName>({{"b", iref("Y")}, {"a", iref("X")}}));
  ASSERT_FALSE(expanded);
  EXPECT_EQ(expanded.error().message(), "internal invariant violated: failed to find a common-type definition for X");
  // An entity-or-common name absent from the table is rewritten to a plain entity type, also
  // inside a set. The result is still a JSON-schema type, not a validator type.
  auto entity = CommonTypeResolver::resolve_type(table, IType::set(ieoc("User")));
  ASSERT_TRUE(entity);
  EXPECT_EQ(*entity, IType::set(ient("User")));
}

}  // namespace
