// One decision through the Vestrin authorizer on a lowered policy set of 20 Orvane policies (mixed
// scopes, attribute and context conditions, `in` over groups, folders and an action hierarchy),
// three of them reading hoisted temporal attributes (a rate limit over one minute, an approval
// within 7 days, a session since login), and the event bringing its own entities (principal in a
// team in a department, document in a folder). Each decision observes the event, evaluates the
// temporal fields over the history, builds the context, request and entity store, and decides.
//
//   NoProviders:  as above.
//   OneProvider:  plus one hoisted provider call whose declared script computes a risk score.
//   NoTemporal:   the same policies without temporal fields, to show the temporal share.
//
// The schema declares the four entity types with the attributes the events bring and the action
// hierarchy (view and comment under read; edit, delete and share under write), so every store
// is checked for conformance and holds the action entities.
//
// The history starts with `range(0)` requests (each user's approval and login, then views) and
// grows by one per decision; it is rebuilt every 256 decisions (outside the timing), so it stays
// within range(0) .. range(0) + 256 events. `allowed` and `errors` count per decision.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy/api/engine.h"
#include "support/temporal_trees.h"
#include "vestrin_language/authorize/authorizer.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::authorize;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Value;
namespace api = vestrin_language::api;
using vestrin_language::interpreter::value::Record;
namespace opc = orvane_policy_core;
namespace provider = vestrin_language::extension::provider;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "benchmark set-up failed: " << what << "\n";
  std::abort();
}

const std::vector<std::string> policy_texts = {
    R"(permit(principal, action == App::Action::"view", resource in App::Folder::"root") when { principal.active && context.policy0__temporal_0 };)",
    R"(permit(principal in App::Group::"dept1", action in [App::Action::"edit", App::Action::"comment"], resource) when { resource.dept == principal.dept };)",
    R"(permit(principal, action == App::Action::"delete", resource) when { resource.owner == principal };)",
    R"(forbid(principal, action == App::Action::"delete", resource) when { resource.classification >= 2 };)",
    R"(permit(principal in App::Group::"all", action == App::Action::"comment", resource is App::Doc);)",
    R"(forbid(principal, action, resource) unless { principal.active };)",
    R"(permit(principal is App::User, action == App::Action::"share", resource) when { principal.level > 5 && resource has tags && resource.tags.contains("a") && context.policy6__temporal_0 };)",
    R"(permit(principal == App::User::"u0", action, resource);)",
    R"(permit(principal in App::Group::"team3", action in App::Action::"read", resource);)",
    R"(forbid(principal in App::Group::"team7", action == App::Action::"edit", resource in App::Folder::"f3");)",
    R"(permit(principal, action == App::Action::"view", resource) when { context.ip_ok && context.hour >= 9 && context.hour <= 17 };)",
    R"(permit(principal, action, resource is App::Folder) when { principal.level >= 8 };)",
    R"(permit(principal in App::Group::"dept2", action == App::Action::"view", resource) when { resource.dept like "d*" };)",
    R"(forbid(principal, action == App::Action::"share", resource) when { context.external };)",
    R"(permit(principal, action in [App::Action::"view", App::Action::"comment"], resource) when { principal.email like "*@example.com" && resource.classification < 2 };)",
    R"(permit(principal is App::User in App::Group::"dept4", action, resource is App::Doc in App::Folder::"f4");)",
    R"(forbid(principal, action in App::Action::"read", resource) unless { context.policy16__temporal_0 };)",
    R"(forbid(principal == App::User::"u13", action, resource);)",
    R"(permit(principal, action == App::Action::"view", resource) when { ["d1", "d2"].contains(principal.dept) };)",
    R"(permit(principal, action, resource) when { principal has manager && principal.manager == resource.owner };)",
};
const std::string provider_policy =
    R"(forbid(principal, action == App::Action::"share", resource) when { context.providers.policy20_p_0.score > 8 };)";

