/*
 * Pins the text that the schema printer writes for a document built in memory, and the errors it
 * gives when a document has no text form. Documents are put together with the Doc builder, passed
 * through json_schema_to_orvane_schema_str and compared byte for byte with the expected text.
 * Table tests collect their mismatches in one string and compare it with the empty string, so a
 * failing case doesn't hide the ones after it. Other tests call fmt_indented, to_text and
 * fmt_non_empty_slice directly, to reach single types and depths that a whole document doesn't
 * show.
 */
#include "orvane_policy_core/validator/orvane_schema/printer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "validator/orvane_schema/printed_examples.h"
#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
namespace os = orvane_policy_core::validator::orvane_schema;
namespace est = orvane_policy_core::est;
using orvane_policy_core::kernel::InternalError;

// Takes pairs of name and optional value. A nullopt value still adds an entry, but with an empty
// annotation, which prints as a bare name: {"e", nullopt} gives `@e`, while {"doc", "main"} gives
// `@doc("main")`.
est::Annotations notes(std::initializer_list<std::pair<std::string, std::optional<std::string>>> items) {
  est::Annotations out;
  for (const auto& [key, value] : items) {
    std::optional<ast::Annotation> annotation;
    if (value) annotation = ast::Annotation{*value, std::nullopt};
    out.emplace(ast::AnyId(key), std::move(annotation));
  }
  return out;
}

// The flag beside each type means required. {"tags", {type, false}} prints as `tags?: ...`, and
// true leaves the question mark out.
RawType optional_attrs(std::initializer_list<std::pair<std::string, std::pair<RawType, bool>>> attributes) {
  js::AttributesMap<RawName> map;
  for (const auto& [name, typed] : attributes) map.emplace(name, js::TypeOfAttribute<RawName>(typed.first, {}, typed.second));
  return RawType::record(std::move(map));
}

// A refusal comes back as text with a prefix, so a case that fails to print shows its message in
// the comparison instead of dereferencing an error.
std::string printed(const js::Fragment<RawName>& fragment) {
  auto text = os::json_schema_to_orvane_schema_str(fragment);
  return text ? *text : "refused: " + text.error().message();
}

// Every case's text at once, so that one run shows every difference.
struct PrintCase {
  std::string what;
  Doc doc;
  std::string expected;
};

// Returns the empty string when all cases match. The brackets around both texts make leading and
// trailing blanks or line breaks visible in the failure output.
std::string run_table(const std::vector<PrintCase>& cases) {
  std::string faults;
  for (const auto& c : cases) {
    std::string got = printed(c.doc.fragment);
    if (got != c.expected) faults += c.what + "\n  expected: [" + c.expected + "]\n  got:      [" + got + "]\n";
  }
  return faults;
}

// The expected text is the shared constant that the round-trip test also reads and prints back, so
// changing the printer's layout means changing that constant, and both tests then check it.
TEST(SchemaPrinter, PrintsTheWorkedExampleByteForByte) {
  Doc doc;
  doc.common("", "Ctx", rec({{"ip", RawType::extension(uid("ipaddr"))}}))
      .entity("", "User")
      .action("", "list", raws({"User"}), raws({"User"}), ref("Ctx"))
      .entity("App", "Doc", raws({"User"}),
              optional_attrs({{"owner", {eoc("User"), true}}, {"tags", {RawType::set(RawType::string()), false}}}))
      .bare_action("App", "read");
  // The builder calls take no annotations or parents for these items, so they are set on the
  // finished definition. `at` throws if the action was not added before.
  doc.def("App").annotations = notes({{"doc", "app"}});
  doc.def("App").actions.at("read").member_of = std::vector{parent("list")};
  // The unnamed namespace's annotations never print.
  doc.def("").annotations = notes({{"hidden", std::nullopt}});

  EXPECT_EQ(printed(doc.fragment), schema_text_test::printed_worked_example);
}

