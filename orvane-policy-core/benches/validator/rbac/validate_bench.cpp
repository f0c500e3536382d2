// Validating a realistic policy set: 100 policies over a schema of 7 entity types and 8 actions
// (hierarchies, optional attributes, tags, extension types, action groups), in strict mode.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/validator/rbac/validator.h"
#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
namespace v = orvane_policy_core::validator;
namespace js = orvane_policy_core::validator::json_schema;

// A trailing `?` on an attribute name marks it optional and is cut off, so `manager?` becomes the
// optional attribute `manager` and `name` stays required. Names must not be empty, since `back()`
// reads their last character. The vector is taken by value so that each type can be moved out of
// it.
RawType rec(std::vector<std::pair<std::string, RawType>> attrs) {
  js::AttributesMap<RawName> map;
  for (auto& [name, ty] : attrs) {
    const bool optional = name.back() == '?';
    js::TypeOfAttribute<RawName> attr(std::move(ty));
    attr.required = !optional;
    map.emplace(optional ? name.substr(0, name.size() - 1) : name, std::move(attr));
  }
  return RawType::record(std::move(map));
}
RawType ext(std::string_view n) { return RawType::extension(uid(n)); }

// Gives null when the fragment does not build, which the benchmark tests before use. The policies
// below depend on the exact attributes, optional markers and tag types declared here, so a change
// on one side usually needs one on the other.
std::shared_ptr<const v::schema::ValidatorSchema> schema() {
  const RawType s = RawType::string(), l = RawType::long_(), b = RawType::boolean();
  Doc doc;
  doc.entity("", "Org", {}, rec({{"name", s}}));
  doc.entity("", "Team", raws({"Org"}), rec({{"name", s}, {"size", l}}));
  // The last argument is the type of the entity's tags: strings here, longs for `Document`.
  // `manager?` refers back to `User` and is optional, so a policy has to test `has manager` before
  // reading it.
  doc.entity("", "User", raws({"Team"}),
             rec({{"name", s}, {"email", s}, {"level", l}, {"manager?", ent("User")}, {"roles", RawType::set(s)},
                  {"address", rec({{"city", s}, {"zip?", l}})}}),
             s);
  doc.entity("", "Folder", raws({"Folder", "Team"}), rec({{"name", s}, {"owner", ent("User")}}));
  doc.entity("", "Document", raws({"Folder"}),
             rec({{"owner", ent("User")}, {"classification", s}, {"size", l}, {"created", ext("datetime")},
                  {"shared", RawType::set(ent("User"))}, {"public", b}, {"labels?", RawType::set(s)}}),
             l);
  doc.entity("", "Project", raws({"Org"}), rec({{"budget", ext("decimal")}, {"members", RawType::set(ent("User"))}}));
  doc.entity("", "Device", {}, rec({{"ip", ext("ipaddr")}, {"trusted", b}}));
  // The context of every action that applies to something except `share`, which has its own record
  // with `with` and without `risk`.
  const RawType ctx = rec({{"ip", ext("ipaddr")}, {"time", ext("datetime")}, {"mfa", b}, {"risk?", l}});
  // Both actions are members of `readOnly`, so a policy scoped to `action in Action::"readOnly"`
  // covers them. The group itself is declared further down, with no principals or resources.
  for (const char* a : {"read", "comment"}) {
    doc.action("", a, raws({"User"}), raws({"Document", "Folder"}), ctx, std::vector{parent("readOnly")});
  }
  doc.action("", "write", raws({"User"}), raws({"Document"}), ctx);
  doc.action("", "delete", raws({"User"}), raws({"Document", "Folder"}), ctx);
  doc.action("", "share", raws({"User"}), raws({"Document"}), rec({{"with", ent("User")}, {"mfa", b}}));
  doc.action("", "manage", raws({"User"}), raws({"Project"}), ctx);
  doc.action("", "login", raws({"User"}), raws({"Device"}), ctx);
  doc.bare_action("", "readOnly");
  auto built = v::schema::ValidatorSchema::from_fragment(doc.fragment,
                                                         orvane_policy_core::extensions::Extensions::all_available());
  return built ? *built : nullptr;
}

