/*
 * Follows a provider call from its declaration through the script and back to a value, including
 * chains of methods. evaluate runs the script's evaluate function, and run_methods feeds its value
 * through the named methods, passing results from one to the next. Arguments cross into the script
 * by value_to_dynamic and results return by dynamic_to_value. Failures come back as text that
 * names the provider, so most tests compare printed outcomes with exact strings.
 */
#include "vestrin_language/extension/provider/eval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/provider/show_value.h"

namespace {

namespace provider = vestrin_language::extension::provider;
using provider::Dynamic;
using provider::declarations::Implementation;
using provider::declarations::ProviderDecl;
using provider::eval::dynamic_to_value;
using provider::eval::evaluate;
using provider::eval::MethodInvocation;
using provider::eval::run_methods;
using provider::eval::value_to_dynamic;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

// Leaves the second member, the script file reference, empty because the script text is given
// directly.
ProviderDecl with_script(std::string script) {
  ProviderDecl out;
  out.implementation = Implementation{std::move(script), std::nullopt};
  return out;
}

// The path segments matter for error texts, where they appear joined by a double colon.
provider::ast::Invocation call(std::vector<std::string> path) {
  provider::ast::Invocation out;
  out.path = std::move(path);
  return out;
}

std::string show(const Value& value) { return provider_test::show_value(value); }

// The prefix keeps a failure apart from a script that returns the same words as a string, and lets
// one table hold both outcomes.
std::string show(const std::expected<Value, std::string>& result) {
  return result ? "ok " + show(*result) : "error " + result.error();
}

// Fixes the exact wording for failures before, during and after the script runs. The calls happen
// while the table is being built; the loop below only compares texts.
TEST(ProviderEvaluation, FailureTexts) {
  const std::string missing_script =
      "provider `geo::lookup` has a script implementation without a script: its `scriptFile` reference was not "
      "resolved; load the declarations through the file loader that resolves `scriptFile` references";
  ProviderDecl no_implementation;
  ProviderDecl file_only;
  // Has a file reference but no script text. Evaluation does not open the file itself, so this
  // must fail with the message about the unresolved reference.
  file_only.implementation = Implementation{std::nullopt, std::string("lookup.lua")};
  const auto invocation = call({"geo", "lookup"});
  const std::vector<MethodInvocation> one_method = {{"m", {}}};
  struct Case {
    std::string what;
    std::expected<Value, std::string> got;
    std::string expected;
  };
  // Two rows run an empty chain. The one with broken syntax still fails, so the script is compiled
  // even when no method is to be called, while the valid one returns the starting value 7
  // untouched. A single unsupported element, as in {1, 2.5}, makes the whole result unsupported.
  // Tables with mixed keys, holes or a cycle are refused in the same way and not converted in
  // part.
  const std::vector<Case> cases = {
      {"evaluate without implementation", evaluate(invocation, no_implementation, {}),
       "error provider `geo::lookup` has no `implementation`; cannot evaluate it at authorize time"},
      {"chain without implementation", run_methods("geo::lookup", no_implementation, Value::long_(1), one_method),
       "error provider `geo::lookup` has a method chain but no `implementation`; its methods cannot be evaluated"},
      {"evaluate without script", evaluate(invocation, file_only, {}), "error " + missing_script},
      {"chain without script", run_methods("geo::lookup", file_only, Value::long_(1), one_method),
       "error " + missing_script},
      {"compile error", evaluate(invocation, with_script("function evaluate("), {}),
       "error provider `geo::lookup`: script compile error: script:1: <name> or '...' expected near <eof>"},
      {"compile error in a chain", run_methods("geo::lookup", with_script("x = = 1"), Value::long_(1), {}),
       "error provider `geo::lookup`: script compile error: script:1: unexpected symbol near '='"},
      {"run-time error", evaluate(invocation, with_script("function evaluate() error('boom') end"), {}),
       "error provider `geo::lookup`: script error calling `evaluate`: script:1: boom"},
      {"wrong parameter count",
       evaluate(invocation, with_script("function evaluate(a, b) return 1 end"),
                {Value::long_(1), Value::long_(2), Value::long_(3)}),
       "error provider `geo::lookup`: script error calling `evaluate`: function not found: evaluate with 3 "
       "parameters"},
      {"limit", evaluate(invocation, with_script("function evaluate() while true do end end"), {}),
       "error provider `geo::lookup`: script error calling `evaluate`: too many operations: the limit is 1000000"},
      {"float result", evaluate(invocation, with_script("function evaluate() return 1.5 end"), {}),
       "error provider `geo::lookup`: script returned an unsupported value type"},
      {"float inside an array", evaluate(invocation, with_script("function evaluate() return {1, 2.5} end"), {}),
       "error provider `geo::lookup`: script returned an unsupported value type"},
      {"function result", evaluate(invocation, with_script("function evaluate() return print end"), {}),
       "ok null"},  // `print` is absent from the sandbox, so this is nil
      {"closure result", evaluate(invocation, with_script("function evaluate() return evaluate end"), {}),
       "error provider `geo::lookup`: script returned an unsupported value type"},
      {"mixed keys", evaluate(invocation, with_script("function evaluate() return {1, a = 2} end"), {}),
       "error provider `geo::lookup`: script returned an unsupported value type"},
      {"holes", evaluate(invocation, with_script("function evaluate() return {1, nil, 3} end"), {}),
       "error provider `geo::lookup`: script returned an unsupported value type"},
      {"cycle", evaluate(invocation, with_script("function evaluate() local t = {} t[1] = t return t end"), {}),
       "error provider `geo::lookup`: script returned an unsupported value type"},
      {"method error",
       run_methods("geo::lookup", with_script("function m(v) error('bad ' .. v) end"), Value::long_(7), one_method),
       "error provider `geo::lookup`: script error calling method `m`: script:1: bad 7"},
      {"missing method", run_methods("geo::lookup", with_script("x = 1"), Value::long_(7), one_method),
       "error provider `geo::lookup`: script error calling method `m`: function not found: m with 1 parameters"},
      {"method unsupported",
       run_methods("geo::lookup", with_script("function m(v) return 0.5 end"), Value::long_(7), one_method),
       "error provider `geo::lookup`: method `m` returned an unsupported value type"},
      {"empty chain returns the value", run_methods("geo::lookup", with_script("x = 1"), Value::long_(7), {}),
       "ok 7"},
  };
  std::string faults;
  for (const auto& c : cases) {
    const std::string got = show(c.got);
    if (got != c.expected) faults += c.what + "\n  gave: " + got + "\n  want: " + c.expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

// The same declaration works and then fails once its implementation is removed, so the outcome
// depends on that member alone.
TEST(ProviderEvaluation, ImplementationIsRequiredEvenForAWorkingScript) {
  ProviderDecl declaration = with_script("function evaluate() return 1 end");
  EXPECT_EQ(show(evaluate(call({"p"}), declaration, {})), "ok 1");
  declaration.implementation.reset();
  EXPECT_EQ(show(evaluate(call({"p"}), declaration, {})),
            "error provider `p` has no `implementation`; cannot evaluate it at authorize time");
}

TEST(ProviderEvaluation, TopLevelFailureFailsEveryCall) {
  // The top level of a script runs before the function is looked up, so its error is reported
  // under whichever function was being called. Here evaluate and m are both defined after the
  // failing line, and neither is reached.
  const ProviderDecl declaration = with_script("error('setup')\nfunction evaluate() return 1 end\nfunction m(v) end");
  EXPECT_EQ(show(evaluate(call({"p"}), declaration, {})),
            "error provider `p`: script error calling `evaluate`: script:1: setup");
  EXPECT_EQ(show(run_methods("p", declaration, Value::long_(1), {{"m", {}}})),
            "error provider `p`: script error calling method `m`: script:1: setup");
}

TEST(ProviderEvaluation, MethodChainPassesEachStageOn) {
  // p(1).m(2).n(): m receives (value of evaluate, 2), n receives the value of m.
  const ProviderDecl declaration = with_script(
      "function evaluate(a) return a * 10 end\n"
      "function m(v, b) return {v, b} end\n"
      "function n(v) return v[1] + v[2] end\n"
      "function bad(v) error('stop') end");
  // evaluate turns 1 into 10. With the argument 2, m receives (10, 2) and returns both as an
  // array, and n adds them to 12. The chain starts from this value and does not run evaluate
  // again.
  const auto first = evaluate(call({"p"}), declaration, {Value::long_(1)});
  ASSERT_EQ(show(first), "ok 10");
  EXPECT_EQ(show(run_methods("p", declaration, *first, {{"m", {Value::long_(2)}}, {"n", {}}})), "ok 12");
  // Stopping after m exposes the intermediate array, which proves that the piped value comes first
  // and the method's own argument second.
  EXPECT_EQ(show(run_methods("p", declaration, *first, {{"m", {Value::long_(2)}}})), "ok [10, 2]");
  // A failing method stops the chain: the next one (which would fail differently) is never called.
  EXPECT_EQ(show(run_methods("p", declaration, *first, {{"bad", {}}, {"missing", {}}})),
            "error provider `p`: script error calling method `bad`: script:4: stop");
}

// Sends values into a script and compares what comes back. echo returns its argument and so tests
// the round trip, while kind reports the type the script saw, which the round trip alone could
// hide.
TEST(ProviderEvaluation, ValuesCrossBothWays) {
  const ProviderDecl echo = with_script("function evaluate(v) return v end");
  const ProviderDecl kind = with_script(
      "function evaluate(v) if type(v) == 'userdata' and v ~= unit then return 'decimal ' .. tostring(v) end "
      "if v == unit then return 'unit' end return type(v) .. ' ' .. tostring(v) end");
  Record nested;
  nested.insert("z", Value::long_(1));
  nested.insert("a", Value::decimal("1.50"));
  Record outer;
  // The null inside the list must arrive as unit. A Lua nil there would leave a hole or shorten
  // the table, and the element would be lost.
  outer.insert("list", Value::set({Value::record(nested), Value::null()}));
  outer.insert("empty", Value::record({}));
  struct Case {
    ProviderDecl declaration;
    Value argument;
    std::string expected;
  };
  // Decimal text that neither notation accepts reaches the script as a plain string, as abc and
  // 1.2.3e4 do. Accepted text may return in another form: 2.5E-1 comes back as 0.25. An entity
  // becomes text with its inner quote escaped. Sets keep their order and duplicates, so [2, 1, 2]
  // stays as it is.
  const std::vector<Case> cases = {
      {echo, Value::null(), "ok null"},
      {kind, Value::null(), "ok 'unit'"},
      {echo, Value::boolean(true), "ok true"},
      {echo, Value::long_(INT64_MIN), "ok -9223372036854775808"},
      {echo, Value::long_(INT64_MAX), "ok 9223372036854775807"},
      {kind, Value::long_(3), "ok 'number 3'"},
      {kind, Value::decimal("0.5"), "ok 'decimal 0.5'"},
      {kind, Value::decimal("abc"), "ok 'string abc'"},
      {kind, Value::decimal("1e3"), "ok 'decimal 1000'"},
      {kind, Value::decimal("1.2.3e4"), "ok 'string 1.2.3e4'"},
      {echo, Value::decimal("1.50"), "ok decimal(1.50)"},
      {echo, Value::decimal("2.5E-1"), "ok decimal(0.25)"},
      {echo, Value::entity("Ns::User", "al\"ice"), "ok 'Ns::User::\"al\\\"ice\"'"},
      {echo, Value::set({Value::long_(2), Value::long_(1), Value::long_(2)}), "ok [2, 1, 2]"},
      {echo, Value::set({}), "ok []"},
      {echo, Value::record(outer), "ok {empty: {}, list: [{a: decimal(1.50), z: 1}, null]}"},
  };
  std::string faults;
  for (const auto& c : cases) {
    const std::string got = show(evaluate(call({"p"}), c.declaration, {c.argument}));
    if (got != c.expected) faults += show(c.argument) + "\n  gave: " + got + "\n  want: " + c.expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Covers values that a script creates itself, without arguments. Lua's power operator always
// yields a float, so 2^2 is unsupported even though its value is whole. An entry set to unit keeps
// its key and becomes null, where nil would remove the key.
TEST(ProviderEvaluation, ScriptResultsConvert) {
  // The byte 0xff must sort after the letters, so keys have to be compared as unsigned bytes; as a
  // signed char it would come first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"return unit", "ok null"},
      {"return nil", "ok null"},
      {"return decimal('1.50')", "ok decimal(1.50)"},
      {"return decimal('-0.000')", "ok decimal(0.000)"},
      {"return 9223372036854775807", "ok 9223372036854775807"},
      {"return math.mininteger", "ok -9223372036854775808"},
      {"return 2^2", "error provider `p`: script returned an unsupported value type"},  // a float, not 4
      {"return 'x'", "ok 'x'"},
      {"return {}", "ok []"},
      // Maps nested in an array of maps convert recursively, keys in byte-wise order.
      {"return {{zeta = 1, Alpha = {b = 2, a = {true}}}, {['\\xff'] = 1, ['a b'] = 2}}",
       "ok [{Alpha: {a: [true], b: 2}, zeta: 1}, {a b: 2, \xff: 1}]"},
      {"return {unit, 1}", "ok [null, 1]"},
      {"return {k = unit}", "ok {k: null}"},
      {"return utf8.char", "error provider `p`: script returned an unsupported value type"},
  };
  std::string faults;
  for (const auto& [body, expected] : cases) {
    const std::string got = show(evaluate(call({"p"}), with_script("function evaluate() " + body + " end"), {}));
    if (got != expected) faults += body + "\n  gave: " + got + "\n  want: " + expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ProviderEvaluation, ConversionFunctions) {
  // An entity never comes back as an entity: it crossed as text.
  const auto there = value_to_dynamic(Value::entity("User", "a"));
  ASSERT_NE(there.get_if<std::string>(), nullptr);
  EXPECT_EQ(show(*dynamic_to_value(there)), "'User::\"a\"'");
  // An unsupported value gives an empty result here, and evaluate turns that into its message
  // about an unsupported value type.
  EXPECT_FALSE(dynamic_to_value(Dynamic(provider::Unsupported{"function"})).has_value());
  Dynamic::Map map;
  // The unsupported value sits in an array inside a map, so the failure has to travel up through
  // both levels of the recursion.
  map.emplace_back("a", Dynamic(Dynamic::Array{Dynamic(std::int64_t{1}), Dynamic(provider::Unsupported{"x"})}));
  EXPECT_FALSE(dynamic_to_value(Dynamic(std::move(map))).has_value());
}

// Nesting is limited in both directions: an argument 100000 levels deep and a returned table 1000
// levels deep must end in the same error. Converting them by unbounded recursion could exhaust the
// stack instead.
TEST(ProviderEvaluation, DeeplyNestedArgumentsFailCleanly) {
  Value deep = Value::long_(1);
  for (int i = 0; i < 100000; ++i) {
    Value::Set items;
    // Moving the previous value into the new set keeps a step cheap; a copy would repeat the whole
    // depth built so far.
    items.push_back(std::move(deep));
    deep = Value::set(std::move(items));
  }
  std::vector<Value> args;
  args.push_back(std::move(deep));  // moved: copying a value this deep is not what is tested here
  // The script ignores its parameter, so the error comes from passing the argument in and not from
  // anything the script does with it.
  const auto result = evaluate(call({"p"}), with_script("function evaluate(v) return 1 end"), args);
  EXPECT_EQ(show(result),
            "error provider `p`: script error calling `evaluate`: value nested too deeply: the limit is 200 levels");
  const auto nested_result = evaluate(
      call({"p"}), with_script("function evaluate() local t = {} for i = 1, 1000 do t = {t} end return t end"), {});
  EXPECT_EQ(show(nested_result),
            "error provider `p`: script error calling `evaluate`: value nested too deeply: the limit is 200 levels");
}

}  // namespace
