// Syntax trees that real parses build: their shapes, their locations, and how they print back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/parser/cst_printer.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

using namespace orvane_policy_core::parser;

// 43 characters long: the 35 of the scope and 8 for " when { ". The offset helper below adds this
// length, so changing the text here needs no change to the expected spans.
const std::string prefix = "permit(principal, action, resource) when { ";

// The body of the single `when` clause of a policy wrapped around `body`.
cst::Node<cst::Expr> condition(const std::string& body) {
  // The closing part starts with a space, so a body cannot run into the brace, and the
  // expression's own span still ends with its last token.
  auto policy = parse_policy(prefix + body + " };");
  // The fatal gtest assertions return without a value and cannot be used in a function that
  // returns one. The failure is recorded by hand and an empty node goes back to the caller.
  if (!policy) {
    ADD_FAILURE() << body << ": " << policy.error().message();
    return {};
  }
  const auto& conds = policy->node->impl.conds;
  // An empty pair of braces parses to a condition without an expression, so the presence of the
  // expression has to be checked before it is dereferenced.
  if (conds.size() != 1 || !conds[0].node->expr) {
    ADD_FAILURE() << body << ": no condition";
    return {};
  }
  // Returned as a copy, since the policy is destroyed on return. Callers keep this copy in a named
  // variable because the helpers below hand out references into it.
  return *conds[0].node->expr;
}

// Offsets within the body of `condition`.
std::size_t at(std::size_t offset_in_body) { return prefix.size() + offset_in_body; }

// A half-open range of offsets in the policy text, with equality and printing so that gtest can
// compare spans and show a mismatch as, for example, 43..48.
struct Span {
  std::size_t start, end;
  friend bool operator==(const Span&, const Span&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Span& s) { return out << s.start << ".." << s.end; }
};
template <class T>
Span span_of(const cst::Node<T>& node) {
  // A node without a location reads as 0..0. Expected spans in these tests are not empty, so a
  // lost location is reported as a mismatch.
  if (!node.loc) return {0, 0};
  return {node.loc->start(), node.loc->end()};
}

// Single-operand levels down from an expression, as a lone operand has them.
const cst::Node<cst::Relation>& relation_of(const cst::Node<cst::Expr>& expr) {
  // Steps from the expression through the "||" and "&&" levels to the first relation. A
  // conditional holds no such chain, and std::get then throws, which gtest reports as a failure.
  // The two checks catch a body with further operands, which would otherwise go unnoticed. The
  // returned reference points into the argument.
  const auto& chain = std::get<cst::Node<cst::Or>>(expr.node->data().value);
  EXPECT_TRUE(chain.node->extended.empty());
  EXPECT_TRUE(chain.node->initial.node->extended.empty());
  return chain.node->initial.node->initial;
}
// Does the same for the two arithmetic levels, from sum to product to the signed operand. Used on
// "a + b" it would report a failure and still return the first operand, since EXPECT does not stop
// the test.
const cst::Node<cst::Unary>& unary_of(const cst::Node<cst::Add>& add) {
  EXPECT_TRUE(add.node->extended.empty());
  EXPECT_TRUE(add.node->initial.node->extended.empty());
  return add.node->initial.node->initial;
}
// Valid for relations built from plain operands and comparison operators. For has, like and is the
// relation holds another alternative and std::get throws, so those tests start from relation_of
// instead.
const cst::Node<cst::Add>& common_operand(const cst::Node<cst::Expr>& expr) {
  const auto& common = std::get<cst::Relation::Common>(relation_of(expr).node->value);
  EXPECT_TRUE(common.extended.empty());
  return common.initial;
}

// ---- Printing back --------------------------------------------------------------------------

