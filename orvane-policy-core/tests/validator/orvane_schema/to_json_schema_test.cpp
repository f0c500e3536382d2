// Schema text to schema document: the fragments made, every error list in its order, the
// shadowing warnings and the text entry's error wrapper.
#include "orvane_policy_core/validator/orvane_schema/to_json_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/parse.h"
#include "validator/orvane_schema/case_table.h"
#include "validator/orvane_schema/fragment_dump.h"

namespace {

using namespace orvane_policy_core::validator::orvane_schema;
using orvane_policy_core::extensions::Extensions;
using schema_text_test::fragment_text;

// The fragment's text, or every error's debug form, one per line.
std::string convert(std::string_view text) {
  // Parsing and conversion are called as two steps, and not through from_orvaneschema_str, so that
  // the whole error list can be seen and not just the first message.
  auto parsed = parse_collect_errors(text);
  if (!parsed) return "parse error: " + parsed.error().message();
  // The parsed declarations are moved into the conversion and must not be used after this line.
  auto converted = orvane_schema_to_json_schema(std::move(*parsed), Extensions::all_available());
  if (converted) return fragment_text(converted->fragment);
  std::string out;
  // The debug form includes the source snippet of each location, so the rows check where an error
  // points as well as what it says.
  for (const auto& e : converted.error()) out += e.debug() + "\n";
  return out;
}

using Case = schema_text_test::TextCase;
using schema_text_test::table_faults;

// Compares all rows at once. A failure is reported at the line in this helper, so the row is found
// through the text that table_faults returns.
void check(const std::vector<Case>& cases) { EXPECT_EQ(table_faults(cases, convert), ""); }

TEST(SchemaTextToDocument, BuildsTheFragment) {
  // In the expected text `?Long` is an entity-or-common reference and `&Ctx` a common-type
  // reference, while P, R and C hold an action's principals, resources and context. Unqualified
  // declarations on both sides of a namespace gather in one `<empty>` part, which is missing when
  // there are none. A repeated record attribute keeps its last type, while repeated enum values
  // are both kept. A common type, an entity type and an action may share a name. A parent given
  // only as a string gets the type `Action`.
  check({
      {"", ""},
      {"// comments only\n", ""},
      {"entity A; namespace N { entity B; } entity C;",
       "<empty> { entity A in [] {}; entity C in [] {}; } N { entity B in [] {}; } "},
      {"entity A;", "<empty> { entity A in [] {}; } "},
      {"@d(\"x\") namespace N { @e entity A in [B, M::C] = { @f a?: Long, b: Set<{ c: M::T }> } tags String; }",
       "N @d=\"x\" { entity @e=\"\" A in [B, M::C] {@f=\"\" a?: ?Long, b: Set<{c: ?M::T}>} tags ?String; } "},
      // The entity's attribute is an entity-or-common reference; a context written as a path
      // is a common-type reference.
      {"entity E { c: Ctx }; action a appliesTo { principal: P, resource: R, context: Ctx };",
       "<empty> { entity E in [] {c: ?Ctx}; action \"a\" P[P] R[R] C&Ctx; } "},
      {"action a;", "<empty> { action \"a\" P[] R[] C{}; } "},
      {"action a in [\"b\", C::\"d\"] appliesTo { resource: [R, S], principal: P, context: { x: Long } };",
       "<empty> { action \"a\" in [Action::\"b\", C::\"d\"] P[P] R[R, S] C{x: ?Long}; } "},
      {"action a, \"b c\" appliesTo { principal: P, resource: R };",
       "<empty> { action \"a\" P[P] R[R] C{}; action \"b c\" P[P] R[R] C{}; } "},
      {"type T = { a: Long, a: String };", "<empty> { type T = {a: ?String}; } "},
      {"entity E enum [\"x\", \"x\"];", "<empty> { entity E enum [x, x]; } "},
      {"entity A in [];", "<empty> { entity A in [] {}; } "},
      {"entity T; type T = Long; entity v; action v;",
       "<empty> { type T = ?Long; entity T in [] {}; entity v in [] {}; action \"v\" P[] R[] C{}; } "},
      {"entity A; namespace N { entity A; }", "<empty> { entity A in [] {}; } N { entity A in [] {}; } "},
      {"type Longer = Long; entity __orvane2;", "<empty> { type Longer = ?Long; entity __orvane2 in [] {}; } "},
  });
}

// Actions go into the document in name order whatever their text order: names numbered in text
// order (a few ascending runs, merged), names written backwards (a run each, past the merged
// count: sorted) and a mix, plain actions among ones that apply to types.
TEST(SchemaTextToDocument, PutsActionsInNameOrder) {
  // Gives the names for the range from `from` up to but not including `to`. Name order is byte
  // order, so a0 to a149 in text order are three ascending runs: a0 to a9, a10 to a99, and a100 to
  // a149, since a10 is less than a9 and a100 less than a99.
  auto numbered = [](std::size_t from, std::size_t to, bool backwards) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < to; ++i) names.push_back("a" + std::to_string(i));
    if (backwards) std::reverse(names.begin(), names.end());
    return names;
  };
  // The second list runs from a169 down to a100, so each of its 70 names is a run by itself. The
  // third is short and mixes prefixes, digits and order.
  std::vector<std::vector<std::string>> orders = {numbered(0, 150, false), numbered(100, 170, true),
                                                  {"b", "a1", "a2", "a10", "c", "a0", "a3", "b1"}};
  // Forty names in ascending number order followed by seventy going down, so one list holds both
  // long and single-name runs.
  std::vector<std::string> mixed = numbered(0, 40, false);
  for (const std::string& name : numbered(40, 110, true)) mixed.push_back(name);
  orders.push_back(mixed);
  for (const auto& names : orders) {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Picks the fourth name and every seventh after it (indexes 3, 10, 17 and so on). With both
      // sorts of action spread through the list, an action that was moved without its own parts
      // would show up.
      const bool applies = i % 7 == 3;
      text += "action " + names[i] + (applies ? " appliesTo { principal: P, resource: R };\n" : ";\n");
      expected.emplace_back(names[i], applies ? "P[P] R[R] C{}" : "P[] R[] C{}");
    }
    // The names within a list are distinct, so the pairs are ordered by name alone, with a10
    // before a2 as in the document.
    std::sort(expected.begin(), expected.end());
    std::string want = "<empty> { ";
    for (const auto& [name, parts] : expected) want += "action \"" + name + "\" " + parts + "; ";
    // The closing brace is added here because the loop above ends after the last action. The extra
    // message identifies the list by its size and first name.
    EXPECT_EQ(convert(text), want + "} ") << names.size() << " names from " << names.front();
  }
}

