// The per-extension modules: their signatures agree with the types the registry declares for
// every function, their lookups answer in terms of the types they are given, and a name from
// elsewhere is an internal error naming the module.
#include "orvane_policy_core/validator/extensions/extension_modules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/types/schema_type_conversion.h"
#include "validator/type_support.h"

namespace {

using namespace vtest;
using namespace orvane_policy_core::validator::extensions;
using t::Type;
namespace ve = orvane_policy_core::validator::extensions;

// One module's three lookups over the types of its extension.
struct ModuleLookups {
  // Has to equal the extension's name in the registry, and is also the key by which the error
  // cases pick their module.
  std::string extension;
  // Takes no types, unlike the lookups below, because the module's schema settles them itself.
  std::function<orvane_policy_core::kernel::InternalResult<ExtensionSchema>()> schema;
  std::function<orvane_policy_core::kernel::InternalResult<std::vector<Type>>(const ast::Name&)> argument_types;
  std::function<orvane_policy_core::kernel::InternalResult<Type>(const ast::Name&)> return_type;
  // There are two layers: an error for a name the module does not know, and an empty optional for
  // a known function that has no check.
  std::function<orvane_policy_core::kernel::InternalResult<std::optional<ArgumentCheck>>(const ast::Name&)> check;
};

// The order matters, because the registry test pairs entry i with extension i of the registry. The
// lambdas capture the types by value, so they stay valid after this function returns. datetime
// takes two types because its functions mix points in time with durations; the argument checks
// need no types and are passed as they are.
std::vector<ModuleLookups> modules() {
  const Type ip = ext("ipaddr"), dec = ext("decimal"), dt = ext("datetime"), dur = ext("duration");
  return {
      {"ipaddr", ve::ipaddr::extension_schema,
       [ip](const ast::Name& n) { return ve::ipaddr::get_argument_types(n, ip); },
       [ip](const ast::Name& n) { return ve::ipaddr::get_return_type(n, ip); }, ve::ipaddr::get_argument_check},
      {"decimal", ve::decimal::extension_schema,
       [dec](const ast::Name& n) { return ve::decimal::get_argument_types(n, dec); },
       [dec](const ast::Name& n) { return ve::decimal::get_return_type(n, dec); }, ve::decimal::get_argument_check},
      {"datetime", ve::datetime::extension_schema,
       [dt, dur](const ast::Name& n) { return ve::datetime::get_argument_types(n, dt, dur); },
       [dt, dur](const ast::Name& n) { return ve::datetime::get_return_type(n, dt, dur); },
       ve::datetime::get_argument_check},
  };
}

// The size test has to come before arg_types()[0], and the test for a return type before it is
// read. By this rule toDays is no constructor, as it returns a Long.
bool is_one_string_constructor(const ast::ExtensionFunction& f) {
  return f.arg_types().size() == 1 && std::holds_alternative<ast::SchemaType::String>(f.arg_types()[0].variant()) &&
         f.return_type() && std::holds_alternative<ast::SchemaType::Extension>(f.return_type()->variant());
}

// Every function of the registry: the module of its extension gives the validator forms of the
// declared argument and result types, a check exactly for the one-string constructors, and its
// schema lists the functions in the extension's order; the process table is those schemas.
TEST(ExtensionModules, AgreeWithTheRegistryForEveryFunction) {
  const auto& registry = orvane_policy_core::extensions::Extensions::all_available();
  const std::vector<ModuleLookups> all = modules();
  std::string faults;
  std::size_t functions = 0;
  // Both lists are indexed with the same i below, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(registry.extensions().size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ast::Extension& extension = registry.extensions()[i];
    const ModuleLookups& module = all[i];
    ASSERT_EQ(extension.name().to_string(), module.extension);
    auto schema = module.schema();
    ASSERT_TRUE(schema) << schema.error().message();
    // The signatures are checked twice, in a schema built just now and in the table the process
    // shares, so the two cannot drift apart unnoticed.
    const ExtensionSchema& table = ExtensionSchemas::all_available().schemas()[i];
    if (schema->name != extension.name() || table.name != extension.name()) faults += module.extension + ": name\n";
    if (schema->types_with_operator_overloading != extension.types_with_operator_overloading()) {
      faults += module.extension + ": ordered types\n";
    }
    const auto funcs = extension.funcs_in_order();
    // The signatures are read by position j below, so on a different count the extension is
    // reported and skipped, which avoids reading past the end of the shorter list.
    if (schema->function_types.size() != funcs.size() || table.function_types.size() != funcs.size()) {
      faults += module.extension + ": function count\n";
      continue;
    }
    for (std::size_t j = 0; j < funcs.size(); ++j) {
      const ast::ExtensionFunction& f = *funcs[j];
      const std::string fname = f.name().to_string();
      ++functions;
      std::vector<Type> declared;
      // The registry declares schema types and the modules answer in validator types, so the
      // declared side is converted before the two are compared.
      for (const ast::SchemaType& arg : f.arg_types()) declared.push_back(t::from_schema_type(arg));
      auto args = module.argument_types(f.name());
      auto result = module.return_type(f.name());
      auto check = module.check(f.name());
      if (!args || *args != declared) faults += fname + ": argument types\n";
      // A function without a declared return type counts as a fault here, which also keeps the
      // dereference after it valid.
      if (!result || !f.return_type() || *result != t::from_schema_type(*f.return_type())) {
        faults += fname + ": return type\n";
      }
      // The first test is for an error from the lookup, the second for whether a check is present;
      // the presence has to match the constructor rule in both directions.
      if (!check || check->has_value() != is_one_string_constructor(f)) faults += fname + ": check\n";
      for (const ExtensionFunctionType* sig :
           std::initializer_list<const ExtensionFunctionType*>{&schema->function_types[j], &table.function_types[j]}) {
        // Position j has to hold the same function in each schema, so a changed order fails on the
        // name even if the signatures are alike.
        if (sig->name != f.name() || sig->argument_types != declared || sig->is_variadic ||
            sig->check.has_value() != is_one_string_constructor(f) ||
            (f.return_type() && sig->return_type != t::from_schema_type(*f.return_type()))) {
          faults += fname + ": signature in the schema\n";
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
  // Keeps the loops from passing by visiting too little. A function added to an extension or
  // removed from one changes this number.
  EXPECT_EQ(functions, 22u);
}

// The lookups write a signature in terms of the types handed in, not fixed ones.
TEST(ExtensionModules, LookupsUseTheGivenTypes) {
  // Two types that none of the modules would choose by themselves, so an answer holding them can
  // only have come from the arguments.
  const Type a = ext("A"), b = ext("B");
  EXPECT_EQ(ve::ipaddr::get_argument_types(name("isInRange"), a), (std::vector<Type>{a, a}));
  EXPECT_EQ(ve::ipaddr::get_return_type(name("ip"), a), a);
  EXPECT_EQ(ve::decimal::get_argument_types(name("lessThan"), b), (std::vector<Type>{b, b}));
  // With a as the point in time and b as the duration, offset takes one of each. durationSince
  // gives back b, while toDays gives a Long whatever is passed in.
  EXPECT_EQ(ve::datetime::get_argument_types(name("offset"), a, b), (std::vector<Type>{a, b}));
  EXPECT_EQ(ve::datetime::get_return_type(name("durationSince"), a, b), b);
  EXPECT_EQ(ve::datetime::get_return_type(name("toDays"), a, b), lng());
  EXPECT_EQ(ve::datetime::get_argument_types(name("duration"), a, b), (std::vector<Type>{str()}));
  // The check a lookup hands out runs its own function.
  auto check = ve::datetime::get_argument_check(name("duration"));
  // The first test is for the lookup's success, the second for a check being present; both are
  // needed before the double dereference below.
  ASSERT_TRUE(check && *check);
  const ast::Expr bogus(ast::Expr::Lit{ast::Literal("bogus")});
  // The span only points at bogus, so the expression has to stay alive during the call.
  auto refused = (**check)(std::span<const ast::Expr>(&bogus, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().msg, "failed to parse as a duration value: `\"bogus\"`");
}

TEST(ExtensionModules, OtherNamesAreInternalErrors) {
  struct Case {
    std::string module;
    std::string fname;
    std::string text;
  };
  // Near misses as well as foreign names: Ns::ip has a known base name in a namespace, and
  // lessthan differs from lessThan only in case. So the whole name has to match exactly, and the
  // error repeats it in full.
  const Case cases[] = {
      {"ipaddr", "decimal", "internal error: unexpected ipaddr extension function name: decimal"},
      {"ipaddr", "Ns::ip", "internal error: unexpected ipaddr extension function name: Ns::ip"},
      {"decimal", "ip", "internal error: unexpected decimal extension function name: ip"},
      {"decimal", "lessthan", "internal error: unexpected decimal extension function name: lessthan"},
      {"datetime", "isIpv4", "internal error: unexpected datetime extension function name: isIpv4"},
      {"datetime", "a::b::toDays", "internal error: unexpected datetime extension function name: a::b::toDays"},
  };
  std::string faults;
  for (const Case& c : cases) {
    for (const ModuleLookups& m : modules()) {
      if (m.extension != c.module) continue;
      const ast::Name n = name(c.fname);
      auto args = m.argument_types(n);
      auto result = m.return_type(n);
      auto check = m.check(n);
      // A lookup that succeeds is itself a fault, and testing for that first keeps error() from
      // being called on a success. All three lookups of a module have to give the same text.
      if (args || args.error().message() != c.text) faults += c.module + " " + c.fname + ": argument types\n";
      if (result || result.error().message() != c.text) faults += c.module + " " + c.fname + ": return type\n";
      if (check || check.error().message() != c.text) faults += c.module + " " + c.fname + ": check\n";
    }
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
