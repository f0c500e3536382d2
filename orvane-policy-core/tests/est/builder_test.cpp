/*
 * Checks the nodes that the policy tree's builder makes, mostly by looking inside them and in
 * places by their printed text. Most tests build through the helpers of the support header, then
 * cast a node to its concrete form and test the pointer before reading through it. The last two
 * tests leave the builder's shapes aside: one converts a data-model tree and compares the source
 * with a copy taken earlier, the other drops trees a million levels deep, where the only failure
 * to see would be a crash.
 */
#include <gtest/gtest.h>

#include "est/est_test_support.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"

namespace {

using namespace est_test;
using orvane_policy_core::est::ExprKind;
using orvane_policy_core::est::ExprNoExt;
using orvane_policy_core::est::PatternElem;
namespace est = orvane_policy_core::est;
namespace json = orvane_policy_core::entities::json;
namespace expr_builder = orvane_policy_core::expr_builder;

// Declared for this test alone; add_nary has to accept an operator type that it does not define
// itself.
enum class AddOp { Plus, Minus };

TEST(PolicyTreeBuilder, ExtendedHasWithOneNameIsASingleTest) {
  // NonEmpty takes the first name and then the rest, so an empty rest means a path of one name,
  // which must not be wrapped in an `&&`.
  Expr e = b().extended_has_attr(principal(), expr_builder::NonEmpty<std::string>{"a", {}});
  ASSERT_EQ(e.kind(), ExprKind::HasAttr);
  EXPECT_EQ(e.as<ExprNoExt::HasAttr>()->attr, "a");
  EXPECT_EQ(text(e), "principal has a");
}

TEST(PolicyTreeBuilder, ExtendedHasBuildsConjunctionOverOneSharedOperand) {
  // The path a.b.c becomes three tests folded to the left. Each later test looks at the attribute
  // that the test before it asked about: `principal has a`, then `principal.a has b`, then
  // `principal.a.b has c`.
  Expr e = b().extended_has_attr(principal(), expr_builder::NonEmpty<std::string>{"a", {"b", "c"}});
  EXPECT_EQ(text(e), "((principal has a) && ((principal.a) has b)) && (((principal.a).b) has c)");
  // Every occurrence of the operand is one shared node.
  const auto* outer = e.as<ExprNoExt::Binary>();
  ASSERT_NE(outer, nullptr);
  const auto* inner = outer->left->as<ExprNoExt::Binary>();
  ASSERT_NE(inner, nullptr);
  const auto* first = inner->left->as<ExprNoExt::HasAttr>();
  const auto* second = inner->right->as<ExprNoExt::HasAttr>();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Compares addresses, since two equal copies of `principal` would satisfy a comparison by value.
  EXPECT_EQ(first->left.get(), second->left->as<ExprNoExt::GetAttr>()->left.get());
}

TEST(PolicyTreeBuilder, RecordRefusesTheFirstRepeatedKey) {
  std::vector<std::pair<std::string, Expr>> pairs;
  pairs.emplace_back("a", lng(1));
  pairs.emplace_back("b", lng(2));
  pairs.emplace_back("a", lng(3));
  // The repeated key comes back as an error in the result, and the whole record is refused:
  // neither the first nor the last value for `a` wins.
  auto built = b().record(std::move(pairs));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "duplicate key `a` in record literal");
}

TEST(PolicyTreeBuilder, RecordIteratesInKeyOrder) {
  // Given as b, a and read back as a, b: the order of insertion is not kept, so nothing may depend
  // on it.
  Expr e = record({{"b", lng(1)}, {"a", lng(2)}});
  const auto* r = e.as<ExprNoExt::Record>();
  ASSERT_NE(r, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->fields) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(record({}).as<ExprNoExt::Record>()->fields.empty());
}