std::shared_ptr<const orvane_policy::PolicySet> policies(bool with_provider) {
  opc::ast::PolicySet set;
  std::vector<std::string> texts = policy_texts;
  if (with_provider) texts.push_back(provider_policy);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto t = opc::parser::cst_to_ast::parse_policy_template(texts[i], opc::ast::PolicyID("policy" + std::to_string(i)));
    if (!t) die(texts[i]);
    auto st = opc::ast::StaticPolicy::try_from(std::move(*t));
    if (!st || !set.add_static(std::move(*st))) die(texts[i]);
  }
  return std::make_shared<const orvane_policy::PolicySet>(orvane_policy::PolicySet::try_from(std::move(set)).value());
}

const char* const schema_text = R"(
namespace App {
  entity Group in [Group];
  entity Folder in [Folder];
  entity User in [Group] { dept: String, level: Long, active: Bool, email: String, manager?: User };
  entity Doc in [Folder] { owner: User, classification: Long, dept: String, tags: Set<String> };
  action read;
  action write;
  action view, comment in [read];
  action edit, delete, share in [write];
}
)";

std::shared_ptr<const orvane_policy::Schema> schema() {
  auto built = orvane_policy::Schema::from_orvaneschema_str(schema_text);
  if (!built) die(built.error().message());
  return std::make_shared<const orvane_policy::Schema>(*std::move(built));
}

C by_principal(const char* id) {
  return pred({"App", "Action"}, id, "request", {{"callerPrincipal", scope({"principal"})}});
}

std::vector<vestrin_language::engine::PreparedField> temporal_fields() {
  std::vector<vestrin_language::engine::PreparedField> fields;
  auto calls = formerly(within(1, ast::TimeUnit::Minutes), and_(by_principal("view"), tp("t")));
  fields.push_back({"policy0__temporal_0", cmp(count(std::move(calls), {tp_binder("t")}), ast::CmpOp::Lt, lng(100))});
  fields.push_back({"policy6__temporal_0", formerly(within(7, ast::TimeUnit::Days), by_principal("approve"))});
  fields.push_back({"policy16__temporal_0",
                    since(not_(by_principal("logout")), within(7, ast::TimeUnit::Days), by_principal("login"))});
  return fields;
}

api::ProviderField risk_field() {
  api::ProviderField field;
  field.name = "policy20_p_0";
  field.invocation.path = {"risk", "score"};
  field.invocation.args.push_back(provider::ast::Arg{provider::ast::FieldPathArg{{"principal", "level"}}});
  field.invocation.args.push_back(provider::ast::Arg{provider::ast::FieldPathArg{{"context", "hour"}}});
  provider::declarations::ProviderDecl decl;
  decl.implementation = provider::declarations::Implementation{std::string(R"(
function evaluate(level, hour)
  local score = 10 - level
  if hour < 8 or hour > 18 then score = score + 3 end
  return { score = score, tier = score > 5 and "high" or "low" }
end
)"),
                                                               std::nullopt};
  field.decl = std::move(decl);
  return field;
}

LoweredParts lowered(bool temporal, bool with_provider) {
  LoweredParts p;
  p.policies = policies(with_provider);
  for (std::size_t i = 0; i < p.policies->policies().size(); ++i) p.policy_ids.push_back("policy" + std::to_string(i));
  p.schema = schema();
  p.decision_kinds = {"request"};
  if (temporal) {
    p.temporal_fields = temporal_fields();
    p.relativized_temporal_fields = temporal_fields();
  } else {
    // The policies still read the attributes: constant conditions stand in for them.
    for (const char* name : {"policy0__temporal_0", "policy6__temporal_0", "policy16__temporal_0"}) {
      p.relativized_temporal_fields.push_back({name, cmp(lng(1), ast::CmpOp::Eq, lng(1))});
    }
  }
  if (with_provider) p.provider_fields.push_back(risk_field());
  return p;
}

Value uid_value(const std::string& type, const std::string& id) { return Value::entity("App::" + type, id); }

