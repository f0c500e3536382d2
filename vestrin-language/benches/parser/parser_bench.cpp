// Parsing speed of a realistic policy file through the Vestrin grammar, in bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "policy_corpus.h"
#include "vestrin_language/parser/grammar.h"

namespace vestrin_language::parser {
namespace {

void parse_corpus(benchmark::State& state, peg::ParseOptions options) {
  auto grammar = VestrinParser::grammar();
  if (!grammar) {
    state.SkipWithError(grammar.error().c_str());
    return;
  }
  const std::string_view text = bench::payments_policies;
  if (!(*grammar)->parse(Rule::policies, text, options)) {
    state.SkipWithError("the policy corpus does not parse");
    return;
  }
  for (auto _ : state) {
    auto parsed = (*grammar)->parse(Rule::policies, text, options);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

// As the parse entry runs it.
void BM_ParsePolicyFile(benchmark::State& state) { parse_corpus(state, peg::ParseOptions{}); }
BENCHMARK(BM_ParsePolicyFile);

// The same text with the runtime re-running rules instead of remembering their results; the
// Vestrin grammar never reads the same text twice through nested choices, so this stays linear.
void BM_ParsePolicyFileWithoutMemo(benchmark::State& state) {
  parse_corpus(state, peg::ParseOptions{.memoise = false});
}
BENCHMARK(BM_ParsePolicyFileWithoutMemo);

// A file many times the size of the corpus, to show the rate holds as files grow.
void BM_ParseLargePolicyFile(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += bench::payments_policies;
  for (auto _ : state) {
    auto parsed = VestrinParser::parse(Rule::policies, text);
    if (!parsed) state.SkipWithError("the repeated corpus does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargePolicyFile)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
}  // namespace vestrin_language::parser