TEST(PolicyTreeBuilder, PatternsConvertElementByElement) {
  ast::Pattern p{ast::PatternElem::character('a'), ast::PatternElem::wildcard(), ast::PatternElem::character('b')};
  auto elems = est::pattern_from_ast(p);
  // Each source character becomes a literal element of its own, held as text and not as a
  // character code.
  EXPECT_EQ(elems, (std::vector<PatternElem>{PatternElem::literal("a"), PatternElem::wildcard(),
                                             PatternElem::literal("b")}));
  EXPECT_EQ(est::pattern_to_ast(elems), p);

  // A literal element may hold several characters, and they are split by code point and not by
  // byte: the bytes C3 A9 are the UTF-8 form of E9, so the first element yields two characters.
  // The two adjacent wildcards stay two and are not merged.
  auto back = est::pattern_to_ast({PatternElem::literal("a\xc3\xa9"), PatternElem::wildcard(), PatternElem::wildcard()});
  EXPECT_EQ(back, (ast::Pattern{ast::PatternElem::character('a'), ast::PatternElem::character(0xE9),
                                ast::PatternElem::wildcard(), ast::PatternElem::wildcard()}));
  EXPECT_EQ(est::pattern_to_ast({}).size(), 0u);
  EXPECT_TRUE(est::pattern_from_ast(ast::Pattern(std::vector<ast::PatternElem>{})).empty());
}

TEST(PolicyTreeBuilder, UnknownIsACallOfUnknownWithTheName) {
  // The type given here leaves no trace in the node: the call has one argument, the name as a
  // string.
  Expr e = b().unknown(ast::Unknown{"u1", ast::types::Type::long_type()});
  const auto* call = e.as_call();
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->calls.size(), 1u);
  const auto& args = call->calls.at("unknown");
  ASSERT_EQ(args.size(), 1u);
  const auto* v = args[0].as<ExprNoExt::Value>();
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->value.as<json::OrvaneValueJson::String>(), nullptr);
  EXPECT_EQ(v->value.as<json::OrvaneValueJson::String>()->text, "u1");
}

// The expression is made by a function, so it is built inside the test that checks it and not
// while the list of cases is put together.
struct OpCase {
  std::function<Expr()> build;
  ExprKind kind;
};

class BuildsKind : public ::testing::TestWithParam<OpCase> {};
TEST_P(BuildsKind, NodeOfItsOwn) { EXPECT_EQ(GetParam().build().kind(), GetParam().kind); }

// The generic entry points take the operator as a value and must pick the matching node, so a
// mix-up in that choice shows as a wrong kind. `!=`, `>` and `>=` have kinds of their own here,
// whereas the data model's builder rewrites the first two as negations.
std::vector<OpCase> dispatch_builds_kind_cases() {
  return {
        OpCase{[] { return b().binary_app(ast::BinaryOp::HasTag, principal(), str("t")); }, ExprKind::HasTag},
        OpCase{[] { return b().binary_app(ast::BinaryOp::GetTag, principal(), str("t")); }, ExprKind::GetTag},
        OpCase{[] { return b().binary_app(ast::BinaryOp::In, principal(), resource()); }, ExprKind::In},
        OpCase{[] { return b().binary_app(ast::BinaryOp::LessEq, lng(1), lng(2)); }, ExprKind::LessEq},
        OpCase{[] { return b().binary_app(ast::BinaryOp::ContainsAny, set({}), set({})); }, ExprKind::ContainsAny},
        OpCase{[] { return b().binary_app(ast::BinaryOp::Sub, lng(1), lng(2)); }, ExprKind::Sub},
        OpCase{[] { return b().unary_app(ast::UnaryOp::IsEmpty, set({})); }, ExprKind::IsEmpty},
        OpCase{[] { return b().unary_app(ast::UnaryOp::Neg, lng(1)); }, ExprKind::Neg},
        OpCase{[] { return b().unary_app(ast::UnaryOp::Not, boolean(true)); }, ExprKind::Not},
        OpCase{[] { return b().noteq(lng(1), lng(2)); }, ExprKind::NotEq},
        OpCase{[] { return b().greater(lng(1), lng(2)); }, ExprKind::Greater},
        OpCase{[] { return b().greatereq(lng(1), lng(2)); }, ExprKind::GreaterEq},
        // Two literals joined by && stay an && node: nothing is folded.
        OpCase{[] { return b().and_(boolean(true), boolean(false)); }, ExprKind::And},
        OpCase{[] { return b().or_(boolean(true), boolean(false)); }, ExprKind::Or}};
}

INSTANTIATE_TEST_SUITE_P(Dispatch, BuildsKind, ::testing::ValuesIn(dispatch_builds_kind_cases()));

