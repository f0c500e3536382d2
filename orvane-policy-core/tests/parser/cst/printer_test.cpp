/*
 * Builds syntax trees by hand, prints them and compares the result with the exact expected text.
 * Expression trees go through the string functions and the stream operator, which must agree,
 * while smaller tests print identifiers, operators and scope elements directly. No text is parsed
 * on the way, so trees can hold absent operands and invalid tokens wherever a case needs them. The
 * last test swaps the string output for a sink that refuses writes, to check that a failure ends
 * the printing and reaches the caller.
 */
#include "orvane_policy_core/parser/cst_printer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "parser/cst/tree_builders.h"

namespace {

using namespace tree_builders;
using K = Ident::Kind;

// The root of `tree` must be present, since the check loop also dereferences it to print the bare
// expression.
struct Case {
  Node<Expr> tree;
  std::string expected;
};

// Lifts both primaries to the multiplication level, which is what an addition takes as operands,
// and stores the right one as the single operator-operand pair after the initial operand.
Node<Add> binary_add(Node<Primary> left, AddOp op, Node<Primary> right) {
  return n(Add{lift<Mult>(std::move(left)), {{op, lift<Mult>(std::move(right))}}});
}
// Builds one flat chain: `left` is the initial operand and each pair of `rest` is appended in
// order, so a < b <= c has one initial operand and two extended ones. `rest` is taken by value
// because its operands are moved out.
Node<Relation> compare(Node<Primary> left, std::vector<std::pair<RelOp, Node<Primary>>> rest) {
  Relation::Common common{ad(std::move(left)), {}};
  for (auto& [op, right] : rest) common.extended.emplace_back(op, ad(std::move(right)));
  return n(Relation{std::move(common)});
}

TEST(CstPrinter, ExpressionsPrintBackAsPolicyText) {
  std::vector<Case> cases;
  // !!x.f(1, [2])
  cases.push_back({ex(unary(NegOp{NegOp::Bang{2}},
                            member(var("x"), {field(id("f")), call({ex(num(1)), ex(set({ex(num(2))}))})}))),
                   "!!x.f(1, [2])"});
  // A record with two entries: one space after each colon, ", " between, none inside the braces.
  cases.push_back({ex(record({{ex(var("a")), ex(num(1))}, {ex(str("b")), ex(boolean(true))}})),
                   "{a: 1, \"b\": true}"});
  // An absent operand in the middle of a chain.
  cases.push_back({ex(n(Add{lift<Mult>(var("x")), {{AddOp::Plus, Node<Mult>::absent()}}})), "x + [error]"});
  // The two Over kinds are built without a count and print a fixed run of marks, while Bang and
  // Dash repeat their mark as often as their number says: Bang{3} gives three and Dash{4} gives
  // four.
  cases.push_back({ex(unary(NegOp{NegOp::OverBang{}}, up(var("x")))), "!!!!!!!!!!x"});
  cases.push_back({ex(unary(NegOp{NegOp::OverDash{}}, up(num(1)))), "----------1"});
  cases.push_back({ex(unary(NegOp{NegOp::Bang{3}}, up(var("x")))), "!!!x"});
  cases.push_back({ex(unary(NegOp{NegOp::Dash{4}}, up(num(7)))), "----7"});
  // Empty argument lists, sets and records keep their delimiters, with nothing between them.
  cases.push_back({ex(member(var("f"), {call({})})), "f()"});
  cases.push_back({ex(set({})), "[]"});
  cases.push_back({ex(record({})), "{}"});
  cases.push_back({ex(n(Primary{n(Ref{Ref::Record{name("User"), {}}})})), "User::{}"});
  {
    // Entries of this record form hold an identifier and a literal, not two expressions, so the
    // keyword key `if` prints without quotes and the string value gets its quotes from the
    // literal.
    std::vector<Node<RefInit>> inits;
    inits.push_back(n(RefInit{id("a"), n(Literal{Literal::Num{1}})}));
    inits.push_back(n(RefInit{kw(K::If), n(Literal{raw_str("s")})}));
    inits.push_back(n(RefInit{id("c"), n(Literal{Literal::False{}})}));
    cases.push_back({ex(n(Primary{n(Ref{Ref::Record{name({id("A")}, id("B")), std::move(inits)}})})),
                     "A::B::{a: 1, if: \"s\", c: false}"});
  }
  cases.push_back({ex(uid(name({id("A"), kw(K::If)}, id("T")), "x\\u{1}")), "A::if::T::\"x\\u{1}\""});
  // Keywords used as identifiers print in lower case.
  cases.push_back({ex(member(var(K::Principal), {field(kw(K::Context)), field(kw(K::If)), field(kw(K::Else))})),
                   "principal.context.if.else"});
  // Escapes print as written, not decoded.
  cases.push_back({ex(str("a\\nb\\\"c")), "\"a\\nb\\\"c\""});
  // The invalid single equals sign has its own operator value and prints as written instead of
  // turning into `==`.
  cases.push_back({ex(compare(var("a"), {{RelOp::InvalidSingleEq, var("b")}})), "a = b"});
  // Seven operators join eight operands in one flat chain, so no parentheses appear.
  cases.push_back({ex(compare(var("a"), {{RelOp::Less, var("b")}, {RelOp::LessEq, var("c")}, {RelOp::GreaterEq, var("d")},
                                         {RelOp::Greater, var("e")}, {RelOp::NotEq, var("f")}, {RelOp::Eq, var("g")},
                                         {RelOp::In, var("h")}})),
                   "a < b <= c >= d > e != f == g in h"});
  cases.push_back({ex(n(Relation{Relation::Has{ad(var("x")), ad(member(var("a"), {field(id("b"))}))}})),
                   "x has a.b"});
  cases.push_back({ex(n(Relation{Relation::Like{ad(var("x")), ad(str("*a\\*"))}})), "x like \"*a\\*\""});
  // The third operand is optional. With nullopt the text ends after the type, and with a value, as
  // in the next case, `in` and the operand follow.
  cases.push_back({ex(n(Relation{Relation::IsIn{ad(var("x")), ad(prim(name({id("N")}, id("T")))), std::nullopt}})),
                   "x is N::T"});
  cases.push_back({ex(n(Relation{Relation::IsIn{ad(var("x")), ad(var("T")),
                                                ad(uid(name("G"), "g"))}})),
                   "x is T in G::\"g\""});
  // The else-branch of a conditional may be an || chain; parentheses only where the tree has them.
  cases.push_back({if_then_else(ex(var("a")), ex(var("b")),
                                ex(n(Or{lift<And>(var("c")), {lift<And>(var("d"))}}))),
                   "if a then b else c || d"});
  // The parentheses come from the `paren` node in the tree. Without it a conditional could not be
  // lifted to an operand of `||` at all, as it is already a whole expression.
  cases.push_back({ex(n(Or{lift<And>(paren(if_then_else(ex(var("a")), ex(var("b")), ex(var("c"))))),
                           {lift<And>(var("d"))}})),
                   "(if a then b else c) || d"});
  cases.push_back({ex(n(And{lift<Relation>(paren(ex(n(Or{lift<And>(var("a")), {lift<And>(var("b"))}})))),
                            {lift<Relation>(unary(NegOp{NegOp::Bang{1}}, up(var("c"))))}})),
                   "(a || b) && !c"});
  // The leading -1 is a negation over the literal 1, as `num` takes only unsigned values. The
  // multiplication chain forms the first operand of the addition chain, and each chain prints from
  // left to right.
  cases.push_back({ex(n(Add{n(Mult{lift<Unary>(unary(NegOp{NegOp::Dash{1}}, up(num(1)))),
                                    {{MultOp::Times, lift<Unary>(num(2))},
                                     {MultOp::Divide, lift<Unary>(num(3))},
                                     {MultOp::Mod, lift<Unary>(num(4))}}}),
                            {{AddOp::Minus, lift<Mult>(num(5))}, {AddOp::Plus, lift<Mult>(num(6))}}})),
                   "-1 * 2 / 3 % 4 - 5 + 6"});
  cases.push_back({ex(binary_add(var("a"), AddOp::Minus, var("b"))), "a - b"});
  cases.push_back({ex(prim(name({id("A"), id("B")}, id("c")))), "A::B::c"});
  // The text given to `Slot::other` already includes its question mark, and the printer adds no
  // second one.
  cases.push_back({ex(set({ex(slot(Slot::principal())), ex(slot(Slot::resource())), ex(slot(Slot::other("?foo")))})),
                   "[?principal, ?resource, ?foo]"});
  // The largest 64-bit unsigned value; printing it through a signed type would give -1.
  cases.push_back({ex(num(18446744073709551615ull)), "18446744073709551615"});
  cases.push_back({ex(member(var("x"), {index(ex(str("k"))), index(ex(num(0)))})), "x[\"k\"][0]"});
  // Invalid tokens print the text they carry: an invalid identifier bare, and an invalid string,
  // in the next case, between quotes like a valid one.
  cases.push_back({ex(prim(name({}, n(Ident::invalid("no good"))))), "no good"});
  cases.push_back({ex(n(Primary{n(Literal{n(Str::invalid("bad\\q"))})})), "\"bad\\q\""});
  // An absent argument still takes its place in the list, so the comma before it stays.
  cases.push_back({ex(member(paren(ex(var("a"))), {call({ex(var("b")), Node<Expr>::absent()})})), "(a)(b, [error])"});
  cases.push_back({if_then_else(Node<Expr>::absent(), ex(var("b")), ex(var("c"))), "if [error] then b else c"});
  cases.push_back({ex(n(Relation{Relation::Has{ad(var("x")), Node<Add>::absent()}})), "x has [error]"});

  // Each tree is printed through its node view, as the bare expression inside the node, and
  // through the stream operator, and all three must give the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(view(c.tree)), c.expected);
    EXPECT_EQ(to_text(*c.tree.node), c.expected);
    std::ostringstream stream;
    stream << view(c.tree);
    EXPECT_EQ(stream.str(), c.expected);
  }
}

