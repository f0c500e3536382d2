// Long policies (a few hundred nodes each) read into templates: their nodes must live on after
// the template and the read are gone, on whichever thread lets go of them last.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

using namespace orvane_policy_core;
using namespace orvane_policy_core::parser;

constexpr std::size_t kLong = 2048;

std::string policy(const std::string& condition) {
  return "@id(\"long\") permit(principal, action, resource) when { " + condition + " };";
}

// `first`, then `step(i)` for i = 1, 2, ... until the policy is a little over `kLong` bytes.
template <class Step>
std::string long_condition(std::string first, Step step) {
  std::string text = std::move(first);
  for (int i = 1; policy(text).size() < kLong + 200; ++i) text += step(i);
  return text;
}

std::vector<std::string> long_policies() {
  auto n = [](int i) { return std::to_string(i); };
  return {
      policy(long_condition("context.a", [&](int i) { return (i % 2 ? " + context.b" : " - ") + n(i); })),
      policy(long_condition("principal.a", [&](int i) { return i % 3 ? ".f" + n(i) : "[\"k " + n(i) + "\"]"; })),
      policy(long_condition("context.x < 1", [&](int i) {
        return std::string(i % 2 ? " && " : " || ") + (i % 4 == 1 ? "!" : "") + "context.x" + n(i) + " != " + n(i) + " * 3";
      })),
      policy(long_condition("if context.a then 1 else 2", [&](int i) {
        return " + (if principal.x" + n(i) + " >= -" + n(i) + " then context.y else context.z.w)";
      })),
      "permit(principal, action, resource) when { context.a } unless { " +
          long_condition("context.b", [&](int i) { return " && resource.owner" + n(i) + " == principal"; }) + " };",
  };
}

// The condition of the template read from the syntax tree, as policy text and in the developer
// form.
struct Expected {
  std::string text;
  std::string form;
};

Expected reference(const std::string& text) {
  auto node = parse_policy(text);
  EXPECT_TRUE(node.has_value());
  auto t = cst_to_ast::to_policy_template(*node, ast::PolicyID("p"));
  EXPECT_TRUE(t.has_value());
  const ast::Expr condition = t->body().condition();
  return {ast::to_string(condition), condition.debug_form()};
}

TEST(LongPolicy, NodesOutliveTheirTemplateAndRead) {
  for (const std::string& text : long_policies()) {
    const Expected want = reference(text);
    std::shared_ptr<const ast::Expr> condition;
    {
      auto read = cst_to_ast::parse_policy_template(text, ast::PolicyID("p"));
      ASSERT_TRUE(read.has_value());
      condition = std::make_shared<const ast::Expr>(read->body().condition());
    }  // the template and the reader are gone
    EXPECT_EQ(ast::to_string(*condition), want.text);
    EXPECT_EQ(condition->debug_form(), want.form);
  }
}

TEST(LongPolicy, NodesSharedBetweenThreadsAreReleasedByTheLastHolder) {
  const std::string text = long_policies()[2];
  const Expected want = reference(text);
  constexpr int kHolders = 4;
  std::vector<std::shared_ptr<const ast::Expr>> handed(kHolders);
  {
    auto read = cst_to_ast::parse_policy_template(text, ast::PolicyID("p"));
    ASSERT_TRUE(read.has_value());
    auto condition = std::make_shared<const ast::Expr>(read->body().condition());
    for (auto& slot : handed) slot = condition;
  }
  std::latch start(kHolders);
  std::vector<std::thread> holders;
  std::vector<int> agreed(kHolders, 0);
  for (int h = 0; h < kHolders; ++h) {
    holders.emplace_back([&, h] {
      start.arrive_and_wait();
      auto mine = std::move(handed[h]);
      if (ast::to_string(*mine) == want.text) ++agreed[h];
      if (mine->debug_form() == want.form) ++agreed[h];
    });
  }
  for (auto& t : holders) t.join();
  EXPECT_EQ(agreed, std::vector<int>(kHolders, 2));
}

}  // namespace