TEST(TreeShapes, ExpressionsPrintBackByTheTree) {
  // The printer works from the tree, so spacing, comments and trailing commas vanish and 007 comes
  // out as 7. Parentheses do survive, since they are part of the tree. Five signs print as ten:
  // beyond four the tree records that the limit was passed, not how many there were, so such a
  // text does not print back with its own length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a<b<c", "a < b < c"},
      {"a == b in c", "a == b in c"},
      {"!!x.f(1, [2])", "!!x.f(1, [2])"},
      {"a--b", "a - -b"},
      {"- -x", "--x"},
      {"if a then b else c || d", "if a then b else c || d"},
      {"(if a then b else c) || d", "(if a then b else c) || d"},
      {"{a: 1, \"b\": 2,}", "{a: 1, \"b\": 2}"},
      {"!!!!!x", "!!!!!!!!!!x"},
      {"-----1", "----------1"},
      {"x has if.a", "x has if.a"},
      {"{if: 1}", "{if: 1}"},
      {"a.b(c, d,)[e]", "a.b(c, d)[e]"},
      {"x is T in G", "x is T in G"},
      {"A::{}", "A::{}"},
      {"A::{ a : 1 , b : \"s\" , }", "A::{a: 1, b: \"s\"}"},
      {"?principal == ?resource", "?principal == ?resource"},
      {"?principalX", "?principalX"},
      {"\"a\\nb\"", "\"a\\nb\""},
      {"a = b", "a = b"},
      {"1 / 2 % 3 * 4", "1 / 2 % 3 * 4"},
      {"x has \"a b\"", "x has \"a b\""},
      {"A :: B :: \"a\"", "A::B::\"a\""},
      {"x.if && x.true || x.then", "x.if && x.true || x.then"},
      {"f()", "f()"},
      {"[]", "[]"},
      {"007", "7"},
      {"context // comment\n . a", "context.a"},
  };
  for (const auto& [body, printed] : cases) {
    auto expr = condition(body);
    ASSERT_TRUE(expr.node) << body;
    EXPECT_EQ(cst::to_text(cst::view(expr)), printed) << body;
  }
}

// ---- Policy level -----------------------------------------------------------------------------

TEST(TreeShapes, PlainPolicy) {
  const std::string text = "permit(principal, action, resource);";
  auto policy = parse_policy(text);
  ASSERT_TRUE(policy);
  // The reference points into the policy, which therefore has to stay alive in its own variable
  // for the rest of the test.
  const auto& impl = policy->node->impl;
  EXPECT_EQ(impl.effect.node->kind, cst::Ident::Kind::Permit);
  ASSERT_EQ(impl.variables.size(), 3u);
  EXPECT_EQ(impl.variables[0].node->variable.node->kind, cst::Ident::Kind::Principal);
  EXPECT_EQ(impl.variables[1].node->variable.node->kind, cst::Ident::Kind::Action);
  EXPECT_EQ(impl.variables[2].node->variable.node->kind, cst::Ident::Kind::Resource);
  // The opening "permit(" and "principal, " take 7 and 11 characters, so action starts at 18 and,
  // without its comma, ends at 24.
  EXPECT_EQ(span_of(impl.variables[1]), (Span{18, 24}));
  EXPECT_TRUE(impl.annotations.empty());
  EXPECT_TRUE(impl.conds.empty());
  EXPECT_EQ(span_of(*policy), (Span{0, text.size()}));
}

// Annotations and conditions are kept in source order, each with its own location.
TEST(TreeShapes, AnnotationsAndConditions) {
  const std::string text =
      "@id(\"a\") @note permit(principal, action, resource) when { true } unless { false };";
  auto policy = parse_policy(text);
  ASSERT_TRUE(policy);
  const auto& impl = policy->node->impl;
  ASSERT_EQ(impl.annotations.size(), 2u);
  EXPECT_EQ(impl.annotations[0].node->key.node->spelling(), "id");
  ASSERT_TRUE(impl.annotations[0].node->value);
  EXPECT_EQ(impl.annotations[0].node->value->node->text, "a");
  // The annotation covers its "@" through the closing parenthesis: 8 characters for the first one.
  EXPECT_EQ(span_of(impl.annotations[0]), (Span{0, 8}));
  EXPECT_EQ(impl.annotations[1].node->key.node->spelling(), "note");
  // An annotation without parentheses has no value at all, which a later stage can tell apart from
  // an empty string.
  EXPECT_FALSE(impl.annotations[1].node->value);
  ASSERT_EQ(impl.conds.size(), 2u);
  EXPECT_EQ(impl.conds[0].node->cond.node->kind, cst::Ident::Kind::When);
  EXPECT_EQ(impl.conds[1].node->cond.node->kind, cst::Ident::Kind::Unless);
  // The policy proper starts at 15 after the annotations and its scope ends at 50, so when starts
  // at 51. The condition includes its closing brace, which puts the end at 64.
  EXPECT_EQ(span_of(impl.conds[0]), (Span{51, 64}));
  EXPECT_EQ(span_of(*policy), (Span{0, text.size()}));
}

