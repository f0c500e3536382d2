// Every engine limit at exactly its value (the call succeeds) and one past it (the call fails with
// the limit's text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vestrin_language/extension/provider/engine.h"

namespace {

using vestrin_language::extension::provider::Dynamic;
using vestrin_language::extension::provider::eval::Engine;
using vestrin_language::extension::provider::eval::engine;
using vestrin_language::extension::provider::eval::Limits;

std::string run(const Engine& e, const std::string& script, std::vector<Dynamic> args = {}) {
  auto result = e.call(script, "evaluate", args);
  if (!result) return "error " + result.error().text;
  if (const auto* n = result->get_if<std::int64_t>()) return "ok " + std::to_string(*n);
  if (const auto* a = result->get_if<Dynamic::Array>()) return "ok array of " + std::to_string(a->size());
  if (const auto* m = result->get_if<Dynamic::Map>()) return "ok map of " + std::to_string(m->size());
  return "ok";
}

const std::string too_many_operations = "error too many operations: the limit is 1000000";
const std::string too_deep = "error stack overflow: more than 64 nested calls";
const std::string too_long = "error string too long: the limit is 65536 bytes";
const std::string array_too_large = "error array too large: the limit is 4096 elements";
const std::string map_too_large = "error map too large: the limit is 4096 entries";

// Every script whose outcome differs from the expected one, with both.
std::string faults(const std::vector<std::pair<std::string, std::string>>& cases) {
  std::string out;
  for (const auto& [script, expected] : cases) {
    const std::string got = run(engine(), script);
    if (got != expected) out += script + "\n  gave: " + got + "\n  want: " + expected + "\n";
  }
  return out;
}

// The fewest operations a script needs: the smallest limit under which it succeeds.
std::int64_t operations_needed(const std::string& script) {
  std::int64_t low = 0;  // fails
  std::int64_t high = 2'000'000;
  while (high - low > 1) {
    const std::int64_t middle = (low + high) / 2;
    Limits limits;
    limits.max_operations = middle;
    (Engine(limits).call(script, "evaluate", {}).has_value() ? high : low) = middle;
  }
  return high;
}

// `padding` straight-line statements of one instruction each, then a counted loop.
std::string padded_loop(int iterations, std::int64_t padding) {
  std::string script = "local x = 0\n";
  for (std::int64_t i = 0; i < padding; ++i) script += "x = 1\n";
  return script + "function evaluate() local n = 0 for i = 1, " + std::to_string(iterations) +
         " do n = n + 1 end return n end";
}

TEST(EngineLimits, OperationsExactlyAtTheLimit) {
  // One padding statement costs one operation; the loop's cost is whatever the engine counts.
  const std::int64_t base = operations_needed(padded_loop(1000, 0));
  ASSERT_EQ(operations_needed(padded_loop(1000, 1)), base + 1);
  ASSERT_EQ(operations_needed(padded_loop(1000, 7)), base + 7);
  const std::int64_t per_iteration = operations_needed(padded_loop(1001, 0)) - base;
  ASSERT_GT(per_iteration, 0);
  // A script that needs exactly 1,000,000 operations runs under the shared engine; one more fails.
  const int iterations = static_cast<int>((1'000'000 - base) / per_iteration) + 1000 - 10;
  const std::int64_t loop_cost = operations_needed(padded_loop(iterations, 0));
  const std::int64_t padding = 1'000'000 - loop_cost;
  ASSERT_GE(padding, 0);
  EXPECT_EQ(run(engine(), padded_loop(iterations, padding)), "ok " + std::to_string(iterations));
  EXPECT_EQ(run(engine(), padded_loop(iterations, padding + 1)), too_many_operations);
}

TEST(EngineLimits, EndlessLoopsStop) {
  const std::vector<std::string> scripts = {
      "while true do end\nfunction evaluate() return 1 end",
      "function evaluate() while true do end end",
      "function evaluate() local function f() return f() end return f() end",  // endless tail calls
      "function evaluate() return load('while true do end')() end",
      "function evaluate() local t = {} for i = 1, 10 do t[i] = i end "
      "table.sort(t, function(a, b) while true do end end) end",
  };
  std::string faults;
  for (const auto& script : scripts) {
    const std::string got = run(engine(), script);
    if (got != too_many_operations) faults += script + "\n  gave: " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(EngineLimits, RegularExpressionSearchesAreBudgeted) {
  // Each match of `a(?:.*b)?` makes the next search scan to the end of the text: quadratic work
  // that no instruction count sees. The search budget stops it.
  EXPECT_EQ(run(engine(), "function evaluate() return regex_count('a(?:.*b)?', string.rep('a', 65536)) end"),
            too_many_operations);
  // The budget counts bytes searched: with a 100-byte budget, a search of 99 bytes (and its end)
  // fits, one of 100 does not.
  Limits limits;
  limits.max_regex_bytes = 100;
  const Engine small(limits);
  EXPECT_EQ(run(small, "function evaluate() return regex_is_match('b', string.rep('a', 99)) and 1 or 0 end"), "ok 0");
  EXPECT_EQ(run(small, "function evaluate() return regex_is_match('b', string.rep('a', 100)) and 1 or 0 end"),
            "error too many operations: the limit is 1000000");
  EXPECT_EQ(run(small, "function evaluate() return regex_count('a', string.rep('a', 12)) end"), "ok 12");
  EXPECT_EQ(run(small, "function evaluate() return regex_count('a', string.rep('a', 13)) end"),
            "error too many operations: the limit is 1000000");
}

TEST(EngineLimits, CallDepth) {
  const std::string script =
      "function evaluate(n) if n <= 1 then return 1 end return 1 + evaluate(n - 1) end";
  EXPECT_EQ(run(engine(), script, {Dynamic(std::int64_t{64})}), "ok 64");
  EXPECT_EQ(run(engine(), script, {Dynamic(std::int64_t{65})}), too_deep);
  // The top-level chunk is the first level of its own run.
  const std::string top = "local function f(n) if n <= 1 then return 1 end return 1 + f(n - 1) end\n";
  EXPECT_EQ(run(engine(), top + "local r = f(63)\nfunction evaluate() return 1 end"), "ok 1");
  EXPECT_EQ(run(engine(), top + "local r = f(64)\nfunction evaluate() return 1 end"), too_deep);
}

TEST(EngineLimits, StringLength) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"function evaluate() return #string.rep('a', 65536) end", "ok 65536"},
      {"function evaluate() return #string.rep('a', 65537) end", too_long},
      {"function evaluate() return #string.rep('ab', 32768) end", "ok 65536"},
      {"function evaluate() return #string.rep('ab', 32768, 'c') end", too_long},
      {"function evaluate() return #string.rep('', 1000000000000) end", "ok 0"},
      {"function evaluate() return #(string.rep('a', 65535) .. 'b') end", "ok 65536"},
      {"function evaluate() return #(string.rep('a', 65536) .. 'b') end", too_long},
      {"function evaluate() local t = {} for i = 1, 4096 do t[i] = '0123456789abcdef' end "
       "return #table.concat(t) end",
       "ok 65536"},
      {"function evaluate() local t = {} for i = 1, 4096 do t[i] = '0123456789abcdef' end "
       "return #(table.concat(t) .. 'x') end",
       too_long},
  };
  EXPECT_EQ(faults(cases), "");
  // Arguments are bound by the same limit.
  const std::string length = "function evaluate(s) return #s end";
  EXPECT_EQ(run(engine(), length, {Dynamic(std::string(65536, 'x'))}), "ok 65536");
  EXPECT_EQ(run(engine(), length, {Dynamic(std::string(65537, 'x'))}), too_long);
}

