// Building a validated schema from a realistic schema: 50 entity types in two namespaces (a
// few hierarchies, records with common types, sets and extension types, tags, an enumerated
// type) and 100 actions in action groups, each applying to several principal and resource types
// with a context record. Then shapes that must stay cheap however they nest.
#include <benchmark/benchmark.h>

#include <string>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace {

using namespace orvane_policy_core::validator;
using orvane_policy_core::extensions::Extensions;

// Writes the schema as text, so that the first benchmark can include reading it. `Address` and
// `Audit` stand outside both namespaces and are used from inside them, while `Docs` has to write
// `Corp::User` in full.
std::string realistic_schema() {
  std::string out;
  out += "type Address = { street: String, city: String, zip?: String };\n";
  out += "type Audit = { created: __orvane::datetime, by: String, ip?: __orvane::ipaddr };\n";
  out += "entity Tenant { name: String, plan: String };\n";
  out += "namespace Corp {\n";
  out += "  type Money = { amount: __orvane::decimal, currency: String };\n";
  out += "  entity Org in [Tenant] { name: String, address: Address };\n";
  out += "  entity Department in [Org, Department] { name: String, budget: Money };\n";
  out += "  entity Team in [Department] { name: String, size: Long };\n";
  out += "  entity Status enum [\"active\", \"suspended\", \"closed\"];\n";
  // Every role lists `Team` and `Department`, although `Team` is itself in `Department`: the
  // second edge repeats one the closure finds anyway.
  for (int i = 0; i < 20; ++i) {
    std::string n = std::to_string(i);
    out += "  entity Role" + n + " in [Team, Department] { level: Long, title: String, scopes: Set<String> };\n";
  }
  out += "  entity User in [Team, Role0, Role1, Role2] { name: String, email: String, age?: Long, "
         "address?: Address, roles: Set<Role3>, status: Status, manager?: User } tags String;\n";
  out += "}\n";
  out += "namespace Docs {\n";
  out += "  type Meta = { audit: Audit, labels: Set<String>, size: Long };\n";
  // The kinds form one chain: `Kind0` is in `Folder`, `Kind1` in `Kind0`, up to `Kind20`, whose
  // ancestors are the 20 kinds before it and `Folder`.
  for (int i = 0; i < 21; ++i) {
    std::string n = std::to_string(i);
    std::string parent = i == 0 ? "Folder" : "Kind" + std::to_string(i - 1);
    out += "  entity Kind" + n + " in [" + parent + "] { owner: Corp::User, meta: Meta, title: String, "
           "shared?: Set<Corp::Team> };\n";
  }
  out += "  entity Folder in [Folder] { owner: Corp::User, meta: Meta };\n";
  out += "  entity Share { grantee: Corp::User, level: Long };\n";
  for (int g = 0; g < 10; ++g) out += "  action group" + std::to_string(g) + ";\n";
  // Ten groups and these 90 actions make 100. From `op10` on, each action is also in the one ten
  // before it, giving ten chains of nine. `op87` is in `group7` and `op77`, and reaches `op7`
  // through `op67`, `op57` and so on.
  for (int i = 0; i < 90; ++i) {
    std::string n = std::to_string(i);
    std::string parents = "\"group" + std::to_string(i % 10) + "\"";
    if (i >= 10) parents += ", \"op" + std::to_string(i - 10) + "\"";
    // The moduli spread the actions over all 20 roles and all 21 kinds: `op25` applies to `Role5`
    // and `Kind4`.
    out += "  action op" + n + " in [" + parents + "] appliesTo { principal: [Corp::User, Corp::Team, Corp::Role" +
           std::to_string(i % 20) + "], resource: [Kind" + std::to_string(i % 21) +
           ", Folder, Share], context: { reason?: String, audit: Audit, when: __orvane::datetime, "
           "source: __orvane::ipaddr, tags: Set<String> } };\n";
  }
  out += "}\n";
  return out;
}

