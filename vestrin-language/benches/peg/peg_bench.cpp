// Throughput of the PEG runtime on its own: a flat token list (forward parsing, nothing
// remembered) and nested operands that are read twice (remembered results doing the work).
#include <benchmark/benchmark.h>

#include <string>

#include "vestrin_language/peg/peg.h"

namespace {

using namespace vestrin_language::peg;

// Each enumerator except count has a row in the table below, and rules refer to one another by
// these ids, so a new rule needs both an enumerator and a row.
enum class R : RuleId { EOI, WHITESPACE, COMMENT, word, number, item, list, cond, term, entry, count };

// The function-local static builds the grammar on the first call, and later calls return the same
// immutable object.
const Grammar& grammar() {
  static const std::shared_ptr<const Grammar> built = [] {
    // Choices are ordered. cond first tries term "=" term, and when no "=" follows it goes back
    // and reads the same term again, which is what makes nested input costly without remembered
    // results.
    auto result = Grammar::build({
        {R::EOI, "EOI", RuleKind::normal, "end of input", end_of_input()},
        {R::WHITESPACE, "WHITESPACE", RuleKind::silent, "whitespace", choice({" ", "\n"})},
        {R::COMMENT, "COMMENT", RuleKind::silent, "comment",
         "//" >> star(not_followed_by("\n") >> any_char())},
        {R::word, "word", RuleKind::atomic, "word", plus(range('a', 'z'))},
        {R::number, "number", RuleKind::atomic, "number", plus(range('0', '9'))},
        {R::item, "item", RuleKind::normal, "item", R::word | R::number | R::list},
        {R::list, "list", RuleKind::normal, "list",
         "[" >> opt(R::item >> star("," >> R::item)) >> "]"},
        {R::cond, "cond", RuleKind::normal, "cond", R::term >> "=" >> R::term | R::term},
        {R::term, "term", RuleKind::normal, "term", "f(" >> R::cond >> ")" | R::word},
        {R::entry, "entry", RuleKind::normal, "entry", seq({start_of_input(), R::item, R::EOI})},
    });
    return *result;
  }();
  return *built;
}

// Each repetition adds three items, so an argument of 100 gives 301 with the final x. That x is
// needed because the list rule wants an item after every comma.
void FlatList(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < state.range(0); ++i) text += "alpha, 42, // note\n beta, ";
  text += "x]";
  for (auto _ : state) {
    auto result = grammar().parse(R::entry, text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(FlatList)->Arg(100)->Arg(10000);

// An argument of 2 gives f(f(x)). With no "=" anywhere, every cond reads its term twice; without
// remembering, depth 16 would read the innermost term 2^17 = 131072 times.
void NestedRereads(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += "f(";
  text += "x";
  for (int i = 0; i < state.range(0); ++i) text += ")";
  for (auto _ : state) {
    auto result = grammar().parse(R::cond, text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NestedRereads)->Arg(16)->Arg(1000);

}  // namespace