TEST(EngineLimits, ArrayAndMapSizes) {
  const auto build_array = [](int n) {
    return "function evaluate() local t = {} for i = 1, " + std::to_string(n) + " do t[i] = i end return t end";
  };
  const auto insert_array = [](int n) {
    return "function evaluate() local t = {} for i = 1, " + std::to_string(n) +
           " do table.insert(t, i) end return #t end";
  };
  const auto build_map = [](int n) {
    return "function evaluate() local t = {} for i = 1, " + std::to_string(n) +
           " do t['k' .. i] = i end return t end";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {build_array(4096), "ok array of 4096"},
      {build_array(4097), array_too_large},
      {insert_array(4096), "ok 4096"},
      {insert_array(4097), array_too_large},
      {build_map(4096), "ok map of 4096"},
      {build_map(4097), map_too_large},
      {"function evaluate() return table.pack(table.unpack({}, 1, 4096)).n end", "ok 4096"},
      {"function evaluate() return #table.pack(table.unpack({}, 1, 4097)) end", array_too_large},
      {"function evaluate() local t = {} for i = 1, 4096 do t[i] = i end "
       "return #table.move(t, 1, 4096, 1, {}) end",
       "ok 4096"},
      {"function evaluate() local t = {} for i = 1, 4096 do t[i] = i end "
       "return #table.move(t, 1, 4096, 2, {}) end",
       array_too_large},
      // Nested results are checked too.
      {"function evaluate() local t = {} for i = 1, 4097 do t[i] = i end return {{inner = t}} end",
       array_too_large},
  };
  EXPECT_EQ(faults(cases), "");

  const std::string size = "function evaluate(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end";
  EXPECT_EQ(run(engine(), size, {Dynamic(Dynamic::Array(4096, Dynamic(true)))}), "ok 4096");
  EXPECT_EQ(run(engine(), size, {Dynamic(Dynamic::Array(4097, Dynamic(true)))}), array_too_large);
  const auto map_of = [](int n) {
    Dynamic::Map entries;
    for (int i = 0; i < n; ++i) entries.emplace_back("k" + std::to_string(100000 + i), Dynamic(true));
    return Dynamic(std::move(entries));
  };
  EXPECT_EQ(run(engine(), size, {map_of(4096)}), "ok 4096");
  EXPECT_EQ(run(engine(), size, {map_of(4097)}), map_too_large);
}

