/*
 * Tests schema types as values: their printed and developer forms, equality and hashing, and the
 * listing of extension types nested inside them. Small helpers build the types so that the tables
 * stay readable. Attributes live in an ordered map, so the printed text and the listing follow
 * attribute names, whatever order a test writes them in.
 */
#include "orvane_policy_core/ast/schema_type.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "expr_test_support.h"

namespace {

using namespace expr_test;
using orvane_policy_core::ast::AttributeType;
using orvane_policy_core::ast::SchemaType;

SchemaType lng() { return SchemaType::Long{}; }
SchemaType str() { return SchemaType::String{}; }
SchemaType ext(const char* n) { return SchemaType::Extension{name(n)}; }
SchemaType ent(const char* n) { return SchemaType::Entity{EntityType(name(n))}; }
// Closed unless told otherwise, so only the rows about open records pass the flag.
SchemaType rec(std::map<std::string, AttributeType> attrs, bool open = false) {
  return SchemaType::record_of(std::move(attrs), open);
}

TEST(SchemaType, PrintedAndDeveloperForms) {
  struct Case {
    SchemaType type;
    std::string text, debug;
  };
  // An open record with no attributes still prints the comma before its dots, and a closed one
  // prints two spaces between its braces. In the last row the name starting with `e` prints first
  // although it is given second.
  const Case cases[] = {
      {SchemaType::Bool{}, "bool", "Bool"},
      {SchemaType::set_of(SchemaType::set_of(ext("decimal"))), "[[decimal]]",
       "Set { element_ty: Set { element_ty: Extension { name: decimal } } }"},
      {SchemaType::EmptySet{}, "[]", "EmptySet"},
      {ent("App::User"), "`App::User`", "Entity { ty: App::User }"},
      {rec({{"a", {lng(), true}}, {"b", {str(), false}}}), "{ \"a\" => (required) long, \"b\" => (optional) string }",
       "Record { attrs: {\"a\": AttributeType { attr_type: Long, required: true }, \"b\": AttributeType { "
       "attr_type: String, required: false }}, open_attrs: false }"},
      {rec({{"a", {lng(), true}}}, true), "{ \"a\" => (required) long, ... }",
       "Record { attrs: {\"a\": AttributeType { attr_type: Long, required: true }}, open_attrs: true }"},
      {rec({}), "{  }", "Record { attrs: {}, open_attrs: false }"},
      {rec({}, true), "{ , ... }", "Record { attrs: {}, open_attrs: true }"},
      // quotes and backslashes escaped, a single quote kept, a combining mark escaped anywhere
      {rec({{"it's \"q\"\\\n", {lng(), true}}, {"e\xCC\x81", {lng(), false}}}),
       "{ \"e\\u{301}\" => (optional) long, \"it's \\\"q\\\"\\\\\\n\" => (required) long }", ""},
  };
  // Collects the mismatches into one string, so a single failure lists each wrong form together.
  std::string faults;
  for (const Case& c : cases) {
    if (c.type.to_string() != c.text) faults += "text: " + c.type.to_string() + "\n";
    // An empty debug text means the row does not check the developer form.
    if (!c.debug.empty() && c.type.debug_form() != c.debug) faults += "debug: " + c.type.debug_form() + "\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ((AttributeType{lng(), true}).to_string(), "(required) long");
}

TEST(SchemaType, EqualityAndHashing) {
  std::unordered_set<SchemaType> set{SchemaType::set_of(SchemaType::Bool{}), SchemaType::EmptySet{}, ext("decimal"),
                                     ext("decimal"), rec({{"a", {lng(), true}}}), rec({{"a", {lng(), true}}}, true),
                                     rec({{"a", {lng(), false}}}), rec({{"a", {lng(), true}}})};
  // Eight types go in, and two are repeats: the second decimal and the last closed record with a
  // required `a`. The other records stay apart because openness and the required flag both count.
  EXPECT_EQ(set.size(), 6u);
  EXPECT_NE(SchemaType::set_of(SchemaType::Bool{}), SchemaType(SchemaType::EmptySet{}));
  EXPECT_NE(ext("decimal"), ext("ipaddr"));
  EXPECT_EQ(ent("A::B"), ent("A::B"));
  // The namespace is part of the name, so the same basename alone is not enough.
  EXPECT_NE(ent("A::B"), ent("B"));
}

// Attributes are visited as a, b, c, giving decimal, ipaddr, decimal. The repeat is kept, the
// optional `b` is included, and the type within the set under `c` is found too.
TEST(SchemaType, ContainedExtensionTypesInAttributeOrder) {
  auto t = SchemaType::set_of(rec({{"c", {SchemaType::set_of(ext("decimal")), true}},
                                   {"a", {ext("decimal"), true}},
                                   {"b", {ext("ipaddr"), false}}}));
  std::string names;
  for (const auto& n : t.contained_ext_types()) names += n.to_string() + " ";
  EXPECT_EQ(names, "decimal ipaddr decimal ");
}

}  // namespace