// Declarations of several names, whose names fall apart in name order, reach the document each
// with its own parts; the failing ones are reported in text order, whatever their names' order.
TEST(SchemaTextToDocument, TakesDeclarationsOfSeveralNamesApartInNameOrder) {
  // In the first row y and a share one declaration but land at opposite ends of the actions, so
  // each must carry its own principal and resource. In the second, the errors come as z, b, c,
  // which is text order. Each declaration reports only its first name: nothing is said of y, or of
  // a, although a sorts before the others.
  check({
      {"action z, b; action y, a appliesTo { principal: P, resource: R }; action c in [z];",
       "<empty> { action \"a\" P[P] R[R] C{}; action \"b\" P[] R[] C{}; action \"c\" in [Action::\"z\"] P[] R[] C{}; "
       "action \"y\" P[P] R[R] C{}; action \"z\" P[] R[] C{}; } "},
      {"action z appliesTo { principal: A }; action m; action b, y appliesTo { resource: R }; "
       "action c, a appliesTo { principal: [], resource: R };",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Resource, name: \"z\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`z`)) })\n"
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Principal, name: \"b\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`b`)) })\n"
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Principal, name: \"c\", missing_or_empty: Empty { loc: "
       "Some(Loc(`principal: []`)) }, name_loc: Some(Loc(`c`)) })\n"},
  });
}

