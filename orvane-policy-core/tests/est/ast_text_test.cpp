// Printing a data-model tree directly gives the text, or the error, of converting it to the
// policy tree and printing that.
#include <gtest/gtest.h>

#include <algorithm>

#include "est/est_test_support.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/est/ast_text.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

namespace est = orvane_policy_core::est;
namespace ast = orvane_policy_core::ast;
namespace parser = orvane_policy_core::parser;
using AstBuilder = ast::ExprBuilder<>;

// Folds success and failure into one string, so a single comparison covers both: two printers
// agree only if they give the same text or fail with the same message.
std::string shown(const std::expected<std::string, est::PrintError>& text) {
  return text ? *text : "<error: " + text.error().message() + ">";
}

// The converted tree's text, the reference.
std::string converted_text(const ast::Policy& policy) {
  auto tree = est::from_ast(policy);
  // A failed conversion takes the same form as a failed print, so the direct printer may report
  // the problem from its only step and still compare equal.
  if (!tree) return "<error: " + tree.error().message() + ">";
  return shown(est::to_text(*tree));
}

// The limit matters only to the printing step; the conversion always takes the whole tree.
std::string converted_text(const ast::Expr& expr, std::optional<std::size_t> limit) {
  auto tree = est::from_ast(expr);
  if (!tree) return "<error: " + tree.error().message() + ">";
  return shown(est::to_text(*tree, limit));
}

// Takes a text through the parser, the template conversion, the static policy and the link, each
// step consuming the result of the one before. The function returns a value, so it has to use
// EXPECT: a googletest ASSERT returns from the function without a value and compiles only where
// the return type is void. Pass only texts that are valid policies without slots.
ast::Policy read_policy(std::string_view text) {
  auto node = parser::parse_policy(text);
  EXPECT_TRUE(node) << text;
  auto made = parser::cst_to_ast::to_policy_template(*node, ast::PolicyID("p"));
  EXPECT_TRUE(made) << text;
  auto fixed = ast::StaticPolicy::try_from(*std::move(made));
  EXPECT_TRUE(fixed) << text;
  // Linking gives a pair, of which only the policy is kept. The policy still leads to its body
  // through get_template(), which the node bound test relies on.
  return ast::Template::link_static_policy(*std::move(fixed)).second;
}

// Three tests run over this list, so a text added here is compared with the converted tree,
// written by a shared writer and, if it has a condition, measured against the node bound.
const std::vector<std::string_view> policy_texts = {
      "permit(principal, action, resource);",
      R"(@id("p1") @audit @note("say \"hi\"\n") forbid(principal == A::B::"u\u{e9}", action == Action::"x", resource in Folder::"f");)",
      R"(permit(principal in Group::"g", action in [Action::"a", Action::"b"], resource is Doc in Folder::"f");)",
      R"(permit(principal is User, action in [Action::"only"], resource is Doc);)",
      R"(permit(principal, action in Action::"read", resource) when { -5 < principal.level && context.n * -3 == -(2) };)",
      R"(permit(principal, action, resource) when { principal["not an id"] == resource["if"] || !(context.flag) };)",
      R"(permit(principal, action, resource) when { context has a && context has "b c" && principal.x has y };)",
      R"(permit(principal, action, resource) unless { principal.email like "*@corp\*.ex*" };)",
      R"(permit(principal, action, resource) when { if principal.level > 3 then true else resource is Doc };)",
      R"(permit(principal, action, resource) when { [1, "two", [], {}, {a: 1, "b c": [true]}].contains(principal.id) };)",
      R"(permit(principal, action, resource) when { context.s.containsAll([1]) && context.s.containsAny([2]) && context.s.isEmpty() };)",
      R"(permit(principal, action, resource) when { principal.getTag("t") == 1 && principal.hasTag("u") };)",
      R"(permit(principal, action, resource) when { context.ip.isInRange(ip("10.0.0.0/8")) && decimal("1.5").lessThan(context.d) };)",
      R"(permit(principal, action, resource) when { datetime("2024-01-01").offset(duration("1h")) > context.t };)",
      R"(permit(principal, action, resource) when { principal in [Group::"a", Group::"b"] && resource in principal.home };)",
      R"(permit(principal, action, resource) when { ((1 + 2) - 3) + principal.n >= 4 && principal.n <= 5 && principal.n != 6 };)",
      R"(permit(principal, action, resource) when { -(-(principal.n)) == 9223372036854775807 };)",
};

TEST(DirectPolicyText, SameAsConvertedTree) {
  for (std::string_view text : policy_texts) {
    const ast::Policy policy = read_policy(text);
    EXPECT_EQ(shown(est::direct_policy_text(policy)), converted_text(policy)) << text;
  }
}

