// Policy text read into a syntax tree and printed back: the printer writes the tree, not the
// source characters, so normal-form text comes back unchanged and anything else comes back in
// normal form (no comments or line breaks, one space around infix operators).
#include <gtest/gtest.h>

#include <string>

#include "orvane_policy_core/parser/cst_printer.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

using namespace orvane_policy_core::parser;
using cst::view;

// The condition of `permit(principal, action, resource) when { <condition> };` printed back.
std::string print_condition(const std::string& condition) {
  auto policy = parse_policy("permit(principal, action, resource) when { " + condition + " };");
  if (!policy) return "parse failed: " + policy.error().front().message();
  const auto& conds = policy->node->impl.conds;
  if (conds.size() != 1 || !conds[0].node->expr) return "no condition";
  return cst::to_text(view(*conds[0].node->expr));
}

// The first scope element of `permit(<element>, action, resource);` printed back.
std::string print_scope_element(const std::string& element) {
  auto policy = parse_policy("permit(" + element + ", action, resource);");
  if (!policy) return "parse failed: " + policy.error().front().message();
  return cst::to_text(*policy->node->impl.variables.at(0).node);
}

TEST(CstPrinterRoundTrip, NormalFormConditionsPrintBackUnchanged) {
  for (std::string text : {
           "!!x.f(1, [2])",
           "{a: 1, \"b\": [true, false]}",
           "f()",
           "[]",
           "{}",
           "User::{}",
           "A::B::{a: 1, b: \"s\"}",
           "principal.principal.if.then",
           "\"a\\nb\\u{1F600}\"",
           "a = b",
           "a < b <= c >= d > e != f == g in h",
           "x has a.b && x has if && y has if.c",
           "x like \"*a\\*\" || x is N::T || x is T in G::\"g\"",
           "if a then b else c || d",
           "(if a then b else c) || d",
           "-1 * 2 / 3 % 4 - 5 + 6",
           "a - -b",
           "----1",
           "x[\"k\"][0].y(?principal, ?resource, ?other)",
           "{if: 1, then: 2}",
           "A::if::T::\"x\"",
           "18446744073709551615",
           "(a)(b)",
           "1.a",
           "\"s\"(1)",
       })
    EXPECT_EQ(print_condition(text), text);
}

TEST(CstPrinterRoundTrip, OtherTextComesBackInNormalForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b   // comment\n * c", "a + b * c"},
      {"!!!!!x", "!!!!!!!!!!x"},              // over-limit runs keep no count
      {"-------1", "----------1"},
      {"- - x", "--x"},
      {"a--b", "a - -b"},
      {"f( 1 , 2 , )", "f(1, 2)"},             // the trailing comma leaves nothing in the tree
      {"[ 1 ,\n 2 , ]", "[1, 2]"},
      {"{ \"k\" : v , }", "{\"k\": v}"},
      {"User :: { a : 1 , }", "User::{a: 1}"},
      {"if\ta\tthen\tb\telse\tc", "if a then b else c"},
      {"( a )", "(a)"},
      {"a==b", "a == b"},
      {"007", "7"},
  };
  for (const auto& [text, printed] : cases) EXPECT_EQ(print_condition(text), printed) << text;
}

TEST(CstPrinterRoundTrip, ScopeElementsPrintInSourceOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"resource is Photo in Album::\"a\"", "resource is Photo in Album::\"a\""},
      {"principal : User", "principal: User"},
      {"principal==?principal", "principal == ?principal"},
      {"principal in G is T", "principal in G is T"},
      {"principal is User", "principal is User"},
      {"principal = x", "principal = x"},
      {"principal", "principal"},
  };
  for (const auto& [text, printed] : cases) EXPECT_EQ(print_scope_element(text), printed) << text;
}

}  // namespace
