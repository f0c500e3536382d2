/*
 * Runs small scripts through the engine and checks the host functions, the sandbox, the function
 * lookup and decimal arithmetic. outcome turns a call's result or error into one line of text, and
 * faults compares a table of scripts with such lines and returns the differences, so a passing
 * table yields an empty string. The engine is shared between tests, which works because a call
 * leaves no script state behind for the next one.
 */
#include "vestrin_language/extension/provider/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vestrin_language::extension::provider::Dynamic;
using vestrin_language::extension::provider::eval::Engine;
using vestrin_language::extension::provider::eval::engine;
using vestrin_language::extension::provider::eval::Limits;
using vestrin_language::extension::provider::eval::ScriptError;

// "ok <value>" or "error <text>", so a table of cases prints every mismatch at once.
std::string outcome(const Engine& e, const std::string& script, std::vector<Dynamic> args = {}) {
  // The function name is fixed, so scripts passed to this helper must define evaluate with as many
  // parameters as there are arguments.
  auto result = e.call(script, "evaluate", args);
  if (!result) return "error " + result.error().text;
  const auto& p = result->payload();
  if (const auto* b = std::get_if<bool>(&p)) return std::string("ok ") + (*b ? "true" : "false");
  if (const auto* n = std::get_if<std::int64_t>(&p)) return "ok " + std::to_string(*n);
  // The quotes keep a returned text such as 'nil' or an empty string apart from other outcomes.
  if (const auto* s = std::get_if<std::string>(&p)) return "ok '" + *s + "'";
  if (const auto* d = std::get_if<vestrin_language::extension::provider::DecimalNumber>(&p)) {
    return "ok decimal " + d->to_string();
  }
  // Only the size is shown for arrays and maps, so a table of cases cannot tell apart two arrays
  // of equal length.
  if (const auto* a = std::get_if<Dynamic::Array>(&p)) return "ok array of " + std::to_string(a->size());
  if (const auto* m = std::get_if<Dynamic::Map>(&p)) return "ok map of " + std::to_string(m->size());
  if (std::holds_alternative<vestrin_language::extension::provider::Unit>(p)) return "ok unit";
  return "ok unsupported";
}

struct Case {
  std::string script;
  std::string expected;
};

// Every case whose outcome differs, one per line.
std::string faults(const Engine& e, const std::vector<Case>& cases) {
  std::string out;
  for (const auto& c : cases) {
    const std::string got = outcome(e, c.script);
    if (got != c.expected) out += c.script + "\n  gave: " + got + "\n  want: " + c.expected + "\n";
  }
  return out;
}

// Keeps the script on a single line, which is why the expected errors name script:1.
std::string returns(const std::string& expression) { return "function evaluate() return " + expression + " end"; }

// An invalid pattern such as a lone bracket counts as no match and raises no error, even though
// the text contains that bracket. regex_find gives an empty string both for no match and for an
// empty match, so x and x* look alike on abc.
TEST(HostFunctions, RegularExpressionEdgeCases) {
  // An empty match that touches the end of the previous match is not counted. For a* on baaa there
  // is an empty match at 0 and aaa from 1 to 4, but none at 4, giving 2. For a| on aab the two
  // letters match, the empty match at 2 is skipped and the one at 3 counts, giving 3.
  const std::vector<Case> cases = {
      {returns("regex_is_match('[', 'anything [')"), "ok false"},
      {returns("regex_find('[', 'anything [')"), "ok ''"},
      {returns("regex_count('[', 'anything [')"), "ok 0"},
      {returns("regex_find('b+', 'abbcbbb')"), "ok 'bb'"},
      {returns("regex_count('b+', 'abbcbbb')"), "ok 2"},
      {returns("regex_find('x', 'abc')"), "ok ''"},
      {returns("regex_find('x*', 'abc')"), "ok ''"},
      {returns("regex_count('a*', 'baaa')"), "ok 2"},
      {returns("regex_count('', 'abc')"), "ok 4"},
      {returns("regex_count('', '\\u{e9}\\u{e9}')"), "ok 3"},  // empty matches step over whole characters
      {returns("regex_count('a|', 'aab')"), "ok 3"},
      {returns("regex_is_match('b', 'abc')"), "ok true"},
      {returns("regex_is_match('abc', 'b')"), "ok false"},
      {returns("regex_is_match('^b', 'abc')"), "ok false"},
      {returns("regex_find('(a)(b)', 'xxab')"), "ok 'ab'"},
      {returns("regex_find('a+?', 'aaa')"), "ok 'a'"},
      {returns("regex_count('.', '\\u{e9}x')"), "ok 2"},
      // An argument that is not a string finds no function.
      {returns("regex_is_match('a', 1)"),
       "error script:1: function not found: regex_is_match(string, number); it takes a pattern string and a text "
       "string"},
      {returns("regex_count({}, 'a')"),
       "error script:1: function not found: regex_count(table, string); it takes a pattern string and a text string"},
      {returns("regex_find('a')"),
       "error script:1: function not found: regex_find(string, no value); it takes a pattern string and a text "
       "string"},
  };
  EXPECT_EQ(faults(engine(), cases), "");
}