TEST(SchemaTextToDocument, ReportsTheFirstFailingStepWithItsErrorsInOrder) {
  // A later step runs only when the earlier ones found nothing. A repeated A next to a B with
  // `entity X, X` reports just X, because repeats inside a namespace are looked for before
  // repeated namespaces. In the same way `entity __orvane` written twice is a duplicate and not a
  // reserved name. When an action lacks both parts the resource is the one reported, and an empty
  // principal list is reported before a second principal is noticed. Any part of a namespace path
  // may be the reserved one, but `__orvane2` is an ordinary name.
  check({
      // Step 2: the first error of each failing namespace, all namespaces in order.
      {"entity A; entity A;",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"A\", loc1: Some(Loc(`A`)), loc2: Some(Loc(`A`)) })\n"},
      {"entity A, A;",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"A\", loc1: Some(Loc(`A`)), loc2: Some(Loc(`A`)) })\n"},
      {"action \"v\"; action v;",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"v\", loc1: Some(Loc(`\"v\"`)), loc2: Some(Loc(`v`)) })\n"},
      {"entity A, A; action b, b;",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"A\", loc1: Some(Loc(`A`)), loc2: Some(Loc(`A`)) })\n"},
      {"namespace N { type T = Long; type T = String; } namespace M { action b, b; }",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"T\", loc1: Some(Loc(`T`)), loc2: Some(Loc(`T`)) })\n"
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"b\", loc1: Some(Loc(`b`)), loc2: Some(Loc(`b`)) })\n"},
      {"namespace A::__orvane::B {}",
       "ReservedName(ReservedName { name: \"A::__orvane::B\", loc: Some(Loc(`A::__orvane::B`)) })\n"},
      {"entity __orvane; entity __orvane;",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"__orvane\", loc1: Some(Loc(`__orvane`)), loc2: "
       "Some(Loc(`__orvane`)) })\n"},
      // Step 3: the first repeated namespace only, once step 2 passed.
      {"namespace A { entity X; } namespace A { type Long = Long; } namespace A {}",
       "DuplicateNamespaces(DuplicateNamespace { namespace_id: \"A\", loc1: Some(Loc(`A`)), loc2: Some(Loc(`A`)) })\n"},
      {"namespace A {} namespace A {} namespace B { entity X, X; }",
       "DuplicateDeclarations(DuplicateDeclarations { decl: \"X\", loc1: Some(Loc(`X`)), loc2: Some(Loc(`X`)) })\n"},
      // Step 4: entity errors (every failing name), else action errors (the first of each
      // declaration), else the first failing common type; namespaces in list order, the
      // unqualified one last.
      {"entity __orvane;", "ReservedName(ReservedName { name: \"__orvane\", loc: Some(Loc(`__orvane`)) })\n"},
      {"type __orvane = Long;", "ReservedName(ReservedName { name: \"__orvane\", loc: Some(Loc(`__orvane`)) })\n"},
      {"entity __orvane, Y; entity __orvane2;",
       "ReservedName(ReservedName { name: \"__orvane\", loc: Some(Loc(`__orvane`)) })\n"},
      {"entity X; namespace N { entity __orvane; action a appliesTo { principal: P }; } namespace M { entity X, "
       "__orvane; }",
       "ReservedName(ReservedName { name: \"__orvane\", loc: Some(Loc(`__orvane`)) })\n"
       "ReservedName(ReservedName { name: \"__orvane\", loc: Some(Loc(`__orvane`)) })\n"},
      {"type Long = String;",
       "ReservedSchemaKeyword(ReservedSchemaKeyword { keyword: \"Long\", loc: Some(Loc(`Long`)) })\n"},
      {"type Long = String; type Set = Long;",
       "ReservedSchemaKeyword(ReservedSchemaKeyword { keyword: \"Long\", loc: Some(Loc(`Long`)) })\n"},
      {"action a appliesTo { principal: A }; type Long = String;",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Resource, name: \"a\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`a`)) })\n"},
      {"action a appliesTo { context: {} };",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Resource, name: \"a\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`a`)) })\n"},
      {"action a, b appliesTo { principal: [], resource: R };",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Principal, name: \"a\", missing_or_empty: Empty { loc: "
       "Some(Loc(`principal: []`)) }, name_loc: Some(Loc(`a`)) })\n"},
      {"action a appliesTo { principal: A, principal: B, resource: R };",
       "DuplicatePrincipalOrResource(DuplicatePrincipalOrResource { name: \"a\", kind: Principal, loc1: "
       "Some(Loc(`principal: A`)), loc2: Some(Loc(`principal: B`)) })\n"},
      {"action a appliesTo { principal: [], principal: A };",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Principal, name: \"a\", missing_or_empty: Empty { loc: "
       "Some(Loc(`principal: []`)) }, name_loc: Some(Loc(`a`)) })\n"},
      {"action \"x y\" appliesTo { context: A, principal: P, context: {}, resource: R };",
       "DuplicateContext(DuplicateContext { name: \"x y\", loc1: Some(Loc(`context: A,`)), loc2: Some(Loc(`context: "
       "{},`)) })\n"},
      {"action a appliesTo { principal: A }; action b appliesTo { resource: R }; action c;",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Resource, name: \"a\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`a`)) })\n"
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Principal, name: \"b\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`b`)) })\n"},
  });
}

