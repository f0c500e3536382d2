// Costs of the expression tree's walks on long conditions, and what sharing saves.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/ast/pattern.h"
#include "orvane_policy_core/ast/policy.h"

namespace {

using namespace orvane_policy_core::ast;
using B = ExprBuilder<>;

Expr chain(int operands) {
  Expr acc = B{}.var(Var::Principal);
  for (int i = 1; i < operands; ++i)
    acc = B{}.and_(std::move(acc), B{}.less(B{}.var(Var::Context), B{}.val(Literal(std::int64_t{i}))));
  return acc;
}

void BM_BuildAndRelease(benchmark::State& state) {
  for (auto _ : state) {
    Expr e = chain(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(e);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildAndRelease)->Range(64, 65536)->Complexity();

// Two separately built trees: equality visits every node.
void BM_EqualitySeparateTrees(benchmark::State& state) {
  Expr a = chain(static_cast<int>(state.range(0)));
  Expr b = chain(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_EqualitySeparateTrees)->Range(64, 65536);

// Two trees sharing their subtrees: equality stops at the shared child.
void BM_EqualitySharedChildren(benchmark::State& state) {
  Expr shared = chain(static_cast<int>(state.range(0)));
  Expr a = B{}.not_(shared);
  Expr b = B{}.not_(shared);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_EqualitySharedChildren)->Range(64, 65536);

void BM_Hash(benchmark::State& state) {
  Expr a = chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Hasher h;
    a.hash_into(h);
    benchmark::DoNotOptimize(h.finish());
  }
}
BENCHMARK(BM_Hash)->Range(64, 65536);

void BM_CmpShape(benchmark::State& state) {
  Expr a = chain(static_cast<int>(state.range(0)));
  Expr b = chain(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cmp_shape(a, b));
}
BENCHMARK(BM_CmpShape)->Range(64, 65536);

void BM_TemplateCondition(benchmark::State& state) {
  Template t(PolicyID("p"), std::nullopt, {}, Effect::Permit, {}, ActionConstraint::any(), {},
             chain(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(t.body().condition());
}
BENCHMARK(BM_TemplateCondition)->Range(64, 4096);

// `like` with a pattern `*aa...ab` (range(0) characters) against a megabyte of `a`: a near miss
// at every position, the case that costs pattern length times text length when the last
// wildcard is resumed position by position.
void BM_LikeNearMiss(benchmark::State& state) {
  std::vector<PatternElem> elems = {PatternElem::wildcard()};
  for (std::int64_t i = 0; i < state.range(0); ++i) elems.push_back(PatternElem::character(U'a'));
  elems.push_back(PatternElem::character(U'b'));
  const Pattern pattern(std::move(elems));
  const std::string text(1 << 20, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(pattern.wildcard_match(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LikeNearMiss)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
