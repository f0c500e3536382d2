// Orvane policy text back to a policy set: each policy read into a template under its id (syntax
// tree and conversion) and added to the public set, the road that reads printed policies back.
// A measurement only: users load Vestrin text, and the goals are on that road.
// Two corpora: the printed output of lowering the document-sharing corpus, and the varied
// policies of the Orvane parser's own benchmark; each is repeated (ids kept distinct) to about
// 100 KB, 1 MB and 5 MB, so the throughput shows whether the cost grows with the text.
//
// The peak counters are the most heap held at once while the set is built, per byte of input
// text, counted by this binary's allocator hooks (`peak_per_byte`); one long chain of a hundred
// thousand terms and deep nests of `if` and of field accesses are measured the same way.
//
// `faults_per_mb` counts the process's page faults per iteration and MB of text: heap the
// allocator took fresh from the system. Where the heap a set leaves behind is handed back when it
// is dropped (glibc trims the top of its heap past a threshold), every iteration takes it fresh
// again, and on a virtual machine each fault can cost tens of microseconds, so the figure of
// such a row holds more of the system's cost than of the reading's.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "api/lower/corpus.h"
#include "orvane_policy/api/policy_set.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "parser/policy_file.h"
#include "vestrin_language/api/lower/lower.h"

// ---- Counting allocator: the live heap and its high-water mark ------------------------------
// Blocks keep the sizes the plain allocator gives them (no header in front), so frees take the
// same paths as in the module; each block counts as its usable size, read back on free.

namespace {
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
std::size_t allocations = 0;

void* counted(void* block) {
  if (!block) throw std::bad_alloc();
  live_bytes += malloc_usable_size(block);
  ++allocations;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return block;
}
void uncounted(void* block) noexcept {
  if (!block) return;
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }

// Over-aligned blocks (the parser's arena takes page-aligned ones) are counted the same way.
void* operator new(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  return counted(std::aligned_alloc(align, (size + align - 1) / align * align));
}
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace vestrin_language::api {
namespace {

namespace opc = orvane_policy_core;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "benchmark set-up failed: " << what << "\n";
  std::abort();
}

// The policy text converted to a template under the id `p<i>`.
opc::ast::Template template_of(const std::string& text, std::size_t i) {
  auto t = opc::parser::cst_to_ast::parse_policy_template(text, opc::ast::PolicyID("p" + std::to_string(i)));
  if (!t) die(t.error().message());
  return *std::move(t);
}

// A template without slots goes in as a static policy, one with slots as a template.
void add_to(opc::ast::PolicySet& core, opc::ast::Template t) {
  auto added = t.slots().empty() ? [&] {
    auto s = opc::ast::StaticPolicy::try_from(std::move(t));
    if (!s) die("static policy");
    return core.add_static(*std::move(s));
  }()
                                 : core.add_template(std::move(t));
  if (!added) die("add to set");
}

// Every policy text read back into one public set; ids p0, p1, ... in text order.
orvane_policy::PolicySet read_set(const std::vector<std::string>& texts) {
  opc::ast::PolicySet core;
  core.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) add_to(core, template_of(texts[i], i));
  auto set = orvane_policy::PolicySet::try_from(std::move(core));
  if (!set) die("public set");
  return *std::move(set);
}

// Every policy text converted to a template under its id; ids p0, p1, ... in text order.
std::vector<opc::ast::Template> read_templates(const std::vector<std::string>& texts) {
  std::vector<opc::ast::Template> templates;
  templates.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) templates.push_back(template_of(texts[i], i));
  return templates;
}

// The public set built from templates already converted, as `read_set` builds it.
orvane_policy::PolicySet set_of(std::vector<opc::ast::Template> templates) {
  opc::ast::PolicySet core;
  core.reserve(templates.size());
  for (auto& t : templates) add_to(core, std::move(t));
  auto set = orvane_policy::PolicySet::try_from(std::move(core));
  if (!set) die("public set");
  return *std::move(set);
}

// The lowered corpus's policies, each printed as policy text.
std::vector<std::string> lowered_texts() {
  service_schema::ServiceSchema service;
  auto parsed = policy_set::ParsedPolicySet::parse(corpus::source(1000), service);
  if (!parsed) die(parsed.error().display());
  auto lowered = lower(*parsed, corpus::schema);
  if (!lowered) die(lowered.error().display());
  std::vector<std::string> texts;
  for (const auto& [id, policy] : lowered->policies->policies()) texts.push_back(policy.printable().to_text());
  return texts;
}

// `base` repeated until the texts add up to at least `bytes`.
std::vector<std::string> scaled(const std::vector<std::string>& base, std::size_t bytes) {
  std::vector<std::string> texts;
  std::size_t total = 0;
  while (total < bytes) {
    for (const auto& text : base) {
      texts.push_back(text);
      total += text.size();
      if (total >= bytes) break;
    }
  }
  return texts;
}

std::size_t size_of(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  return bytes;
}

