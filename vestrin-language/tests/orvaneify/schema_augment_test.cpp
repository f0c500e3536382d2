// Schema augmentation: the actions a scope covers, the Boolean attributes of temporal fields,
// the `providers` record, the messages of both adders, and the printed augmented schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "orvaneify/schema_fixture.h"
#include "vestrin_language/extension/provider/declarations.h"
#include "vestrin_language/orvaneify/provider_call.h"
#include "vestrin_language/orvaneify/schema_augment.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::orvaneify;
namespace testing = vestrin_language::orvaneify::testing;

using testing::context_of;
using testing::document;

// Joins the keys in the order the vector holds them, so the comparisons check order as well as
// membership. An empty list gives an empty string, which is what the cases with no covered action
// expect.
std::string keys(const std::vector<ActionKey>& list) {
  std::string out;
  // The parentheses around the conditional matter: without them `+` would bind to the second
  // branch alone, the first key would add an empty string, and `out` would stay empty for every
  // key after it.
  for (const ActionKey& k : list) out += (out.empty() ? "" : " ") + debug_form(k);
  return out;
}

// Builds the scope of `action == ...`, which covers exactly one key. A default `ScopedAction{}`
// stands for an unconstrained action in these tests.
ScopedAction one(std::string ns, std::string id) { return ScopedAction{ScopedAction::One{ActionKey{ns, id}}}; }
// Builds the scope of `action in [...]`. It differs from `one` even with a single key, because a
// list also covers the descendants of its keys.
ScopedAction list(std::vector<ActionKey> keys) { return ScopedAction{ScopedAction::List{std::move(keys)}}; }
const std::string empty_record = R"({"type": "Record", "attributes": {}})";

// A print failure comes back as text instead of being dereferenced, so the failing EXPECT_EQ shows
// the printer's message next to the wanted schema.
std::string printed(const SchemaDocument& doc) {
  auto text = orvane_policy_core::validator::orvane_schema::json_schema_to_orvane_schema_str(doc);
  return text ? *text : "print error: " + text.error().message();
}

TEST(ScopeTargetActions, ScopesCoverActionsAndTheirDescendants) {
  // The outer brace is left open on purpose: each use adds `parents` or `principals` after the
  // context, or nothing, and then closes the object itself.
  const std::string ctx = R"({"context": )" + empty_record;
  // B and C are below A; D is below C; E is below A in namespace Org by an unqualified entry;
  // F in Org names Other's A; G has no applies-to part; H admits no principal.
  auto doc = document(R"({
    "": {"actions": {"A": )" + ctx + R"(}, "B": )" + ctx + R"(, "parents": [["A", ""]]},
                     "C": )" + ctx + R"(, "parents": [["A", "Action"], ["B", ""]]},
                     "D": )" + ctx + R"(, "parents": [["C", ""]]},
                     "G": null, "H": )" + ctx + R"(, "principals": [], "parents": [["A", ""]]}}},
    "Org": {"actions": {"A": )" + ctx + R"(}, "E": )" + ctx + R"(, "parents": [["A", "Action"]]},
                        "F": )" + ctx + R"(, "parents": [["A", "Other::Action"]]}}},
    "Other": {"actions": {"A": )" + ctx + R"(}}},
    "Cyc": {"actions": {"X": )" + ctx + R"(, "parents": [["Y", ""]]}, "Y": )" + ctx + R"(, "parents": [["X", ""]]}}}
  })");
  struct Case {
    std::string name;
    ScopedAction scope;
    std::string want;
  };
  // Results are sorted by namespace, then id, whatever the order of the scope: D, D, C comes back
  // as C, D. For the list holding A, the walk finds B and C, then D through C. C is reached
  // through both A and B but is listed once. H is below A too, yet it drops out because its
  // principal list is empty. Org's E is absent because its unqualified entry means the A of Org,
  // and F appears only under Other's A.
  std::vector<Case> cases = {
      {"one: no descendants", one("", "A"), "(, A)"},
      {"list: descendants, transitively", list({{"", "A"}}), "(, A) (, B) (, C) (, D)"},
      {"typed entry in a namespace", list({{"Org", "A"}}), "(Org, A) (Org, E)"},
      {"qualified entry", list({{"Other", "A"}}), "(Org, F) (Other, A)"},
      {"cycle in the parent lists", list({{"Cyc", "X"}}), "(Cyc, X) (Cyc, Y)"},
      {"repeated keys once", list({{"", "D"}, {"", "D"}, {"", "C"}}), "(, C) (, D)"},
      {"undeclared keys stay", list({{"", "nope"}, {"Gone", "A"}}), "(, nope) (Gone, A)"},
      {"unappliable actions dropped", list({{"", "G"}, {"", "H"}}), ""},
      {"any", ScopedAction{},
       "(, A) (, B) (, C) (, D) (Cyc, X) (Cyc, Y) (Org, A) (Org, E) (Org, F) (Other, A)"},
  };
  // Mismatches are collected in one string and checked once after the loop, so a single run
  // reports every failing case by name.
  std::string faults;
  // The table of one document answers every scope as the lone call does (its index of children
  // is built at its first list scope and kept).
  ScopeTargets targets(doc);
  for (const Case& c : cases) {
    // The free function gets the document afresh for each case and serves as the reference for the
    // kept table below.
    std::string got = keys(scope_target_actions(c.scope, doc));
    if (got != c.want) faults += c.name + "\n  got  " + got + "\n  want " + c.want + "\n";
    // The same table answers all cases in turn, so an answer that depended on an earlier question
    // would show up here as a difference from the wanted text.
    std::string kept = keys(targets.of(c.scope));
    if (kept != c.want) faults += c.name + " (table)\n  got  " + kept + "\n  want " + c.want + "\n";
  }
  EXPECT_EQ(faults, "");
  // Without an applies-to part on its only action, a document gives even the unconstrained scope
  // nothing to cover.
  auto none = document(R"({"": {"actions": {"G": null}}})");
  EXPECT_EQ(keys(scope_target_actions(ScopedAction{}, none)), "");
}

