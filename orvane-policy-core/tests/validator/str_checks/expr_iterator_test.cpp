/*
 * Checks the walks that list what a policy mentions: entity uids, entity type names and the pieces
 * of text in an expression. `uids` and `type_names` turn the walks over a policy body into
 * strings, so the tests can pin the exact order, repeats included. One test holds the combined
 * walk against the two separate ones, and the last steps through a condition node by node with
 * ExprIterator and collects the text of each.
 */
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

// Keeps repeats and the order of the walk, since both are part of what the tests compare.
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
  // The scope comes before the condition, but the action list is met from its end: `Y`, then `X`.
  // `Dept::"D"` is written twice and listed twice. The unconstrained `resource` adds nothing.
  EXPECT_EQ(uids(*t), (std::vector<std::string>{"User::\"P\"", "Action::\"Y\"", "Action::\"X\"", "Dept::\"D\"",
                                                 "Dept::\"D\""}));
  // Each uid also yields its type name, so this list runs parallel to the one above.
  EXPECT_EQ(type_names(*t), (std::vector<std::string>{"User", "Action", "Action", "Dept", "Dept"}));
  for (const auto& item : ei::policy_entity_uids(t->body())) EXPECT_TRUE(item.loc.has_value()) << item.uid->to_string();
}

TEST(PolicyIterators, IsInAndSlots) {
  auto t = tmpl("p", "permit(principal is T in G::\"g\", action, resource is R in ?resource) when { principal is Z };");
  ASSERT_TRUE(t);
  // For `is T in G::"g"` the type of the uid comes before the tested type. The slot `?resource`
  // holds no uid, so that constraint gives only `R`, and `Z` comes from the condition.
  EXPECT_EQ(type_names(*t), (std::vector<std::string>{"G", "T", "R", "Z"}));
  EXPECT_EQ(uids(*t), (std::vector<std::string>{"G::\"g\""}));
}

// Renders a location as "start..end", or "-" when there is none, so that a missing location on one
// side shows up as a mismatch.
std::string at(const std::optional<orvane_policy_core::parser::Loc>& loc) {
  return loc ? std::to_string(loc->start()) + ".." + std::to_string(loc->end()) : "-";
}

// Both lists from one walk are the two walks' lists, items and locations alike, in order.
TEST(PolicyIterators, OneWalkGivesBothLists) {
  // The first policy mentions no entity at all and covers empty lists. The others mix scope
  // constraints with sets, records, conditionals, `has` paths and `is ... in` tests.
  const std::vector<std::string> texts = {
      "permit(principal, action, resource);",
      "permit(principal == User::\"P\", action in [Action::\"X\", Action::\"Y\"], resource is R in G::\"g\") "
      "when { resource.owner == Dept::\"D\" && principal is Z };",
      "permit(principal is T in G::\"g\", action, resource is R in ?resource) when { principal is Z };",
      // Shared paths: the uid under a `has` path is met at every step.
      "forbid(principal, action == Action::\"v\", resource) when { User::\"u\".a has b.c.d && resource is Q };",
      "permit(principal, action, resource) when { [A::\"1\", B::\"2\"].contains(principal) || "
      "(if principal is C then {k: D::\"3\"}.k has x.y else E::\"4\" in principal) };",
      "permit(principal, action, resource) unless { principal is N::M in N::G::\"x\" && context.a has b };",
  };
  for (const std::string& text : texts) {
    auto t = tmpl("p", text);
    ASSERT_TRUE(t) << text;
    const ei::PolicyEntityItems both = ei::policy_entity_items(t->body());
    const auto uids = ei::policy_entity_uids(t->body());
    const auto names = ei::policy_entity_type_names(t->body());
    // The sizes are asserted first because the loop indexes both lists with the same counter.
    ASSERT_EQ(both.uids.size(), uids.size()) << text;
    for (std::size_t i = 0; i < uids.size(); ++i) {
      EXPECT_EQ(both.uids[i].uid, uids[i].uid) << text << " uid " << i;
      EXPECT_EQ(at(both.uids[i].loc), at(uids[i].loc)) << text << " uid " << i;
    }
    ASSERT_EQ(both.type_names.size(), names.size()) << text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(both.type_names[i].name, names[i].name) << text << " name " << i;
      EXPECT_EQ(at(both.type_names[i].loc), at(names[i].loc)) << text << " name " << i;
    }
  }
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
  // Kept in a local so that the expression outlives the iterator and the node pointers it hands
  // out.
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