// One writer for many policies keeps what it learnt of type names; each policy must still come
// out as alone, names that read back or not met in any order.
TEST(PolicyTextWriter, WritesEachPolicyAsAlone) {
  auto b = [] { return AstBuilder(); };
  // Builds the condition `principal == uid` from nodes, because a type name such as `if` would not
  // get through the parser.
  auto when = [&](const ast::EntityUID& uid) {
    return ast::Policy::from_when_clause_annos(
        ast::Effect::Permit, std::make_shared<const ast::Expr>(b().is_eq(b().var(ast::Var::Principal), b().val(ast::Literal(uid)))),
        ast::PolicyID("p"), std::nullopt, std::make_shared<const ast::Annotations>());
  };
  std::vector<ast::Policy> policies;
  for (std::string_view text : policy_texts) policies.push_back(read_policy(text));
  // The type `if` comes first, third and last, with the ids x, z and x, and names that differ in
  // kind stand between. A writer that remembered the whole entity text instead of the type name,
  // or mixed up two names, would write a wrong policy here.
  for (const auto& uid : {est_test::uid({}, "if", "x"), est_test::uid({"Ns"}, "two words", "y"), est_test::uid({}, "if", "z"),
                          est_test::uid({"Ns"}, "T", "z"), est_test::uid({}, "if", "x")}) {
    policies.push_back(when(uid));
  }
  // Declared outside the loop, so what it remembers from one policy is still there for the next.
  est::PolicyTextWriter writer;
  std::string together;
  std::string alone;
  for (const ast::Policy& policy : policies) {
    // append adds to the end of the string without clearing it. It must succeed for the odd type
    // names as well: a name that does not read back is something to write, not a reason to fail.
    ASSERT_TRUE(writer.append(together, policy).has_value());
    alone += shown(est::direct_policy_text(policy));
  }
  EXPECT_EQ(together, alone);
}

// The nodes a tree's text writes: a shared node at each of its uses.
std::size_t written_nodes(const ast::Expr& expr) {
  // Starts at one for the node itself, so the result is never zero. The walk recurses once per
  // level, which suits the shallow conditions measured here and not the trees of 20,000 levels
  // further down.
  std::size_t n = 1;
  ast::expr_detail::for_each_child<ast::Expr>(expr.expr_kind(), [&](const ast::Expr& child) { n += written_nodes(child); });
  return n;
}

// A writer bound to n nodes writes a condition of n nodes as an unbound one does and fails on
// one of n + 1; the count starts again at each policy.
TEST(PolicyTextWriter, StopsPastItsNodeBound) {
  auto b = [] { return AstBuilder(); };
  std::vector<ast::Policy> policies;
  for (std::string_view text : policy_texts) policies.push_back(read_policy(text));
  // `principal.a` used twice: its nodes are written, and counted, at each use.
  const ast::Expr twice = b().get_attr(b().var(ast::Var::Principal), "a");
  // Builds `principal.a == (principal.a && true)`, with the same expression passed in at both
  // places. It has to stay the last policy in the list, since the final check reads it with
  // back().
  policies.push_back(ast::Policy::from_when_clause_annos(
      ast::Effect::Permit, std::make_shared<const ast::Expr>(b().is_eq(twice, b().and_(twice, b().val(ast::Literal(true))))),
      ast::PolicyID("p"), std::nullopt, std::make_shared<const ast::Annotations>()));
  for (const ast::Policy& policy : policies) {
    const auto& condition = policy.get_template()->body().non_scope_condition();
    // A policy without a condition has no nodes to measure, so the bound says nothing about it.
    if (condition == nullptr) continue;
    const std::size_t n = written_nodes(*condition);
    const std::string alone = shown(est::direct_policy_text(policy));
    std::string text;
    // The bound equals the number of nodes, so this writer has nothing to spare.
    est::PolicyTextWriter exact(n);
    ASSERT_TRUE(exact.append(text, policy).has_value()) << alone;
    EXPECT_EQ(text, alone);
    // The string must be emptied because append only adds to it. The second append reuses the
    // writer: if the count ran on from the first, it would reach twice n and be refused.
    text.clear();
    ASSERT_TRUE(exact.append(text, policy).has_value()) << alone;
    EXPECT_EQ(text, alone);
    // n is at least 1, so the subtraction cannot wrap round.
    est::PolicyTextWriter short_by_one(n - 1);
    auto refused = short_by_one.append(text, policy);
    ASSERT_FALSE(refused.has_value()) << alone;
    // The kind is checked too, so a refusal for another reason does not pass as the bound at work.
    EXPECT_EQ(refused.error().kind(), est::PrintError::Kind::NodeLimit) << alone;
  }
  // Counted by use: the `==`, two nodes for the first `principal.a`, the `&&`, two more for the
  // second `principal.a`, and `true`, so 1 + 2 + 1 + 2 + 1 = 7. Counting the shared nodes once
  // would give 5.
  EXPECT_EQ(written_nodes(*policies.back().get_template()->body().non_scope_condition()), 7u);
}

