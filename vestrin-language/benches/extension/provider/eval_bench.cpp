// One provider evaluation end to end: converting the arguments, a fresh sandboxed state, compiling
// the script, running it and converting the result back. Also a two-method chain and a bare
// engine call, to show where the time goes.
#include <benchmark/benchmark.h>

#include "vestrin_language/extension/provider/engine.h"
#include "vestrin_language/extension/provider/eval.h"

namespace {

namespace provider = vestrin_language::extension::provider;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

// With the arguments used here the script scores 7: staff gives 3, the 10. address takes off 1,
// and 1520.75 above 1000.00 adds 5. That passes 5, so tier is "high". A role missing from weights
// would start from 10.
provider::declarations::ProviderDecl risk_provider() {
  provider::declarations::ProviderDecl declaration;
  declaration.implementation = provider::declarations::Implementation{
      std::string(R"(
local weights = { admin = 1, staff = 3, guest = 7 }
function evaluate(user, ip, amount)
  local score = weights[user.role] or 10
  if regex_is_match("^10\\.", ip) then score = score - 1 end
  if amount > decimal("1000.00") then score = score + 5 end
  return { score = score, tier = score > 5 and "high" or "low", tags = { user.role, ip } }
end
function above(v, limit) return v.score > limit end
function describe(v) return v and "flagged" or "ok" end
)"),
      std::nullopt};
  return declaration;
}

// Order matters, as the values bind by position to user, ip and amount. The script reads role but
// not id, and compares the amount with a decimal, so it is passed as one.
std::vector<Value> arguments() {
  Record user;
  user.insert("role", Value::string("staff"));
  user.insert("id", Value::string("u-1234"));
  return {Value::record(user), Value::string("10.1.2.3"), Value::decimal("1520.75")};
}

// Declaration, invocation and arguments are built once before the loop, so their construction
// stays out of the time per evaluation.
void BM_ProviderEvaluate(benchmark::State& state) {
  const auto declaration = risk_provider();
  provider::ast::Invocation invocation;
  invocation.path = {"risk", "score"};
  const auto args = arguments();
  for (auto _ : state) {
    auto result = provider::eval::evaluate(invocation, declaration, args);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ProviderEvaluate)->Unit(benchmark::kMicrosecond);

// The record is evaluated once, untimed, and the loop runs just the methods on it: above tests
// score 7 against 5 and gives true, which describe turns into "flagged".
void BM_ProviderMethodChain(benchmark::State& state) {
  const auto declaration = risk_provider();
  provider::ast::Invocation invocation;
  invocation.path = {"risk", "score"};
  const auto value = *provider::eval::evaluate(invocation, declaration, arguments());
  const std::vector<provider::eval::MethodInvocation> methods = {{"above", {Value::long_(5)}}, {"describe", {}}};
  for (auto _ : state) {
    auto result = provider::eval::run_methods("risk::score", declaration, value, methods);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ProviderMethodChain)->Unit(benchmark::kMicrosecond);

void BM_EmptyScriptCall(benchmark::State& state) {
  // Fetched before the loop, so that getting the engine is not part of the timed call.
  const auto& engine = provider::eval::engine();
  for (auto _ : state) {
    auto result = engine.call("function evaluate() return 1 end", "evaluate", {});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_EmptyScriptCall)->Unit(benchmark::kMicrosecond);

}  // namespace