void BM_ValidatedSchemaFromText(benchmark::State& state) {
  const std::string text = realistic_schema();
  const Extensions& extensions = Extensions::all_available();
  std::size_t types = 0;
  // Each iteration covers the whole path: reading the text, turning the document into a fragment
  // with conditional names, and building the schema from it. The fragment list is moved into the
  // last step, so it has to be made afresh every time.
  for (auto _ : state) {
    auto read = orvane_schema::from_orvaneschema_str(text, extensions);
    auto fragment = schema::from_schema_fragment(read->fragment);
    std::vector<schema::ConditionalFragment> fragments;
    fragments.push_back(*std::move(fragment));
    auto built = schema::ValidatorSchema::from_schema_fragments(std::move(fragments), extensions);
    if (!built) state.SkipWithError(built.error().message().c_str());
    types = (*built)->entity_types().size() + (*built)->action_ids().size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["types_and_actions"] = static_cast<double>(types);
  // Throughput is measured in bytes of schema text, which is the input of each iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidatedSchemaFromText)->Unit(benchmark::kMicrosecond);

// The construction alone, from the schema document (the text already read).
void BM_ValidatedSchemaFromDocument(benchmark::State& state) {
  const Extensions& extensions = Extensions::all_available();
  // Read once, outside the timed loop, and reused by every iteration.
  auto read = orvane_schema::from_orvaneschema_str(realistic_schema(), extensions);
  for (auto _ : state) {
    auto built = schema::ValidatorSchema::from_fragment(read->fragment, extensions);
    if (!built) state.SkipWithError(built.error().message().c_str());
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_ValidatedSchemaFromDocument)->Unit(benchmark::kMicrosecond);

// Shapes whose plain construction is exponential or high-polynomial, at sizes a user may write:
// `size` common types each using the previous one twice; a cycle mentioning a chain of `size`
// common types (an error); chains of `size` entity types and of `size / 3` actions.
std::string numbered(std::string_view pattern, int from, int to) {
  // Repeats the pattern for each i from `from` up to but not including `to`, with `#` replaced by
  // i and `@` by i + 1. `type T@ = {a: T#, b: T#};` over 0 to 2 defines `T1` from `T0` and `T2`
  // from `T1`. An empty range gives an empty text. Each search restarts at the front and ends
  // because digits contain neither mark.
  std::string out;
  for (int i = from; i < to; ++i) {
    std::string line(pattern);
    for (std::size_t at; (at = line.find('#')) != std::string::npos;) line.replace(at, 1, std::to_string(i));
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, std::to_string(i + 1));
    out += line;
  }
  return out;
}

// `fails` is the outcome the schema must have. The text itself has to be readable in either case,
// because only the construction is timed and expected to fail.
void hostile(benchmark::State& state, const std::string& text, bool fails) {
  const Extensions& extensions = Extensions::all_available();
  auto read = orvane_schema::from_orvaneschema_str(text, extensions);
  if (!read) return state.SkipWithError(read.error().message().c_str());
  for (auto _ : state) {
    auto built = schema::ValidatorSchema::from_fragment(read->fragment, extensions);
    // Equal values mean a mismatch: a schema was built where an error was expected, or the
    // reverse.
    if (built.has_value() == fails) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(built);
  }
}

// Written out in full, `T1` holds 2 longs, `T2` holds 4 and `Tn` holds 2^n: about a million for
// 20, and far too many to build for 64. The larger size finishes only if the construction avoids
// expanding every use.
void BM_CommonTypesUsedTwice(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  hostile(state, "type T0 = Long;\n" + numbered("type T@ = {a: T#, b: T#};\n", 0, n) +
                     "entity E { x: T" + std::to_string(n) + " };", false);
}
BENCHMARK(BM_CommonTypesUsedTwice)->Arg(20)->Arg(64)->Unit(benchmark::kMicrosecond);

// `Zy` and `Zz` refer to each other, which is the expected error. `Zy` also leads into the chain
// from `C0` to `Cn`; the last line defines `Cn`, so the chain resolves and the cycle is the only
// thing wrong.
void BM_CommonTypeCycleOverAChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  hostile(state, "type Zy = {x: Zz, c: C0};\ntype Zz = {y: Zy};\n" + numbered("type C# = {z: C@};\n", 0, n) +
                     "type C" + std::to_string(n) + " = Long;", true);
}
BENCHMARK(BM_CommonTypeCycleOverAChain)->Arg(8000)->Unit(benchmark::kMillisecond);

// The first member of each chain is written by hand, so the ranges stop one short: n = 3000 gives
// `E0` to `E2999` and `a0` to `a999`. The closed entity hierarchy then holds 3000 * 2999 / 2 =
// 4,498,500 pairs.
void BM_LongHierarchies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  hostile(state, "entity E0;\n" + numbered("entity E@ in [E#];\n", 0, n - 1) + "action a0;\n" +
                     numbered("action a@ in [a#];\n", 0, n / 3 - 1), false);
}
BENCHMARK(BM_LongHierarchies)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);

// A chain of `size` actions alone: the closure, each action entity's ancestors (n²/2 pairs in
// all) and the action-type index.
void BM_LongActionChains(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Unlike the actions in the benchmark above, these apply to a type, so each one has an entry for
  // the action-type index.
  hostile(state, "entity U;\naction a0 appliesTo { principal: U, resource: U };\n" +
                     numbered("action a@ in [a#] appliesTo { principal: U, resource: U };\n", 0, n - 1), false);
}
// Doubling the length from 1000 to 2000 raises the pairs from 499,500 to 1,999,000, so about four
// times the work is expected from the closure, not eight.
BENCHMARK(BM_LongActionChains)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
