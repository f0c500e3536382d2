// Deep but legal conditions decide by their value, whatever stack the deciding thread has: a
// forbid whose condition holds denies on the main thread, on an 8 MiB thread and on a 256 KiB
// thread alike, at every length the reader accepts. A limit of the machine (the stack guard)
// fails the request instead of dropping one policy.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "evaluator/eval_support.h"
#include "orvane_policy_core/authorizer/authorizer.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "support/small_stack.h"

namespace orvane_policy_core::authorizer {
namespace {

using namespace eval_support;

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// A condition of `n` levels that holds. Chains fold as they are read, so the reader takes any
// length; records, sets and `if`s nest, and the reader bounds their depth. Operands are not
// literals, so no maker folds a chain away before it is evaluated.
constexpr std::string_view same = "principal == principal";
constexpr std::string_view other = "principal != principal";
struct Construct {
  const char* name;
  std::function<std::string(std::size_t)> condition;
  bool nests;
};

const std::vector<Construct>& constructs() {
  static const std::vector<Construct> all = {
      {"!", [](std::size_t n) { return repeat("!", 2 * n) + "(" + std::string(same) + ")"; }, false},
      {"-", [](std::size_t n) { return repeat("-", 2 * n) + "1 == 1"; }, false},
      {"+", [](std::size_t n) { return "0" + repeat(" + 1", n) + " > 0"; }, false},
      {"*", [](std::size_t n) { return "1" + repeat(" * 1", n) + " == 1"; }, false},
      {"&&", [](std::size_t n) { return std::string(same) + repeat(" && " + std::string(same), n); }, false},
      {"||", [](std::size_t n) { return repeat(std::string(other) + " || ", n) + std::string(same); }, false},
      {"if", [](std::size_t n) { return repeat("if " + std::string(other) + " then false else ", n) + "true"; }, true},
      {"member", [](std::size_t n) { return "principal" + repeat(".self", n) + " == principal"; }, false},
      {"record", [](std::size_t n) { return repeat("{a: ", n) + "1" + repeat("}", n) + " != 1"; }, true},
      {"set", [](std::size_t n) { return repeat("[", n) + "1" + repeat("]", n) + " != 1"; }, true},
  };
  return all;
}

std::string forbid_when(const std::string& condition) {
  return "forbid(principal, action, resource) when { " + condition + " };";
}

bool reads(const std::string& text) {
  return parser::cst_to_ast::parse_policy_template(text, ast::PolicyID("f")).has_value();
}

// Chains are tried up to this length.
constexpr std::size_t longest_tried = 20000;

// The largest length up to `longest_tried` the reader accepts, found by halving. A nesting bound
// lies far below the longest length tried: doubling up to it first reads short texts only, where
// halving down from the longest would read long ones it refuses.
std::size_t search_largest_read(const Construct& c) {
  if (reads(forbid_when(c.condition(longest_tried)))) return longest_tried;
  std::size_t good = 1, bad = longest_tried;
  for (std::size_t next = 2; next < bad; next *= 2) {
    if (!reads(forbid_when(c.condition(next)))) {
      bad = next;
      break;
    }
    good = next;
  }
  while (bad - good > 1) {
    std::size_t mid = (good + bad) / 2;
    (reads(forbid_when(c.condition(mid))) ? good : bad) = mid;
  }
  return good;
}

// The search reads some fifteen long policies a construct; both tests below ask for every
// construct's length, so each is searched once, the first time it is asked for.
std::size_t largest_read(const Construct& c) {
  static const std::vector<std::size_t> found = [] {
    std::vector<std::size_t> out;
    for (const Construct& each : constructs()) out.push_back(search_largest_read(each));
    return out;
  }();
  return found.at(static_cast<std::size_t>(&c - constructs().data()));
}

// An unconditional permit and a forbid when `condition`.
ast::PolicySet policy_set_of(const std::string& condition) {
  ast::PolicySet set;
  for (auto [id, text] : {std::pair<std::string, std::string>{"p", "permit(principal, action, resource);"},
                          std::pair<std::string, std::string>{"f", forbid_when(condition)}}) {
    auto st = ast::StaticPolicy::try_from(template_of(text, id));
    EXPECT_TRUE(st.has_value()) << id;
    EXPECT_TRUE(set.add_static(std::move(*st)).has_value()) << id;
  }
  return set;
}

class DeepConditions : public ::testing::Test {
 protected:
  std::string decide(const ast::PolicySet& set) const {
    ast::Request req = request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", ast::Context::empty());
    Response response = Authorizer().is_authorized(req, set, entities_);
    // The decision alone, taken on the same stack, is the response's.
    EXPECT_EQ(Authorizer().decide(req, set, entities_), response.decision);
    std::string out = response.decision == Decision::Allow ? "Allow" : "Deny";
    for (const auto& id : response.diagnostics.reason) out += " " + id.as_str();
    for (const AuthorizationError& e : response.diagnostics.errors) out += " | " + e.message();
    return out;
  }

