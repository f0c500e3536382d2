/*
 * Pins down what schema errors say and how they are chosen. Small builders turn plain strings into
 * the names, types and action references that errors carry; the tests wrap these in error records
 * and compare the message, the debug text or the record's fields. The later tests run code that
 * picks one error out of several: joining a list of errors, and checking definitions for
 * shadowing. The last ones cover the outer error that wraps parse, schema and I/O failures, and
 * the guess that a text is JSON. Expected texts are written out in full, so a change of wording
 * must be made here too.
 */
#include "orvane_policy_core/validator/schema/err.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/validator/json_schema/qualify.h"
#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;

// Without `ns` the space stays empty and the written name is the only candidate. With `NS`, an
// unqualified `Foo` may mean `NS::Foo` or `Foo`, in that order, as the debug test below spells
// out.
ConditionalName cname(std::string_view written, std::optional<std::string_view> ns = std::nullopt) {
  std::optional<ast::InternalName> space;
  if (ns) space = iname(*ns);
  return raw(written).conditionally_qualify_with(space, ReferenceType::Entity);
}

// Each name is qualified with `NS`, yet the messages print it as written: `Foo`, not `NS::Foo`.
// Only the debug form shows the candidates, so changing `NS` here breaks that test and leaves the
// message rows alone.
SchemaError type_not_defined(std::initializer_list<std::string_view> names) {
  TypeNotDefinedError e;
  for (auto n : names) e.undefined_types.push_back(cname(n, "NS"));
  return e;
}

// A missing `type` is left for the conversion to fill in: `action_ref("a")` comes out with type
// `Action`, and so prints as `Action::"a"`. The conversion gets no namespace, so a type has one
// candidate, the name as written.
js::ActionEntityUID<ConditionalName> action_ref(std::string id, std::optional<std::string_view> type = std::nullopt) {
  std::optional<RawName> ty;
  if (type) ty = raw(*type);
  return js::conditionally_qualify_type_references(js::ActionEntityUID<RawName>{std::move(id), ty}, std::nullopt);
}

SchemaError action_not_defined(std::vector<js::ActionEntityUID<ConditionalName>> refs) {
  return ActionNotDefinedError{std::move(refs)};
}

// The conversion's result is dereferenced unchecked, so pass only names that `ast::Name` accepts;
// a reserved one would not fail the test cleanly.
ast::EntityType etype(std::string_view name) { return ast::EntityType(*ast::Name::try_from(iname(name))); }

struct MessageCase {
  SchemaError error;
  std::string message;
};