// Declarations of the three kinds interleaved, each kind in turn the most numerous (the one
// whose list is kept as it is) and two kinds tied: every declaration reaches the document, and
// a kind's errors keep text order however the others are split out around them.
TEST(SchemaTextToDocument, SplitsInterleavedKindsWhicheverIsMostNumerous) {
  // The first three rows have three declarations of one kind out of five: actions, then types,
  // then entities. The fourth ties two actions with two entities. The fifth checks that errors
  // stay in the order a, b although other kinds stand between them. In the last row types lead
  // with two reserved names, and only the first, Long, is reported.
  check({
      {"action b; entity E; action a; type T = Long; action c;",
       "<empty> { type T = ?Long; entity E in [] {}; action \"a\" P[] R[] C{}; action \"b\" P[] R[] C{}; "
       "action \"c\" P[] R[] C{}; } "},
      {"type B = Long; action x; type A = String; entity E; type C = Bool;",
       "<empty> { type A = ?String; type B = ?Long; type C = ?Bool; entity E in [] {}; action \"x\" P[] R[] C{}; } "},
      {"entity F; action x; entity E; type T = Long; entity D;",
       "<empty> { type T = ?Long; entity D in [] {}; entity E in [] {}; entity F in [] {}; action \"x\" P[] R[] "
       "C{}; } "},
      {"action y; entity F; action x; entity E; type T = Long;",
       "<empty> { type T = ?Long; entity E in [] {}; entity F in [] {}; action \"x\" P[] R[] C{}; action \"y\" "
       "P[] R[] C{}; } "},
      {"action a appliesTo { principal: A }; entity E; action c; action b appliesTo { resource: R }; type T = Long; "
       "action d;",
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Resource, name: \"a\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`a`)) })\n"
       "NoPrincipalOrResource(NoPrincipalOrResource { kind: Principal, name: \"b\", missing_or_empty: Missing, "
       "name_loc: Some(Loc(`b`)) })\n"},
      {"type Long = String; action x; type Set = Long; type U = Bool; type V = Bool;",
       "ReservedSchemaKeyword(ReservedSchemaKeyword { keyword: \"Long\", loc: Some(Loc(`Long`)) })\n"},
  });
}