// Covers in one namespace what the worked example leaves thin: an enum, a tags clause, a quoted
// optional attribute and annotations at three levels. Every line inside the braces is indented by
// two spaces per level, and the blank lines between declarations stay empty.
TEST(SchemaPrinter, PrintsEnumsTagsAndAnnotatedAttributesInsideANamespace) {
  Doc doc;
  doc.entity("", "User")
      .common("App", "Info", rec({{"level", RawType::long_()}}))
      .enum_entity("App", "Color", {"red", "green"})
      .entity("App", "Doc", raws({"User"}),
              optional_attrs({{"owner", {ent("User"), true}}, {"x y", {RawType::set(RawType::string()), false}}}),
              RawType::string())
      .action("App", "view", raws({"User"}), raws({"Doc"}), rec({}), std::vector{parent("read", "Action")});
  doc.def("App").annotations = notes({{"doc", "main"}});
  // Both references point into the document, so the annotations set below change what is printed.
  // std::get throws if the entity is an enum or its shape is not a record, so the builder call
  // above must keep Doc a standard entity with a record shape.
  auto& owner = std::get<js::StandardEntityType<RawName>>(doc.def("App").entity_types.at(uid("Doc")).kind);
  auto& shape = std::get<js::RecordType<RawName>>(owner.shape.ty.kind);
  // Given as b then a, but expected as @a then @b, because annotations print in name order. The
  // line break inside the value has to come out as the two characters \n, or the annotation would
  // spill over two lines.
  shape.attributes.at("owner").annotations = notes({{"b", std::nullopt}, {"a", "x\ny"}});
  doc.def("App").entity_types.at(uid("Color")).annotations = notes({{"e", std::nullopt}});

  const std::string expected =
      "entity User;\n"
      "\n"
      "@doc(\"main\")\n"
      "namespace App {\n"
      "  type Info = {\n"
      "    level: __orvane::Long\n"
      "  };\n"
      "\n"
      "  @e\n"
      "  entity Color enum [\"red\", \"green\"];\n"
      "\n"
      "  entity Doc in [User] = {\n"
      "    @a(\"x\\ny\")\n"
      "    @b\n"
      "    owner: User,\n"
      "    \"x y\"?: Set<__orvane::String>\n"
      "  } tags __orvane::String;\n"
      "\n"
      "  action \"view\" in [Action::\"read\"] appliesTo {\n"
      "    principal: [User],\n"
      "    resource: [Doc],\n"
      "    context: {}\n"
      "  };\n"
      "}\n";
  EXPECT_EQ(printed(doc.fragment), expected);
}

