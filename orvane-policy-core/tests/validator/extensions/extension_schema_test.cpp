/*
 * Checks the table of extension functions that the validator consults: the signatures it holds,
 * how it is ordered and searched, and how constructor calls on literals are checked and evaluated.
 * The tests read one process-wide table through a small accessor, and a second one is attempted
 * only to see a duplicate declaration refused. The signature and literal checks gather their
 * mismatches in a string that must end up empty, so one run reports every wrong row.
 */
#include "orvane_policy_core/validator/extensions/extension_schema.h"

#include <gtest/gtest.h>

#include "validator/type_support.h"

namespace {

using namespace vtest;
using namespace orvane_policy_core::validator::extensions;
using t::Type;

const ExtensionSchemas& table() { return ExtensionSchemas::all_available(); }

TEST(ExtensionSignatures, AllTwentyTwoFunctions) {
  // Stops the test if the table could not be built, before any lookup depends on it.
  ASSERT_TRUE(ExtensionSchemas::all_available_status().has_value());
  struct Case {
    std::string name;
    std::vector<Type> args;
    Type result;
    // Whether the function carries its own check of literal arguments. That holds for the four
    // functions that build a value from a string: ip, decimal, datetime and duration.
    bool checked;
  };
  const Type ip = ext("ipaddr"), dec = ext("decimal"), dt = ext("datetime"), dur = ext("duration");
  const Case cases[] = {
      {"ip", {str()}, ip, true},
      {"isIpv4", {ip}, boolean(), false},
      {"isIpv6", {ip}, boolean(), false},
      {"isLoopback", {ip}, boolean(), false},
      {"isMulticast", {ip}, boolean(), false},
      {"isInRange", {ip, ip}, boolean(), false},
      {"decimal", {str()}, dec, true},
      {"lessThan", {dec, dec}, boolean(), false},
      {"lessThanOrEqual", {dec, dec}, boolean(), false},
      {"greaterThan", {dec, dec}, boolean(), false},
      {"greaterThanOrEqual", {dec, dec}, boolean(), false},
      {"datetime", {str()}, dt, true},
      {"duration", {str()}, dur, true},
      {"offset", {dt, dur}, dt, false},
      {"durationSince", {dt, dt}, dur, false},
      {"toDate", {dt}, dt, false},
      {"toTime", {dt}, dur, false},
      {"toDays", {dur}, lng(), false},
      {"toHours", {dur}, lng(), false},
      {"toMinutes", {dur}, lng(), false},
      {"toSeconds", {dur}, lng(), false},
      {"toMilliseconds", {dur}, lng(), false},
  };
  std::string faults;
  for (const Case& c : cases) {
    const ExtensionFunctionType* f = table().func_type(name(c.name));
    if (!f) {
      faults += c.name + ": missing\n";
      // Without an entry there are no fields to compare, so the row ends here and the next one
      // still runs.
      continue;
    }
    if (f->argument_types != c.args) faults += c.name + ": arguments\n";
    if (f->return_type != c.result) faults += c.name + ": result " + f->return_type.to_string() + "\n";
    if (f->check.has_value() != c.checked) faults += c.name + ": check\n";
    if (f->is_variadic) faults += c.name + ": variadic\n";
    if (f->name != name(c.name)) faults += c.name + ": name\n";
  }
  EXPECT_EQ(faults, "");
  // The rows prove that each listed function exists. Counting over all schemas also catches a
  // function that was added to the table but has no row here.
  std::size_t count = 0;
  for (const auto& s : table().schemas()) count += s.function_types.size();
  EXPECT_EQ(count, 22u);
}

TEST(ExtensionSignatures, SchemasOrderLookupsAndOrderedTypes) {
  ASSERT_EQ(table().schemas().size(), 3u);
  EXPECT_EQ(table().schemas()[0].name.to_string(), "ipaddr");
  EXPECT_EQ(table().schemas()[1].name.to_string(), "decimal");
  EXPECT_EQ(table().schemas()[2].name.to_string(), "datetime");
  EXPECT_EQ(table().types_with_operator_overloading(), (std::set<ast::Name>{name("datetime"), name("duration")}));
  EXPECT_TRUE(table().schemas()[0].types_with_operator_overloading.empty());
  // A near miss must give null, and so must a qualified name whose last part is a known function:
  // the lookup goes by the whole name.
  EXPECT_EQ(table().func_type(name("isInRnage")), nullptr);
  EXPECT_EQ(table().func_type(name("Ns::ip")), nullptr);
  EXPECT_EQ(&ExtensionSchemas::all_available(), &table());  // one table per process
  // A name declared twice cannot form a table.
  std::vector<ExtensionSchema> twice{table().schemas()[0], table().schemas()[0]};
  auto refused = ExtensionSchemas::build(std::move(twice));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().detail().find("defined more than once"), std::string::npos);
}

