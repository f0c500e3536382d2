/*
 * Checks the registry of extension functions and the call-style table that goes with it. The first
 * tests fix what the registry holds: its functions and extensions in order, its types and its
 * constructors. Later ones build small registries from hand-picked lists to see which combinations
 * are refused, or call functions with wrong argument counts to see which error wins. The last
 * tests query the style table for methods, plain functions and spelling suggestions. Expected
 * values are mostly whole strings, so a change in wording or registry order shows up here.
 */
#include <gtest/gtest.h>

#include "extensions/ext_test_support.h"
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/extensions/ext_styles.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::extensions;
namespace testing = orvane_policy_core::extensions::testing;

using testing::call;
using testing::describe;
using testing::loc_at;
using testing::name;
using testing::str;

// Keeps the given order and any repeats, so comparing the result as a vector fixes both, while a
// caller that cares only about membership puts it into a set first.
std::vector<std::string> texts(const std::vector<ast::Name>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.to_string());
  return out;
}

TEST(Registry, ListsEveryFunctionInRegistryOrderWithItsStyle) {
  const Extensions& registry = Extensions::all_available();
  // Asserted before the functions are walked, so a registry without a good status stops the test
  // here instead of showing up as a confusing list difference.
  ASSERT_TRUE(Extensions::all_available_status().has_value());
  std::string listed;
  for (const auto* f : registry.all_funcs()) {
    // The suffix folds the style into the text: a method gives `isIpv4.m ` and a plain function
    // gives `ip `, so one comparison covers names, order and styles.
    listed += f->name().to_string() + (f->style() == ast::CallStyle::MethodStyle ? ".m " : " ");
  }
  EXPECT_EQ(listed,
            "ip isIpv4.m isIpv6.m isLoopback.m isMulticast.m isInRange.m "
            "decimal lessThan.m lessThanOrEqual.m greaterThan.m greaterThanOrEqual.m "
            "datetime duration offset.m durationSince.m toDate.m toTime.m toMilliseconds.m toSeconds.m toMinutes.m "
            "toHours.m toDays.m ");
  std::vector<std::string> extension_names;
  for (const auto& ext : registry.extensions()) extension_names.push_back(ext.name().to_string());
  EXPECT_EQ(extension_names, (std::vector<std::string>{"ipaddr", "decimal", "datetime"}));
}

TEST(Registry, TypesAndOverloadingTypes) {
  const Extensions& registry = Extensions::all_available();
  auto types = texts(registry.ext_types());
  // The set drops order and repeats, so only which types exist is fixed here; the overloading
  // types below are compared as a vector, which fixes their order too.
  std::set<std::string> distinct(types.begin(), types.end());
  EXPECT_EQ(distinct, (std::set<std::string>{"decimal", "ipaddr", "datetime", "duration"}));
  EXPECT_EQ(texts(registry.types_with_operator_overloading()), (std::vector<std::string>{"datetime", "duration"}));
  // Must be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(registry.constructor_of(name("duration")), nullptr);
  EXPECT_EQ(registry.constructor_of(name("duration"))->name(), name("duration"));
  // A function name is not a type name, so it has no constructor and the answer is null.
  EXPECT_EQ(registry.constructor_of(name("lessThan")), nullptr);
}

TEST(Registry, LookupFindsOnlyTheExactName) {
  const Extensions& registry = Extensions::all_available();
  auto found = registry.func(name("lessThan"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->name(), name("lessThan"));
  // Same base name as the function found above, but with the path `a`, so a lookup that ignored
  // the path would wrongly succeed. The location is attached to see that the error carries it:
  // start 4 comes back below.
  auto qualified = ast::Name::from_components(std::vector<std::string>{"a"}, "lessThan")->with_loc(loc_at(4, 9));
  auto missing = registry.func(qualified);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "extension function `a::lessThan` does not exist");
  ASSERT_TRUE(missing.error().source_loc().has_value());
  EXPECT_EQ(missing.error().source_loc()->start(), 4u);
  // This lookup reports the same miss as a null pointer instead of an error with a message and
  // location.
  EXPECT_EQ(registry.lookup_function(qualified), nullptr);
}