// The parser does not check that the effect or a condition word makes sense. An unknown word is
// kept as a plain identifier with its text, and a keyword keeps its own kind even where it has no
// keyword meaning, as if does before the last braces.
TEST(TreeShapes, AnyWordStandsInIdentifierPositions) {
  auto policy = parse_policy("@if(\"x\") @true foo(principal, action, resource) bar { 1 } if {};");
  ASSERT_TRUE(policy);
  const auto& impl = policy->node->impl;
  EXPECT_EQ(impl.annotations[0].node->key.node->kind, cst::Ident::Kind::If);
  EXPECT_EQ(impl.annotations[1].node->key.node->kind, cst::Ident::Kind::True);
  EXPECT_EQ(impl.effect.node->kind, cst::Ident::Kind::Ident);
  EXPECT_EQ(impl.effect.node->text, "foo");
  ASSERT_EQ(impl.conds.size(), 2u);
  EXPECT_EQ(impl.conds[0].node->cond.node->text, "bar");
  EXPECT_EQ(impl.conds[1].node->cond.node->kind, cst::Ident::Kind::If);
  EXPECT_FALSE(impl.conds[1].node->expr);  // empty braces
}

TEST(TreeShapes, ScopeElements) {
  // The three flags say which optional parts of a scope element must be present: a type after ":",
  // a type after is, and an operator with its right-hand side. The parts are independent, and one
  // row has them all.
  struct Case {
    const char* text;  // one scope element
    bool type_name, entity_type, ineq;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"principal", false, false, false, "principal"},
      {"principal : User", true, false, false, "principal: User"},
      {"principal == User::\"a\"", false, false, true, "principal == User::\"a\""},
      {"principal in G is T", false, false, true, "principal in G is T"},
      {"principal is User in Group::\"g\"", false, true, true, "principal is User in Group::\"g\""},
      {"resource is Photo in Album::\"a\"", false, true, true, "resource is Photo in Album::\"a\""},
      {"principal: A::B is C == d", true, true, true, "principal: A::B is C == d"},
      {"action in [A::\"a\", A::\"b\"]", false, false, true, "action in [A::\"a\", A::\"b\"]"},
  };
  for (const auto& c : cases) {
    // A scope with a single element parses, so each form can be tried without the other two.
    auto policy = parse_policy(std::string("permit(") + c.text + ");");
    ASSERT_TRUE(policy) << c.text;
    ASSERT_EQ(policy->node->impl.variables.size(), 1u) << c.text;
    const auto& def = policy->node->impl.variables[0];
    EXPECT_EQ(def.node->unused_type_name.has_value(), c.type_name) << c.text;
    EXPECT_EQ(def.node->entity_type.has_value(), c.entity_type) << c.text;
    EXPECT_EQ(def.node->ineq.has_value(), c.ineq) << c.text;
    EXPECT_EQ(cst::to_text(*def.node), c.printed) << c.text;
    // "permit(" takes 7 characters, so the element starts there and runs for its own length. The 9
    // characters of principal give 7 to 16.
    EXPECT_EQ(span_of(def), (Span{7, 7 + std::string(c.text).size()})) << c.text;
  }
  // `in G is T`: the `is` belongs to the right-hand expression.
  auto policy = parse_policy("permit(principal in G is T);");
  // The pair holds the operator and the expression after it. An is written before the operator
  // fills the element's entity type instead, as in the row with User and Group.
  const auto& ineq = *policy->node->impl.variables[0].node->ineq;
  EXPECT_EQ(ineq.first, cst::RelOp::In);
  EXPECT_TRUE(std::holds_alternative<cst::Relation::IsIn>(relation_of(ineq.second).node->value));
}

// ---- Expression levels ------------------------------------------------------------------------