// Coverage is checked as well as wording: the rows mark the variant they belong to, and a variant
// without a row fails the test.
TEST(SchemaError, EveryVariantHasItsMessage) {
  // Four variants share this text, and each still needs its own row below to count as covered.
  constexpr const char* retired = "internal invariant violated: this error is deprecated and should never be returned";
  // Where wording depends on a count, there are rows for one, two and more items: `A`, then `A and
  // Z`, then `A, M, and Z`. The undeclared entity types are given as Z, M, A to show that the
  // message lists them in name order. Unresolved types are joined by commas alone, without an
  // "and".
  const std::vector<MessageCase> cases = {
      {JsonSerializationError{"writer failed"}, "writer failed"},
      {JsonDeserializationError{"missing field `x`", JsonDeserializationAdvice::MissingNamespace}, "missing field `x`"},
      {ActionTransitiveClosureError{{TcError<ast::EntityUID>::MissingTcEdge{euid("Action", "a"), euid("Action", "b"),
                                                                              euid("Action", "c")}}},
       "transitive closure computation/enforcement error on action hierarchy"},
      {EntityTypeTransitiveClosureError{{TcError<ast::EntityType>::HasCycle{etype("A")}}},
       "transitive closure computation/enforcement error on entity type hierarchy"},
      {UnsupportedFeatureError{{UnsupportedFeature::ActionAttributes{{"a", "b"}}}}, "unsupported feature used in schema"},
      {UnsupportedFeatureError{{UnsupportedFeature::OpenRecordsAndEntities{}}}, "unsupported feature used in schema"},
      {UndeclaredEntityTypesError{{etype("Z"), etype("M"), etype("A")}}, "undeclared entity types: A, M, and Z"},
      {UndeclaredEntityTypesError{{etype("Z"), etype("A")}}, "undeclared entity types: A and Z"},
      {UndeclaredEntityTypesError{{etype("A")}}, "undeclared entity type: A"},
      {type_not_defined({"Foo"}), "failed to resolve type: Foo"},
      {type_not_defined({"A", "B::C"}), "failed to resolve types: A, B::C"},
      {action_not_defined({action_ref("a")}), R"(undeclared action: Action::"a")"},
      {action_not_defined({action_ref("a"), action_ref("b")}), R"(undeclared actions: Action::"a" and Action::"b")"},
      {action_not_defined({action_ref("a"), action_ref("b"), action_ref("c", "NS::Action")}),
       R"(undeclared actions: Action::"a", Action::"b", and NS::Action::"c")"},
      {action_not_defined({action_ref("say \"hi\"")}), R"(undeclared action: Action::"say \"hi\"")"},
      {TypeShadowingError{iname("User"), iname("NS::User")},
       "definition of `NS::User` illegally shadows the existing definition of `User`"},
      {ActionShadowingError{euid("Action", "view"), euid("NS::Action", "view")},
       R"(definition of `NS::Action::"view"` illegally shadows the existing definition of `Action::"view"`)"},
      {DuplicateEntityTypeError{etype("NS::User")}, "duplicate entity type `NS::User`"},
      {DuplicateActionError{"view"}, "duplicate action `view`"},
      {DuplicateCommonTypeError{iname("NS::T")}, "duplicate common type `NS::T`"},
      {CycleInActionHierarchyError{euid("Action", "a")}, R"(cycle in action hierarchy containing `Action::"a"`)"},
      {CycleInCommonTypeReferencesError{iname("A")}, "cycle in common type references containing `A`"},
      {ActionEntityTypeDeclaredError{}, "entity type `Action` declared in `entityTypes` list"},
      {ContextOrShapeNotRecordError{{ContextOrShape::ActionContext{euid("NS::Action", "view")}}},
       R"(Context for action NS::Action::"view" is declared with a type other than `Record`)"},
      {ContextOrShapeNotRecordError{{ContextOrShape::EntityTypeShape{etype("User")}}},
       "Shape for entity type User is declared with a type other than `Record`"},
      {ActionAttributesContainEmptySetError{}, retired},
      {UnsupportedActionAttributeError{}, retired},
      {ActionAttrEvalError{}, retired},
      {ExprEscapeUsedError{}, retired},
      {UnknownExtensionTypeError{*ast::Name::try_from(iname("decimel")), "decimal"}, "unknown extension type `decimel`"},
      {ast::ReservedNameError(iname("A::__orvane::B")), "The name `A::__orvane::B` contains `__orvane`, which is reserved"},
      {CommonTypeInvariantViolationError{iname("NS::T")},
       "internal invariant violated: failed to find a common-type definition for NS::T"},
      {ActionInvariantViolationError{{euid("Action", "a")}},
       R"(internal invariant violated: failed to find an action definition for Action::"a")"},
      {ActionInvariantViolationError{{euid("Action", "a"), euid("NS::Action", "b")}},
       R"(internal invariant violated: failed to find action definitions for Action::"a", NS::Action::"b")"},
      {RecursionLimitError{}, "recursion limit reached"},
      {HierarchyTooLargeError{HierarchyTooLargeError::Of::EntityTypes, 10},
       "entity type hierarchy too large: its transitive closure would hold more than 10 pairs of a member and an ancestor"},
      {HierarchyTooLargeError{HierarchyTooLargeError::Of::Actions, 7},
       "action hierarchy too large: its transitive closure would hold more than 7 pairs of a member and an ancestor"},
  };
  // Mismatches are collected rather than asserted one by one, so a single run shows each wrong row
  // with its debug form, which tells apart variants that share a message.
  std::string faults;
  // Sized from the variant itself, so a newly added alternative gets a slot that starts out false
  // and stays so until a row covers it.
  std::vector<bool> seen(std::variant_size_v<SchemaError::Variant>, false);
  for (const auto& c : cases) {
    // `kind()` serves as an index here, so it has to stay within the number of alternatives.
    seen[c.error.kind()] = true;
    if (c.error.message() != c.message) faults += c.error.debug() + "\n  expected: " + c.message + "\n  got:      " + c.error.message() + "\n";
  }
  EXPECT_EQ(faults, "");
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " not covered";
}