TEST(PolicyTreeBuilder, IsInKeepsTheTypeTextAndTheInOperand) {
  Expr e = b().is_in_entity_type(principal(), type({"App"}, "User"), resource());
  const auto* is = e.as<ExprNoExt::Is>();
  ASSERT_NE(is, nullptr);
  // The node keeps the type as text with its namespace joined by `::`, not as a name object.
  EXPECT_EQ(is->entity_type, "App::User");
  ASSERT_TRUE(is->in_entity.has_value());
  EXPECT_EQ((*is->in_entity)->kind(), ExprKind::Var);
  // Without an `in` part the operand is absent, which is how a plain `is` is told from `is ...
  // in`.
  EXPECT_FALSE(b().is_entity_type(principal(), type({}, "User")).as<ExprNoExt::Is>()->in_entity);
}

TEST(PolicyTreeBuilder, AdditiveChainsFoldLeftToRight) {
  std::vector<std::pair<AddOp, Expr>> rest;
  rest.emplace_back(AddOp::Minus, lng(2));
  rest.emplace_back(AddOp::Plus, lng(3));
  // Starts from 1 and applies the pairs in turn: 1 - 2, then + 3. The last operator ends up
  // outermost, hence the kind Add. Grouping from the right would make it 1 - (2 + 3), which is -4
  // instead of 2.
  Expr e = expr_builder::add_nary(Builder{}, lng(1), std::move(rest));
  EXPECT_EQ(e.kind(), ExprKind::Add);
  EXPECT_EQ(text(e), "(1 - 2) + 3");
}

TEST(PolicyTreeBuilder, EntityLiteralsBecomeEntityEscapes) {
  Expr e = b().val(ast::Literal(uid({"A", "B"}, "User", "x\"y")));
  const auto* v = e.as<ExprNoExt::Value>();
  ASSERT_NE(v, nullptr);
  const auto* escape = v->value.as<json::OrvaneValueJson::EntityEscape>();
  ASSERT_NE(escape, nullptr);
  // The id is stored raw, with its quote unescaped; escaping belongs to printing.
  EXPECT_EQ(escape->pair, (json::TypeAndId{"A::B::User", "x\"y"}));
}

TEST(PolicyTreeBuilder, CallsHoldOneEntryUnderTheQualifiedName) {
  // The function name is the key of a map, so the node itself could hold none or several; the
  // builder always has to leave exactly one.
  Expr e = b().call_extension_fn(name({"Ns"}, "f"), expr_builder::NonEmpty<Expr>{lng(1), {}});
  const auto* call = e.as_call();
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->calls.size(), 1u);
  EXPECT_EQ(call->calls.begin()->first, "Ns::f");
  EXPECT_EQ(text(e), "Ns::f(1)");
}

// The data model's expressions reach the policy tree node by node, leaving the source intact.
TEST(FromDataModel, ConvertsWithoutChangingTheSource) {
  using TreeBuilder = ast::ExprBuilder<ast::NoData>;
  ast::Expr shared = TreeBuilder{}.get_attr(TreeBuilder{}.var(ast::Var::Context), "a");
  std::vector<std::pair<std::string, ast::Expr>> pairs;
  pairs.emplace_back("b", shared);
  pairs.emplace_back("a", TreeBuilder{}.unknown(ast::Unknown{"u", ast::types::Type::long_type()}));
  ast::Expr rec = *TreeBuilder{}.record(std::move(pairs));
  ast::Expr before = rec;
  auto converted = est::from_ast(rec);
  ASSERT_TRUE(converted);
  // The field `b` was added first but prints second, in key order, and the type of the unknown is
  // lost, as in the builder.
  EXPECT_EQ(text(*converted), "{a: unknown(\"u\"), b: context.a}");
  EXPECT_EQ(rec, before);
}

// Releasing one node from within the release of its parent would take a stack frame per level and
// run out of stack long before a million. One tree nests through single operands and the other
// through lists of elements, so both ways of holding a child are covered.
TEST(Release, DeepChainsAndNestedSetsReleaseWithoutRecursion) {
  Expr chain = principal();
  for (int i = 0; i < 1000000; ++i) chain = b().not_(std::move(chain));
  Expr nested = set({});
  for (int i = 0; i < 1000000; ++i) {
    // An initializer list would copy its element; pushing with a move hands the nested set over.
    std::vector<Expr> one;
    one.push_back(std::move(nested));
    nested = set(std::move(one));
  }
  // Leaving the scope frees both; reaching the end is the check.
  SUCCEED();
}

}  // namespace