TEST(TreeShapes, ChainsAreFlat) {
  // Operators of one level form a list, not nested nodes: a is the initial operand, and the list
  // holds (+, b) and (-, c). Left-to-right order has to be read from the list order.
  auto sum = condition("a + b - c");
  const auto& add = common_operand(sum);
  ASSERT_EQ(add.node->extended.size(), 2u);
  EXPECT_EQ(add.node->extended[0].first, cst::AddOp::Plus);
  EXPECT_EQ(add.node->extended[1].first, cst::AddOp::Minus);

  // Chained comparisons keep the same flat form. The parser accepts them and leaves both operators
  // visible in the tree.
  auto comparison = condition("a < b < c");
  const auto& common = std::get<cst::Relation::Common>(relation_of(comparison).node->value);
  ASSERT_EQ(common.extended.size(), 2u);
  EXPECT_EQ(common.extended[0].first, cst::RelOp::Less);
  EXPECT_EQ(common.extended[1].first, cst::RelOp::Less);

  // The right side of has ends before "&&", so the text reads as (x has a) && b. The conjunction
  // has one further operand, and its first relation is the has.
  auto has_and = condition("x has a && b");
  const auto& disjunction = std::get<cst::Node<cst::Or>>(has_and.node->data().value);
  ASSERT_EQ(disjunction.node->initial.node->extended.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cst::Relation::Has>(disjunction.node->initial.node->initial.node->value));

  // A postfix chain is flat too. The four steps after a are a field, a call, an index and a field,
  // in the order written.
  auto accesses = condition("a.b(c)[d].e");
  const auto& member = unary_of(common_operand(accesses)).node->item;
  ASSERT_EQ(member.node->access.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<cst::MemAccess::Field>(member.node->access[0].node->value));
  EXPECT_TRUE(std::holds_alternative<cst::MemAccess::Call>(member.node->access[1].node->value));
  EXPECT_TRUE(std::holds_alternative<cst::MemAccess::Index>(member.node->access[2].node->value));
  EXPECT_TRUE(std::holds_alternative<cst::MemAccess::Field>(member.node->access[3].node->value));
  // The call's span begins at its opening parenthesis, not at the method name, and ends after the
  // closing one: 3 to 6 in "a.b(c)[d].e".
  EXPECT_EQ(span_of(member.node->access[1]), (Span{at(3), at(6)}));
}

// Up to four equal signs are stored with their count. From five on the tree switches to a separate
// form, so five and eight "!" give the same alternative.
TEST(TreeShapes, PrefixRuns) {
  struct Case {
    const char* body;
    bool bang;
    int count;  // 0 for the over-limit form
  };
  // The sign and count columns select which alternative is expected. Spaces between signs do not
  // matter, so "- - -x" counts as three.
  const std::vector<Case> cases = {
      {"!x", true, 1}, {"!!x", true, 2}, {"!!!!x", true, 4}, {"!!!!!x", true, 0}, {"!!!!!!!!x", true, 0},
      {"-x", false, 1}, {"----1", false, 4}, {"-----1", false, 0}, {"- - -x", false, 3},
  };
  for (const auto& c : cases) {
    auto expr = condition(c.body);
    const auto& unary = unary_of(common_operand(expr));
    // The operator is optional and is read on the next line, so its absence has to end the test
    // here.
    ASSERT_TRUE(unary.node->op) << c.body;
    const auto& op = unary.node->op->value;
    if (c.bang) {
      if (c.count == 0) {
        EXPECT_TRUE(std::holds_alternative<cst::NegOp::OverBang>(op)) << c.body;
      } else {
        // Has to be an ASSERT, because the std::get after it would throw on the wrong alternative
        // and hide which body failed.
        ASSERT_TRUE(std::holds_alternative<cst::NegOp::Bang>(op)) << c.body;
        EXPECT_EQ(std::get<cst::NegOp::Bang>(op).count, c.count) << c.body;
      }
    } else if (c.count == 0) {
      EXPECT_TRUE(std::holds_alternative<cst::NegOp::OverDash>(op)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<cst::NegOp::Dash>(op)) << c.body;
      EXPECT_EQ(std::get<cst::NegOp::Dash>(op).count, c.count) << c.body;
    }
    // The unary covers its first sign through its operand.
    EXPECT_EQ(span_of(unary), (Span{at(0), at(std::string(c.body).size())})) << c.body;
  }
  auto plain = condition("x");
  EXPECT_FALSE(unary_of(common_operand(plain)).node->op);
  // A sign before a member covers the whole member expression.
  auto dash = condition("-a.b");
  // The ".b" is found under the signed operand, so "-a.b" means -(a.b).
  EXPECT_EQ(unary_of(common_operand(dash)).node->item.node->access.size(), 1u);
  // `-1 * 2`: the first factor is the negated literal.
  auto product = condition("-1 * 2");
  // unary_of would complain about the second factor, so the test goes to the product level by
  // hand. The sign is on the first factor and does not cover the whole product.
  const auto& mult = common_operand(product).node->initial;
  ASSERT_EQ(mult.node->extended.size(), 1u);
  EXPECT_TRUE(mult.node->initial.node->op);
}

