// The store one request builds: the schema's action entities (a store shared by every request)
// with a bare principal and resource added. Both roads are timed: entities of the two uids
// through `add_entities`, and the uids through `add_bare_entities`; each iteration builds and
// drops one store. Read the medians (`--benchmark_repetitions=5`).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/values.h"

namespace {

using orvane_policy::Entities;
using orvane_policy::Entity;
using orvane_policy::EntityUid;
using orvane_policy::Schema;

const Schema& schema() {
  static const Schema instance = [] {
    auto built = Schema::from_orvaneschema_str(
        "entity User; entity Account;\n"
        "action view appliesTo { principal: [User], resource: [Account] };\n"
        "action withdraw appliesTo { principal: [User], resource: [Account] };");
    if (!built) {
      std::cerr << "benchmark set-up failed: schema\n";
      std::abort();
    }
    return *std::move(built);
  }();
  return instance;
}

struct Scope {
  EntityUid principal = EntityUid::from_str(R"(User::"user-3")").value();
  EntityUid resource = EntityUid::from_str(R"(Account::"acc-5")").value();
};

void BM_ScopeEntities(benchmark::State& state) {
  const Scope scope;
  for (auto _ : state) {
    auto store = Entities::from_entities({}, &schema()).value();
    std::vector<Entity> bare;
    bare.push_back(Entity::with_uid(scope.principal));
    bare.push_back(Entity::with_uid(scope.resource));
    auto scoped = std::move(store).add_entities(std::move(bare));
    benchmark::DoNotOptimize(scoped);
  }
}
BENCHMARK(BM_ScopeEntities);

void BM_ScopeBareEntities(benchmark::State& state) {
  const Scope scope;
  const EntityUid* uids[] = {&scope.principal, &scope.resource};
  for (auto _ : state) {
    auto store = Entities::from_entities({}, &schema()).value();
    auto scoped = std::move(store).add_bare_entities(uids);
    benchmark::DoNotOptimize(scoped);
  }
}
BENCHMARK(BM_ScopeBareEntities);

}  // namespace
