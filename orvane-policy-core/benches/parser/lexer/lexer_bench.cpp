// Token matching speed over policy text: one pass per token, no copies.
#include <benchmark/benchmark.h>

#include <string>

#include "orvane_policy_core/parser/lexer.h"

namespace {

using namespace orvane_policy_core::parser;

std::string policy_text(int policies) {
  std::string text;
  for (int i = 0; i < policies; ++i) {
    text += "@id(\"policy " + std::to_string(i) + "\")\n";
    text += "permit(principal in Group::\"g" + std::to_string(i) + "\", action in [Action::\"read\", "
            "Action::\"list\"], resource is Photo in Album::\"a\")\n";
    // The trailing policy comment runs to the end of its line, so this newline must stay, or the
    // `||` part would be swallowed by the comment.
    text += "  when { context.ip like \"10.*\" && resource.owner == principal // owner only\n";
    text += "         || (resource has tags && resource.tags.contains(\"public\")) }\n";
    text += "  unless { principal.age < 18 && -context.score >= 100 };\n";
  }
  return text;
}

void BM_TokenizePolicies(benchmark::State& state) {
  const std::string text = policy_text(static_cast<int>(state.range(0)));
  std::size_t tokens = 0;
  for (auto _ : state) {
    TokenMatcher matcher(text);
    // Reset on each pass, so the counter reports the tokens of one pass and not a running total.
    tokens = 0;
    // Two results end a pass: an outer one that holds nothing and an outer one whose inner value
    // is empty. Only tokens past both tests are counted.
    while (auto next = matcher.next()) {
      if (!*next) break;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TokenizePolicies)->Arg(1)->Arg(100);

}  // namespace
