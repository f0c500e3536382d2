// One authorization decision against a realistic policy set: 20 policies with mixed scopes,
// `when`/`unless` conditions reading attributes and the context, and `in` over a hierarchy of
// 344 entities (users in teams in departments, documents in folders, actions in groups). Each
// iteration decides one request of a rotating list of 64; the median per decision is the
// figure to read (`--benchmark_repetitions=10`, or the default repetitions below).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "orvane_policy_core/authorizer/authorizer.h"
#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace {

using namespace orvane_policy_core;

// Ends the run on any set-up failure, so no figure is reported for a half-built world. Because it
// never returns, the helpers below can dereference their result straight after the test.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "benchmark set-up failed: " << what << "\n";
  std::abort();
}

ast::EntityUID uid(const std::string& text) {
  auto parsed = parser::cst_to_ast::parse_euid(text);
  if (!parsed) die(text);
  return *parsed;
}

// The id passed in becomes the policy's id; a text that fails to convert ends the run and prints
// that text.
ast::Template template_of(const std::string& text, const std::string& id) {
  auto t = parser::cst_to_ast::parse_policy_template(text, ast::PolicyID(id));
  if (!t) die(text);
  return std::move(*t);
}

// A restricted expression read from policy text.
ast::Expr expr_of(const std::string& text) {
  // The text is wrapped as the one condition of an open policy, so attribute values and contexts
  // go through the same parser as policies. The id "e" is a throwaway, since the template is
  // dropped once its condition is copied out. Whether the expression is restricted is not checked
  // here.
  ast::Template t = template_of("permit(principal, action, resource) when { " + text + " };", "e");
  return *t.body().non_scope_condition();
}

// A text's position gives its id, so the first is "policy0" and inserting one renumbers those
// after it. The attributes read here are the ones build_world gives to users, documents and the
// context. The manager attribute is on one user in four, hence the `has` guard before it is read.
const std::vector<std::string> policy_texts = {
    R"(permit(principal, action == Action::"view", resource in Folder::"root") when { principal.active };)",
    R"(permit(principal in Group::"dept1", action in [Action::"edit", Action::"comment"], resource) when { resource.dept == principal.dept };)",
    R"(permit(principal, action == Action::"delete", resource) when { resource.owner == principal };)",
    R"(forbid(principal, action == Action::"delete", resource) when { resource.classification >= 2 };)",
    R"(permit(principal in Group::"all", action == Action::"comment", resource is Doc);)",
    R"(forbid(principal, action, resource) unless { principal.active };)",
    R"(permit(principal is User, action == Action::"share", resource) when { principal.level > 5 && resource has tags && resource.tags.contains("a") };)",
    R"(permit(principal == User::"u0", action, resource);)",
    R"(permit(principal in Group::"team3", action in Action::"read", resource);)",
    R"(forbid(principal in Group::"team7", action == Action::"edit", resource in Folder::"f3");)",
    R"(permit(principal, action == Action::"view", resource) when { context.ip_ok && context.hour >= 9 && context.hour <= 17 };)",
    R"(permit(principal, action, resource is Folder) when { principal.level >= 8 };)",
    R"(permit(principal in Group::"dept2", action == Action::"view", resource) when { resource.dept like "d*" };)",
    R"(forbid(principal, action == Action::"share", resource) when { context.external };)",
    R"(permit(principal, action in [Action::"view", Action::"comment"], resource) when { principal.email like "*@example.com" && resource.classification < 2 };)",
    R"(permit(principal is User in Group::"dept4", action, resource is Doc in Folder::"f4");)",
    R"(permit(principal, action == Action::"edit", resource) when { resource.owner == principal || principal.level == 9 };)",
    R"(forbid(principal == User::"u13", action, resource);)",
    R"(permit(principal, action == Action::"view", resource) when { ["d1", "d2"].contains(principal.dept) };)",
    R"(permit(principal, action, resource) when { principal has manager && principal.manager == resource.owner };)",
};

