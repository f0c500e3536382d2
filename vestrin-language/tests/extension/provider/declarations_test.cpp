/*
 * Checks how a declared parameter type is turned into Orvane type text, that copies of a type tree
 * share nothing, and how a call's path becomes its name. set_of and record build nested types,
 * which to_orvane_type then renders from the outside in. The expected strings fix the exact
 * spacing and the property order.
 */
#include "vestrin_language/extension/provider/declarations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vestrin_language/extension/provider/ast.h"

namespace {

using vestrin_language::extension::provider::declarations::ParamType;

// Takes the element type by value and moves it onto the heap, so the set owns its element type and
// calls can be nested.
ParamType set_of(ParamType items) {
  ParamType out("set");
  out.items = std::make_unique<ParamType>(std::move(items));
  return out;
}

// Properties not listed in `required` are optional and are rendered with a question mark after the
// name.
ParamType record(std::vector<std::pair<std::string, ParamType>> properties, std::vector<std::string> required) {
  ParamType out("record");
  for (auto& [name, type] : properties) out.properties.emplace(name, std::move(type));
  out.required = std::move(required);
  return out;
}

TEST(ProviderTypes, OrvaneTypeOfEveryWord) {
  struct Case {
    ParamType type;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({ParamType("string"), "String"});
  cases.push_back({ParamType("integer"), "Long"});
  cases.push_back({ParamType("long"), "Long"});
  cases.push_back({ParamType("bool"), "Bool"});
  cases.push_back({ParamType("boolean"), "Bool"});
  cases.push_back({ParamType("decimal"), "decimal"});
  // A set without an element type falls back to a set of strings.
  cases.push_back({ParamType("set"), "Set<String>"});
  cases.push_back({set_of(set_of(ParamType("integer"))), "Set<Set<Long>>"});
  cases.push_back({ParamType("record"), "{  }"});
  // b is given first but a is printed first, so properties come out ordered by name and not in the
  // order they were declared.
  cases.push_back({record({{"b", ParamType("string")}, {"a", ParamType("long")}}, {"b"}), "{ a?: Long, b: String }"});
  // A required name that is not a property changes nothing; the order of `required` does not matter.
  cases.push_back({record({{"x", set_of(ParamType("decimal"))}, {"y", ParamType("bool")}}, {"zz", "y", "x"}),
                   "{ x: Set<decimal>, y: Bool }"});
  cases.push_back({record({{"inner", record({{"n", ParamType("long")}}, {})}}, {"inner"}),
                   "{ inner: { n?: Long } }"});
  // Matching is exact: case, blanks and unknown words all fall back to text.
  for (const char* word : {"Integer", "STRING", " long", "double", "Decimal", "", "Set"}) {
    cases.push_back({ParamType(word), "String"});
  }
  std::string faults;
  for (const auto& c : cases) {
    const std::string got = c.type.to_orvane_type();
    if (got != c.expected) faults += "'" + c.type.type + "' gave '" + got + "', want '" + c.expected + "'\n";
  }
  EXPECT_EQ(faults, "");
}

// A type owns its element type through a pointer, so copying has to clone the whole tree. Changing
// the copy two levels down must leave the original's text alone.
TEST(ProviderTypes, CopiesAreDeep) {
  ParamType original = set_of(record({{"a", ParamType("long")}}, {"a"}));
  ParamType copy = original;
  copy.items->properties.at("a").type = "string";
  copy.items->required.clear();
  EXPECT_EQ(original.to_orvane_type(), "Set<{ a: Long }>");
  EXPECT_EQ(copy.to_orvane_type(), "Set<{ a?: String }>");
  ParamType assigned("bool");
  assigned = original;
  // Clearing the source after the assignment shows that assignment clones too: a shared element
  // type would be lost here.
  original.items.reset();
  EXPECT_EQ(assigned.to_orvane_type(), "Set<{ a: Long }>");
}

TEST(ProviderCalls, NameJoinsThePath) {
  vestrin_language::extension::provider::ast::Invocation invocation;
  invocation.path = {"geo", "ip", "lookup"};
  EXPECT_EQ(invocation.name(), "geo::ip::lookup");
  invocation.path = {"single"};
  EXPECT_EQ(invocation.name(), "single");
}

}  // namespace