std::vector<PrintCase> layout_cases() {
  std::vector<PrintCase> cases;
  // Takes its arguments by value and moves them into the table, so a case can hand over either a
  // temporary Doc or a named one with std::move.
  auto add = [&](std::string what, Doc doc, std::string expected) {
    cases.push_back({std::move(what), std::move(doc), std::move(expected)});
  };
  add("empty fragment", Doc(), "");
  {
    Doc d;
    // Asking for a definition creates its namespace entry, so this document holds an unnamed
    // namespace with nothing in it, unlike the empty fragment above. Both print as nothing.
    d.def("");
    add("only an empty unnamed namespace", std::move(d), "");
  }
  {
    Doc d;
    d.def("");
    d.def("N");
    // The line break that separates two namespaces is written even though the unnamed one printed
    // nothing, so the text starts with an empty line.
    add("empty unnamed then named", std::move(d), "\nnamespace N {\n}\n");
  }
  // The lambda is needed because def returns the definition and not the document, so it can't end
  // a builder chain.
  add("named namespace without declarations",
      [] { Doc d; d.def("A::B"); return d; }(), "namespace A::B {\n}\n");
  // Names compare by their last part first: B::A comes before A::B because A is less than B, and
  // the leading parts don't decide here.
  add("namespaces in name order, basename first",
      [] { Doc d; d.entity("B::A", "X"); d.entity("A::B", "Y"); return d; }(),
      "namespace B::A {\n  entity X;\n}\n\nnamespace A::B {\n  entity Y;\n}\n");
  add("one parent is bracketed", Doc().entity("", "A", raws({"B"})), "entity A in [B];\n");
  // Parents are a list and not a set: the repeated N::B stays, and the order is the one given.
  add("parents as written", Doc().entity("", "A", raws({"N::B", "C", "N::B"})), "entity A in [N::B, C, N::B];\n");
  // An empty closed record is the default shape, so neither `=` nor braces are written and the
  // tags clause follows the name directly.
  add("tags only", Doc().entity("", "A", {}, rec({}), RawType::string()), "entity A tags __orvane::String;\n");
  add("enum", Doc().enum_entity("", "Color", {"a", "b\"c"}), "entity Color enum [\"a\", \"b\\\"c\"];\n");
  // The closing brace's indentation is written even when there are no attributes. Inside a
  // namespace that is two spaces, giving `{  }`; at the top level it is none, giving `{}` in the
  // next case.
  add("empty record common type in a namespace", Doc().common("N", "T", rec({})), "namespace N {\n  type T = {  };\n}\n");
  add("empty record common type at the top", Doc().common("", "T", rec({})), "type T = {};\n");
  // The tags type starts again from the empty indentation, so its attributes stand at two spaces
  // and its closing brace at column zero although the entity itself is indented. The expected text
  // fixes this layout as it is.
  add("record tags inside a namespace are laid out at the top level",
      Doc().entity("N", "A", {}, rec({}), rec({{"a", RawType::long_()}, {"b", RawType::boolean()}})),
      "namespace N {\n  entity A tags {\n  a: __orvane::Long,\n  b: __orvane::Bool\n};\n}\n");
  add("a set of records closes at the set's indentation",
      Doc().common("N", "S", RawType::set(rec({{"a", RawType::long_()}}))),
      "namespace N {\n  type S = Set<{\n    a: __orvane::Long\n  }>;\n}\n");
  // An applies-to block needs both a principal and a resource. With either list empty the whole
  // block goes, and the R given here leaves no trace in the text.
  add("empty principal list drops applies-to", Doc().action("", "a", {}, raws({"R"})), "action \"a\";\n");
  add("empty resource list drops applies-to", Doc().action("", "a", raws({"P"}), {}), "action \"a\";\n");
  // A member list that is present but empty prints like one that is absent, so no `in []` appears.
  add("empty member list drops parents", Doc().action("", "a", {}, {}, rec({}), std::vector<js::ActionEntityUID<RawName>>{}),
      "action \"a\";\n");
  // An empty context is written as plain `{}` here, without the inner indentation that an empty
  // record common type gets.
  add("context {} inside a namespace", Doc().action("N", "a", raws({"P"}), raws({"R"})),
      "namespace N {\n  action \"a\" appliesTo {\n    principal: [P],\n    resource: [R],\n    context: {}\n  };\n}\n");
  add("record context at the inner indentation",
      Doc().action("N", "a", raws({"P", "Q"}), raws({"R"}), rec({{"k", RawType::long_()}})),
      "namespace N {\n  action \"a\" appliesTo {\n    principal: [P, Q],\n    resource: [R],\n    context: {\n"
      "      k: __orvane::Long\n    }\n  };\n}\n");
  // Quotes and backslashes get a backslash and the tab becomes \t, both in the action's own name
  // and in a parent's id. The parent's type path stays outside the quotes.
  add("action names and parent ids are escaped",
      Doc().action("", "say \"hi\"\\", {}, {}, rec({}), std::vector{parent("a\tb", "N::Action")}),
      "action \"say \\\"hi\\\"\\\\\" in [N::Action::\"a\\tb\"];\n");
  // The words `in` and `true`, the name `__orvane`, the empty name and names with a blank or a
  // leading digit need quotes. Words such as `tags`, `entity` and `Long` stay bare. The expected
  // order is byte order, so digits come before capitals, then the underscore, then small letters.
  add("attribute names: quoted when not a bare identifier",
      Doc().common("", "T",
                    rec({{"in", RawType::long_()}, {"true", RawType::long_()}, {"__orvane", RawType::long_()},
                         {"a b", RawType::long_()}, {"1x", RawType::long_()}, {"", RawType::long_()},
                         {"tags", RawType::long_()}, {"entity", RawType::long_()}, {"Long", RawType::long_()}})),
      "type T = {\n  \"\": __orvane::Long,\n  \"1x\": __orvane::Long,\n  Long: __orvane::Long,\n"
      "  \"__orvane\": __orvane::Long,\n  \"a b\": __orvane::Long,\n  entity: __orvane::Long,\n"
      "  \"in\": __orvane::Long,\n  tags: __orvane::Long,\n  \"true\": __orvane::Long\n};\n");
  // Entity, entity-or-common and common-type references all print as the bare path, so the text
  // alone doesn't tell them apart. A reference already written as `__orvane::String` gets no
  // second prefix.
  add("primitive and extension types carry the prefix; references print as written",
      Doc().common("", "T",
                   rec({{"a", RawType::set(RawType::boolean())}, {"b", RawType::extension(uid("decimal"))},
                        {"c", ent("N::E")}, {"d", eoc("E")}, {"e", ref("__orvane::String")}})),
      "type T = {\n  a: Set<__orvane::Bool>,\n  b: __orvane::decimal,\n  c: N::E,\n  d: E,\n"
      "  e: __orvane::String\n};\n");
  // The declarations are added in the reverse of the expected order, so the result can't come from
  // insertion order. Within the entity group A comes before B by name, and the common type A may
  // share its name in the unnamed namespace.
  add("groups in order: common types, entity types, actions",
      Doc().bare_action("", "z").entity("", "B").common("", "A", RawType::long_()).entity("", "A"),
      "type A = __orvane::Long;\n\nentity A;\n\nentity B;\n\naction \"z\";\n");
  return cases;
}

