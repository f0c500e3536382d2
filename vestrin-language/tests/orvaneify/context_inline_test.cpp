// Inlining of action contexts written as common-type names: the expanded contexts, the two
// cycle messages, self-containing types, and what is left untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvaneify/schema_fixture.h"
#include "vestrin_language/orvaneify/context_inline.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::orvaneify;
namespace testing = vestrin_language::orvaneify::testing;

using testing::context_of;
using testing::document;

// A bare type fragment spliced into larger schema strings and also parsed by itself. Its compact
// form and key order match what the direct case expects back, so reformatting it means checking
// those uses.
const std::string long_record = R"({"type":"Record","attributes":{"a":{"type":"Long"}}})";

struct Case {
  std::string name;
  std::string schema;
  std::string ns;      // the action whose context is checked
  std::string action;
  std::string want;    // its context as JSON, or "error: " and the message
};

// Runs each case on a freshly parsed document and gathers mismatches into one string, so a failing
// case doesn't hide the ones after it. On failure the wanted text is the message behind "error: ",
// which lets one table hold both outcomes.
void expect_inlined(const std::vector<Case>& cases) {
  std::string faults;
  for (const Case& c : cases) {
    auto doc = document(c.schema);
    // The inliner rewrites the document in place, so the copy must be taken before the call. Both
    // the unchanged-on-failure check and the common-types check compare against it.
    auto before = doc;
    auto result = inline_context_references(doc);
    // The context is read back from the rewritten document; the result itself just tells success
    // from failure and carries the message.
    std::string got = result ? context_of(doc, c.ns, c.action) : "error: " + result.error();
    if (got != c.want) faults += c.name + "\n  got  " + got + "\n  want " + c.want + "\n";
    // A refused schema must come back exactly as it went in, even when the fault shows up deep
    // inside an expansion.
    if (!result && !(doc == before)) faults += c.name + ": the document changed on failure\n";
    // Expansion copies definitions into the actions and must leave the definitions themselves
    // alone. The first namespace is dereferenced here, so a case that succeeds needs at least one
    // namespace.
    if (result && doc.namespaces.begin()->second.common_types != before.namespaces.begin()->second.common_types) {
      faults += c.name + ": common types changed\n";
    }
  }
  // Comparing with an empty string prints the collected faults as the failure text, case names
  // included.
  EXPECT_EQ(faults, "");
}

TEST(ContextInline, ReferencesExpandToTheirRecords) {
  expect_inlined({
      {"direct", R"({"": {"types": {"Ctx": )" + long_record + R"(}, "actions": {"view": {"context": {"type": "Ctx"}}}}})",
       "", "view", R"({"type":"Record","attributes":{"a":{"type":"Long"}}})"},
      {"written as entity-or-common",
       R"({"": {"types": {"Ctx": )" + long_record +
           R"(}, "actions": {"view": {"context": {"type": "EntityOrCommon", "name": "Ctx"}}}}})",
       "", "view", R"({"type":"Record","attributes":{"a":{"type":"Long"}}})"},
      {"alias chain",
       R"({"": {"types": {"A": {"type": "B"}, "B": {"type": "Record", "attributes": {"x": {"type": "Long"}}}},
                "actions": {"view": {"context": {"type": "A"}}}}})",
       "", "view", R"({"type":"Record","attributes":{"x":{"type":"Long"}}})"},
      // Names inside the expansion come out fully qualified.
      {"other namespace",
       R"({"": {"actions": {"view": {"context": {"type": "Other::Ctx"}}}},
           "Other": {"types": {"Ctx": {"type": "Record", "attributes": {
               "u": {"type": "EntityOrCommon", "name": "User"},
               "t": {"type": "T"}}},
             "T": {"type": "Set", "element": {"type": "Long"}}}}})",
       "", "view",
       R"({"type":"Record","attributes":{"t":{"type":"Set","element":{"type":"Long"}},"u":{"type":"Entity","name":"Other::User"}}})"},
      // The use's `required` and annotations win over the definition's.
      {"optional attribute keeps its properties",
       R"({"": {"types": {"C": {"type": "Record", "attributes": {"z": {"type": "Long"}}},
                          "Ctx": {"type": "Record", "attributes": {
                             "c": {"type": "C", "required": false, "annotations": {"doc": "x"}}}}},
                "actions": {"view": {"context": {"type": "Ctx"}}}}})",
       "", "view",
       R"({"type":"Record","attributes":{"c":{"type":"Record","attributes":{"z":{"type":"Long"}},"annotations":{"doc":"x"},"required":false}}})"},
      // A context naming an entity type is left as written (the augmentation refuses it).
      {"entity context",
       R"({"": {"actions": {"view": {"context": {"type": "EntityOrCommon", "name": "User"}}}}})", "", "view",
       R"({"type":"EntityOrCommon","name":"User"})"},
      {"extension type name",
       R"({"": {"types": {"Ctx": {"type": "Record", "attributes": {"d": {"type": "EntityOrCommon", "name": "decimal"}}}},
                "actions": {"view": {"context": {"type": "Ctx"}}}}})",
       "", "view", R"({"type":"Record","attributes":{"d":{"type":"__orvane::decimal"}}})"},
  });
}

