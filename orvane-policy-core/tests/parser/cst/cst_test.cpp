#include "orvane_policy_core/parser/cst.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "orvane_policy_core/parser/cst_printer.h"
#include "parser/cst/tree_builders.h"
#include "support/small_stack.h"

namespace {

using namespace tree_builders;
using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;

TEST(CstNode, WithLocAndMapKeepTheLocation) {
  auto src = share_source("abc def");
  auto located = Node<std::string>::with_loc("abc", Loc::make(0, 3, src));
  ASSERT_TRUE(located.has_value());
  auto mapped = located.map([](const std::string& s) { return s.size(); });
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(*mapped.node, 3u);
  ASSERT_TRUE(mapped.loc.has_value());
  EXPECT_EQ(mapped.loc->start(), 0u);
  EXPECT_EQ(mapped.loc->end(), 3u);
  EXPECT_EQ(mapped.loc->src.get(), src.get());

  auto absent = Node<std::string>::absent(Loc::make(4, 7, src));
  auto mapped_absent = std::move(absent).map([](std::string s) { return s + "!"; });
  EXPECT_FALSE(mapped_absent.has_value());
  ASSERT_TRUE(mapped_absent.loc.has_value());
  EXPECT_EQ(mapped_absent.loc->start(), 4u);
}

TEST(CstNode, ComparesAndOrdersByValueAlone) {
  auto src = share_source("a  a b");
  auto first = Node<std::string>::with_loc("a", Loc::make(0, 1, src));
  auto second = Node<std::string>::with_loc("a", Loc::make(3, 4, src));
  auto other = Node<std::string>::with_loc("b", Loc::make(5, 6, src));
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(first == other);
  EXPECT_TRUE(first < other);
  EXPECT_TRUE(Node<std::string>::absent() < first);  // an absent value orders first

  // Equal keys at different places count as one key in an ordered map.
  std::map<Node<std::string>, int> keys;
  keys[first] = 1;
  keys[second] = 2;
  keys[other] = 3;
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.at(first), 2);
}

TEST(CstTree, CopiesAreDeepAndShareTheSourceText) {
  auto src = share_source("if a then [b.c] else {k: -1}");
  Node<Expr> original = if_then_else(ex(var("a")), ex(set({ex(member(var("b"), {field(id("c"))}))})),
                                     ex(record({{ex(var("k")), ex(unary(NegOp{NegOp::Dash{1}}, up(num(1))))}})));
  original.loc = Loc::make(0, 28, src);
  std::get<ExprData::If>(original.node->data().value).condition.loc = Loc::make(3, 4, src);

  Node<Expr> copy = original;
  EXPECT_EQ(to_text(view(copy)), "if a then [b.c] else {k: -1}");
  ASSERT_NE(&copy.node->data(), &original.node->data());
  const auto& copied_if = std::get<ExprData::If>(copy.node->data().value);
  ASSERT_TRUE(copied_if.condition.loc.has_value());
  EXPECT_EQ(copied_if.condition.loc->src.get(), src.get());
  EXPECT_EQ(copied_if.condition.loc->start(), 3u);

  // Changing the copy deep down leaves the original alone, and the other way round.
  auto& copied_then = std::get<ExprData::If>(copy.node->data().value).then_branch;
  std::get<Primary::EList>(sole_primary(copied_then).value).elements.clear();
  EXPECT_EQ(to_text(view(copy)), "if a then [] else {k: -1}");
  EXPECT_EQ(to_text(view(original)), "if a then [b.c] else {k: -1}");

  Node<Expr> assigned = ex(num(5));
  assigned = original;
  auto& original_then = std::get<ExprData::If>(original.node->data().value).then_branch;
  sole_primary(original_then) = *var("z").node;
  EXPECT_EQ(to_text(view(original)), "if a then z else {k: -1}");
  EXPECT_EQ(to_text(view(assigned)), "if a then [b.c] else {k: -1}");

  // Moving hands the box over without copying it.
  const ExprData* box = &assigned.node->data();
  Node<Expr> moved = std::move(assigned);
  EXPECT_EQ(&moved.node->data(), box);
  Node<Expr> target = ex(num(1));
  target = std::move(moved);
  EXPECT_EQ(&target.node->data(), box);
}

// Ways of nesting one expression inside another. Recursing once per level would need several
// frames per level, so tens of thousands of levels overflow a thread's stack long before the end.
// The trees are printed, copied and dropped on a 256 KiB stack, a thirty-second of a main
// thread's 8 MiB, with a twenty-fifth of the levels: fewer bytes a level than on the main thread,
// and a known stack whatever limit the process was started with.
constexpr std::size_t deep_stack = 256 * 1024;
struct Nesting {
  const char* name;
  std::size_t depth;
  std::function<Node<Expr>(Node<Expr>)> wrap;
  std::string open;
  std::string close;
};

Node<Expr> nest(const Nesting& nesting) {
  Node<Expr> tree = ex(var("x"));
  for (std::size_t i = 0; i < nesting.depth; ++i) tree = nesting.wrap(std::move(tree));
  return tree;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CstTree, VeryDeepTreesPrintCopyAndDropWithoutRecursion) {
  const Nesting nestings[] = {
      {"parentheses", 4000, [](Node<Expr> e) { return ex(paren(std::move(e))); }, "(", ")"},
      {"sets", 1200, [](Node<Expr> e) { std::vector<Node<Expr>> v; v.push_back(std::move(e)); return ex(set(std::move(v))); }, "[", "]"},
      {"calls", 1200, [](Node<Expr> e) {
         std::vector<Node<Expr>> args;
         args.push_back(std::move(e));
         std::vector<Node<MemAccess>> access;  // built by moves: a braced list would copy the subtree
         access.push_back(call(std::move(args)));
         return ex(member(var("f"), std::move(access)));
       }, "f(", ")"},
      {"else branches", 1200, [](Node<Expr> e) { return if_then_else(ex(var("c")), ex(num(1)), std::move(e)); }, "if c then 1 else ", ""},
      {"record values", 1200, [](Node<Expr> e) {
         std::vector<std::pair<Node<Expr>, Node<Expr>>> entries;
         entries.emplace_back(ex(var("k")), std::move(e));
         return ex(record(std::move(entries)));
       }, "{k: ", "}"},
  };
  for (const auto& nesting : nestings) {
    const std::string expected =
        repeated(nesting.open, nesting.depth) + "x" + repeated(nesting.close, nesting.depth);
    orvane_policy_core::testing_support::on_small_stack(deep_stack, [&] {
      SCOPED_TRACE(nesting.name);
      Node<Expr> tree = nest(nesting);
      EXPECT_EQ(to_text(view(tree)), expected);
      {
        Node<Expr> copy = tree;
        tree = ex(num(0));  // drops the original while the copy lives on
        EXPECT_EQ(to_text(view(copy)), expected);
      }
    });
  }
}

TEST(CstTree, ADeepTreeInsideAPolicyIsDroppedWithIt) {
  Nesting parens{"parentheses", 4000, [](Node<Expr> e) { return ex(paren(std::move(e))); }, "(", ")"};
  orvane_policy_core::testing_support::on_small_stack(deep_stack, [&] {
    Policy policy;
    policy.impl.effect = kw(Ident::Kind::Permit);
    policy.impl.conds.push_back(n(Cond{kw(Ident::Kind::When), nest(parens)}));
    Policy copy = policy;
    ASSERT_TRUE(copy.impl.conds.front().node->expr.has_value());
    EXPECT_EQ(to_text(view(*copy.impl.conds.front().node->expr)).size(), 8001u);
  });
}

}  // namespace