// An absent global reads as nil in Lua, so type(name) returns 'nil' without raising an error. The
// second list guards the other direction: trimming the libraries must not remove what scripts are
// meant to keep.
TEST(ScriptSandbox, ForbiddenLibrariesAndFunctionsAreAbsent) {
  std::vector<Case> cases;
  for (const char* name : {"io", "os", "package", "debug", "coroutine", "dofile", "loadfile", "collectgarbage",
                           "getmetatable", "setmetatable", "pcall", "xpcall", "print", "warn", "string.dump",
                           "string.find", "string.match", "string.gmatch", "string.gsub", "math.random",
                           "math.randomseed"}) {
    cases.push_back({returns(std::string("type(") + name + ")"), "ok 'nil'"});
  }
  // What stays.
  for (const char* name : {"string.rep", "string.format", "table.concat", "table.sort", "math.floor", "utf8.len",
                           "load", "tostring", "ipairs", "pairs", "error", "select", "decimal"}) {
    cases.push_back({returns(std::string("type(") + name + ")"), "ok 'function'"});
  }
  // Method syntax on a string goes through the string metatable, so this fails if that metatable
  // is not connected to the trimmed library.
  cases.push_back({returns("('abc'):upper()"), "ok 'ABC'"});
  cases.push_back({returns("utf8.len('h\\u{e9}')"), "ok 2"});
  cases.push_back({returns("math.max(3, 9)"), "ok 9"});
  EXPECT_EQ(faults(engine(), cases), "");
}

// Covers the ways out of the sandbox: missing libraries, require, and code loaded at run time.
// load returns nil and a message when it refuses a chunk, and select(2, ...) picks out that
// message. A text chunk that returns io gives unit, which shows that loaded code sees the same
// reduced globals.
TEST(ScriptSandbox, NoIoOsRequireOrBytecode) {
  const std::vector<Case> cases = {
      {returns("io.open('/etc/passwd')"), "error script:1: attempt to index a nil value (global 'io')"},
      {returns("os.execute('true')"), "error script:1: attempt to index a nil value (global 'os')"},
      {"local x = require('os')\n" + returns("1"), "error module imports are not allowed (the limit is 0 modules)"},
      {returns("require('string')"), "error module imports are not allowed (the limit is 0 modules)"},
      // Binary chunks never load, whatever mode is asked for.
      {returns("select(2, load(string.char(27) .. 'Lua', 'x', 'b'))"),
       "ok 'attempt to load a binary chunk (mode is 't')'"},
      {returns("load(function() return nil end)"), "error script:1: load accepts only a text chunk"},
      // Text chunks load into the same sandbox.
      {returns("load('return io')()"), "ok unit"},
      {returns("load('return 6 * 7')()"), "ok 42"},
      // The string metatable leads to the trimmed library only.
      {returns("type(('').dump)"), "ok 'nil'"},
  };
  EXPECT_EQ(faults(engine(), cases), "");
}

