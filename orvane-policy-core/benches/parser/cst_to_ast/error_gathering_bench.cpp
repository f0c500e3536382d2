// Gathering errors while converting: each level of a nested expression hands the errors gathered
// below it up to its parent, so the cost per level must not grow with what was gathered. Time
// per conversion should grow with the number of levels, about 4x from n to 4n, never 16x.
#include <benchmark/benchmark.h>

#include <string>

#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

namespace cst_to_ast = orvane_policy_core::parser::cst_to_ast;
using orvane_policy_core::parser::parse_policy;

std::string policy_with(const std::string& condition) {
  return "permit(principal, action, resource) when { " + condition + " };";
}

// `[a, [a, [a, ... a]]]`: n nested sets, each with one invalid variable of its own.
std::string nested_sets(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "[a, ";
  text += "a";
  for (std::size_t i = 0; i < n; ++i) text += "]";
  return text;
}

// `if a then a else if a then a else ... a`: two invalid variables per level.
std::string nested_ifs(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "if a then a else ";
  return text + "a";
}

// `(((a + a) + a) + a) ...`: a chain of parenthesised first operands, as long chains print,
// with one invalid variable per level. It nests without limit, so it can be deep.
std::string parenthesised_chain(std::size_t n) {
  std::string text(n, '(');
  text += "a";
  for (std::size_t i = 0; i < n; ++i) text += " + a)";
  return text;
}

template <std::string (*Shape)(std::size_t), bool PolicyTree>
void convert_with_errors(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto node = parse_policy(policy_with(Shape(n)));
  if (!node) {
    state.SkipWithError("the text does not parse");
    return;
  }
  std::size_t errors = 0;
  for (auto _ : state) {
    if constexpr (PolicyTree) {
      auto converted = cst_to_ast::to_est_policy(*node);
      errors = converted ? 0 : converted.error().size();
    } else {
      auto converted = cst_to_ast::to_policy_template(*node, orvane_policy_core::ast::PolicyID("p"));
      errors = converted ? 0 : converted.error().size();
    }
    benchmark::DoNotOptimize(errors);
  }
  state.counters["errors"] = static_cast<double>(errors);
}

constexpr std::int64_t deepest = static_cast<std::int64_t>(cst_to_ast::max_expression_nesting) - 2;

BENCHMARK(convert_with_errors<parenthesised_chain, true>)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_with_errors<parenthesised_chain, false>)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_with_errors<nested_sets, true>)->Arg(deepest / 4)->Arg(deepest)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_with_errors<nested_sets, false>)->Arg(deepest / 4)->Arg(deepest)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_with_errors<nested_ifs, true>)->Arg(deepest / 4)->Arg(deepest)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_with_errors<nested_ifs, false>)->Arg(deepest / 4)->Arg(deepest)->Unit(benchmark::kMillisecond);

}  // namespace
