// Text to parsed policy set at three sizes of a realistic source, and on long operator chains,
// with the peak heap a parse takes per input byte. A counting allocator (this binary only) keeps
// the bytes in use (usable sizes, malloc's rounding included) and their high-water mark; each
// benchmark reports the mark reached by one parse above what was in use before it, divided by
// the source's size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "../parser/policy_corpus.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

// Blocks keep the sizes the plain allocator gives them (no header in front), so frees take the
// same paths as in the module; each block counts as its usable size, read back on free. The
// benchmarks run on one thread, so the counters are plain: the hooks add as little as they can
// to the time measured.
namespace {

std::size_t bytes_in_use = 0;
std::size_t peak_in_use = 0;

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  bytes_in_use += malloc_usable_size(block);
  if (bytes_in_use > peak_in_use) peak_in_use = bytes_in_use;
  return block;
}

void uncounted(void* block) noexcept {
  if (block == nullptr) return;
  bytes_in_use -= malloc_usable_size(block);
  std::free(block);
}

void* counted_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  return counted(std::aligned_alloc(align, (size + align - 1) / align * align));
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size)); }
void operator delete(void* pointer) noexcept { uncounted(pointer); }
void operator delete[](void* pointer) noexcept { uncounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { uncounted(pointer); }
// Over-aligned blocks are counted the same way.
void* operator new(std::size_t size, std::align_val_t alignment) { return counted_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return counted_aligned(size, alignment); }
void operator delete(void* pointer, std::align_val_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { uncounted(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { uncounted(pointer); }

namespace vestrin_language::policy_set {
namespace {

// The corpus's macro definitions once, then its policies repeated until the text reaches `size`
// bytes; each copy's policy ids are made distinct. The corpus is written for the grammar alone,
// so the spots that the macro checks refuse are mended first.
std::string scaled_corpus(std::size_t size) {
  const std::string_view corpus = parser::bench::payments_policies;
  const std::size_t first_policy = corpus.find("// --- Accounts");
  std::string text(corpus.substr(0, first_policy));
  // A definition may not call a library macro; nothing calls this one.
  const std::size_t calling_def = text.find("def temporal big_spender");
  text.erase(calling_def, text.find("};\n", calling_def) + 3 - calling_def);
  std::string policies(corpus.substr(first_policy));
  // Binder parameters take plain names.
  const std::pair<std::string_view, std::string_view> mends[] = {
      {"sum_within(context.input.amount, 1d,", "count_within(1d,"},
      {"count_distinct_within(context.input.payee, 1h, Payments::Action::\"transfer\"::request {})",
       "count_distinct_within(payee, 1h, Payments::Action::\"transfer\"::request { payee: payee })"},
      {"bind(?n, count_within(1h, Payments::Action::\"login\"::request {}), ?n > 10)",
       "bind(n, count_within(1h, Payments::Action::\"login\"::request {}), n > 10)"},
  };
  for (const auto& [from, to] : mends) policies.replace(policies.find(from), from.size(), to);
  for (int copy = 0; text.size() < size; ++copy) {
    std::string block = policies;
    std::string suffix = "-";
    suffix += std::to_string(copy);
    suffix += "\")";
    for (std::size_t at = block.find("@id(\""); at != std::string::npos; at = block.find("@id(\"", at + 1)) {
      const std::size_t close = block.find("\")", at);
      block.replace(close, 2, suffix);
    }
    text += block;
  }
  return text;
}

// One policy whose condition is `terms` operands joined by `op`.
std::string chain_policy(std::size_t terms, std::string_view op) {
  std::string text = "permit (principal, action, resource) when { ";
  for (std::size_t i = 0; i < terms; ++i) {
    if (i > 0) {
      text += ' ';
      text += op;
      text += ' ';
    }
    text += op == "&&" ? "context.a" : "1";
  }
  text += op == "&&" ? " };\n" : " > 0 };\n";
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  service_schema::ServiceSchema schema;
  schema.macros = std::string(DEFAULT_MACROS);
  const std::size_t before = bytes_in_use;
  peak_in_use = before;
  {
    auto first = ParsedPolicySet::parse(text, schema);
    if (!first) {
      state.SkipWithError(("the benchmark source does not parse: " + first.error().display()).c_str());
      return;
    }
  }
  const std::size_t peak = peak_in_use - before;
  for (auto _ : state) {
    auto parsed = ParsedPolicySet::parse(text, schema);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["peak_heap_per_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_ParseScaledCorpus(benchmark::State& state) {
  run(state, scaled_corpus(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParseScaledCorpus)->Arg(30'000)->Arg(500'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

// Dropping a parsed set alone (its parse is not timed): the share of a parse's cost that grew
// with the size of the source when freeing its many small blocks went badly. Work the allocator
// puts off until a later request falls in the untimed parse here; the rows above count it all.
void BM_DropScaledCorpus(benchmark::State& state) {
  const std::string text = scaled_corpus(static_cast<std::size_t>(state.range(0)));
  service_schema::ServiceSchema schema;
  schema.macros = std::string(DEFAULT_MACROS);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<std::expected<ParsedPolicySet, api::Error>> parsed;
    parsed.emplace(ParsedPolicySet::parse(text, schema));
    if (!*parsed) {
      state.SkipWithError(("the benchmark source does not parse: " + (*parsed).error().display()).c_str());
      break;
    }
    state.ResumeTiming();
    parsed.reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DropScaledCorpus)->Arg(30'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

void BM_ParseAndChain(benchmark::State& state) {
  run(state, chain_policy(static_cast<std::size_t>(state.range(0)), "&&"));
}
BENCHMARK(BM_ParseAndChain)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ParsePlusChain(benchmark::State& state) {
  run(state, chain_policy(static_cast<std::size_t>(state.range(0)), "+"));
}
BENCHMARK(BM_ParsePlusChain)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vestrin_language::policy_set