TEST(SchemaPrinter, LaysOutEveryDeclarationAndTypeForm) { EXPECT_EQ(run_table(layout_cases()), ""); }

// Follows the two checks made before a document is printed: names used for both a common type and
// an entity type in a named namespace, then entity shapes that are not records. When both are
// present only the first kind is reported.
TEST(SchemaPrinter, TheDriverRefusesCollisionsBeforeShapes) {
  Doc collisions;
  collisions.common("N", "A", RawType::long_()).entity("N", "A").common("N", "B", rec({})).entity("N", "B");
  // M is added after N but comes first in the message, so the reported names are in name order and
  // not in the order they were added.
  collisions.common("M", "C", RawType::long_()).entity("M", "C");
  collisions.entity("N", "E", {}, ref("T"));  // an unconvertible shape too: not reported
  auto refused = os::json_schema_to_orvane_schema_str(collisions.fragment);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<os::NameCollisionsError>(refused.error().error));
  EXPECT_EQ(refused.error().message(), "There are name collisions: [M::C, N::A, N::B]");

  // The same clash in the unnamed namespace is not refused, and both declarations print.
  Doc unnamed;
  unnamed.common("", "A", RawType::long_()).entity("", "A");
  EXPECT_EQ(printed(unnamed.fragment), "type A = __orvane::Long;\n\nentity A;\n");

  // Three non-record shapes: an entity-or-common reference, a common-type reference and a set.
  // Unlike collisions, they are reported for the unnamed namespace too, where F stands without a
  // prefix.
  Doc shapes;
  shapes.entity("", "F", {}, eoc("T")).entity("N", "E", {}, ref("T")).entity("N", "S", {}, RawType::set(rec({})));
  // An enum has no shape to convert, so N::K must not appear in the list.
  shapes.enum_entity("N", "K", {"k"});
  refused = os::json_schema_to_orvane_schema_str(shapes.fragment);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<os::UnconvertibleEntityTypeShapeError>(refused.error().error));
  EXPECT_EQ(refused.error().message(),
            "The following entities have shapes that cannot be converted to Orvane schema syntax: [F, N::E, N::S]");

  // Printed on its own, a non-record shape is written like any other type.
  std::string out;
  // This call formats one entity type and skips the document-wide checks, which is why the shape
  // refused above now succeeds.
  ASSERT_TRUE(os::fmt_indented(out, shapes.def("N").entity_types.at(uid("E")), os::BaseIndentation()).has_value());
  EXPECT_EQ(out, " = T");
}