// The three parts must fit together: requests name users, documents and actions by the ids the
// store was filled with.
struct World {
  ast::PolicySet policies;
  entities::Entities store;
  std::vector<ast::Request> requests;
};

// Parents are entity references and attribute values are expressions, both as policy text. Each
// value is parsed, checked to be restricted and then handed to the restricted evaluator through
// create; a failure at any step ends the run.
ast::Entity make(const std::string& id, std::vector<std::string> parents,
                 std::vector<std::pair<std::string, std::string>> attrs) {
  evaluator::RestrictedEvaluator restricted(extensions::Extensions::all_available());
  ast::Entity::ExprPairs pairs;
  for (const auto& [name, text] : attrs) {
    auto checked = ast::RestrictedExpr::try_new(expr_of(text));
    if (!checked) die(text);
    pairs.emplace_back(name, std::move(*checked));
  }
  ast::Entity::UidSet parent_set;
  for (const auto& p : parents) parent_set.insert(uid(p));
  auto built = ast::Entity::create(uid(id), pairs, {}, std::move(parent_set), {}, restricted);
  if (!built) die(id);
  return std::move(*built);
}

// Policies come first, then entities, then requests. Everything is derived from loop counters with
// no randomness, so each run decides the same requests over the same data.
World build_world() {
  World world;
  for (std::size_t i = 0; i < policy_texts.size(); ++i) {
    auto st = ast::StaticPolicy::try_from(template_of(policy_texts[i], "policy" + std::to_string(i)));
    // The short circuit matters: the policy is moved into the set only if its conversion
    // succeeded, and a refused addition ends the run too.
    if (!st || !world.policies.add_static(std::move(*st))) die(policy_texts[i]);
  }
  std::vector<ast::Entity> list;
  // Attribute values are parsed as expressions, so a string needs its own quotes inside the text,
  // while numbers, booleans and entity references go in bare.
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  // The department attribute and the group hierarchy agree because 20 teams divide evenly over 5
  // departments: u37 has dept "d2", sits in team17, and team17 sits in dept2. Changing one modulus
  // alone would break that match.
  for (int i = 0; i < 200; ++i) {
    std::vector<std::pair<std::string, std::string>> attrs = {
        {"dept", q("d" + std::to_string(i % 5))},
        {"level", std::to_string(i % 10)},
        {"active", i % 17 == 0 ? "false" : "true"},
        {"email", q("u" + std::to_string(i) + "@example.com")}};
    // Integer division picks the manager: u8 gets u4, and u0 is its own manager.
    if (i % 4 == 0) attrs.emplace_back("manager", "User::\"u" + std::to_string(i / 2) + "\"");
    list.push_back(make("User::\"u" + std::to_string(i) + "\"", {"Group::\"team" + std::to_string(i % 20) + "\""}, attrs));
  }
  for (int t = 0; t < 20; ++t)
    list.push_back(make("Group::\"team" + std::to_string(t) + "\"", {"Group::\"dept" + std::to_string(t % 5) + "\""}, {}));
  for (int d = 0; d < 5; ++d) list.push_back(make("Group::\"dept" + std::to_string(d) + "\"", {"Group::\"all\""}, {}));
  list.push_back(make("Group::\"all\"", {}, {}));
  // Owners are the even-numbered users, doc99 belonging to u198, so 100 documents need at least
  // 199 users. Odd documents carry the tag "a" and even ones do not, which splits the outcome of
  // the tags condition.
  for (int j = 0; j < 100; ++j)
    list.push_back(make("Doc::\"doc" + std::to_string(j) + "\"", {"Folder::\"f" + std::to_string(j % 10) + "\""},
                        {{"owner", "User::\"u" + std::to_string(j * 2) + "\""},
                         {"classification", std::to_string(j % 3)},
                         {"dept", q("d" + std::to_string(j % 5))},
                         {"tags", j % 2 ? "[\"a\", \"b\"]" : "[\"c\"]"}}));
  for (int f = 0; f < 10; ++f) list.push_back(make("Folder::\"f" + std::to_string(f) + "\"", {"Folder::\"root\""}, {}));
  list.push_back(make("Folder::\"root\"", {}, {}));
  for (const char* a : {"view", "comment"}) list.push_back(make(std::string("Action::\"") + a + "\"", {"Action::\"read\""}, {}));
  for (const char* a : {"edit", "delete", "share"})
    list.push_back(make(std::string("Action::\"") + a + "\"", {"Action::\"write\""}, {}));
  list.push_back(make("Action::\"read\"", {}, {}));
  list.push_back(make("Action::\"write\"", {}, {}));
  // Entities above state only their direct parents. Compute mode has the store work out the rest,
  // so that u37 counts as a member of "all" by way of team17 and dept2.
  auto store = entities::Entities::from_entities(std::move(list), nullptr, entities::ClosureMode::Compute,
                                                 extensions::Extensions::all_available());
  if (!store) die(store.error().message());
  world.store = std::move(*store);

  evaluator::RestrictedEvaluator restricted(extensions::Extensions::all_available());
  const char* actions[] = {"view", "edit", "delete", "share", "comment"};
  // The steps 37 and 11 share no factor with 200 and 100, so the 64 requests use 64 different
  // users and 64 different documents. Request 1 is u37 editing doc11 at hour 7, and request 49
  // falls on u13, whom one policy forbids outright. Hours run from 6 to 19, on both sides of the 9
  // to 17 window.
  for (int r = 0; r < 64; ++r) {
    ast::Expr context_expr = expr_of("{ip_ok: " + std::string(r % 3 ? "true" : "false") + ", hour: " +
                                     std::to_string(6 + r % 14) + ", external: " + (r % 5 ? "false" : "true") + "}");
    // The record is built just above from boolean and integer literals alone, so the restriction
    // check that make performs is skipped.
    auto context = ast::Context::from_expr(ast::BorrowedRestrictedExpr::new_unchecked(context_expr), restricted);
    if (!context) die("context");
    world.requests.emplace_back(ast::EntityUIDEntry::known(uid("User::\"u" + std::to_string((r * 37) % 200) + "\"")),
                                ast::EntityUIDEntry::known(uid(std::string("Action::\"") + actions[r % 5] + "\"")),
                                ast::EntityUIDEntry::known(uid("Doc::\"doc" + std::to_string((r * 11) % 100) + "\"")),
                                std::move(*context));
  }
  return world;
}