// Hundreds of names of one kind: none taken for another, and of several repeats the first in
// text order is reported, against the first place its name was written.
TEST(SchemaTextToDocument, FindsTheFirstRepeatAmongManyNames) {
  // Builds a single declaration of the names a0, a1 and so on, then the repeats, then a closing
  // `last`. The name at index `quoted` is written in quotes, which lets a location snippet show
  // whether it points to the first writing or to the repeat.
  auto actions = [](std::size_t count, std::size_t quoted, const std::vector<std::size_t>& repeats) {
    std::string text = "action ";
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "a" + std::to_string(i);
      text += (i == quoted ? "\"" + name + "\"" : name) + ", ";
    }
    for (std::size_t r : repeats) text += "a" + std::to_string(r) + ", ";
    // Each name before this is followed by a comma, so a final name is needed to end the list
    // correctly, even when there are no repeats.
    text += "last;";
    return text;
  };
  const std::string clean = convert(actions(300, 7, {}));
  // The second argument limits the output on failure to its first 300 characters, as the full text
  // lists hundreds of actions.
  EXPECT_EQ(clean.find("Duplicate"), std::string::npos) << clean.substr(0, 300);
  // Guards against the check above passing on some other error text: the last numbered action must
  // really be in the document.
  EXPECT_NE(clean.find("action \"a299\""), std::string::npos);
  // The repeats are written as a150, then a3. The answer must be a150, the first repeat met in the
  // text, although a3 was first written earlier and comes earlier by number. The quoted snippet in
  // loc1 shows that it points to the original.
  EXPECT_EQ(convert(actions(300, 150, {150, 3})),
            "DuplicateDeclarations(DuplicateDeclarations { decl: \"a150\", loc1: Some(Loc(`\"a150\"`)), loc2: "
            "Some(Loc(`a150`)) })\n");
  // The same check at the edge, where the repeated name is the very first one in the list.
  EXPECT_EQ(convert(actions(300, 0, {0})),
            "DuplicateDeclarations(DuplicateDeclarations { decl: \"a0\", loc1: Some(Loc(`\"a0\"`)), loc2: "
            "Some(Loc(`a0`)) })\n");
}

TEST(SchemaTextToDocument, MessagesFollowTheTable) {
  struct Row {
    ToJsonSchemaError error;
    std::string message;
  };
  // The locations are left empty because no message mentions them. The two rows for a missing and
  // an empty list differ in their wording, so both values of MissingOrEmpty are needed.
  const std::vector<Row> rows = {
      {DuplicateDeclarations{"A", {}, {}}, "`A` is declared twice"},
      {DuplicateContext{"a", {}, {}}, "duplicate context declaration in action `a`"},
      {DuplicatePrincipalOrResource{"a", ast::PR::Resource, {}, {}}, "duplicate `resource` declaration in action `a`"},
      {NoPrincipalOrResource{ast::PR::Principal, "a", MissingOrEmpty::Missing, {}, {}},
       "missing `principal` declaration for `a`"},
      {NoPrincipalOrResource{ast::PR::Resource, "a", MissingOrEmpty::Empty, {}, {}},
       "for action `a`, `resource` is `[]`, which is invalid"},
      {DuplicateNamespace{"A::B", {}, {}}, "duplicate namespace id: `A::B`"},
      {UnknownTypeName{"T", {}}, "unknown type name: `T`"},
      {ReservedName{"A::__orvane", {}}, "use of the reserved `__orvane` namespace"},
      {ReservedSchemaKeyword{"Boolean", {}}, "this uses a reserved schema keyword: `Boolean`"},
  };
  std::string faults;
  for (const auto& r : rows) {
    if (r.error.message() != r.message) faults += r.error.message() + " != " + r.message + "\n";
    // The diagnostic must carry the same message as the error it is made from, so each row is
    // checked through both.
    if (r.error.to_diagnostic().message() != r.message) faults += "diagnostic of " + r.message + "\n";
  }
  EXPECT_EQ(faults, "");
  // A missing location appears as `None` in the debug form, where errors from real text show
  // `Some(Loc(...))`.
  EXPECT_EQ(ToJsonSchemaError(UnknownTypeName{"T", {}}).debug(), "UnknownTypeName(UnknownTypeName { name: \"T\", loc: None })");
}