// The text syntax has no way to mark a record as open, so printing one must fail instead of
// silently writing a closed record. The cases put the open record in each place where a type is
// printed.
TEST(SchemaPrinter, AnOpenRecordIsAnInternalErrorWhereverItStands) {
  // The second argument makes the record open. The empty one matters because empty records take
  // shortcuts, such as leaving out an entity's shape or writing `{}` for a context, and those must
  // not swallow the open flag.
  const auto open_empty = record<RawName>({}, true);
  const auto open = record<RawName>({{"a", RawType::long_()}}, true);
  std::vector<std::pair<std::string, Doc>> cases;
  cases.emplace_back("entity shape, empty", Doc().entity("", "A", {}, open_empty));
  cases.emplace_back("entity shape in a namespace", Doc().entity("N", "A", {}, open));
  cases.emplace_back("inside a set", Doc().common("", "T", RawType::set(RawType::set(open))));
  cases.emplace_back("nested attribute", Doc().common("", "T", rec({{"x", rec({{"y", open_empty}})}})));
  cases.emplace_back("tags", Doc().entity("", "A", {}, rec({}), open));
  // Principal and resource must both be non-empty here, or the applies-to block would be dropped
  // and the context never looked at.
  cases.emplace_back("action context", Doc().action("", "a", raws({"P"}), raws({"R"}), open_empty));
  std::string faults;
  for (const auto& [what, doc] : cases) {
    auto result = os::json_schema_to_orvane_schema_str(doc.fragment);
    if (result.has_value()) {
      faults += what + ": printed [" + *result + "]\n";
    } else if (result.error().error != decltype(result.error().error)(InternalError(std::string(os::open_record_detail)))) {
      // Reached when printing failed with some other error. The comparison covers the whole error
      // value, so both its kind and its detail text must match.
      faults += what + ": " + result.error().message() + "\n";
    }
  }
  EXPECT_EQ(faults, "");
  // The same error comes from printing a type on its own, with the prefix that its message puts
  // before the detail.
  EXPECT_EQ(os::to_text(open).error().message(), "internal error: an open record has no schema text form");
  // An action whose applies-to part does not print never reaches its context.
  EXPECT_EQ(printed(Doc().action("", "a", {}, raws({"R"}), open).fragment), "action \"a\";\n");
}

TEST(SchemaPrinter, TypesPrintAtTheEmptyIndentationAndAtAnyDepth) {
  EXPECT_EQ(os::to_text(rec({{"a", rec({{"b", RawType::long_()}})}})).value(),
            "{\n  a: {\n    b: __orvane::Long\n  }\n}");
  std::string out;
  // Each next() adds two spaces. Two steps give four, and the empty record writes them between its
  // braces.
  ASSERT_TRUE(os::fmt_indented(out, rec({}), os::BaseIndentation().next().next()).has_value());
  EXPECT_EQ(out, "{    }");
  // The formatting functions append to the string they get, so it must be emptied before it is
  // used again.
  out.clear();
  // A list of one keeps its brackets; there is no short form without them.
  os::fmt_non_empty_slice(out, raws({"A"}));
  EXPECT_EQ(out, "[A]");

  // Deep enough that spending one stack frame per level while printing or destroying the type
  // could exhaust the stack.
  constexpr int depth = 100000;
  RawType deep = RawType::string();
  // Moving passes on the type built so far instead of requesting a copy of it at each of the
  // 100000 steps.
  for (int i = 0; i < depth; ++i) deep = RawType::set(std::move(deep));
  auto text = os::to_text(deep);
  ASSERT_TRUE(text.has_value());
  std::string expected;
  // The expected text has 400000 characters of `Set<`, 16 for the type name and 100000 closing
  // brackets, 500016 in total.
  for (int i = 0; i < depth; ++i) expected += "Set<";
  expected += "__orvane::String";
  expected.append(depth, '>');
  EXPECT_TRUE(*text == expected);  // not printed on failure: 600 KB
}

}  // namespace
