// Throughput of reading schema text: the parse alone (text to syntax tree) and the whole entry
// (text to schema document with its warnings), over schemas in the shapes real policy schemas
// have: namespaces, annotated entity types with parents, records and tags, common types,
// enumerated types and actions with applies-to parts and parents.
#include <benchmark/benchmark.h>

#include <string>

#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/parse.h"

namespace {

using namespace orvane_policy_core::validator::orvane_schema;

std::string schema_text(std::size_t namespaces) {
  std::string text;
  for (std::size_t n = 0; n < namespaces; ++n) {
    const std::string ns = "App" + std::to_string(n);
    text += "// namespace " + ns + "\n@doc(\"service " + std::to_string(n) + "\")\nnamespace " + ns + " {\n";
    text += "  type Address = { street: String, city: String, zip?: String, geo?: { lat: Long, lon: Long } };\n";
    text += "  type Tags = Set<String>;\n";
    text += "  entity Org { name: String, address: Address };\n";
    text += "  entity Group in [Org] { name: String, members?: Set<User> };\n";
    text += "  @doc(\"a person\")\n  entity User in [Group, Org] = {\n    @doc(\"display\") name: String,\n"
            "    \"email address\": String,\n    age?: Long,\n    admin: Bool,\n    ip?: ipaddr,\n    tags: Tags,\n  }"
            " tags String;\n";
    text += "  entity Document in [Folder] { owner: User, classification: String, size: Long, labels: Set<String> };\n";
    text += "  entity Folder in [Folder] { owner: User };\n";
    text += "  entity Status enum [\"draft\", \"published\", \"archived\"];\n";
    text += "  action read, list appliesTo { principal: [User, Group], resource: [Document, Folder],"
            " context: { ip: ipaddr, mfa?: Bool, time: Long } };\n";
    text += "  action write in [read] appliesTo { principal: User, resource: Document, context: Ctx };\n";
    text += "  action \"delete\" in [write, " + ns + "::Action::\"admin\"] appliesTo { principal: User, resource: Document };\n";
    text += "  action admin appliesTo { principal: User, resource: [Document, Folder, Org] };\n";
    text += "  type Ctx = { ip: ipaddr, reason?: String };\n";
    text += "}\n";
  }
  return text;
}

// Reads `text` with `read` once per iteration; a failed read ends the benchmark.
template <class Read>
void read_each_time(benchmark::State& state, const std::string& text, Read read) {
  for (auto _ : state) {
    auto done = read(text);
    if (!done) state.SkipWithError(done.error().message().c_str());
    benchmark::DoNotOptimize(done);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const auto parse = [](const std::string& text) { return parse_collect_errors(text); };
const auto to_document = [](const std::string& text) { return from_orvaneschema_str(text); };

// Generated schemas are mostly plain entity declarations, one a line.
std::string plain_entities(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "entity E" + std::to_string(i) + ";\n";
  return text;
}

void BM_ParseSchemaText(benchmark::State& state) {
  read_each_time(state, schema_text(static_cast<std::size_t>(state.range(0))), parse);
}
BENCHMARK(BM_ParseSchemaText)->Arg(1)->Arg(20)->Arg(200);

void BM_SchemaTextToDocument(benchmark::State& state) {
  read_each_time(state, schema_text(static_cast<std::size_t>(state.range(0))), to_document);
}
BENCHMARK(BM_SchemaTextToDocument)->Arg(1)->Arg(20)->Arg(200);

void BM_ParsePlainEntities(benchmark::State& state) {
  read_each_time(state, plain_entities(static_cast<std::size_t>(state.range(0))), parse);
}
BENCHMARK(BM_ParsePlainEntities)->Arg(1000)->Arg(70000)->Unit(benchmark::kMillisecond);

void BM_PlainEntitiesToDocument(benchmark::State& state) {
  read_each_time(state, plain_entities(static_cast<std::size_t>(state.range(0))), to_document);
}
BENCHMARK(BM_PlainEntitiesToDocument)->Arg(1000)->Arg(70000)->Unit(benchmark::kMillisecond);

}  // namespace