TEST(Registry, RefusesDuplicateNamesAndConstructors) {
  auto twice = std::make_shared<const ExtensionList>(ExtensionList{decimal::extension(), decimal::extension()});
  auto err = Extensions::specific_extensions(twice);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().developer_form(), "FuncMultiplyDefined(FuncMultiplyDefinedError { name: decimal })");

  // Another one-string constructor of `decimal` under another name.
  ast::Extension other(
      name("other"),
      {ast::ExtensionFunction::unary(name("dec"), ast::CallStyle::FunctionStyle, decimal::decimal_from_str,
                                     ast::SchemaType::Extension{name("decimal")}, ast::SchemaType::String{})},
      {});
  // The function names `decimal` and `dec` differ, so the duplicate-name check cannot be what
  // refuses this list. Both take one string and return `decimal`, and that shared signature is the
  // clash.
  auto clash = Extensions::specific_extensions(
      std::make_shared<const ExtensionList>(ExtensionList{decimal::extension(), other}));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().developer_form(),
            "MultipleConstructorsSameSignature(MultipleConstructorsSameSignatureError { return_type: Extension { name: "
            "decimal } })");
}

// Several cases also pass plain strings where the function works on an extension value, such as
// `isInRange` with three strings. Expecting the count message for these shows that the count is
// checked before the argument types or contents.
TEST(Registry, TheFrameChecksTheArgumentCountFirst) {
  struct Case {
    std::string fn;
    std::vector<ast::Value> args;
    std::string expected;
  };
  const Case cases[] = {
      {"ip", {str("1.2.3.4"), str("x")}, "expected 1, got 2"},
      {"ip", {}, "expected 1, got 0"},
      {"isInRange", {str("a"), str("b"), str("c")}, "expected 2, got 3"},
      {"isInRange", {str("a")}, "expected 2, got 1"},
      {"lessThan", {str("a")}, "expected 2, got 1"},
      {"toDate", {str("a"), str("b")}, "expected 1, got 2"},
      {"offset", {str("a")}, "expected 2, got 1"},
  };
  // Mismatches are collected rather than asserted one by one, so a single run lists each failing
  // function with the text it really gave.
  std::string faults;
  for (const auto& c : cases) {
    auto r = call(c.fn, c.args);
    // Must match the full text: for `ip` with two strings it ends in "`ip`: expected 1, got 2".
    std::string want = "error wrong number of arguments provided to extension function `" + c.fn + "`: " + c.expected;
    if (describe(r) != want) faults += c.fn + ": " + describe(r) + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(CallStyles, MethodsAndFunctionsComeFromTheRegistry) {
  const ExtStyles& styles = extension_styles();
  // Dereferences the conversion result without a check, so the text passed in must be a valid
  // unreserved identifier.
  auto id = [](const char* text) { return *ast::UnreservedId::try_from(ast::Id(text)); };
  EXPECT_TRUE(styles.is_method(id("lessThan")));
  EXPECT_TRUE(styles.is_method(id("isInRange")));
  EXPECT_FALSE(styles.is_method(id("decimal")));
  EXPECT_FALSE(styles.is_method(id("ip")));
  EXPECT_TRUE(styles.is_function(name("duration")));
  // The two questions exclude each other here: a method such as `offset` is not a function, just
  // as `decimal` above is not a method.
  EXPECT_FALSE(styles.is_function(name("offset")));
  EXPECT_TRUE(styles.is_method_text("toDays"));
  // The text is matched as a whole, so a path in front of a method name makes it unknown.
  EXPECT_FALSE(styles.is_method_text("a::toDays"));
}

TEST(CallStyles, SuggestionsWithinThreeEdits) {
  const ExtStyles& styles = extension_styles();
  auto id = [](const char* text) { return *ast::UnreservedId::try_from(ast::Id(text)); };
  // Two edits, since case counts: `t` to `T` and `e` to `a`.
  EXPECT_EQ(styles.suggest_method(id("lessthen")), "did you mean `lessThan`?");
  // No method name lies within the limit, so there is no suggestion at all rather than a poor one.
  EXPECT_EQ(styles.suggest_method(id("qqqqqqqqqq")), std::nullopt);
  EXPECT_EQ(styles.suggest_function(name("decimel")), "did you mean `decimal`?");
  // The compared text of a qualified name includes its path: `a::ip` is 3 edits from `ip`.
  auto qualified = *ast::Name::from_components(std::vector<std::string>{"a"}, "ip");
  EXPECT_EQ(styles.suggest_function(qualified), "did you mean `ip`?");
  // One letter more in the path than the case above: `ab::ip` needs four deletions to become `ip`,
  // which is just over the limit.
  auto far = *ast::Name::from_components(std::vector<std::string>{"ab"}, "ip");
  EXPECT_EQ(styles.suggest_function(far), std::nullopt);
  // Ties go to the first name in registry order: `toDays` and `toDate` are both one edit from `toDats`.
  EXPECT_EQ(styles.suggest_method(id("toDats")), "did you mean `toDate`?");
}

}  // namespace