TEST(SchemaError, DebugFormsNameTheVariantAndTheRecordsFields) {
  // The last two rows go through `from_action_tc_error`, which chooses the variant by the kind of
  // closure failure: a cycle becomes `CycleInActionHierarchy` with the uid on it, while a missing
  // edge stays an `ActionTransitiveClosure` that keeps child, parent and grandparent.
  const std::vector<std::pair<SchemaError, std::string>> cases = {
      {TypeShadowingError{iname("User"), iname("NS::User")},
       "TypeShadowing(TypeShadowingError { shadowed_def: User, shadowing_def: NS::User })"},
      {type_not_defined({"Foo"}),
       "TypeNotDefined(TypeNotDefinedError { undefined_types: [ConditionalName { possibilities: [NS::Foo, Foo], "
       "reference_type: Entity, raw: RawName(Foo) }] })"},
      {action_not_defined({action_ref("a")}),
       "ActionNotDefined(ActionNotDefinedError([ActionEntityUID { id: \"a\", ty: Some(ConditionalName { "
       "possibilities: [Action], reference_type: Entity, raw: RawName(Action) }) }]))"},
      {DuplicateActionError{"view"}, "DuplicateAction(DuplicateActionError(\"view\"))"},
      {ActionEntityTypeDeclaredError{}, "ActionEntityTypeDeclared(ActionEntityTypeDeclaredError)"},
      {UnsupportedFeatureError{{UnsupportedFeature::ActionAttributes{{"a", "b"}}}},
       "UnsupportedFeature(UnsupportedFeatureError(ActionAttributes([\"a\", \"b\"])))"},
      {ContextOrShapeNotRecordError{{ContextOrShape::EntityTypeShape{etype("User")}}},
       "ContextOrShapeNotRecord(ContextOrShapeNotRecordError { ctx_or_shape: EntityTypeShape(User) })"},
      {ast::ReservedNameError(iname("__orvane::X")), "ReservedName(ReservedNameError(__orvane::X))"},
      {UnknownExtensionTypeError{*ast::Name::try_from(iname("decimel")), "decimal"},
       "UnknownExtensionType(UnknownExtensionTypeError { actual: decimel, suggested_replacement: Some(\"decimal\") })"},
      {JsonDeserializationError{"bad", std::nullopt}, "JsonDeserialization(JsonDeserializationError { err: \"bad\", advice: None })"},
      {SchemaError::from_action_tc_error({TcError<ast::EntityUID>::HasCycle{euid("Action", "a")}}),
       "CycleInActionHierarchy(CycleInActionHierarchyError { uid: Action::\"a\" })"},
      {SchemaError::from_action_tc_error({TcError<ast::EntityUID>::MissingTcEdge{euid("Action", "a"), euid("Action", "b"),
                                                                                   euid("Action", "c")}}),
       "ActionTransitiveClosure(ActionTransitiveClosureError(MissingTcEdge { child: Action::\"a\", parent: "
       "Action::\"b\", grandparent: Action::\"c\" }))"},
  };
  for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug(), debug);
}

// The rank of an error decides, not its position: unresolved types win and are merged into one
// error, then unresolved actions likewise, and only if there are neither is the first error
// returned as it is.
TEST(SchemaError, JoiningKeepsUnresolvedTypesThenUnresolvedActionsThenTheFirst) {
  SchemaError cycle = CycleInCommonTypeReferencesError{iname("T")};
  SchemaError duplicate = DuplicateEntityTypeError{etype("User")};

  // The action error comes first and a cycle sits between the two type errors, yet both are
  // dropped and the names merge in list order: A, then B and C.
  SchemaError types = SchemaError::join_nonempty(
      {action_not_defined({action_ref("x")}), type_not_defined({"A"}), cycle, type_not_defined({"B", "C"})});
  EXPECT_EQ(types.message(), "failed to resolve types: A, B, C");
  // An assertion that stops the test, because the next line dereferences the pointer.
  ASSERT_NE(types.as<TypeNotDefinedError>(), nullptr);
  EXPECT_EQ(types.as<TypeNotDefinedError>()->undefined_types.size(), 3u);

  // The duplicate leads the list but carries neither unresolved types nor actions, so the two
  // action errors are merged and it is dropped.
  SchemaError actions =
      SchemaError::join_nonempty({duplicate, action_not_defined({action_ref("a")}), action_not_defined({action_ref("b")})});
  EXPECT_EQ(actions.message(), R"(undeclared actions: Action::"a" and Action::"b")");

  EXPECT_EQ(SchemaError::join_nonempty({duplicate}), duplicate);
  EXPECT_EQ(SchemaError::join_nonempty({cycle, duplicate}), cycle);
  // The overload that takes the first error separately gives it no higher rank: the type errors in
  // the rest still displace it.
  EXPECT_EQ(SchemaError::join_nonempty(duplicate, {type_not_defined({"A"}), type_not_defined({"B"}), duplicate}).message(),
            "failed to resolve types: A, B");
  // Nothing is de-duplicated.
  EXPECT_EQ(SchemaError::join_nonempty({type_not_defined({"A"}), type_not_defined({"A"})}).message(),
            "failed to resolve types: A, A");
}