TEST(CstPrinter, AbsentNodesPrintAsErrorMarkers) {
  EXPECT_EQ(to_text(view(Node<Expr>::absent())), "[error]");
  EXPECT_EQ(to_text(view(Node<Ident>::absent())), "[error]");
  EXPECT_EQ(to_text(Expr()), "[error]");  // an expression without data
  // A hole in the namespace path keeps its separator, so the marker stands where the missing
  // identifier would be.
  Node<Name> with_hole = name({Node<Ident>::absent()}, id("x"));
  EXPECT_EQ(to_text(view(with_hole)), "[error]::x");
}

TEST(CstPrinter, OperatorsPrintTheirSymbols) {
  const std::pair<RelOp, std::string_view> rel[] = {
      {RelOp::Less, "<"}, {RelOp::LessEq, "<="}, {RelOp::GreaterEq, ">="}, {RelOp::Greater, ">"},
      {RelOp::NotEq, "!="}, {RelOp::Eq, "=="}, {RelOp::In, "in"}, {RelOp::InvalidSingleEq, "="},
  };
  for (const auto& [op, text] : rel) EXPECT_EQ(to_text(op), text);
  EXPECT_EQ(to_text(AddOp::Plus), "+");
  EXPECT_EQ(to_text(AddOp::Minus), "-");
  EXPECT_EQ(to_text(MultOp::Times), "*");
  EXPECT_EQ(to_text(MultOp::Divide), "/");
  EXPECT_EQ(to_text(MultOp::Mod), "%");
  // A negation printed alone is just its run of marks, so Dash{2} gives two dashes with no
  // operand.
  EXPECT_EQ(to_text(NegOp{NegOp::Bang{1}}), "!");
  EXPECT_EQ(to_text(NegOp{NegOp::Dash{2}}), "--");
}