// Only the name and the scope vary between fields. The condition is a fixed minimal sigil, since
// the expected contexts show just a Boolean attribute under the field's name, with nothing of the
// condition in it.
ContextField temporal_field(std::string name, ScopedAction scope) {
  namespace tast = extension::temporal::ast;
  tast::Condition sigil{tast::ConditionKind{tast::Sigil{"s", false}}, {}};
  return ContextField{std::move(name), {}, std::move(scope), {}, {}, extension::temporal::Temporal{sigil, {}}};
}

TEST(AddBoolContextFields, AttributesLandInEveryTargetContext) {
  auto doc = document(R"({"": {
      "types": {"Ctx": {"type": "Record", "attributes": {"x": {"type": "Long"}}}},
      "actions": {"view": {"context": {"type": "Ctx"}},
                  "edit": {"context": {"type": "Record", "attributes": {"f": {"type": "Long"}}}},
                  "list": {"context": )" + empty_record + R"(}}}})");
  // Each form of scope appears once. The first field reaches `view` alone, the second `edit`
  // alone, and the third all three actions, so `view` ends with two new attributes, `edit` with
  // one replaced and one new, and `list` with one new.
  std::vector<ContextField> fields = {temporal_field("policy_0__temporal_0", one("", "view")),
                                      temporal_field("f", list({{"", "edit"}})),
                                      temporal_field("policy_1__temporal_0", ScopedAction{})};
  // The document is changed in place; the result only tells success from failure. Stop here on
  // failure, as the texts below describe the augmented document.
  ASSERT_TRUE(add_bool_context_fields(doc, fields).has_value());
  // The reference is inlined first; an attribute of the same name is replaced.
  EXPECT_EQ(context_of(doc, "", "view"),
            R"({"type":"Record","attributes":{"policy_0__temporal_0":{"type":"Boolean"},"policy_1__temporal_0":{"type":"Boolean"},"x":{"type":"Long"}}})");
  // The declared `f` was a Long. The added field wins without an error, so a name clash with an
  // existing attribute is not reported by this adder.
  EXPECT_EQ(context_of(doc, "", "edit"),
            R"({"type":"Record","attributes":{"f":{"type":"Boolean"},"policy_1__temporal_0":{"type":"Boolean"}}})");
  EXPECT_EQ(context_of(doc, "", "list"), R"({"type":"Record","attributes":{"policy_1__temporal_0":{"type":"Boolean"}}})");
  // The common type `Ctx` still has only `x`: the attributes went into the copy inlined in `view`,
  // not into the shared declaration, which other actions could refer to. Actions and attributes
  // print in name order, and primitive types print with the `__orvane::` prefix.
  EXPECT_EQ(printed(doc),
            "type Ctx = {\n  x: __orvane::Long\n};\n\nentity User;\n\naction \"edit\" appliesTo {\n  principal: [User],\n"
            "  resource: [User],\n  context: {\n    f: __orvane::Bool,\n    policy_1__temporal_0: __orvane::Bool\n  }\n};\n\n"
            "action \"list\" appliesTo {\n  principal: [User],\n  resource: [User],\n  context: {\n"
            "    policy_1__temporal_0: __orvane::Bool\n  }\n};\n\naction \"view\" appliesTo {\n  principal: [User],\n"
            "  resource: [User],\n  context: {\n    policy_0__temporal_0: __orvane::Bool,\n"
            "    policy_1__temporal_0: __orvane::Bool,\n    x: __orvane::Long\n  }\n};\n");
}