Event request(int k, std::int64_t timestamp) {
  static const char* actions[] = {"view", "edit", "comment", "share", "delete", "approve", "login"};
  int u = (k * 37) % 200;
  int d = (k * 11) % 100;
  Event e = Event::from_action_parts({"App", "Action"}, actions[k % 7], "request");
  Value principal = uid_value("User", "u" + std::to_string(u));
  e.scope.principal = principal;
  e.scope.resource = uid_value("Doc", "doc" + std::to_string(d));
  e.data.fields.insert("callerPrincipal", principal);
  e.timestamp = timestamp;

  Record user;
  user.insert("dept", Value::string("d" + std::to_string(u % 5)));
  user.insert("level", Value::long_(u % 10));
  user.insert("active", Value::boolean(u % 17 != 0));
  user.insert("email", Value::string("u" + std::to_string(u) + "@example.com"));
  if (u % 4 == 0) user.insert("manager", uid_value("User", "u" + std::to_string(u / 2)));
  e.data.entities["App::User::\"u" + std::to_string(u) + "\""] =
      EntityRecord{{uid_value("Group", "team" + std::to_string(u % 20))}, user};
  e.data.entities["App::Group::\"team" + std::to_string(u % 20) + "\""] =
      EntityRecord{{uid_value("Group", "dept" + std::to_string(u % 5))}, {}};
  e.data.entities["App::Group::\"dept" + std::to_string(u % 5) + "\""] = EntityRecord{{uid_value("Group", "all")}, {}};
  Record doc;
  doc.insert("owner", uid_value("User", "u" + std::to_string(d * 2)));
  doc.insert("classification", Value::long_(d % 3));
  doc.insert("dept", Value::string("d" + std::to_string(d % 5)));
  doc.insert("tags", d % 2 ? Value::set({Value::string("a"), Value::string("b")}) : Value::set({Value::string("c")}));
  e.data.entities["App::Doc::\"doc" + std::to_string(d) + "\""] =
      EntityRecord{{uid_value("Folder", "f" + std::to_string(d % 10))}, doc};
  e.data.entities["App::Folder::\"f" + std::to_string(d % 10) + "\""] = EntityRecord{{uid_value("Folder", "root")}, {}};

  e.data.request_context.insert("ip_ok", Value::boolean(k % 3 != 0));
  e.data.request_context.insert("hour", Value::long_(6 + k % 14));
  e.data.request_context.insert("external", Value::boolean(k % 5 == 0));
  return e;
}

// An authorizer whose history holds `events` earlier requests, one per second: every user's
// approval and login first, then views.
Authorizer with_history(bool temporal, bool with_provider, std::int64_t events) {
  // Prepared once, by the builder, as the authorizer's own engine is.
  auto engine = std::make_unique<vestrin_language::engine::InMemoryTemporalEngine>(
      vestrin_language::engine::InMemoryTemporalEngine::Prepares::once);
  for (std::int64_t k = 0; k < events; ++k) {
    int u = static_cast<int>(k % 200);
    const char* id = k < 200 ? "approve" : k < 400 ? "login" : "view";
    Event e = Event::from_action_parts({"App", "Action"}, id, "request");
    e.data.fields.insert("callerPrincipal", uid_value("User", "u" + std::to_string(u)));
    e.timestamp = k;
    engine->observe(std::move(e));
  }
  auto built = AuthorizerBuilder(lowered(temporal, with_provider)).temporal_engine(std::move(engine)).build();
  if (!built) die(built.error().display());
  return *std::move(built);
}

void run(benchmark::State& state, bool temporal, bool with_provider) {
  const std::int64_t start = state.range(0);
  std::vector<std::shared_ptr<const Event>> requests;
  for (int k = 0; k < 64; ++k) requests.push_back(std::make_shared<const Event>(request(k, start + k)));
  std::optional<Authorizer> authorizer;
  std::size_t i = 0, allowed = 0, errors = 0;
  for (auto _ : state) {
    if (i % 256 == 0) {
      state.PauseTiming();
      authorizer.reset();
      authorizer.emplace(with_history(temporal, with_provider, start));
      state.ResumeTiming();
    }
    auto response = authorizer->is_authorized(requests[i++ % requests.size()]);
    if (response->decision == Decision::Allow) ++allowed;
    errors += response->errors.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["allowed"] = benchmark::Counter(static_cast<double>(allowed), benchmark::Counter::kAvgIterations);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors), benchmark::Counter::kAvgIterations);
}

void NoProviders(benchmark::State& state) { run(state, true, false); }
void OneProvider(benchmark::State& state) { run(state, true, true); }
void NoTemporal(benchmark::State& state) { run(state, false, false); }

BENCHMARK(NoProviders)->Arg(500)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneProvider)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NoTemporal)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
