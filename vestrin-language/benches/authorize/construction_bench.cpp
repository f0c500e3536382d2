// Building an authorizer from text as the module's `NativeAuthorizer` does: the built-in service
// schema, the schema text, the lowering of 100 or 1,000 realistic policies, then both engines
// prepared. The time per iteration is the time for the whole set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "api/lower/corpus.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/service_schema/builder.h"

namespace {

namespace vl = vestrin_language;

void BM_AuthorizerFromText(benchmark::State& state) {
  const std::string source = vl::api::corpus::source(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const vl::service_schema::ServiceSchema service = vl::service_schema::defaults();
    const auto schema = vl::policy_schema::PolicySchema::from_orvaneschema_str(vl::api::corpus::schema);
    auto set = vl::policy_set::LoweredPolicySet::from_str(source, service, schema);
    if (!set) {
      state.SkipWithError(set.error().display().c_str());
      return;
    }
    auto authorizer = vl::authorize::Authorizer::create(std::move(*set).into_lowered());
    if (!authorizer) {
      state.SkipWithError(authorizer.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(authorizer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_AuthorizerFromText)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