// Actions reaching one definition (directly, through an alias, from another namespace) share its
// expansion; each must still be the expansion a lone action would get.
TEST(ContextInline, ActionsSharingADefinitionGetTheSameExpansion) {
  // Five actions in one document: `a` and `c` name `Ctx` in the two written forms, `b` goes
  // through `Alias`, `d` names `Meta`, and `e` sits in `N`, which declares no types, so its plain
  // `Ctx` has to be found in the empty namespace.
  const std::string schema =
      R"({"": {"types": {"Ctx": {"type": "Record", "attributes": {"m": {"type": "Meta"}, "d": {"type": "decimal"}}},
                          "Meta": {"type": "Record", "attributes": {"n": {"type": "Long"}}},
                          "Alias": {"type": "Ctx"}},
               "actions": {"a": {"context": {"type": "Ctx"}}, "b": {"context": {"type": "Alias"}},
                           "c": {"context": {"type": "EntityOrCommon", "name": "Ctx"}},
                           "d": {"context": {"type": "Meta"}}}},
          "N": {"actions": {"e": {"context": {"type": "Ctx"}}}}})";
  // Attributes come out in name order, `d` before `m`, although the schema writes `m` first. The
  // nested `Meta` is expanded as well, and `decimal` gains its `__orvane::` prefix.
  const std::string ctx =
      R"({"type":"Record","attributes":{"d":{"type":"__orvane::decimal"},"m":{"type":"Record","attributes":{"n":{"type":"Long"}}}}})";
  // `Meta` is reached both as a context of its own and inside `Ctx`, and it must expand to the
  // same record in both places.
  const std::string meta = R"({"type":"Record","attributes":{"n":{"type":"Long"}}})";
  // Each case parses the whole schema again and inlines all five actions together, so sharing
  // takes place in every case while one action is checked.
  expect_inlined({
      {"direct", schema, "", "a", ctx},
      {"through an alias", schema, "", "b", ctx},
      {"written as entity-or-common", schema, "", "c", ctx},
      {"another definition", schema, "", "d", meta},
      {"from another namespace", schema, "N", "e", ctx},
  });
}

// Two messages are told apart by where the circle lies. A context name that never reaches a
// definition gets the "context reference" message; a circle met while expanding what the context
// named gets the "reference chain" one.
TEST(ContextInline, CyclesAreReportedWithTheirMessages) {
  // Shared by four of the cases. Unlike the first case's message, it puts a colon after the action
  // name.
  const std::string chain = "error: action `view`: context type reference chain is cyclic and cannot be resolved";
  expect_inlined({
      {"context reference in a circle",
       R"({"": {"types": {"A": {"type": "B"}, "B": {"type": "A"}}, "actions": {"view": {"context": {"type": "A"}}}}})",
       "", "view", "error: action `view` context reference is cyclic and cannot be resolved"},
      {"attribute chain in a circle",
       R"({"": {"types": {"C": {"type": "D"}, "D": {"type": "C"},
                          "Ctx": {"type": "Record", "attributes": {"c": {"type": "C"}}}},
                "actions": {"view": {"context": {"type": "Ctx"}}}}})",
       "", "view", chain},
      // Types that contain themselves would expand without end.
      {"record containing itself",
       R"({"": {"types": {"A": {"type": "Record", "attributes": {"next": {"type": "A", "required": false}}}},
                "actions": {"view": {"context": {"type": "A"}}}}})",
       "", "view", chain},
      {"set of itself",
       R"({"": {"types": {"A": {"type": "Record", "attributes": {"s": {"type": "S"}}},
                          "S": {"type": "Set", "element": {"type": "S"}}},
                "actions": {"view": {"context": {"type": "A"}}}}})",
       "", "view", chain},
      {"through two types",
       R"({"": {"types": {"A": {"type": "Record", "attributes": {"b": {"type": "B"}}},
                          "B": {"type": "Record", "attributes": {"a": {"type": "A"}}}},
                "actions": {"view": {"context": {"type": "A"}}}}})",
       "", "view", chain},
  });
}