TEST(EngineLimits, MemoryBudget) {
  Limits limits;
  limits.memory_budget = std::size_t{4} << 20;
  const Engine small(limits);
  // Each string is distinct, so none is shared: 40 of them hold about 2.6 MB, 80 about 5.2 MB.
  const auto keep = [](int n) {
    return "function evaluate() local t = {} for i = 1, " + std::to_string(n) +
           " do t[i] = string.rep('a', 65530) .. i end return #t end";
  };
  EXPECT_EQ(run(small, keep(40)), "ok 40");
  EXPECT_EQ(run(small, keep(80)), "error memory budget exceeded: the limit is 4194304 bytes");
  // Garbage is collected before the budget refuses: discarding each string keeps a long run alive.
  EXPECT_EQ(run(small, "function evaluate() local n = 0 for i = 1, 500 do n = n + #(string.rep('a', 65530) .. i) "
                       "end return n > 0 and 1 or 0 end"),
            "ok 1");
}

// A table that only lives inside the script is not counted against the size limits (the
// interpreter has no hook that sees a plain assignment grow a table); the memory budget bounds it,
// whichever way it grows.
TEST(EngineLimits, TablesInsideAScriptAreBoundByTheBudget) {
  Limits limits;
  limits.memory_budget = std::size_t{1} << 20;
  const Engine small(limits);
  const std::string budget = "error memory budget exceeded: the limit is 1048576 bytes";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"function evaluate() local t = {} for i = 1, 200000 do t[i] = i end return 1 end", budget},
      {"function evaluate() local t = {} for i = 1, 200000 do t['k' .. i] = true end return 1 end", budget},
      {"function evaluate() local t = {table.unpack({}, 1, 5000)} for i = 1, 200000 do t[i] = i end return 1 end",
       budget},
      // Within the budget the script runs.
      {"function evaluate() local t = {} for i = 1, 20000 do t[i] = i end return 1 end", "ok 1"},
  };
  std::string out;
  for (const auto& [script, expected] : cases) {
    const std::string got = run(small, script);
    if (got != expected) out += script + "\n  gave: " + got + "\n  want: " + expected + "\n";
  }
  EXPECT_EQ(out, "");
}

TEST(EngineLimits, ModulesCannotBeImported) {
  EXPECT_EQ(run(engine(), "function evaluate() return 1 end\nrequire('anything')"),
            "error module imports are not allowed (the limit is 0 modules)");
  // Only when the import runs.
  EXPECT_EQ(run(engine(), "function never() require('x') end\nfunction evaluate() return 1 end"), "ok 1");
}

}  // namespace
