/*
 * Pins down the text that the policy tree's printer writes. Two tables pair an expression with its
 * exact text, one printed without a limit and one with a limit on how many list entries are shown.
 * Further tests cover calls that cannot be printed, and trees and chains so deep that a printer
 * with a stack frame per level would fail. The last ones reach the same printer through its
 * smaller helpers and through the display of the data model, whose builder rewrites some
 * comparisons first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "est/est_test_support.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/est/text_readings.h"

namespace {

using namespace est_test;
using orvane_policy_core::est::ExprNoExt;
using orvane_policy_core::est::ExtFuncCall;
using orvane_policy_core::est::PatternElem;
using orvane_policy_core::est::PrintError;
namespace est = orvane_policy_core::est;
namespace json = orvane_policy_core::entities::json;

// The first field only labels a failure; the function delays building until the test runs.
struct Case {
  const char* what;
  std::function<Expr()> build;
  const char* printed;
};

class PrintsAs : public ::testing::TestWithParam<Case> {};

TEST_P(PrintsAs, Unbounded) {
  const Case& c = GetParam();
  EXPECT_EQ(text(c.build()), c.printed) << c.what;
}

// A wildcard and a literal star stand side by side, and the printed pattern `a*\*` must keep them
// apart: only the literal one is escaped. The builder takes the data model's pattern, hence the
// conversion.
Expr like_a_star() {
  return b().like(principal(), est::pattern_to_ast({PatternElem::literal("a"), PatternElem::wildcard(),
                                                    PatternElem::literal("*")}));
}

// Wraps a JSON value in a node without going through the builder, which allows contents such as
// null or unread escapes.
Expr value(json::OrvaneValueJson v) { return ExprNoExt::Value{std::move(v)}; }

// The rule behind most of these texts: an operand that is itself an operation, an access or a call
// is put in parentheses, while variables, slots, strings, lists and non-negative numbers stand
// bare. A negative number counts as compound, so -5 becomes `(-5)` as an operand. Attribute names
// that are not plain identifiers, reserved words among them, move from the dot form to the quoted
// one.
std::vector<Case> shapes_prints_as_cases() {
  return {
        Case{"and of comparisons",
             [] {
               // Shows the rule at two levels: the access is in parentheses inside the comparison,
               // and the comparison is in parentheses inside the `&&`.
               return b().and_(b().is_eq(attr(principal(), "department"), lng(7)),
                               b().less(attr(context(), "amount"), lng(100)));
             },
             "((principal.department) == 7) && ((context.amount) < 100)"},
        Case{"not of a variable", [] { return b().not_(principal()); }, "!principal"},
        Case{"not of an access", [] { return b().not_(attr(principal(), "admin")); }, "!(principal.admin)"},
        Case{"greater than a negative", [] { return b().greater(attr(context(), "x"), lng(-5)); },
             "(context.x) > (-5)"},
        Case{"negation of a literal", [] { return b().neg(lng(5)); }, "-(5)"},
        Case{"negation of a sum", [] { return b().neg(b().add(principal(), resource())); },
             "-(principal + resource)"},
        Case{"containsAny", [] { return b().contains_any(longs(1, 3), attr(principal(), "groups")); },
             "[1, 2, 3].containsAny(principal.groups)"},
        Case{"identifier attribute", [] { return attr(context(), "_x1"); }, "context._x1"},
        Case{"reserved attribute", [] { return attr(context(), "if"); }, "context[\"if\"]"},
        Case{"attribute with a blank", [] { return attr(context(), "my key"); }, "context[\"my key\"]"},
        Case{"empty attribute", [] { return attr(context(), ""); }, "context[\"\"]"},
        Case{"non-ASCII attribute", [] { return attr(context(), "\xc3\xa9t\xc3\xa9"); },
             "context[\"\xc3\xa9t\xc3\xa9\"]"},
        Case{"has one name", [] { return b().has_attr(resource(), "owner"); }, "resource has owner"},
        Case{"has a path",
             [] {
               // Made by hand, because the builder turns a path into a chain of `&&` tests and
               // never fills the rest of the path. Each name is quoted on its own, so `owner`
               // stays bare next to `"my key"`.
               return Expr(ExprNoExt::HasAttr{est::share(resource()), "owner", {"my key"}});
             },
             "resource has owner.\"my key\""},
        Case{"has a quoted name", [] { return b().has_attr(resource(), "in"); }, "resource has \"in\""},
        Case{"like with a star", like_a_star, "principal like \"a*\\*\""},
        Case{"is in", [] { return b().is_in_entity_type(principal(), type({"App"}, "User"), resource()); },
             "principal is App::User in resource"},
        Case{"is on an access", [] { return b().is_entity_type(attr(context(), "owner"), type({"App"}, "User")); },
             "(context.owner) is App::User"},
        Case{"if", [] { return b().ite(attr(context(), "flag"), lng(1), lng(2)); },
             "if (context.flag) then 1 else 2"},
        Case{"record keys", [] { return record({{"b c", lng(2)}, {"a", lng(1)}}); }, "{a: 1, \"b c\": 2}"},
        Case{"empty record", [] { return record({}); }, "{}"},
        Case{"empty set", [] { return set({}); }, "[]"},
        Case{"string with a quote", [] { return str("say \"hi\""); }, "\"say \\\"hi\\\"\""},
        Case{"string with a tab", [] { return str("a\tb"); }, "\"a\\tb\""},
        Case{"unknown", [] { return b().unknown(ast::Unknown{"u1", std::nullopt}); }, "unknown(\"u1\")"},
        Case{"method call on a function call",
             [] { return call("isInRange", {call("ip", {str("x")}), str("y")}); },
             "(ip(\"x\")).isInRange(\"y\")"},
        Case{"method call without arguments", [] { return call("isIpv4", {}); }, "isIpv4()"},
        Case{"unregistered name", [] { return call("foo", {principal(), lng(1)}); }, "foo(principal, 1)"},
        Case{"every infix operator",
             [] {
               // The printer does not rely on precedence: `7 - 8` and `9 * 10` get parentheses
               // although the product would bind tighter anyway. The grouping can be read straight
               // from the text.
               return b().or_(b().noteq(lng(1), lng(2)),
                              b().and_(b().greatereq(lng(3), lng(4)),
                                       b().or_(b().lesseq(lng(5), lng(6)),
                                               b().add(b().sub(lng(7), lng(8)), b().mul(lng(9), lng(10))))));
             },
             "(1 != 2) || ((3 >= 4) && ((5 <= 6) || ((7 - 8) + (9 * 10))))"},
        Case{"membership", [] { return b().is_in(principal(), resource()); }, "principal in resource"},
        Case{"tags and set methods",
             [] {
               // A method call gets parentheses as an operand of `&&`, but not as an argument:
               // `resource.getTag("u")` stands bare inside contains, where the call's own
               // parentheses already enclose it.
               return b().and_(b().has_tag(principal(), str("t")),
                               b().and_(b().contains(set({}), b().get_tag(resource(), str("u"))),
                                        b().contains_all(set({}), b().is_empty(context()))));
             },
             "(principal.hasTag(\"t\")) && (([].contains(resource.getTag(\"u\"))) && "
             "([].containsAll(context.isEmpty())))"},
        Case{"slot", [] { return b().is_eq(b().slot(ast::SlotId::resource()), b().slot(ast::SlotId::principal())); },
             "?resource == ?principal"},
        Case{"entity literal", [] { return b().val(ast::Literal(uid({"Ns"}, "User", "a\"b"))); },
             "Ns::User::\"a\\\"b\""},
        Case{"booleans", [] { return b().or_(boolean(true), boolean(false)); }, "true || false"},
        Case{"record value keys are always quoted",
             [] {
               // A record inside a JSON value and a record node are written by different rules:
               // the same key `a` is quoted here and bare in the next case.
               std::map<std::string, json::OrvaneValueJson> entries;
               entries.emplace("a", json::OrvaneValueJson(std::int64_t{1}));
               return value(json::OrvaneValueJson(json::OrvaneValueJson::Record{std::move(entries)}));
             },
             "{\"a\": 1}"},
        Case{"record node with the same key", [] { return record({{"a", lng(1)}}); }, "{a: 1}"},
        Case{"value escapes",
             [] {
               // Expression text is copied as it stands, in parentheses. For a call the function's
               // name decides the form: decimal and ip are written as functions with all arguments
               // inside, isIpv4 and lessThan as methods on their first argument.
               std::vector<json::OrvaneValueJson> items;
               items.emplace_back(json::OrvaneValueJson::ExprEscape{"1 + 2"});
               items.emplace_back(json::OrvaneValueJson::Null{});
               items.emplace_back(json::OrvaneValueJson::ExtnEscape{
                   json::FnAndArgs{json::FnAndArgs::Single{"decimal", json::BoxedValue(json::OrvaneValueJson(
                                                                          json::OrvaneValueJson::String{"1.5"}))}}});
               items.emplace_back(json::OrvaneValueJson::ExtnEscape{
                   json::FnAndArgs{json::FnAndArgs::Single{"isIpv4", json::BoxedValue(json::OrvaneValueJson(
                                                                         json::OrvaneValueJson::String{"x"}))}}});
               std::vector<json::OrvaneValueJson> args;
               // The same two arguments go to lessThan and then to ip, so only the name can
               // account for the different texts. Each use copies the list, which keeps it intact
               // for the second.
               args.emplace_back(json::OrvaneValueJson::String{"a"});
               args.emplace_back(std::int64_t{-2});
               items.emplace_back(json::OrvaneValueJson::ExtnEscape{
                   json::FnAndArgs{json::FnAndArgs::Multi{args, "lessThan"}}});
               items.emplace_back(json::OrvaneValueJson::ExtnEscape{
                   json::FnAndArgs{json::FnAndArgs::Multi{args, "ip"}}});
               return value(json::OrvaneValueJson(json::OrvaneValueJson::Set{std::move(items)}));
             },
             "[(1 + 2), null, decimal(\"1.5\"), \"x\".isIpv4(), \"a\".lessThan((-2)), ip(\"a\", (-2))]"},
        Case{"entity escape whose type does not read",
             [] { return value(json::OrvaneValueJson(json::OrvaneValueJson::EntityEscape{{"A :: B", "x"}})); },
             "(invalid entity uid: `Name` needs to be normalized (e.g., whitespace removed): A :: B)"},
        Case{"entity escape in the reserved namespace",
             [] { return value(json::OrvaneValueJson(json::OrvaneValueJson::EntityEscape{{"__orvane::B", "x"}})); },
             "(invalid entity uid: The name `__orvane::B` contains `__orvane`, which is reserved)"}};
}

INSTANTIATE_TEST_SUITE_P(Shapes, PrintsAs, ::testing::ValuesIn(shapes_prints_as_cases()));

// The limit counts the entries of one list and starts afresh in a nested one; it is not a total
// for the whole text.
struct BoundedCase {
  const char* what;
  std::function<Expr()> build;
  std::size_t limit;
  const char* printed;
};

class BoundedPrintsAs : public ::testing::TestWithParam<BoundedCase> {};

TEST_P(BoundedPrintsAs, WithLimit) {
  const BoundedCase& c = GetParam();
  EXPECT_EQ(text(c.build(), c.limit), c.printed) << c.what;
}

// Gives the keys a to f the values 1 to 6. Records print in key order, so a limit of 5 must drop
// `f`.
Expr six_entries() {
  std::vector<std::pair<std::string, Expr>> pairs;
  for (int i = 0; i < 6; ++i) pairs.emplace_back(std::string(1, static_cast<char>('a' + i)), lng(i + 1));
  return record(std::move(pairs));
}

// The limit does not reach everywhere. It holds for operands of `==`, for elements, for record
// fields and for the receiver of a method, but the arguments of contains and of functions, and the
// operand of a negation, print in full. So with limit 1 the receiver [1, 2, 3] shrinks to `[1,
// ..]` while the argument [4, 5, 6] stays whole. The mark `..` appears only when something was
// left out: five elements at limit 5 have none, and an empty set at limit 0 is still `[]`.
std::vector<BoundedCase> limits_bounded_prints_as_cases() {
  return {
        BoundedCase{"seven elements, limit 5", [] { return longs(1, 7); }, 5, "[1, 2, 3, 4, 5, ..]"},
        BoundedCase{"six entries, limit 5", six_entries, 5, "{a: 1, b: 2, c: 3, d: 4, e: 5, ..}"},
        BoundedCase{"exactly five elements", [] { return longs(1, 5); }, 5, "[1, 2, 3, 4, 5]"},
        BoundedCase{"limit 0, non-empty", [] { return longs(1, 1); }, 0, "[..]"},
        BoundedCase{"limit 0, empty", [] { return set({}); }, 0, "[]"},
        BoundedCase{"limit inside a set", [] { return set({longs(1, 3), longs(4, 4)}); }, 2, "[[1, 2, ..], [4]]"},
        BoundedCase{"limit in operand position",
                    [] { return b().is_eq(longs(1, 3), attr(record({{"a", longs(1, 4)}}), "a")); }, 1,
                    "[1, ..] == ({a: [1, ..]}.a)"},
        BoundedCase{"argument of contains is unbounded", [] { return b().contains(longs(1, 3), longs(4, 6)); }, 1,
                    "[1, ..].contains([4, 5, 6])"},
        BoundedCase{"operand of negation is unbounded", [] { return b().neg(attr(longs(1, 3), "x")); }, 1,
                    "-([1, 2, 3].x)"},
        BoundedCase{"function arguments are unbounded", [] { return call("ip", {longs(1, 3)}); }, 1,
                    "ip([1, 2, 3])"},
        BoundedCase{"method receiver is bounded", [] { return call("isIpv4", {longs(1, 3)}); }, 1,
                    "[1, ..].isIpv4()"},
        BoundedCase{"value set is bounded",
                    [] {
                      // Lists held in a JSON value obey the limit in the same way as set nodes do.
                      std::vector<json::OrvaneValueJson> items;
                      for (int i = 0; i < 3; ++i) items.emplace_back(std::int64_t{i});
                      return value(json::OrvaneValueJson(json::OrvaneValueJson::Set{std::move(items)}));
                    },
                    2, "[0, 1, ..]"}};
}

INSTANTIATE_TEST_SUITE_P(Limits, BoundedPrintsAs, ::testing::ValuesIn(limits_bounded_prints_as_cases()));

TEST(PrintingErrors, MalformedCallsAreInternalErrors) {
  // A call node keeps its function in a map and prints only if that map has exactly one entry. The
  // builder always makes one, so the malformed nodes are put together by hand.
  Expr none = ExtFuncCall{};
  auto printed = est::to_text(none);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().kind(), PrintError::Kind::MissingOperator);
  EXPECT_EQ(printed.error().message(), "internal error: called `Result::unwrap()` on an `Err` value: MissingOperator");

  ExtFuncCall two;
  two.calls.emplace("f", std::vector<Expr>{});
  two.calls.emplace("g", std::vector<Expr>{});
  // The bad call sits below a `!`, so the error has to travel up from an operand and not only from
  // the root.
  auto both = est::to_text(b().not_(Expr(two)));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind(), PrintError::Kind::MultipleOperators);
  // The error carries both function names, so a reader can tell which calls collided.
  EXPECT_EQ(both.error().ops().size(), 2u);

  // Starts with some text, so a partial write and a wrongly cleared string would both show.
  std::string out = "kept";
  EXPECT_FALSE(est::fmt(out, none));
  EXPECT_EQ(out, "kept");  // nothing written on failure
}

// The printer walks the tree from an explicit stack: operands other than first operands,
// elements and arguments nested 200,000 deep print whole, each level in its own parentheses or
// brackets, with no native frame per level.
TEST(DeepTrees, PrintAtAnyDepth) {
  // Repeats a piece of several characters; the string constructor used beside it can only repeat
  // one.
  auto repeated = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  constexpr std::size_t depth = 200000;
  // Five trees grow side by side, each through another position: a second operand, a `then`
  // branch, an element, a field value and an argument. Each needs text written after the nested
  // part, so the printer has to remember what is still to come at each level.
  Expr sums = principal();
  Expr thens = principal();
  Expr sets = set({});
  Expr records = lng(1);
  Expr calls = principal();
  for (std::size_t i = 0; i < depth; ++i) {
    sums = b().add(principal(), std::move(sums));
    thens = b().ite(resource(), std::move(thens), lng(2));
    // The vector is filled by a move, since an initializer list would copy the tree built so far.
    std::vector<Expr> one;
    one.push_back(std::move(sets));
    sets = set(std::move(one));
    std::vector<std::pair<std::string, Expr>> field;
    field.emplace_back("a", std::move(records));
    records = record(std::move(field));
    calls = b().contains(resource(), std::move(calls));
  }
  // The innermost sum has only variables and takes no parentheses, hence depth - 1 pairs. Depth 2
  // reads `principal + (principal + principal)`.
  EXPECT_EQ(text(sums), repeated("principal + (", depth - 1) + "principal + principal" + std::string(depth - 1, ')'));
  // Depth 2 reads `if resource then (if resource then principal else 2) else 2`: again the
  // innermost `if` is not enclosed by itself.
  EXPECT_EQ(text(thens), repeated("if resource then (", depth - 1) + "if resource then principal else 2" +
                             repeated(") else 2", depth - 1));
  // One bracket pair more than the depth, because the loop starts from an empty set that already
  // has a pair. The records start from a number and so have exactly depth pairs.
  EXPECT_EQ(text(sets), std::string(depth + 1, '[') + std::string(depth + 1, ']'));
  EXPECT_EQ(text(records), repeated("{a: ", depth) + "1" + std::string(depth, '}'));
  // The parentheses here belong to the calls, so even the innermost one has them and the count is
  // the full depth.
  EXPECT_EQ(text(calls), repeated("resource.contains(", depth) + "principal" + std::string(depth, ')'));
  // Bounded lists stay bounded at every level.
  EXPECT_EQ(text(set({set({lng(1), lng(2), lng(3)}), lng(4)}), 1), "[[1, ..], ..]");
}

// Long chains nest only through first operands, and print whatever their length.
struct ChainCase {
  const char* what;
  // The chain of n links on `principal`.
  std::function<Expr(std::size_t)> build;
  // The text of one link after its first operand.
  const char* link;
};

class LongChains : public ::testing::TestWithParam<ChainCase> {};

// Compares chains of 1, 3 and 20,000 links with a text assembled from the link alone. Length 1 is
// the edge without parentheses, and length 3 already shows the pattern in readable form if
// something goes wrong.
TEST_P(LongChains, PrintWithoutRecursionPerOperand) {
  const ChainCase& c = GetParam();
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{20000}}) {
    // Every link but the outermost is a compound first operand, so in parentheses.
    std::string expected = std::string(n - 1, '(') + "principal";
    // All opening parentheses stand at the front, and each link but the last is followed by a
    // closing one. Three links of ` + 1` give `((principal + 1) + 1) + 1`.
    for (std::size_t i = 0; i < n; ++i) expected += std::string(c.link) + (i + 1 < n ? ")" : "");
    auto printed = est::to_text(c.build(n));
    ASSERT_TRUE(printed) << c.what << " x" << n << ": " << printed.error().message();
    EXPECT_EQ(*printed, expected) << c.what << " x" << n;
  }
}

// Turns a function that adds one link into one that builds n of them around `principal`. The link
// is captured by value because the returned function is kept in the case table and outlives this
// call.
template <class Link>
std::function<Expr(std::size_t)> chain_of(Link link) {
  return [link](std::size_t n) {
    Expr e = principal();
    for (std::size_t i = 0; i < n; ++i) e = link(std::move(e));
    return e;
  };
}

// The last column is appended directly after the operand, so it must carry its own leading blank
// where the printer writes one: ` + 1`, but `.a`. The link passed to chain_of and this text have
// to be changed together.
std::vector<ChainCase> operators_long_chains_cases() {
  return {
        ChainCase{"+", chain_of([](Expr e) { return b().add(std::move(e), lng(1)); }), " + 1"},
        ChainCase{"-", chain_of([](Expr e) { return b().sub(std::move(e), lng(1)); }), " - 1"},
        ChainCase{"*", chain_of([](Expr e) { return b().mul(std::move(e), lng(2)); }), " * 2"},
        ChainCase{"&&", chain_of([](Expr e) { return b().and_(std::move(e), resource()); }), " && resource"},
        ChainCase{"||", chain_of([](Expr e) { return b().or_(std::move(e), resource()); }), " || resource"},
        ChainCase{"==", chain_of([](Expr e) { return b().is_eq(std::move(e), lng(1)); }), " == 1"},
        ChainCase{".a", chain_of([](Expr e) { return attr(std::move(e), "a"); }), ".a"},
        ChainCase{"[\"a b\"]", chain_of([](Expr e) { return attr(std::move(e), "a b"); }), "[\"a b\"]"},
        ChainCase{"has", chain_of([](Expr e) { return b().has_attr(std::move(e), "a"); }), " has a"},
        ChainCase{".contains", chain_of([](Expr e) { return b().contains(std::move(e), lng(1)); }),
                  ".contains(1)"},
        ChainCase{".isEmpty()", chain_of([](Expr e) { return b().is_empty(std::move(e)); }), ".isEmpty()"},
        ChainCase{"is", chain_of([](Expr e) { return b().is_entity_type(std::move(e), type({}, "User")); }),
                  " is User"}};
}

INSTANTIATE_TEST_SUITE_P(Operators, LongChains, ::testing::ValuesIn(operators_long_chains_cases()));

// A chain through first operands that starts with its text (`!`, `-(`, `if`) keeps the order
// of what comes before and after each operand.
TEST(LongChains, PrefixedChainsPrint) {
  Expr nots = principal();
  Expr negs = principal();
  Expr ifs = principal();
  // All three trees grow through the first operand, but unlike in the table above text comes
  // before it, so the opening parts are printed from the outermost node inwards.
  for (int i = 0; i < 20000; ++i) {
    nots = b().not_(std::move(nots));
    negs = b().neg(std::move(negs));
    ifs = b().ite(std::move(ifs), lng(1), lng(2));
  }
  auto repeated = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The innermost `!` stands before a variable and needs no parentheses, so there are 19,999 pairs
  // for 20,000 nodes.
  EXPECT_EQ(text(nots), repeated("!(", 19999) + "!principal" + std::string(19999, ')'));
  // Negation writes its parentheses even around a variable, so here the count is the full 20,000.
  EXPECT_EQ(text(negs), repeated("-(", 20000) + "principal" + std::string(20000, ')'));
  // The nested `if` is the condition. Two levels read `if (if principal then 1 else 2) then 1 else
  // 2`, so the closing parenthesis falls after each inner `else 2` and the outermost part is added
  // without one.
  EXPECT_EQ(text(ifs), repeated("if (", 19999) + "if principal" + repeated(" then 1 else 2)", 19999) +
                           " then 1 else 2");
  // Mixes the three forms. The negation's own parentheses serve for the `if` inside it, which is
  // not wrapped a second time, while the negation as a whole is wrapped for the `!`.
  EXPECT_EQ(text(b().not_(b().neg(b().ite(b().is_empty(principal()), lng(1), lng(2))))),
            "!(-(if (principal.isEmpty()) then 1 else 2))");
}

TEST(PrintingHelpers, OperandTextAndValueText) {
  std::string out;
  // Both calls append to the same string, which shows the two outcomes side by side: the access is
  // wrapped, the variable is not.
  ASSERT_TRUE(est::maybe_with_parens(out, attr(principal(), "a"), std::nullopt));
  ASSERT_TRUE(est::maybe_with_parens(out, principal(), std::nullopt));
  EXPECT_EQ(out, "(principal.a)principal");
  std::string value_out;
  ASSERT_TRUE(est::display_orvanevaluejson(value_out, json::OrvaneValueJson(std::int64_t{-9}), std::nullopt));
  // A negative number is in parentheses even when it is the whole value, with no operator round
  // it.
  EXPECT_EQ(value_out, "(-9)");
}

// The data model's display goes through this printer, including its rewritten forms.
TEST(DataModelDisplay, GoesThroughThePolicyTreePrinter) {
  using TreeBuilder = ast::ExprBuilder<ast::NoData>;
  ast::Expr a = TreeBuilder{}.var(ast::Var::Principal);
  ast::Expr c = TreeBuilder{}.val(ast::Literal(std::int64_t{3}));
  // The data model's builder expresses `!=` as a negated `==`, and the display shows that form and
  // not the operator that was asked for.
  ast::Expr noteq = TreeBuilder{}.noteq(a, c);
  EXPECT_EQ(ast::to_string(noteq), "!(principal == 3)");
  ast::Expr greater = TreeBuilder{}.greater(a, c);
  // `>` becomes a negated `<=`: for 4 > 3 the inner test 4 <= 3 is false and its negation true.
  EXPECT_EQ(ast::to_string(greater), "!(principal <= 3)");
  std::vector<ast::Expr> elems;
  for (int i = 0; i < 4; ++i) elems.push_back(TreeBuilder{}.val(ast::Literal(std::int64_t{i})));
  ast::Expr elements = TreeBuilder{}.set(std::move(elems));
  // The limit given to the data model's display reaches the printer: two of the four elements are
  // shown, and without a limit all four.
  EXPECT_EQ(ast::to_string(elements, 2), "[0, 1, ..]");
  EXPECT_EQ(ast::to_string(elements), "[0, 1, 2, 3]");
}

// The policy tree's own builder keeps `!=`, `>` and `>=` as written.
TEST(DataModelDisplay, PolicyTreeBuilderKeepsComparisonsAsWritten) {
  EXPECT_EQ(text(b().noteq(principal(), lng(3))), "principal != 3");
  EXPECT_EQ(text(b().greater(principal(), lng(3))), "principal > 3");
  EXPECT_EQ(text(b().greatereq(principal(), lng(3))), "principal >= 3");
}

}  // namespace
