// The provider dialect over hand-built provider fields: every finding text with its help text
// and span, the order of findings, which checks stop a field, and the kind table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vestrin_language/extension/provider/validate/provider_dialect.h"

namespace vestrin_language::extension::provider::validate {
namespace {

namespace pa = provider::ast;
namespace pd = provider::declarations;

pa::Arg str(std::string s) { return {pa::StringArg{std::move(s)}}; }
pa::Arg num(std::int64_t v) { return {pa::LongArg{v}}; }
pa::Arg path() { return {pa::FieldPathArg{{"context", "input", "x"}}}; }

// Without `in` the input type stays unset, and such a method may follow a stage of another type,
// as `b` does after `set`.
pd::MethodDecl method(std::vector<std::string> args, std::string out, std::optional<std::string> in = std::nullopt) {
  pd::MethodDecl m;
  for (auto& a : args) m.argumentTypes.emplace_back(std::move(a));
  m.outputType = pd::ParamType(std::move(out));
  if (in) m.inputType = pd::ParamType(std::move(*in));
  return m;
}

// `ns::p` declared with two parameters (integer, long) and output "set", methods `a` (input set,
// one string parameter) and `b` (no input type); called at [10, 20), methods at [20, 30), ...
api::ProviderField field(std::vector<pa::Arg> args, std::vector<std::pair<std::string, std::vector<pa::Arg>>> calls,
                         bool declared = true) {
  api::ProviderField f;
  f.invocation.path = {"ns", "p"};
  f.invocation.args = std::move(args);
  f.invocation.span = {10, 20};
  std::size_t at = 20;
  for (auto& [name, a] : calls) {
    f.methods.push_back({name, std::move(a), {at, at + 10}});
    at += 10;
  }
  if (declared) {
    pd::ProviderDecl d;
    d.argumentTypes = {pd::ParamType("integer"), pd::ParamType("long")};
    d.outputType = pd::ParamType("set");
    d.availableMethods.emplace("a", method({"string"}, "long", "set"));
    d.availableMethods.emplace("b", method({}, "bool"));
    // This name is both declared and built in, so the cases can show that declaring a method does
    // not spare it the collision finding.
    d.availableMethods.emplace("contains", method({}, "bool"));
    f.decl = std::move(d);
  }
  return f;
}

// `want` is compared as a whole list, so a missing, extra or reordered finding fails the case.
struct Case {
  std::string name;
  api::ProviderField field;
  std::vector<ProviderFinding> want;
};

TEST(ProviderDialect, FindingsPerField) {
  std::vector<Case> cases;
  // `zz` would be undeclared too, but without a declaration there is nothing to check it against,
  // so one finding is all that may come out.
  cases.push_back({"undeclared provider, methods not examined",
                   field({num(1)}, {{"zz", {}}}, false),
                   {{"provider `ns::p` is not present in the provider declarations", 10, 20}}});
  cases.push_back({"argument count stops the field",
                   field({num(1), num(2), num(3)}, {{"zz", {}}}),
                   {{"provider `ns::p` expects 2 argument(s) but got 3", 10, 20}}});
  // Only the string against `integer` is reported. The literal 5 counts as `integer` and fits the
  // declared `long`, and the declared count of two is met.
  cases.push_back({"each mismatching argument; long accepts integer",
                   field({str("x"), num(5)}, {}),
                   {{"provider `ns::p`: argument of type `string` does not match the declared `integer`", 10, 20}}});
  cases.push_back({"field paths are never rejected", field({path(), path()}, {}), {}});
  // The collision does not end the chain, and the colliding method does not become the preceding
  // stage either. `a` needs `set`: it passes against the provider's output, whereas the `bool` of
  // `contains` would have added an input finding.
  cases.push_back({"collision reported even when declared; next method checked against the output type",
                   field({num(1), num(2)}, {{"contains", {}}, {"a", {str("s")}}}),
                   {{"provider `ns::p`: method `contains` collides with a built-in Orvane extension method; rename "
                     "the declared method",
                     20, 30}}});
  // `yy` is undeclared as well but gets no finding, because nothing is known about what `zz` would
  // hand on.
  cases.push_back({"undeclared method lists the declared ones and stops the chain",
                   field({num(1), num(2)}, {{"zz", {}}, {"yy", {}}}),
                   {{"provider `ns::p`: method `zz` is not declared (declared methods on `ns::p` are: a, b, contains)",
                     20, 30}}});
  // The provider yields `set`; `b` takes it and yields `bool`. The first `a` needs `set`, so its
  // input is reported, and its integer argument too. It still passes on its declared `long`, which
  // the second `a` then rejects before its count of 2 is reported. Within a method the input
  // finding comes before the argument findings, and neither ends the chain.
  cases.push_back({"input type against the preceding stage; argument count and kinds of methods",
                   field({num(1), num(2)}, {{"b", {}}, {"a", {num(3)}}, {"a", {str("s"), str("t")}}}),
                   {{"provider `ns::p`: method `a` expects an input of type `set` but the preceding stage produces "
                     "`bool`",
                     30, 40},
                    {"provider `ns::p`: method `a` argument of type `integer` does not match the declared `string`", 30,
                     40},
                    {"provider `ns::p`: method `a` expects an input of type `set` but the preceding stage produces "
                     "`long`",
                     40, 50},
                    {"provider `ns::p`: method `a` expects 1 argument(s) but got 2", 40, 50}}});
  // The declaration stays present but its method map is emptied, which selects the other ending of
  // the undeclared-method text.
  auto no_methods = field({num(1), num(2)}, {{"a", {}}});
  no_methods.decl->availableMethods.clear();
  cases.push_back({"a provider without methods", std::move(no_methods),
                   {{"provider `ns::p`: method `a` is not declared (provider `ns::p` declares no methods)", 20, 30}}});

  // Mismatches are gathered over all cases and asserted once, so a single run shows each failing
  // case with its got and want lines.
  std::string faults;
  for (const auto& c : cases) {
    auto got = ProviderDialect{}.validate({c.field});
    if (got != c.want) {
      faults += c.name + ":\n";
      for (const auto& f : got) faults += "  got  " + f.message + " @" + std::to_string(f.start) + "\n";
      for (const auto& f : c.want) faults += "  want " + f.message + " @" + std::to_string(f.start) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// The lookup receives nothing but the message, so the wording of a finding is what selects its
// help: rewording one means adjusting the other. Provider and method variants of the count and
// type messages share a help text, and an unknown message gives none.
TEST(ProviderDialect, HelpTextsByMessage) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"provider `p` is not present in the provider declarations",
       "check the `availableProviders` in your provider declarations JSON"},
      {"provider `p` expects 2 argument(s) but got 3", "check the `argumentTypes` array in the provider declaration"},
      {"provider `p`: method `m` expects 1 argument(s) but got 0",
       "check the `argumentTypes` array in the provider declaration"},
      {"provider `p`: argument of type `string` does not match the declared `integer`",
       "provider arguments are typed: string, integer, decimal, bool, or set; field-path arguments "
       "(context.input.X) are type-checked by Orvane"},
      {"provider `p`: method `m` argument of type `set` does not match the declared `x`",
       "provider arguments are typed: string, integer, decimal, bool, or set; field-path arguments "
       "(context.input.X) are type-checked by Orvane"},
      {"provider `p`: method `m` is not declared (provider `p` declares no methods)",
       "check the `availableMethods` in the provider declaration"},
      {"provider `p`: method `m` is not declared (declared methods on `p` are: a)",
       "check the `availableMethods` in the provider declaration"},
      {"provider `p`: method `contains` collides with a built-in Orvane extension method; rename the declared method",
       "Orvane extension methods (contains, lessThan, isIpv4, etc.) cannot be shadowed by provider methods; rename "
       "the method in the declaration"},
      {"provider `p`: method `m` expects an input of type `a` but the preceding stage produces `b`",
       "each method's `inputType` constrains what the preceding pipeline stage must produce"},
      {"something else", std::nullopt},
  };
  for (const auto& [message, help] : cases) EXPECT_EQ(provider_help(message), help) << message;
}

// Each argument kind is tried against all nine declared names, so refusals are checked as well as
// matches. `record` and `Long` appear in no accepted list: the first has no matching argument kind
// here, and the second shows that letter case counts.
TEST(ProviderDialect, KindTable) {
  const std::vector<std::string> declared{"set", "bool", "boolean", "string", "integer", "long", "decimal", "record",
                                          "Long"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> accepts{
      {"set", {"set"}},       {"bool", {"bool", "boolean"}}, {"string", {"string"}},
      {"integer", {"integer", "long"}}, {"decimal", {"decimal"}}};
  for (const auto& [kind, yes] : accepts) {
    for (const auto& d : declared) {
      // The declared type goes first and the argument's kind second. The order matters, since
      // `integer` is accepted for a declared `long`.
      EXPECT_EQ(param_type_accepts(d, kind), std::ranges::find(yes, d) != yes.end()) << kind << " / " << d;
    }
  }
}

TEST(ProviderDialect, RunRendersErrorsWithSpansClampedIntoTheSource) {
  // At 25 bytes the source ends inside the first method's span [20, 30), while the provider's span
  // [10, 20) fits whole.
  const auto source = orvane_policy_core::parser::share_source(std::string(25, 'x'));
  dialect::DialectContext context{orvane_policy::Schema::empty(), nullptr, source};
  // Each field contributes one error, in field order: the undeclared provider first, then the
  // undeclared method `zz`.
  auto out = ProviderDialect{}.run(std::vector<api::ProviderField>{field({}, {}, false), field({num(1), num(2)}, {{"zz", {}}})},
                                   context);
  EXPECT_TRUE(out.warnings.empty());
  // This has to stop the test on failure, because both elements are indexed below.
  ASSERT_EQ(out.errors.size(), 2u);
  const auto* dialect = std::get_if<error::DialectFinding>(&out.errors[0].variant());
  ASSERT_NE(dialect, nullptr);
  EXPECT_EQ(dialect->dialect, "provider");
  const auto& first = out.errors[0].finding();
  EXPECT_EQ(first.src, source);
  EXPECT_EQ(first.span.offset, 10u);
  // Findings hold a start and an end, whereas rendered spans hold an offset and a length: [10, 20)
  // becomes offset 10, length 10.
  EXPECT_EQ(first.span.length, 10u);
  EXPECT_FALSE(first.detail.has_value());
  EXPECT_EQ(first.related, nullptr);
  EXPECT_EQ(first.help, "check the `availableProviders` in your provider declarations JSON");
  // [20, 30) in a 25-byte source.
  EXPECT_EQ(out.errors[1].finding().span.offset, 20u);
  // The end 30 is cut to 25 and the start stays at 20, leaving 5 bytes.
  EXPECT_EQ(out.errors[1].finding().span.length, 5u);

  // An end before its start gives length 0 at the start rather than a wrapped-around unsigned
  // difference of 3 - 7. Plain `auto` copies the finding, so it outlives the temporaries of this
  // statement.
  auto reversed = std::get<error::ValidationError>(ProviderDialect{}.render({"m", 7, 3}, source)).finding();
  EXPECT_EQ(reversed.span.offset, 7u);
  EXPECT_EQ(reversed.span.length, 0u);
  // Start and end both lie beyond the source, so each is pulled back to 25, giving an empty span
  // at the very end.
  auto past = std::get<error::ValidationError>(ProviderDialect{}.render({"m", 40, 50}, source)).finding();
  EXPECT_EQ(past.span.offset, 25u);
  EXPECT_EQ(past.span.length, 0u);
}

}  // namespace
}  // namespace vestrin_language::extension::provider::validate
