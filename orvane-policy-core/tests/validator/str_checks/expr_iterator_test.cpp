#include "orvane_policy_core/validator/str_checks/expr_iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/kernel/text_escape.h"
#include "validator/policy_text_support.h"

namespace {

namespace ei = orvane_policy_core::validator::expr_iterator;
namespace ast = orvane_policy_core::ast;
using policy_text::tmpl;

std::vector<std::string> uids(const ast::Template& t) {
  std::vector<std::string> out;
  for (const auto& item : ei::policy_entity_uids(t.body())) out.push_back(item.uid->to_string());
  return out;
}
std::vector<std::string> type_names(const ast::Template& t) {
  std::vector<std::string> out;
  for (const auto& item : ei::policy_entity_type_names(t.body())) out.push_back(item.name->to_string());
  return out;
}

TEST(PolicyIterators, ScopeThenConditionInOrder) {
  auto t = tmpl("p", "permit(principal == User::\"P\", action in [Action::\"X\", Action::\"Y\"], resource) "
                     "when { resource.owner == Dept::\"D\" && resource.owner == Dept::\"D\" };");
  ASSERT_TRUE(t);
  EXPECT_EQ(uids(*t), (std::vector<std::string>{"User::\"P\"", "Action::\"Y\"", "Action::\"X\"", "Dept::\"D\"",
                                                 "Dept::\"D\""}));
  EXPECT_EQ(type_names(*t), (std::vector<std::string>{"User", "Action", "Action", "Dept", "Dept"}));
  for (const auto& item : ei::policy_entity_uids(t->body())) EXPECT_TRUE(item.loc.has_value()) << item.uid->to_string();
}

TEST(PolicyIterators, IsInAndSlots) {
  auto t = tmpl("p", "permit(principal is T in G::\"g\", action, resource is R in ?resource) when { principal is Z };");
  ASSERT_TRUE(t);
  EXPECT_EQ(type_names(*t), (std::vector<std::string>{"G", "T", "R", "Z"}));
  EXPECT_EQ(uids(*t), (std::vector<std::string>{"G::\"g\""}));
}

std::vector<std::string> texts(const ast::Expr& node) {
  std::vector<std::string> out;
  for (const auto& t : ei::text_in_expr(node)) {
    const char* kind = t.kind == ei::TextKindTag::String ? "S:" : t.kind == ei::TextKindTag::Identifier ? "I:" : "P:";
    out.push_back(kind + (t.pattern ? orvane_policy_core::kernel::escape_pattern(t.pattern->elems()) : std::string(t.text)));
  }
  return out;
}

TEST(TextInExpr, OneNodeAtATime) {
  auto t = tmpl("p", "permit(principal, action, resource) when { "
                     "N::T::\"x y\" has a && {b: 1, a: \"s\"}.a like \"q*\" && ip(\"1.2.3.4\").isIpv4() };");
  ASSERT_TRUE(t);
  const ast::Expr cond = *t->body().non_scope_condition();
  std::vector<std::string> all;
  ast::ExprIterator it(cond);
  while (const ast::Expr* node = it.next()) {
    for (auto& s : texts(*node)) all.push_back(s);
  }
  // Walk order: the last conjunct first.
  EXPECT_EQ(all, (std::vector<std::string>{"I:isIpv4", "I:ip", "S:1.2.3.4", "P:q*", "I:a", "I:a", "I:b", "S:s",
                                           "I:a", "I:N", "I:T", "I:x y"}));
}

}  // namespace