// Ten shapes of policy, each written ten times with different constants.
std::vector<std::string> policy_texts() {
  std::vector<std::string> out;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    // `readOnly` actions also apply to `Folder`, which has no `classification`; the `is Document`
    // test has to come first for that access to type-check.
    out.push_back("permit(principal in Team::\"t" + n + "\", action in Action::\"readOnly\", resource in Folder::\"f" + n +
                  "\") when { resource is Document && resource.classification != \"secret\" && context.mfa };");
    // `labels` is optional, so `has labels` guards the read.
    out.push_back("permit(principal, action == Action::\"write\", resource) when { resource.owner == principal || "
                  "principal in resource.shared } unless { resource has labels && resource.labels.contains(\"locked" + n + "\") };");
    // The threshold is the digit followed by 0: i = 3 gives 30 and i = 0 gives 00. The scope is
    // open to all actions, so the `has risk` guard covers both the contexts where `risk` is
    // optional and that of `share`, which lacks it.
    out.push_back("forbid(principal, action, resource) when { context has risk && context.risk > " + n + "0 };");
    // `i % 9 + 1` keeps the day to one digit after the written 0: i = 8 gives 09 and i = 9 wraps
    // to 01.
    out.push_back("permit(principal, action == Action::\"delete\", resource is Document) when { principal.level >= " + n +
                  " && resource.size < 1000000 && resource.created < datetime(\"2030-01-0" + std::to_string(i % 9 + 1) + "\") };");
    out.push_back("permit(principal, action == Action::\"share\", resource) when { context.with.address.city == principal.address.city "
                  "&& principal.roles.containsAny([\"admin\", \"editor" + n + "\"]) };");
    out.push_back("permit(principal, action == Action::\"manage\", resource) when { principal in resource.members && "
                  "resource.budget.lessThan(decimal(\"" + n + "000.50\")) };");
    out.push_back("permit(principal, action == Action::\"login\", resource) when { resource.trusted && "
                  "context.ip.isInRange(ip(\"10." + n + ".0.0/16\")) && resource.ip == context.ip };");
    // Tags are read only behind `hasTag`. `tier` is compared as a long and `dept` matched as a
    // string, following the tag types of `Document` and `User`.
    out.push_back("permit(principal, action == Action::\"read\", resource is Document) when { resource.hasTag(\"tier\") && "
                  "resource.getTag(\"tier\") <= " + n + " && principal.hasTag(\"dept\") && principal.getTag(\"dept\") like \"eng*\" };");
    out.push_back("forbid(principal, action, resource is Document) when { principal has manager && principal.manager.level > "
                  "principal.level + " + n + " && !resource.public };");
    // The two actions apply to documents and folders. Only `Document` is read for `owner.email` in
    // the first branch, and the other branch reads `name`, which `Folder` has and `Document` does
    // not.
    out.push_back("permit(principal == User::\"u" + n + "\", action in [Action::\"read\", Action::\"comment\"], resource) "
                  "when { if resource is Document then resource.owner.email like \"*@example.com\" else resource.name == \"x" + n + "\" };");
  }
  return out;
}

// Ids follow the position in the list: shape k of round i is `p` followed by 10 * i + k, so `p23`
// is the `delete` policy with constant 2. A text that fails to parse or convert is left out, which
// shows only as a set smaller than 100.
orvane_policy_core::ast::PolicySet policy_set() {
  orvane_policy_core::ast::PolicySet set;
  auto texts = policy_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto t = orvane_policy_core::parser::cst_to_ast::parse_policy_template(texts[i], orvane_policy_core::ast::PolicyID("p" + std::to_string(i)));
    if (!t) continue;
    auto p = orvane_policy_core::ast::StaticPolicy::try_from(std::move(*t));
    if (p) (void)set.add_static(std::move(*p));
  }
  return set;
}

void BM_Validate100Policies(benchmark::State& state) {
  auto s = schema();
  if (!s) {
    state.SkipWithError("schema does not build");
    return;
  }
  const auto set = policy_set();
  v::Validator validator(s);
  // One untimed run confirms that all policies were kept and validate without errors or warnings;
  // otherwise the loop would time a smaller set or the reporting of problems.
  const auto first = validator.validate(set, v::ValidationMode::Strict);
  if (set.size() != 100 || !first.errors.empty() || !first.warnings.empty()) {
    state.SkipWithError(("expected 100 valid policies, got " + std::to_string(set.size()) + " with " +
                         std::to_string(first.errors.size()) + " errors: " +
                         (first.errors.empty() ? std::string() : first.errors.front().message()))
                            .c_str());
    return;
  }
  for (auto _ : state) {
    auto result = validator.validate(set, v::ValidationMode::Strict);
    benchmark::DoNotOptimize(result);
  }
  // Counts policies rather than runs, so the reported rate is policies per second; the 100 matches
  // the size checked above.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Validate100Policies)->Unit(benchmark::kMillisecond);

}  // namespace