// The process's minor page faults so far.
std::size_t page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_minflt);
}

void run_set(benchmark::State& state, const std::vector<std::string>& texts) {
  const std::size_t bytes = size_of(texts);
  double peak_per_byte = 0;
  const std::size_t allocations_before = allocations;
  const std::size_t faults_before = page_faults();
  for (auto _ : state) {
    const std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    {
      auto set = read_set(texts);
      benchmark::DoNotOptimize(set);
    }
    peak_per_byte = static_cast<double>(peak_bytes - before) / static_cast<double>(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["input_bytes"] = static_cast<double>(bytes);
  state.counters["policies"] = static_cast<double>(texts.size());
  state.counters["peak_per_byte"] = peak_per_byte;
  state.counters["allocs_per_byte"] = static_cast<double>(allocations - allocations_before) /
                                      static_cast<double>(state.iterations() * bytes);
  state.counters["faults_per_mb"] = static_cast<double>(page_faults() - faults_before) * 1e6 /
                                    static_cast<double>(state.iterations() * bytes);
}

void BM_LoweredTextToPolicySet(benchmark::State& state) {
  static const std::vector<std::string> base = lowered_texts();
  const auto texts = scaled(base, static_cast<std::size_t>(state.range(0)) * 1000);
  run_set(state, texts);
}
BENCHMARK(BM_LoweredTextToPolicySet)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The reading alone: the same texts into templates, without the set; dropping them is left out
// of the time.
void BM_LoweredTextToTemplates(benchmark::State& state) {
  static const std::vector<std::string> base = lowered_texts();
  const auto texts = scaled(base, static_cast<std::size_t>(state.range(0)) * 1000);
  for (auto _ : state) {
    std::vector<opc::ast::Template> templates = read_templates(texts);
    state.PauseTiming();
    templates.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(texts)));
}
BENCHMARK(BM_LoweredTextToTemplates)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Dropping what the reading made: the templates of `BM_LoweredTextToTemplates` freed, their
// expression trees with them; the reading is left out of the time.
void BM_DropLoweredTemplates(benchmark::State& state) {
  static const std::vector<std::string> base = lowered_texts();
  const auto texts = scaled(base, static_cast<std::size_t>(state.range(0)) * 1000);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<opc::ast::Template> templates = read_templates(texts);
    state.ResumeTiming();
    templates.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(texts)));
}
BENCHMARK(BM_DropLoweredTemplates)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_VariedTextToPolicySet(benchmark::State& state) {
  static const std::vector<std::string> base = opc::parser::bench::policy_file(300);
  const auto texts = scaled(base, static_cast<std::size_t>(state.range(0)) * 1000);
  run_set(state, texts);
}
BENCHMARK(BM_VariedTextToPolicySet)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The set's own cost: building the public set from templates converted once, and dropping it.
// Each iteration copies the templates outside the timed part (the copies share their trees with
// the originals, so dropping the set frees the set's own objects, not the expressions).
void BM_SetFromConvertedTemplates(benchmark::State& state) {
  static const std::vector<std::string> lowered = lowered_texts();
  static const std::vector<std::string> varied = opc::parser::bench::policy_file(300);
  const auto texts = scaled(state.range(0) == 0 ? lowered : varied, 1000 * 1000);
  const std::vector<opc::ast::Template> templates = read_templates(texts);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<opc::ast::Template> copies = templates;
    state.ResumeTiming();
    {
      auto set = set_of(std::move(copies));
      benchmark::DoNotOptimize(set);
    }
  }
  state.counters["policies"] = static_cast<double>(texts.size());
  state.counters["per_policy"] = benchmark::Counter(static_cast<double>(state.iterations() * texts.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 0: the lowered corpus, 1: the varied policies; about 1 MB of text each.
BENCHMARK(BM_SetFromConvertedTemplates)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One policy whose condition is a long or deep expression: `a + a + ...`, nested `if`s and a
// chain of field accesses, each with `terms` terms.
std::string long_policy(int shape, int terms) {
  std::string body;
  switch (shape) {
    case 0:
      body = "context.a";
      for (int i = 1; i < terms; ++i) body += " + context.a";
      break;
    case 1:
      for (int i = 0; i < terms; ++i) body += "if context.a then ";
      body += "1";
      for (int i = 0; i < terms; ++i) body += " else 2";
      break;
    default:
      body = "context";
      for (int i = 0; i < terms; ++i) body += ".a";
      break;
  }
  return "permit(principal, action, resource) when { " + body + " };";
}

void BM_LongExpressionToPolicySet(benchmark::State& state) {
  const std::vector<std::string> texts = {long_policy(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))};
  run_set(state, texts);
}
// The nesting of `if` is bounded by the conversion's nesting limit, so its chain is shorter.
BENCHMARK(BM_LongExpressionToPolicySet)
    ->Args({0, 100000})
    ->Args({1, 100})
    ->Args({2, 100000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vestrin_language::api