TEST(TreeShapes, ParenthesesAndLiterals) {
  // Two nodes with different spans: the primary includes both parentheses, 0 to 5, while the
  // expression inside covers just the a, 2 to 3.
  auto parens = condition("( a )");
  const auto& primary = unary_of(common_operand(parens)).node->item.node->item;
  EXPECT_EQ(span_of(primary), (Span{at(0), at(5)}));
  const auto& inner = std::get<cst::Node<cst::Expr>>(primary.node->value);
  EXPECT_EQ(span_of(inner), (Span{at(2), at(3)}));

  auto literal = condition("true");
  // A lone true becomes a literal, although the same word may be a component of a longer name.
  const auto& lit = std::get<cst::Node<cst::Literal>>(unary_of(common_operand(literal)).node->item.node->item.node->value);
  EXPECT_TRUE(std::holds_alternative<cst::Literal::True>(lit.node->value));

  auto name = condition("if::A");
  // The "::" after if makes it the first component of a name and not the start of a conditional.
  const auto& path = std::get<cst::Node<cst::Name>>(unary_of(common_operand(name)).node->item.node->item.node->value);
  ASSERT_EQ(path.node->path.size(), 1u);
  EXPECT_EQ(path.node->path[0].node->kind, cst::Ident::Kind::If);

  auto str = condition("\"a\\\"b\"");
  const auto& s = std::get<cst::Node<cst::Literal>>(unary_of(common_operand(str)).node->item.node->item.node->value);
  const auto& raw = std::get<cst::Node<cst::Str>>(s.node->value);
  // The backslash stays in the stored text, so nothing has been unescaped yet. The quotes are
  // dropped from the text but counted in the span, giving 6 characters.
  EXPECT_EQ(raw.node->text, "a\\\"b");
  EXPECT_EQ(span_of(raw), span_of(s));
  EXPECT_EQ(span_of(raw), (Span{at(0), at(6)}));
}

// After has, the word if cannot start a conditional and is treated as a name. The tree is built up
// to the level of an ordinary operand, so code that walks it needs no special case.
TEST(TreeShapes, IfAfterHasIsWrapped) {
  auto expr = condition("x has if.a");
  const auto& has = std::get<cst::Relation::Has>(relation_of(expr).node->value);
  // The nodes wrapped around that name take the span of the entire relation, 0 to 10, and not that
  // of "if.a" at 6. Only the identifier itself keeps its exact place, 6 to 8.
  const Span whole{at(0), at(10)};
  EXPECT_EQ(span_of(relation_of(expr)), whole);
  EXPECT_EQ(span_of(has.field), whole);
  const auto& unary = unary_of(has.field);
  EXPECT_EQ(span_of(unary), whole);
  const auto& member = unary.node->item;
  EXPECT_EQ(span_of(member), whole);
  // The ".a" is stored as an ordinary access on the wrapped name, just as for other operands.
  ASSERT_EQ(member.node->access.size(), 1u);
  const auto& name = std::get<cst::Node<cst::Name>>(member.node->item.node->value);
  EXPECT_EQ(span_of(name), whole);
  EXPECT_EQ(name.node->name.node->kind, cst::Ident::Kind::If);
  EXPECT_EQ(span_of(name.node->name), (Span{at(6), at(8)}));

  auto bare = condition("x has if");
  const auto& bare_has = std::get<cst::Relation::Has>(relation_of(bare).node->value);
  // With nothing after if the wrapping is the same and the access list is empty.
  EXPECT_TRUE(unary_of(bare_has.field).node->item.node->access.empty());
}

