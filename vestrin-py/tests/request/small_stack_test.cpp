// The deepest input each nesting count allows, decided on a thread with a 256 KiB stack: an
// answer or "recursion limit reached", never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/small_stack.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/service_schema/builder.h"
#include "vestrin_py/request/decision.h"
#include "vestrin_py/request/json_input.h"
#include "vestrin_py/request/request_event.h"

namespace {

using orvane_policy_core::testing_support::on_small_stack;

constexpr std::size_t small_stack = 256 * 1024;

// "Allow", "Deny" or "NoDecision", or the failing step's message.
std::string decide(const std::string& policy, const std::string& schema, const std::string& input_json) {
  namespace vl = vestrin_language;
  const auto policy_schema = vl::policy_schema::PolicySchema::from_orvaneschema_str(schema);
  auto lowered = vl::policy_set::LoweredPolicySet::from_str(policy, vl::service_schema::defaults(), policy_schema);
  if (!lowered) return "lowering: " + lowered.error().display();
  auto authorizer = vl::authorize::Authorizer::create(lowered->lowered());
  if (!authorizer) return "authorizer: " + authorizer.error().display();
  // The module's road: the input read in the form this authorizer takes, then decided from the texts.
  auto input = vestrin_py_native::read_request_input(input_json, *authorizer);
  if (!input) return "request: " + input.error();
  return std::string(vestrin_py_native::decision_string_of(
      authorizer->decide_request_decision({"Action::view", "User::\"alice\"", "Doc::\"d\""}, *std::move(input))));
}

std::string repeat(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

// A schema whose `view` context holds `input` of the given type.
std::string schema_with_input(const std::string& input_type) {
  return "entity User; entity Doc;\n"
         "action view appliesTo { principal: [User], resource: [Doc], context: { input: " +
         input_type + " } };\n";
}

const std::string permit_view = "permit(principal, action == Action::\"view\", resource);";

std::string nested_records(std::size_t depth) { return repeat("{ a: ", depth) + "Long" + repeat(" }", depth); }
std::string nested_sets(std::size_t depth) { return repeat("Set<", depth) + "Long" + repeat(">", depth); }
std::string nested_parens(std::size_t depth) {
  return "permit(principal, action == Action::\"view\", resource) when { " + repeat("(", depth) + "true" +
         repeat(")", depth) + " };";
}

// The largest depth up to `ceiling` at which `accepted` holds (it holds at 1 and, past some
// depth, never again), found on the calling thread.
std::size_t deepest(std::size_t ceiling, const std::function<bool(std::size_t)>& accepted) {
  std::size_t low = 1, high = ceiling;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (accepted(mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

bool refused_for_depth(const std::string& outcome) { return outcome.find("recursion limit reached") != std::string::npos; }

TEST(SmallStack, TheDeepestAllowedInputsDecideOrStopCleanly) {
  struct Case {
    std::string what;
    std::function<std::string(std::size_t)> make;  // the outcome at a depth
    std::size_t ceiling;
  };
  const std::vector<Case> cases = {
      {"schema records", [](std::size_t n) { return decide(permit_view, schema_with_input(nested_records(n)), "{}"); },
       2000},
      {"schema sets", [](std::size_t n) { return decide(permit_view, schema_with_input(nested_sets(n)), "{}"); }, 2000},
      {"input_json", [](std::size_t n) {
         return decide(permit_view, schema_with_input("{}"), "{\"v\": " + repeat("[", n) + repeat("]", n) + "}");
       },
       400},
      {"policy nesting", [](std::size_t n) { return decide(nested_parens(n), schema_with_input("{}"), "{}"); }, 4000},
  };
  for (const auto& c : cases) {
    // Found on this thread's full stack, where the nesting count sets the limit.
    const std::size_t depth = deepest(c.ceiling, [&](std::size_t n) { return c.make(n) == "Allow"; });
    ASSERT_LT(depth, c.ceiling) << c.what;
    ASSERT_NE(c.make(depth + 1), "Allow") << c.what << " past " << depth;
    // On the small stack a walk may stop early: a step fails with "recursion limit reached", and a
    // decision whose evaluation failed is Deny, as every failure of the decision road is. (The
    // module runs on a stack of its own, so its answers are the full stack's.)
    std::string outcome;
    on_small_stack(small_stack, [&] { outcome = c.make(depth); });
    if (!refused_for_depth(outcome) && outcome != "Deny") {
      EXPECT_EQ(outcome, "Allow") << c.what << " at " << depth;
    }
  }
}

// Temporal chains of `&&` and runs of `!` are one level to every step of the road (reading,
// expansion, checks, lowering, relativization, compiling, deciding): however long, they decide
// on a small stack, where any step taking a frame per link would stop. The stack guard keeps
// 100 KiB of any stack free and the road's own frames take over 60 KiB (a short chain stops on a
// 160 KiB stack), so a 192 KiB stack leaves the links under a third of what 256 KiB would: with
// three eighths of the links, each has fewer bytes than there, and a frame per link stops as
// surely, on shorter texts.
TEST(SmallStack, LongTemporalChainsAndRunsDecide) {
  const std::string counted = "count_within(1h, Action::\"view\"::request {}) >= 1";
  const std::string seen = "Action::\"view\"::request {}";
  auto permit_when = [](const std::string& condition) {
    return "permit(principal, action == Action::\"view\", resource) when temporal { " + condition + " };";
  };
  auto chain = [](const std::string& term, std::size_t n) {
    std::string out = term;
    for (std::size_t i = 1; i < n; ++i) out += " && " + term;
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {permit_when(repeat("!", 37500) + counted), "Allow"},
      {permit_when(repeat("!", 37501) + counted), "Deny"},
      {permit_when(chain(counted, 7813)), "Allow"},
      {permit_when(chain(seen, 18750) + " && " + repeat("!", 18751) + seen), "Deny"},
  };
  std::string faults;
  on_small_stack(192 * 1024, [&] {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::string outcome = decide(cases[k].first, schema_with_input("{}"), "{}");
      if (outcome != cases[k].second) faults += std::to_string(k) + ": " + outcome.substr(0, 200) + "\n";
    }
  });
  EXPECT_EQ(faults, "");
}

}  // namespace