  // The answer on the main thread, on an 8 MiB thread and on a 256 KiB thread.
  std::vector<std::string> on_every_stack(const ast::PolicySet& set) const {
    std::vector<std::string> out{decide(set)};
    for (std::size_t size : {std::size_t{8} << 20, std::size_t{256} << 10}) {
      std::string got;
      testing_support::on_small_stack(size, [&] { got = decide(set); });
      out.push_back(got);
    }
    return out;
  }

  entities::Entities entities_ = store({entity("User::\"alice\"", {}, {{"self", "User::\"alice\""}})});
};

TEST_F(DeepConditions, ForbidsDenyOnEveryStackAtEveryAcceptedLength) {
  Faults faults;
  for (const Construct& c : constructs()) {
    std::size_t largest = largest_read(c);
    if (largest < longest_tried) {
      // One more level is refused when the policy is read, never met first at decision time.
      faults.check(std::string(c.name) + " one past the largest read",
                   reads(forbid_when(c.condition(largest + 1))) ? "read" : "refused", "refused");
    }
    if (c.nests) faults.check(std::string(c.name) + " is bounded", largest < longest_tried ? "yes" : "no", "yes");
    for (std::size_t n : {std::size_t{1}, largest}) {
      ast::PolicySet set = policy_set_of(c.condition(n));
      std::string what = std::string(c.name) + " x" + std::to_string(n);
      for (const std::string& answer : on_every_stack(set)) faults.check(what, answer, "Deny f");
    }
  }
  EXPECT_EQ(faults.text(), "");
}

// The same conditions under a `permit` decide Allow everywhere: the forbid's answer above is the
// value of its condition, not a failure.
TEST_F(DeepConditions, PermitsAllowOnEveryStack) {
  Faults faults;
  for (const Construct& c : constructs()) {
    std::size_t n = largest_read(c);
    ast::PolicySet set;
    auto st = ast::StaticPolicy::try_from(template_of("permit(principal, action, resource) when { " + c.condition(n) + " };", "p"));
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(set.add_static(std::move(*st)).has_value());
    for (const std::string& answer : on_every_stack(set)) faults.check(c.name, answer, "Allow p");
  }
  EXPECT_EQ(faults.text(), "");
}

// With too little stack for even one step, the request fails: Deny with the error reported, even
// where the failing policy is a forbid and a permit holds.
TEST_F(DeepConditions, AStackGuardTripFailsTheRequest) {
  ast::PolicySet set = policy_set_of("principal.self == principal");
  ASSERT_EQ(decide(set), "Deny f");
  std::string got;
  testing_support::on_small_stack(std::size_t{256} << 10, [&] {
    // Bounds that leave less than the guard's margin make every evaluation step refuse.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    kernel::StackBoundsScope tight{kernel::StackBounds{here - kernel::minimum_free_stack / 2, here + 4096}};
    got = decide(set);
  });
  EXPECT_EQ(got, "Deny | error while evaluating policy `f`: recursion limit reached");
}

}  // namespace
}  // namespace orvane_policy_core::authorizer