// The table is written by hand, so a kind added to `Ident::Kind` is covered only once it has a row
// here.
TEST(CstPrinter, EveryKeywordIdentifierPrintsInLowerCase) {
  const std::pair<K, std::string_view> words[] = {
      {K::Principal, "principal"}, {K::Action, "action"}, {K::Resource, "resource"}, {K::Context, "context"},
      {K::True, "true"},           {K::False, "false"},   {K::Permit, "permit"},     {K::Forbid, "forbid"},
      {K::When, "when"},           {K::Unless, "unless"}, {K::In, "in"},             {K::Has, "has"},
      {K::Like, "like"},           {K::Is, "is"},         {K::If, "if"},             {K::Then, "then"},
      {K::Else, "else"},
  };
  for (const auto& [kind, text] : words) {
    EXPECT_EQ(to_text(Ident::keyword(kind)), text);
    EXPECT_TRUE(Ident::keyword(kind).is_keyword());
  }
  EXPECT_EQ(to_text(Ident::identifier("Photo_1")), "Photo_1");
  EXPECT_FALSE(Ident::identifier("x").is_keyword());
}

// The four initializers print in order as the variable, the type after a colon, the type after
// `is`, and the operator with its operand. A nullopt drops its part entirely, so four initializers
// with three nullopts print as `context` alone.
TEST(CstPrinter, ScopeElementsPrintInSourceOrder) {
  struct ScopeCase {
    VariableDef def;
    std::string expected;
  };
  std::vector<ScopeCase> cases;
  cases.push_back({VariableDef{kw(K::Resource), std::nullopt, ad(var("Photo")),
                               std::pair{RelOp::In, ex(uid(name("Album"), "a"))}},
                   "resource is Photo in Album::\"a\""});
  cases.push_back({VariableDef{kw(K::Principal), name({id("NS")}, id("User")), std::nullopt, std::nullopt},
                   "principal: NS::User"});
  cases.push_back({VariableDef{kw(K::Principal), std::nullopt, std::nullopt,
                               std::pair{RelOp::Eq, ex(slot(Slot::principal()))}},
                   "principal == ?principal"});
  cases.push_back({VariableDef{kw(K::Action), std::nullopt, std::nullopt,
                               std::pair{RelOp::In, ex(set({ex(uid(name("Action"), "a")), ex(uid(name("Action"), "b"))}))}},
                   "action in [Action::\"a\", Action::\"b\"]"});
  cases.push_back({VariableDef{kw(K::Context), std::nullopt, std::nullopt, std::nullopt}, "context"});
  cases.push_back({VariableDef{id("who"), name("T"), ad(var("U")), std::pair{RelOp::InvalidSingleEq, ex(num(1))}},
                   "who: T is U = 1"});
  // An absent node differs from nullopt: the part is there but has no content, so its keyword or
  // operator prints with an error marker beside it.
  cases.push_back({VariableDef{Node<Ident>::absent(), std::nullopt, Node<Add>::absent(),
                               std::pair{RelOp::Less, Node<Expr>::absent()}},
                   "[error] is [error] < [error]"});
  for (const auto& c : cases) EXPECT_EQ(to_text(c.def), c.expected);
}