TEST(SchemaTextToDocument, ReservedCommonTypeNames) {
  std::string faults;
  // The right-hand side of each declaration is the valid type Long, so the declared name is the
  // only thing that can be refused.
  for (std::string name : {"Bool", "Boolean", "Entity", "Extension", "Long", "Record", "Set", "String"}) {
    std::string want = "ReservedSchemaKeyword(ReservedSchemaKeyword { keyword: \"" + name + "\", loc: Some(Loc(`" + name +
                       "`)) })\n";
    std::string got = convert("type " + name + " = Long;");
    if (got != want) faults += got;
  }
  EXPECT_EQ(faults, "");
  // Entity types may bear these names; only common types may not.
  EXPECT_EQ(convert("entity Long; entity Set;"), "<empty> { entity Long in [] {}; entity Set in [] {}; } ");
}

// ---- Warnings ------------------------------------------------------------------------------

std::string warnings_of(std::string_view text) {
  // Uses the full text entry, so a schema that fails to convert yields its error message here and
  // no warnings.
  auto converted = from_orvaneschema_str(text);
  if (!converted) return "error: " + converted.error().message();
  std::string out;
  for (const auto& w : converted->warnings) {
    if (const auto* s = std::get_if<ShadowsBuiltin>(&w)) {
      // The number after @ is the offset in the text where the name starts: in `entity String;` it
      // is 7, just past `entity` and the blank. The location is dereferenced without a check,
      // which relies on warnings from parsed text having one.
      out += "ShadowsBuiltin(" + s->name + " <" + std::string(s->loc->snippet().value_or("?")) + "@" +
             std::to_string(s->loc->start()) + ">) ";
    } else {
      // std::get throws if the warning is of neither kind, so a new kind of warning would make
      // this test fail loudly instead of being left out.
      const auto& c = std::get<CommonTypeShadowsEntityType>(w);
      // The entity's offset comes first whatever the order in the text. For `entity User; type
      // User = ...` that gives @7 and @18.
      out += "CommonTypeShadowsEntityType(" + c.name + " @" + std::to_string(c.entity_loc->start()) + " @" +
             std::to_string(c.common_type_loc->start()) + ") ";
    }
  }
  return out;
}

TEST(SchemaTextToDocument, ShadowingWarnings) {
  // A common type shadows an entity type only within the same namespace, so User in A and User in
  // B give no warning. For `ipaddr` declared as both, the clash comes first, then the built-in
  // warning for the common type at 20, then the one for the entity at 7. `Boolean` is not among
  // the names that warn for an entity.
  const std::vector<Case> cases = {
      {"entity String;", "ShadowsBuiltin(String <String@7>) "},
      {"namespace NS { entity Long; }", "ShadowsBuiltin(Long <Long@22>) "},
      {"entity Boolean; entity Bool2;", ""},
      {"entity decimal;", "ShadowsBuiltin(decimal <decimal@7>) "},
      {"entity User; type User = { name: String };", "CommonTypeShadowsEntityType(User @7 @18) "},
      {"namespace A { entity User; } namespace B { type User = Long; }", ""},
      {"entity ipaddr; type ipaddr = String;",
       "CommonTypeShadowsEntityType(ipaddr @7 @20) ShadowsBuiltin(ipaddr <ipaddr@20>) ShadowsBuiltin(ipaddr <ipaddr@7>) "},
      {"entity String; entity String;", "error: error parsing schema: `String` is declared twice"},
      // Entity names that cannot warn among those that do: the order stays the names' order.
      {"entity Z; entity String; entity A; type A = Long; entity decimal;",
       "CommonTypeShadowsEntityType(A @32 @40) ShadowsBuiltin(String <String@17>) ShadowsBuiltin(decimal <decimal@57>) "},
  };
  EXPECT_EQ(table_faults(cases, warnings_of), "");
}