// Trees the policy reader never makes: unknowns, slots and entity names that do not read back.
TEST(DirectExprText, SameAsConvertedTreeForBuiltTrees) {
  auto b = [] { return AstBuilder(); };
  const ast::EntityUID odd_type = est_test::uid({}, "if", "x");  // a reserved word as a type name
  const ast::EntityUID spaced = est_test::uid({"Ns"}, "two words", "y");
  // No expected text is written out for these trees; the converted tree's output is the reference.
  // An added tree therefore proves that the two printers agree, not that their common text is
  // right.
  const std::vector<ast::Expr> exprs = {
      b().unknown(ast::Unknown{"u\"1", std::nullopt}),
      b().and_(b().unknown(ast::Unknown{"a", std::nullopt}), b().slot(ast::SlotId::principal())),
      b().is_eq(b().val(ast::Literal(odd_type)), b().val(ast::Literal(spaced))),
      b().is_in(b().var(ast::Var::Principal), b().val(ast::Literal(est_test::uid({"Ok"}, "T", "z")))),
      b().set({b().val(ast::Literal(std::int64_t{-1})), b().val(ast::Literal(odd_type)), b().slot(ast::SlotId::resource())}),
      // Wildcards, a literal star, quotes, escapes, characters past ASCII and ones that are no
      // scalar value (a surrogate, one past the last code point).
      b().like(b().var(ast::Var::Context),
               ast::Pattern({ast::PatternElem::wildcard(), ast::PatternElem::character(U'*'), ast::PatternElem::character(U'"'),
                             ast::PatternElem::character(U'\\'), ast::PatternElem::character(U'\n'),
                             ast::PatternElem::character(U'\u00e9'), ast::PatternElem::character(U'\U0001F600'),
                             ast::PatternElem::character(char32_t{0xD800}), ast::PatternElem::character(char32_t{0x110000}),
                             ast::PatternElem::character(U'\uFFFD'), ast::PatternElem::character(U'\0'),
                             ast::PatternElem::wildcard()})),
  };
  for (const ast::Expr& expr : exprs) {
    // The debug form names the failing tree even where both texts are error messages.
    EXPECT_EQ(shown(est::direct_expr_text(expr)), converted_text(expr, std::nullopt)) << expr.debug_form();
  }
}

TEST(DirectExprText, BoundedListsAsConvertedTree) {
  auto b = [] { return AstBuilder(); };
  std::vector<ast::Expr> items;
  for (int i = 0; i < 5; ++i) items.push_back(b().val(ast::Literal(i)));
  std::vector<std::pair<std::string, ast::Expr>> fields;
  // Lists inside a record, so one limit has to act at two levels: four fields, each holding the
  // five numbers 0 to 4.
  for (int i = 0; i < 4; ++i) fields.emplace_back("k" + std::to_string(i), b().set(items));
  const ast::Expr record = *b().record(std::move(fields));
  // The limits cover no bound, nothing shown, a cut at both levels, and 5, which is exactly the
  // length of the lists and more than the number of fields, so that nothing is cut.
  for (std::optional<std::size_t> limit : {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
                                           std::optional<std::size_t>{2}, std::optional<std::size_t>{5}}) {
    EXPECT_EQ(shown(est::direct_expr_text(record, limit)), converted_text(record, limit));
  }
  // Spelled out, so the two printers cannot pass by agreeing on a wrong text. One field is shown,
  // one element in it, and each list marks its own cut.
  EXPECT_EQ(shown(est::direct_expr_text(record, 1)), "{k0: [0, ..], ..}");
}