TEST(TreeShapes, IfAsRecordKeyIsWrapped) {
  // A record key is an expression, so if before ":" has to be wrapped into one. The span used for
  // the wrapping is that of the complete entry "if: 1", from 1 to 6.
  auto expr = condition("{if: 1}");
  const auto& primary = unary_of(common_operand(expr)).node->item.node->item;
  const auto& entries = std::get<cst::Primary::RInits>(primary.node->value).entries;
  ASSERT_EQ(entries.size(), 1u);
  const Span entry{at(1), at(6)};
  EXPECT_EQ(span_of(entries[0]), entry);
  const auto& key = entries[0].node->key;
  EXPECT_EQ(span_of(key), entry);
  EXPECT_EQ(span_of(relation_of(key)), entry);
  const auto& name = std::get<cst::Node<cst::Name>>(unary_of(common_operand(key)).node->item.node->item.node->value);
  EXPECT_EQ(name.node->name.node->kind, cst::Ident::Kind::If);
  // Unlike after has, here even the identifier carries the wide span. Code that points at the key
  // would mark the value as well.
  EXPECT_EQ(span_of(name.node->name), entry);

  // Any other keyword is a one-word name located at the word alone.
  auto then = condition("{then: 1}");
  const auto& then_entries =
      std::get<cst::Primary::RInits>(unary_of(common_operand(then)).node->item.node->item.node->value).entries;
  EXPECT_EQ(span_of(then_entries[0].node->key), (Span{at(1), at(5)}));

  // A conditional key: the wrapping form only applies when ":" follows if.
  auto conditional = condition("{if c then a else b: 1}");
  const auto& cond_entries =
      std::get<cst::Primary::RInits>(unary_of(common_operand(conditional)).node->item.node->item.node->value).entries;
  // The key holds a real conditional, so the parser must look past if before it decides between
  // the two readings.
  EXPECT_TRUE(std::holds_alternative<cst::ExprData::If>(cond_entries[0].node->key.node->data().value));
}

TEST(TreeShapes, RelationForms) {
  // The form with is holds an optional entity after in, so "x is T" and "x is T in G" share one
  // alternative and differ in whether that part is present.
  auto is_in = condition("x is T in G");
  const auto& with_in = std::get<cst::Relation::IsIn>(relation_of(is_in).node->value);
  EXPECT_TRUE(with_in.in_entity);
  auto is_only = condition("x is T");
  EXPECT_FALSE(std::get<cst::Relation::IsIn>(relation_of(is_only).node->value).in_entity);
  // A plain in is an ordinary comparison operator and belongs to the common form, not to the one
  // for is.
  auto in = condition("x in G");
  const auto& common = std::get<cst::Relation::Common>(relation_of(in).node->value);
  ASSERT_EQ(common.extended.size(), 1u);
  EXPECT_EQ(common.extended[0].first, cst::RelOp::In);
  auto like = condition("x like \"a*\"");
  EXPECT_TRUE(std::holds_alternative<cst::Relation::Like>(relation_of(like).node->value));
  // A single "=" does not stop the parse. It gets an operator of its own, which keeps it
  // distinguishable from "==" for whoever reads the tree.
  auto single_eq = condition("a = b");
  EXPECT_EQ(std::get<cst::Relation::Common>(relation_of(single_eq).node->value).extended[0].first,
            cst::RelOp::InvalidSingleEq);
}

// The else branch takes everything to its right, so the "||" ends up inside the branch with d as
// its one further operand. Joining the conditional itself to d takes parentheses. The span of 0 to
// 23 confirms that the conditional reaches the end of the body.
TEST(TreeShapes, ConditionalExtendsToTheRight) {
  auto expr = condition("if a then b else c || d");
  const auto* branches = std::get_if<cst::ExprData::If>(&expr.node->data().value);
  ASSERT_TRUE(branches);
  const auto& else_or = std::get<cst::Node<cst::Or>>(branches->else_branch.node->data().value);
  EXPECT_EQ(else_or.node->extended.size(), 1u);
  EXPECT_EQ(span_of(expr), (Span{at(0), at(23)}));
}

}  // namespace
