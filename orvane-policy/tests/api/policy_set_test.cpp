#include "orvane_policy/api/policy_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api_support.h"

namespace {

namespace ast = orvane_policy_core::ast;
using orvane_policy::PolicyId;
using orvane_policy::PolicySet;

PolicySet public_set(ast::PolicySet core) {
  auto set = PolicySet::try_from(std::move(core));
  EXPECT_TRUE(set.has_value());
  return *std::move(set);
}

TEST(PolicySetPrinting, JoinsPoliciesInInsertionOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> policies;
    std::string expected;
  };
  const std::string permit_all = "permit(principal, action, resource);";
  const std::string forbid_alice = "forbid(principal == User::\"alice\", action, resource);";
  const std::vector<Case> cases = {
      {"empty set", {}, ""},
      {"one policy, no line break around it", {{"p0", permit_all}}, permit_all},
      {"added order, not id order",
       {{"z", forbid_alice}, {"a", permit_all}},
       forbid_alice + "\n" + permit_all},
      {"three policies, two separators",
       {{"p0", permit_all}, {"p1", forbid_alice}, {"p2", permit_all}},
       permit_all + "\n" + forbid_alice + "\n" + permit_all},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    std::string got = public_set(api_test::static_set(c.policies)).to_string();
    if (got != c.expected) faults.push_back(std::string(c.what) + ": got [" + got + "]");
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(PolicySetPrinting, PrintsConditionsAndAnnotations) {
  auto set = public_set(api_test::static_set(
      {{"p0", "@id(\"x\") permit(principal, action == Action::\"view\", resource) when { context.n > 1 };"}}));
  EXPECT_EQ(set.to_string(),
            "@id(\"x\")\npermit(principal, action == Action::\"view\", resource) when { !((context.n) <= 1) };");
}

TEST(PolicySetPrinting, UnprintablePolicyShowsItsFailureInPlace) {
  // Nested deeper than the printer goes.
  ast::PolicySet core = api_test::static_set({{"p0", "permit(principal, action, resource);"}});
  ASSERT_TRUE(core.add_static(api_test::deep_policy("deep", 1000)).has_value());
  ASSERT_TRUE(core.add_static(ast::StaticPolicy::try_from(*api_test::tmpl("p2", "forbid(principal, action, resource);")).value())
                  .has_value());
  auto set = public_set(std::move(core));
  EXPECT_EQ(set.to_string(),
            "permit(principal, action, resource);\n"
            "<invalid policy: recursion limit reached>\n"
            "forbid(principal, action, resource);");
}

TEST(PolicySetBuilding, TemplatesWithSlotsOnlyAndLinksUnderTheirOwnIds) {
  ast::PolicySet core = api_test::static_set({{"s0", "permit(principal, action, resource);"}});
  auto t = api_test::tmpl("t0", "permit(principal == ?principal, action, resource);");
  ASSERT_TRUE(t);
  ASSERT_TRUE(core.add_template(*t).has_value());
  ast::SlotValues values;
  values.emplace(ast::SlotId::principal(), orvane_policy::EntityUid::from_str("User::\"bob\"").value().core());
  ASSERT_TRUE(core.link(ast::PolicyID("t0"), ast::PolicyID("l0"), std::move(values)).has_value());

  auto set = public_set(std::move(core));
  std::vector<std::string> template_ids, policy_ids;
  for (const auto& [id, t] : set.templates()) template_ids.push_back(id.as_str());
  for (const auto& [id, p] : set.policies()) policy_ids.push_back(id.as_str());
  EXPECT_EQ(template_ids, std::vector<std::string>{"t0"});
  EXPECT_EQ(policy_ids, (std::vector<std::string>{"s0", "l0"}));
  // The template is never printed; the link prints with its slot filled.
  EXPECT_EQ(set.to_string(),
            "permit(principal, action, resource);\npermit(principal == User::\"bob\", action, resource);");
  EXPECT_EQ(set.templates().find(PolicyId("t0"))->printable, "permit(principal == ?principal, action, resource);");
}

}  // namespace