ast::Expr lit(ast::Literal l) { return ast::Expr(ast::Expr::Lit{std::move(l)}); }

TEST(ExtensionSignatures, ConstructorLiteralChecks) {
  struct Case {
    std::string fn;
    std::vector<ast::Expr> args;
    std::optional<std::string> msg;  // nothing: the check passes
    // Read only when the check fails. If it is empty, the row asks merely that some help be given;
    // if it is set, the text must match exactly.
    std::optional<std::string> help;
  };
  const std::string ip_help =
      "valid IP strings are IPv4/IPv6 addresses or CIDR ranges like `127.0.0.1`, `127.0.0.1/24`, or `ffee::/64`";
  std::vector<Case> cases;
  // A prefix length of 33 is over the IPv4 limit of 32, which the next row shows to be accepted.
  cases.push_back({"ip", {lit(ast::Literal("10.0.0.1/33"))}, "failed to parse as IP address: `\"10.0.0.1/33\"`", ip_help});
  cases.push_back({"ip", {lit(ast::Literal("10.0.0.1/32"))}, std::nullopt, std::nullopt});
  cases.push_back({"ip", {lit(ast::Literal(5))}, std::nullopt, std::nullopt});  // the argument type's to judge
  cases.push_back({"ip", {}, std::nullopt, std::nullopt});                      // the count's to judge
  cases.push_back({"ip", {lit(ast::Literal("x")), lit(ast::Literal("y"))}, std::nullopt, std::nullopt});
  cases.push_back({"ip", {ast::Expr(ast::Expr::Var{ast::Var::Context})}, std::nullopt, std::nullopt});
  cases.push_back({"ip", {lit(ast::Literal("a\"b\\"))}, "failed to parse as IP address: `\"a\\\"b\\\\\"`", ip_help});
  // Five digits after the point fail and four pass.
  cases.push_back({"decimal", {lit(ast::Literal("1.23456"))}, "failed to parse as a decimal value: `\"1.23456\"`", {}});
  cases.push_back({"decimal", {lit(ast::Literal("1.2345"))}, std::nullopt, std::nullopt});
  cases.push_back({"duration", {lit(ast::Literal("bogus"))}, "failed to parse as a duration value: `\"bogus\"`", {}});
  cases.push_back({"datetime", {lit(ast::Literal("bogus"))}, "failed to parse as a datetime value: `\"bogus\"`", {}});
  // 2024 is a leap year, so 29 February exists.
  cases.push_back({"datetime", {lit(ast::Literal("2024-02-29"))}, std::nullopt, std::nullopt});
  cases.push_back({"duration", {lit(ast::Literal("1h30m"))}, std::nullopt, std::nullopt});
  std::string faults;
  for (const Case& c : cases) {
    const ExtensionFunctionType* f = table().func_type(name(c.fn));
    auto result = f->check_arguments(c.args);
    std::optional<std::string> msg = result ? std::nullopt : std::optional(result.error().msg);
    if (msg != c.msg) faults += c.fn + ": " + msg.value_or("passes") + "\n";
    if (!result && !c.help) {
      if (!result.error().help) faults += c.fn + ": no help\n";  // the extension's advice
    } else if (!result && result.error().help != c.help) {
      faults += c.fn + ": help " + result.error().help.value_or("<none>") + "\n";
    }
  }
  EXPECT_EQ(faults, "");
  // Functions without a check accept anything.
  EXPECT_TRUE(table().func_type(name("isIpv4"))->check_arguments({}).has_value());
}

TEST(ExtensionSignatures, EvaluatingConstructors) {
  auto ok = eval_extension_constructor(name("ip"), "127.0.0.1");
  ASSERT_TRUE(ok);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the printed form open.
  EXPECT_EQ(ok->to_string().rfind("ip(", 0), 0u);
  EXPECT_FALSE(eval_extension_constructor(name("ip"), "nonsense"));
  auto missing = eval_extension_constructor(name("nope"), "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("nope"), std::string::npos);
}

}  // namespace