// Built on the first call and then shared, read-only, by both benchmarks and all their
// repetitions. Callers fetch it ahead of their timed loop, which keeps the set-up out of the
// figures.
const World& world() {
  static const World built = build_world();
  return built;
}

void BM_IsAuthorized(benchmark::State& state) {
  const World& w = world();
  authorizer::Authorizer authorizer;
  std::size_t next = 0, allowed = 0;
  for (auto _ : state) {
    authorizer::Response response = authorizer.is_authorized(w.requests[next], w.policies, w.store);
    allowed += response.decision == authorizer::Decision::Allow;
    benchmark::DoNotOptimize(response);
    next = (next + 1) % w.requests.size();
  }
  // The share of allowed decisions, from 0 to 1. It should hold nearly steady between runs, so a
  // clear shift means decisions changed and not just speed. Small drift is normal, as the
  // iteration count need not be a multiple of 64.
  state.counters["allowed"] = benchmark::Counter(static_cast<double>(allowed) / static_cast<double>(state.iterations()));
}
// Only the aggregates over the ten repetitions are printed, the median among them.
BENCHMARK(BM_IsAuthorized)->Repetitions(10)->ReportAggregatesOnly(true);

// Runs is_authorized_core over the same requests in the same order, so its time can be set beside
// that of is_authorized.
void BM_IsAuthorizedCore(benchmark::State& state) {
  const World& w = world();
  authorizer::Authorizer authorizer;
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(authorizer.is_authorized_core(w.requests[next], w.policies, w.store));
    next = (next + 1) % w.requests.size();
  }
}
BENCHMARK(BM_IsAuthorizedCore)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