// Accepts a fixed number of writes, then fails every one.
class FailingSink final : public TextSink {
 public:
  explicit FailingSink(int accepted) : accepted_(accepted) {}
  bool write(std::string_view text) override {
    // Counted before the refusal check, so a refused write is an attempt too, and the test can
    // tell whether the printer tried again after a failure.
    ++attempts;
    if (accepted_ == 0) return false;
    --accepted_;
    written.append(text);
    return true;
  }
  int attempts = 0;
  std::string written;

 private:
  int accepted_;
};

TEST(CstPrinter, StopsAtTheFirstFailureOfTheSink) {
  // This tree has to take at least four writes to print, because the sink that accepts three must
  // still fail.
  Node<Expr> tree = ex(member(var("x"), {field(id("a")), field(id("b")), call({ex(num(1))})}));
  for (int accepted : {0, 1, 3}) {
    FailingSink sink(accepted);
    EXPECT_FALSE(print(sink, view(tree)));
    // With three accepted writes the fourth is refused, and a total of exactly four shows that the
    // printer stopped there.
    EXPECT_EQ(sink.attempts, accepted + 1) << "nothing is written after the failure";
    // Whatever was accepted must be the beginning of the full text; with no accepted writes both
    // sides are empty.
    EXPECT_EQ(std::string("x.a.b(1)").substr(0, sink.written.size()), sink.written);
  }
  FailingSink roomy(1000);
  EXPECT_TRUE(print(roomy, view(tree)));
  EXPECT_EQ(roomy.written, "x.a.b(1)");
  // The error marker goes through the sink as well, so a refused marker makes the print fail too.
  FailingSink absent(0);
  EXPECT_FALSE(print(absent, view(Node<Expr>::absent())));
}

}  // namespace