// ---- The text entry -------------------------------------------------------------------------

TEST(SchemaTextEntry, WrapsTheFirstErrorAndFlagsJsonLookingText) {
  // One row fixes the first error's message, the flag for text that looks like JSON, the kind of
  // error list and its length.
  struct Row {
    std::string text;
    std::string message;
    bool suspect_json;
    bool syntax;  // a syntax error rather than a conversion error
    std::size_t count;
  };
  // The flag is set when the first character after white space is `{`. The second row starts with
  // an ideographic space and a line break, so Unicode white space must be skipped too, and `x {}`
  // shows that a later brace doesn't count. The row with two reserved entity names has a count of
  // 2 although its message covers only one error.
  const std::vector<Row> rows = {
      {"  {\"A\": {}}", "error parsing schema: unexpected token `{`", true, true, 1},
      {"\u3000\n{", "error parsing schema: unexpected token `{`", true, true, 1},
      {"x {}", "error parsing schema: unexpected token `x`", false, true, 1},
      {"entity A", "error parsing schema: unexpected end of input", false, true, 1},
      {"entity A - B;", "error parsing schema: invalid token", false, true, 1},
      {"type true = Long;", "error parsing schema: `true` is a reserved identifier", false, true, 1},
      {"entity E enum [\"\\q\"];", "error parsing schema: Invalid escape codes", false, true, 1},
      {"namespace N { entity __orvane; } entity X, __orvane;", "error parsing schema: use of the reserved `__orvane` namespace",
       false, false, 2},
      {"type Long = String;", "error parsing schema: this uses a reserved schema keyword: `Long`", false, false, 1},
  };
  std::string faults;
  for (const auto& r : rows) {
    auto result = from_orvaneschema_str(r.text);
    if (result) {
      faults += r.text + ": converted\n";
      continue;
    }
    // Gives null when the error is of another kind, and the row is then reported and skipped
    // before anything is read through the pointer.
    const auto* parse = result.error().as<orvane_policy_core::validator::schema::OrvaneSchemaParseError>();
    if (!parse) {
      faults += r.text + ": not a parse error\n";
      continue;
    }
    const bool syntax =
        std::holds_alternative<orvane_policy_core::validator::schema::OrvaneSchemaParseErrors::SyntaxError>(parse->errs.kind);
    // The lists for syntax errors and conversion errors have different types, so a generic visitor
    // reads the length of whichever one is held.
    const std::size_t count = std::visit([](const auto& l) { return l.errors.size(); }, parse->errs.kind);
    if (result.error().message() != r.message || parse->suspect_json_format != r.suspect_json || syntax != r.syntax ||
        count != r.count) {
      faults += r.text + ": " + result.error().message() + " json=" + std::to_string(parse->suspect_json_format) +
                " syntax=" + std::to_string(syntax) + " count=" + std::to_string(count) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
  // Conversion errors keep their locations as labels.
  auto dup = from_orvaneschema_str("entity A; entity A;");
  // Has to stop the test on success, because the lines below use the error.
  ASSERT_FALSE(dup);
  // The reference points into the error held by dup, so dup must stay alive and unchanged while it
  // is used.
  const auto& json = std::get<orvane_policy_core::validator::schema::OrvaneSchemaParseErrors::JsonError>(
      dup.error().as<orvane_policy_core::validator::schema::OrvaneSchemaParseError>()->errs.kind);
  // An assertion and not an expectation, since the next two lines index both labels.
  ASSERT_EQ(json.errors.at(0).labels().size(), 2u);
  EXPECT_EQ(json.errors[0].labels()[0].loc.start(), 7u);
  // The first declaration and its blank take 10 characters and the second `entity ` takes 7, so
  // the repeated A starts at 17. The labels keep the order of the text, original first.
  EXPECT_EQ(json.errors[0].labels()[1].loc.start(), 17u);
}

}  // namespace