TEST(AddBoolContextFields, FailuresNameTheAction) {
  struct Case {
    std::string name;
    std::string schema;
    ScopedAction scope;
    std::string want;
  };
  // This is the inside of a namespace body without its braces, so the cases can place the same
  // action under the empty namespace or under `Ns`.
  const std::string view = R"("actions": {"view": {"context": )" + empty_record + "}}";
  // Each `want` is a prefix. Two of them end in a colon and a blank because the rest of the
  // message comes from the name parser or the type resolver. The case with `Ns` and `view` shows
  // that the namespace is looked up first, and that a `view` in the empty namespace is no
  // substitute for it.
  std::vector<Case> cases = {
      {"undeclared action", R"({"": {)" + view + "}}", one("", "edit"), "action `edit` not found in schema"},
      {"missing namespace", R"({"": {)" + view + "}}", one("Ns", "view"), "namespace `Ns` not found in schema"},
      {"missing empty namespace", R"({"Ns": {)" + view + "}}", one("", "view"), "namespace `` not found in schema"},
      {"bad namespace text", R"({"": {)" + view + "}}", one("A :: B", "view"), "bad namespace `A :: B`: "},
      {"entity context", R"({"": {"actions": {"view": {"context": {"type": "Entity", "name": "User"}}}}})",
       one("", "view"), "action `view` context is not a record type"},
      {"unresolvable reference", R"({"": {"actions": {"view": {"context": {"type": "Nowhere"}}}}})", one("", "view"),
       "resolve schema type references: "},
  };
  std::string faults;
  for (const Case& c : cases) {
    // Every case builds its own document, because the adder works on it in place and must not see
    // what an earlier case left behind.
    auto doc = document(c.schema);
    auto result = add_bool_context_fields(doc, {temporal_field("t", c.scope)});
    std::string got = result ? "ok" : result.error();
    if (!got.starts_with(c.want)) faults += c.name + "\n  got  " + got + "\n  want " + c.want + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(AddContextFields, NoFieldsTouchNothing) {
  // The context names a type that does not exist, which makes the Boolean adder fail as soon as it
  // has a field to add. Success here therefore shows that an empty field list returns before any
  // reference is resolved.
  auto doc = document(R"({"": {"actions": {"view": {"context": {"type": "Nowhere"}}}}})");
  // A full copy is needed for the comparison, since both adders take the document itself.
  auto before = doc;
  EXPECT_TRUE(add_bool_context_fields(doc, {}).has_value());
  EXPECT_TRUE(add_provider_context_fields(doc, {}).has_value());
  EXPECT_TRUE(doc == before);
}

using SchemaType = json_schema::Type<RawName>;

// Sets only the name, type and scope; the rest keeps its defaults. Leaving out the scope gives the
// unconstrained one.
ProviderField provider_field(std::string name, SchemaType type, ScopedAction scope = {}) {
  ProviderField f;
  f.name = std::move(name);
  f.result_schema_type = std::move(type);
  f.scope = std::move(scope);
  return f;
}

TEST(AddProviderContextFields, OneRecordInEveryContextWithAppliesTo) {
  auto doc = document(R"({"": {"actions": {
      "view": {"context": )" + empty_record + R"(},
      "edit": {"context": {"type": "Record", "attributes": {"providers": {"type": "Record", "attributes": {"x": {"type": "Long"}}}}}},
      "none": null}},
    "Ns": {"types": {"C": )" + empty_record + R"(}, "actions": {"act": {"context": {"type": "C"}}}}})");
  // The first field is scoped to `view`, yet both fields are expected in every context below,
  // `Ns`'s `act` included. Unlike the Boolean attributes, provider fields are not limited to the
  // actions of their scope.
  std::vector<ProviderField> fields = {provider_field("policy_0_p_0", named_schema_type("Long"), one("", "view")),
                                       provider_field("policy_1_p_0", named_schema_type("String"))};
  ASSERT_TRUE(add_provider_context_fields(doc, fields).has_value());
  // The types stay unresolved names: `Long` shows as `EntityOrCommon`, not as the primitive,
  // because `named_schema_type` makes a reference by name.
  const std::string providers =
      R"({"type":"Record","attributes":{"policy_0_p_0":{"type":"EntityOrCommon","name":"Long"},"policy_1_p_0":{"type":"EntityOrCommon","name":"String"}}})";
  EXPECT_EQ(context_of(doc, "", "view"), R"({"type":"Record","attributes":{"providers":)" + providers + "}}");
  // The context of `act` was a reference to `C`, so it too is inlined before the record is added.
  EXPECT_EQ(context_of(doc, "Ns", "act"), R"({"type":"Record","attributes":{"providers":)" + providers + "}}");
  // An existing inline `providers` record is merged into, not replaced: its own `x` survives
  // beside the two new fields and keeps the primitive form it was declared with.
  EXPECT_EQ(context_of(doc, "", "edit"),
            R"({"type":"Record","attributes":{"providers":{"type":"Record","attributes":{"policy_0_p_0":{"type":"EntityOrCommon","name":"Long"},"policy_1_p_0":{"type":"EntityOrCommon","name":"String"},"x":{"type":"Long"}}}}})");
  EXPECT_EQ(context_of(doc, "", "none"), "no appliesTo");

  struct Case {
    std::string name;
    std::string schema;
    std::string want;
  };
  // Here the full message is compared, since none of it comes from another component. In the first
  // case `providers` is a Long, so there is no record to merge into. In the second the context
  // itself is an entity type.
  std::vector<Case> cases = {
      {"providers not a record",
       R"({"": {"actions": {"view": {"context": {"type": "Record", "attributes": {"providers": {"type": "Long"}}}}}}})",
       "action `view` already has a `providers` attribute that is not an inline record; cannot merge hoisted provider "
       "fields into it"},
      {"entity context", R"({"": {"actions": {"view": {"context": {"type": "Entity", "name": "User"}}}}})",
       "action `view` context is not a record"},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto failing = document(c.schema);
    auto result = add_provider_context_fields(failing, fields);
    std::string got = result ? "ok" : result.error();
    if (got != c.want) faults += c.name + "\n  got  " + got + "\n  want " + c.want + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ProvidersType, PrintedByTheSchemaPrinterWithNamesQuoted) {
  // All fields become attributes of one common type, `__PR`. The names print plainly as `Long` and
  // `String`, because they are still unresolved references here.
  EXPECT_EQ(printed(providers_type_document({provider_field("a", named_schema_type("Long")),
                                             provider_field("b", named_schema_type("String"))})),
            "type __PR = {\n  a: Long,\n  b: String\n};\n");
  // A declared record type whose attribute names would break schema text stays one attribute.
  namespace decls = extension::provider::declarations;
  decls::ParamType record("record");
  record.properties.emplace("x: Long }; entity Evil; type T = { y", decls::ParamType("integer"));
  record.properties.emplace("ok", decls::ParamType("set"));
  // Only `ok` is required, so the other property must print with a `?` after its name.
  record.required = {"ok"};
  decls::ProviderDecl decl;
  decl.outputType = record;
  service_schema::ProviderTable table;
  // The key is the namespace and name of the invocation below, joined by `::`. The table holds its
  // own copy of the declaration.
  table.emplace("ns::p", std::make_shared<const decls::ProviderDecl>(decl));
  LoweringContext context;
  // The context keeps a plain pointer, so the table must outlive the lowering call.
  context.provider_decls = &table;
  context.policy_id = "policy_0";
  // The call below is made for its side effect: it appends the hoisted field to
  // `context.provider_fields`, and the expression it returns is dropped.
  extension::provider::ast::Invocation invocation{{"ns", "p"}, {}, {}};
  (void)lower_provider_invocation(invocation, {}, ScopedAction{}, context, orvane_policy_core::parser::share_source(""),
                                  error::Span{0, 0});
  ASSERT_EQ(context.provider_fields.size(), 1u);
  // The odd name has to appear as a single quoted key inside the nested record. `ok` has no
  // quotes, and its set type, declared without an element type, prints as `Set<String>`.
  EXPECT_EQ(printed(providers_type_document(context.provider_fields)),
            "type __PR = {\n  policy_0_p_0: {\n    ok: Set<String>,\n"
            "    \"x: Long }; entity Evil; type T = { y\"?: Long\n  }\n};\n");
}

}  // namespace