TEST(ScriptSandbox, EveryCallStartsFromAFreshState) {
  // With a surviving global the second run would return 2, since the script adds one to whatever
  // counter already holds.
  const std::string script = "counter = (counter or 0) + 1\nfunction evaluate() return counter end";
  EXPECT_EQ(outcome(engine(), script), "ok 1");
  EXPECT_EQ(outcome(engine(), script), "ok 1");
  // Damages a library table as well as adding a global. The next call must see neither change, so
  // its two types join to 'nilfunction'.
  const std::string leaky = "function evaluate() string.upper = nil; leaked = true; return 1 end";
  EXPECT_EQ(outcome(engine(), leaky), "ok 1");
  EXPECT_EQ(outcome(engine(), returns("type(leaked) .. type(string.upper)")), "ok 'nilfunction'");
}

// The engine finds the function by name and by parameter count. A missing function, a wrong count,
// a value that is not a function and a library function share one message, which reports the
// number of arguments passed.
TEST(ScriptEngine, FunctionMustExistWithTheRightParameterCount) {
  const Engine& e = engine();
  const std::vector<Dynamic> two = {Dynamic(std::int64_t{1}), Dynamic(std::int64_t{2})};
  auto ok = e.call("function evaluate(a, b) return a + b end", "evaluate", two);
  ASSERT_TRUE(ok.has_value());
  // The value may be read only because the ASSERT above ends the test when the call failed.
  EXPECT_EQ(*ok->get_if<std::int64_t>(), 3);
  auto wrong = e.call("function evaluate(a, b, c) return a end", "evaluate", two);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text, "function not found: evaluate with 2 parameters");
  EXPECT_EQ(wrong.error().stage, ScriptError::Stage::Run);
  auto missing = e.call("x = 1", "evaluate", {});
  EXPECT_EQ(missing.error().text, "function not found: evaluate with 0 parameters");
  auto not_a_function = e.call("evaluate = 5", "evaluate", {});
  EXPECT_EQ(not_a_function.error().text, "function not found: evaluate with 0 parameters");
  // tostring would accept one argument, but it is not a function written in the script, so it is
  // refused as well.
  auto library = e.call("evaluate = tostring", "evaluate", std::vector<Dynamic>{Dynamic(true)});
  EXPECT_EQ(library.error().text, "function not found: evaluate with 1 parameters");
  auto syntax = e.call("function evaluate(", "evaluate", {});
  // The stage separates a script that does not parse from one that fails while running or lacks
  // the function, which is reported as Run.
  EXPECT_EQ(syntax.error().stage, ScriptError::Stage::Compile);
  EXPECT_EQ(syntax.error().text, "script:1: <name> or '...' expected near <eof>");
  // compile gives nothing on success and the error text otherwise, without calling a function.
  EXPECT_EQ(e.compile("function evaluate() end"), std::nullopt);
  EXPECT_EQ(e.compile("x = = 1"), "script:1: unexpected symbol near '='");
}

// Decimals mix with integers but not with floats: adding 0.5 is an error, whereas multiplying by 2
// gives 3.0 with the scale kept. The decimal function also reads exponent notation, so 2e3 prints
// as 2000. Lua's nil and the unit value both leave a script as unit.
TEST(ScriptEngine, DecimalsAndUnitInsideScripts) {
  const std::vector<Case> cases = {
      {returns("decimal('1.50')"), "ok decimal 1.50"},
      {returns("decimal('1.50') + decimal('0.25')"), "ok decimal 1.75"},
      {returns("decimal('1.5') * 2"), "ok decimal 3.0"},
      {returns("-decimal('2.5') - 1"), "ok decimal -3.5"},
      {returns("decimal('1.5') == decimal('1.50')"), "ok true"},
      {returns("decimal('1.5') < decimal('1.51')"), "ok true"},
      {returns("decimal(1) == 1"), "ok false"},  // integers never become decimals
      {returns("tostring(decimal('2e3'))"), "ok '2000'"},
      {returns("decimal('79228162514264337593543950335') + 1"), "error script:1: decimal overflow"},
      {returns("decimal('1.5') + 0.5"), "error script:1: decimal arithmetic needs decimals or integers, got number"},
      {returns("decimal('x')"), "error script:1: invalid decimal text"},
      {returns("unit"), "ok unit"},
      {returns("tostring(unit)"), "ok 'unit'"},
      {returns("nil"), "ok unit"},
  };
  EXPECT_EQ(faults(engine(), cases), "");
}

}  // namespace