// A qualified definition may not reuse the base name of an unqualified one. Entity and common
// types are checked against each other, in both directions, while two qualified names such as
// `A::Thing` and `B::Thing` can coexist.
TEST(SchemaError, ShadowingIsCheckedInNameOrder) {
  struct Case {
    std::vector<std::string_view> entities, commons;
    std::vector<std::pair<std::string_view, std::string_view>> actions;
    std::string expected;  // the message, or "" for a pass
  };
  // For actions the id is what clashes: `NS::Group::"read"` shadows `Action::"read"` although its
  // type isn't called `Action`. In the last row `B` is marked before `A` and both are shadowed,
  // but the pair for `A` is reported, so insertion order has no say.
  const std::vector<Case> cases = {
      {{"User"}, {"NS::User"}, {}, "definition of `NS::User` illegally shadows the existing definition of `User`"},
      {{"NS::User"}, {"User"}, {}, "definition of `NS::User` illegally shadows the existing definition of `User`"},
      {{}, {"String", "__orvane::String", "__orvane::Long"}, {}, ""},
      {{"A::Thing", "B::Thing"}, {}, {}, ""},
      {{}, {}, {{"Action", "read"}, {"NS::Action", "read"}},
       R"(definition of `NS::Action::"read"` illegally shadows the existing definition of `Action::"read"`)"},
      {{}, {}, {{"Action", "read"}, {"NS::Group", "read"}},
       R"(definition of `NS::Group::"read"` illegally shadows the existing definition of `Action::"read"`)"},
      {{}, {}, {{"NS::Action", "read"}, {"Other::Action", "read"}}, ""},
      // Several violations: the first in name order, types before actions.
      {{"B", "A", "Z::B", "Y::A"}, {}, {{"Action", "a"}, {"N::Action", "a"}},
       "definition of `Y::A` illegally shadows the existing definition of `A`"},
  };
  for (const auto& c : cases) {
    // Fresh for every row, since definitions left over from an earlier row could cause a clash of
    // their own.
    AllDefs defs;
    for (auto n : c.entities) defs.mark_as_defined_as_entity_type(iname(n));
    for (auto n : c.commons) defs.mark_as_defined_as_common_type(iname(n));
    for (auto [t, id] : c.actions) defs.mark_as_defined_as_action(euid(t, id));
    auto checked = shadowing_checks(defs);
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.expected);
  }
  // Checks the record's fields too, since callers can read them directly: the unqualified name is
  // the shadowed one even when the two are of different kinds.
  AllDefs defs;
  defs.mark_as_defined_as_entity_type(iname("User"));
  defs.mark_as_defined_as_common_type(iname("NS::User"));
  auto checked = shadowing_checks(defs);
  ASSERT_FALSE(checked);
  const auto* error = checked.error().as<TypeShadowingError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->shadowed_def, iname("User"));
  EXPECT_EQ(error->shadowing_def, iname("NS::User"));
}

TEST(OrvaneSchemaError, ParseErrorsShowTheirFirstMessage) {
  // Two diagnostics are given so that the message can be seen to use the first alone.
  OrvaneSchemaParseError syntax{{OrvaneSchemaParseErrors::SyntaxError{
                                    {orvane_policy_core::kernel::Diagnostic("unexpected token `}`"), orvane_policy_core::kernel::Diagnostic("second")}}},
                                true};
  EXPECT_EQ(syntax.message(), "error parsing schema: unexpected token `}`");
  EXPECT_EQ(OrvaneSchemaError(syntax).message(), "error parsing schema: unexpected token `}`");
  OrvaneSchemaParseError json{{OrvaneSchemaParseErrors::JsonError{{orvane_policy_core::kernel::Diagnostic("use of the reserved `__orvane` namespace")}}},
                              false};
  EXPECT_EQ(OrvaneSchemaError(json).message(), "error parsing schema: use of the reserved `__orvane` namespace");
  // Schema and I/O errors pass their message through unchanged; the "error parsing schema" prefix
  // belongs to parse errors.
  EXPECT_EQ(OrvaneSchemaError(SchemaError(DuplicateActionError{"a"})).message(), "duplicate action `a`");
  EXPECT_EQ(OrvaneSchemaError(OrvaneSchemaError::Io{"disk on fire"}).message(), "disk on fire");
}

// The first character after any leading white space decides, so a brace further on, as in
// `namespace A {}`, doesn't count, and a text that is empty or all blanks is not taken for JSON.
TEST(OrvaneSchemaError, JsonIsSuspectedAfterUnicodeWhiteSpace) {
  EXPECT_TRUE(suspect_json_format("{"));
  EXPECT_TRUE(suspect_json_format(" \t\n{\"a\": 1}"));
  // These spaces take three and two bytes in UTF-8, so skipping white space byte by byte with an
  // ASCII test would stop before the brace.
  EXPECT_TRUE(suspect_json_format("\xE2\x80\x83\xC2\xA0{"));  // em space, no-break space
  EXPECT_FALSE(suspect_json_format(""));
  EXPECT_FALSE(suspect_json_format("   "));
  EXPECT_FALSE(suspect_json_format("namespace A {}"));
  EXPECT_FALSE(suspect_json_format("x{"));
}

}  // namespace