// Deep nesting prints in both printers, the same text; a long chain of first operands prints.
TEST(DirectExprText, NestingAsConvertedTree) {
  auto b = [] { return AstBuilder(); };
  for (std::size_t depth : {std::size_t{1}, std::size_t{800}, std::size_t{20000}}) {
    ast::Expr nested = b().var(ast::Var::Context);
    // The tree so far becomes the second operand, so the nesting grows to the right, where each
    // level needs parentheses.
    for (std::size_t i = 0; i < depth; ++i) nested = b().and_(b().var(ast::Var::Principal), std::move(nested));
    const auto text = est::direct_expr_text(nested);
    ASSERT_TRUE(text) << depth << ": " << text.error().message();
    EXPECT_EQ(*text, converted_text(nested, std::nullopt)) << depth;
    // The innermost `&&` joins two variables and needs no parentheses, which leaves depth - 1
    // pairs. Depth 3 gives `principal && (principal && (principal && context))`, with two.
    EXPECT_EQ(std::count(text->begin(), text->end(), '('), static_cast<std::ptrdiff_t>(depth - 1)) << depth;
  }
  ast::Expr chain = b().var(ast::Var::Context);
  // Here the tree so far is the first operand of each new node, the opposite side from the loop
  // above.
  for (int i = 0; i < 5000; ++i) chain = b().get_attr(std::move(chain), "a");
  auto text = est::direct_expr_text(chain);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, converted_text(chain, std::nullopt));
}

// An `if` chain prints at any length in both printers, through its `else` or its `then`
// branches, the same text as writing each `if` around its operands.
TEST(DirectExprText, ElseIfChainsOfAnyLength) {
  auto b = [] { return AstBuilder(); };
  // Builds from the last `if` outwards, so that condition 0 ends up outermost. The loop tests the
  // index before lowering it: length 3 visits 2, 1 and 0 and stops without the unsigned index
  // wrapping.
  const auto chain = [&](std::size_t length, auto then_of) {
    ast::Expr e = b().val(ast::Literal(std::int64_t{-1}));
    for (std::size_t i = length; i-- > 0;) {
      e = b().ite(b().is_eq(b().var(ast::Var::Context), b().val(ast::Literal(static_cast<std::int64_t>(i)))),
                  then_of(i), std::move(e));
    }
    return e;
  };
  const auto number = [&](std::size_t i) { return b().val(ast::Literal(static_cast<std::int64_t>(i))); };
  // The literal text settles the form that the longer chains are then only compared for: the
  // conditions, the nested `if`s and the negative number stand in parentheses, the plain numbers
  // do not.
  EXPECT_EQ(shown(est::direct_expr_text(chain(3, number))),
            "if (context == 0) then 0 else (if (context == 1) then 1 else (if (context == 2) then 2 else (-1)))");
  for (std::size_t length : {std::size_t{1}, std::size_t{799}, std::size_t{800}, std::size_t{994},
                             std::size_t{20000}}) {
    const ast::Expr e = chain(length, number);
    const auto text = est::direct_expr_text(e);
    ASSERT_TRUE(text) << length << ": " << text.error().message();
    EXPECT_EQ(*text, converted_text(e, std::nullopt)) << length;
    // Each of the conditions closes one pair, each `if` but the outermost another, and the final
    // `(-1)` one more: length + (length - 1) + 1 = 2 * length. For length 3 that is 6, as in the
    // text above.
    EXPECT_EQ(std::count(text->begin(), text->end(), ')'), static_cast<std::ptrdiff_t>(2 * length)) << length;
    // Inside a `!`, only the outermost `if` takes a level of its own.
    const ast::Expr negated = b().not_(chain(length, number));
    EXPECT_EQ(shown(est::direct_expr_text(negated)), converted_text(negated, std::nullopt)) << length;
  }
  // An `if` as the `then` branch nests a level each time, at any depth.
  for (std::size_t depth : {std::size_t{1}, std::size_t{799}, std::size_t{800}, std::size_t{994},
                            std::size_t{20000}}) {
    ast::Expr nested = b().var(ast::Var::Context);
    for (std::size_t i = 0; i < depth; ++i) {
      // The tree so far goes into the `then` branch, so text follows it at each level: the printer
      // must come back to write `else false` after the nested part.
      nested = b().ite(b().var(ast::Var::Principal), std::move(nested), b().val(ast::Literal(false)));
    }
    const auto text = est::direct_expr_text(nested);
    ASSERT_TRUE(text) << depth << ": " << text.error().message();
    EXPECT_EQ(*text, converted_text(nested, std::nullopt)) << depth;
    std::string expected;
    // Both loops start at 1 because the innermost `if` holds a bare variable and takes no
    // parentheses. Depth 2 gives `if principal then (if principal then context else false) else
    // false`.
    for (std::size_t i = 1; i < depth; ++i) expected += "if principal then (";
    expected += "if principal then context else false";
    for (std::size_t i = 1; i < depth; ++i) expected += ") else false";
    EXPECT_EQ(*text, expected) << depth;
  }
}

}  // namespace