// Cycle detection must follow the path being expanded and not the set of names already seen: `P`
// under both `a` and `b` is legal. Since repeated use is legal, size needs a limit of its own.
TEST(ContextInline, SharedTypesExpandAtEveryUseButNotWithoutBound) {
  // One type used twice side by side is no cycle.
  expect_inlined({
      {"siblings",
       R"({"": {"types": {"P": {"type": "Long"},
                          "Ctx": {"type": "Record", "attributes": {"a": {"type": "P"}, "b": {"type": "P"}}}},
                "actions": {"view": {"context": {"type": "Ctx"}}}}})",
       "", "view", R"({"type":"Record","attributes":{"a":{"type":"Long"},"b":{"type":"Long"}}})"},
  });
  // Each level doubles the expansion: 2^30 nodes are refused, not built.
  std::string types;
  // Writes `T0` to `T29`, each a record whose `l` and `r` both name the next type. The schema
  // stays at 31 definitions while the expansion doubles per level: 16 full levels hold 65535
  // nodes, 17 hold 131071, already over the limit of 100000.
  for (int i = 0; i < 30; ++i) {
    // The last pass, i = 29, names `T30`, which has to be defined after the loop.
    std::string next = "T" + std::to_string(i + 1);
    // Every entry ends in a comma and a space, so the `T30` entry that follows closes the JSON
    // object without a dangling comma.
    types += "\"T" + std::to_string(i) + "\": {\"type\": \"Record\", \"attributes\": {\"l\": {\"type\": \"" + next +
             "\"}, \"r\": {\"type\": \"" + next + "\"}}}, ";
  }
  // Ending in a plain `Long` keeps the chain free of cycles, so the refusal below can come from
  // size alone.
  types += "\"T30\": {\"type\": \"Long\"}";
  auto doc = document(R"({"": {"types": {)" + types + R"(}, "actions": {"view": {"context": {"type": "T0"}}}}})");
  auto result = inline_context_references(doc);
  // Stops the test on an unexpected success, because reading `error()` from a result that holds a
  // value is not valid.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "action `view`: context type expansion exceeds the limit of 100000 type nodes");
}

TEST(ContextInline, NothingResolvesWithoutContextReferences) {
  // Unresolvable names elsewhere surface only once a context needs resolving.
  const std::string broken = R"("types": {"Bad": {"type": "Nowhere"}})";
  // `Bad` names a type that exists nowhere, yet `view` has its record written out and `edit` is
  // null, so no context calls for resolution and the run must succeed.
  auto doc = document(R"({"": {)" + broken + R"(, "actions": {"view": {"context": )" + long_record +
                      R"(}, "edit": null}}})");
  auto before = doc;
  ASSERT_TRUE(inline_context_references(doc).has_value());
  EXPECT_TRUE(doc == before);

  // The same broken definition, now named by the context, which forces resolution and brings the
  // fault out.
  auto with_reference = document(R"({"": {)" + broken + R"(, "actions": {"view": {"context": {"type": "Bad"}}}}})");
  auto failed = inline_context_references(with_reference);
  ASSERT_FALSE(failed.has_value());
  // Just the prefix is compared, leaving the wording of the underlying resolution fault free.
  EXPECT_TRUE(failed.error().starts_with("resolve schema type references: ")) << failed.error();

  // A second run over inlined contexts changes nothing.
  auto twice = document(R"({"": {"types": {"Ctx": )" + long_record +
                        R"(}, "actions": {"view": {"context": {"type": "Ctx"}}, "edit": null}}})");
  ASSERT_TRUE(inline_context_references(twice).has_value());
  // Taken after the first run, since that run does change the document; the second run is the one
  // that must be a no-op.
  auto once = twice;
  ASSERT_TRUE(inline_context_references(twice).has_value());
  EXPECT_TRUE(twice == once);
  // An action declared as null has no context to inline and must still be in that state after both
  // runs.
  EXPECT_EQ(context_of(twice, "", "edit"), "no appliesTo");
}

// The name is returned as written, qualified or not, from either written form. A record spelled
// out in place is no reference and yields nullopt, which differs from an empty name.
TEST(ContextInline, ReferenceNames) {
  EXPECT_EQ(context_reference_name(testing::type_of(Json::parse(R"({"type": "A::B"})"))), "A::B");
  EXPECT_EQ(context_reference_name(testing::type_of(Json::parse(R"({"type": "EntityOrCommon", "name": "C"})"))), "C");
  EXPECT_EQ(context_reference_name(testing::type_of(Json::parse(long_record))), std::nullopt);
}

}  // namespace
