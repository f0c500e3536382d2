// Expression building: operator levels, sign runs, member chains, primaries and literals, each
// case a text and its whole tree (or its error) with spans.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orvane_policy_core/pst/name.h"
#include "support/ast_sexpr.h"
#include "vestrin_language/parser/builders/expr_builder.h"
#include "vestrin_language/parser/builders/helpers.h"
#include "vestrin_language/parser/grammar_error.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;

// The tree of an expression text, or "error: message@start..end".
std::string build(std::string_view text, bool in_scope = false) {
  // The views in the text and in the parse nodes are read until the function returns, so `tree`
  // stays a local here while the builder walks it.
  auto tree = VestrinParser::parse(Rule::expr_entry, text);
  // A "grammar: " prefix marks a text the parser itself refused. Any expected value that starts
  // with "error: " therefore also states that the text parsed and that the builder turned it down.
  if (!tree) return "grammar: " + format_grammar_error(tree.error(), text);
  // Both the root and the child are dereferenced unchecked, which relies on a successful
  // `expr_entry` parse holding an `expr` child.
  auto expr = first_child_with(*tree->root(), Rule::expr);
  auto built = ExprBuilder(in_scope).build_expr(*expr);
  if (!built) return "error: " + built.error().message + ast::testing::span_text(built.error().span);
  return ast::testing::to_sexpr(*built);
}

// The views point at string literals in the tables, so a row owns no text; a row filled from a
// temporary string would dangle.
struct Case {
  std::string_view text;
  std::string_view expected;
};

// Builds each text and compares the whole printed tree, so a wrong span fails a case just as a
// wrong node does. Mismatches are gathered rather than asserted one by one, and a single run lists
// all the failing rows of a table.
void check_all(const std::vector<Case>& cases, bool in_scope = false) {
  std::string faults;
  for (const Case& c : cases) {
    std::string got = build(c.text, in_scope);
    if (got != c.expected) {
      faults += "\n  text:     " + std::string(c.text) + "\n  expected: " + std::string(c.expected) +
                "\n  got:      " + got;
    }
  }
  EXPECT_TRUE(faults.empty()) << faults;
}

// Each fold step at one level takes the span of the whole chain, not of the operands it has folded
// so far. In `1 - 2 - 3` the inner Sub is 0..9 like the outer one, although `1 - 2` ends at 5. A
// tighter level is a chain of its own: in `1 + 2 * 3` the Mul covers 4..9.
TEST(ExprBuilder, OperatorLevelsFoldToTheLeftWithChainSpans) {
  // Parentheses add no node and are not part of the span: `(1 + 2 )` gives an Add at 1..6, which
  // also leaves out the blank before the closing parenthesis. In the first row three operands are
  // bad, and the leftmost one is reported.
  check_all({
      {"a || b || c", "error: `a` is not a valid variable@0..1"},
      {"principal || action || resource",
       "(Or@0..31 (Or@0..31 principal@0..9 action@13..19) resource@23..31)"},
      {"true && false || context", "(Or@0..24 (And@0..13 true@0..4 false@8..13) context@17..24)"},
      {"1 - 2 - 3", "(Sub@0..9 (Sub@0..9 1@0..1 2@4..5) 3@8..9)"},
      {"1 + 2 * 3", "(Add@0..9 1@0..1 (Mul@4..9 2@4..5 3@8..9))"},
      {"1 < 2 < 3", "(Less@0..9 (Less@0..9 1@0..1 2@4..5) 3@8..9)"},
      {"1 == 2 != 3", "(NotEq@0..11 (Eq@0..11 1@0..1 2@5..6) 3@10..11)"},
      {"principal in action in resource",
       "(In@0..31 (In@0..31 principal@0..9 action@13..19) resource@23..31)"},
      {"if true then 1 else 2 || 3", "(If@0..26 true@3..7 1@13..14 (Or@20..26 2@20..21 3@25..26))"},
      {"(1 + 2 )", "(Add@1..6 1@1..2 2@5..6)"},
  });
}

// These operators get through the grammar and are refused by the builder, so the message can name
// them and the span covers the operator alone. In `1 == 2 = 3` the valid `==` is passed over and
// the `=` at 7..8 is blamed.
TEST(ExprBuilder, RejectedOperators) {
  check_all({
      {"1 / 2", "error: `/` is not a supported operator@2..3"},
      {"1 % 2", "error: `%` is not a supported operator@2..3"},
      {"1 = 2", "error: `=` is not a valid operator in this scope; did you mean `==`?@2..3"},
      {"1 == 2 = 3", "error: `=` is not a valid operator in this scope; did you mean `==`?@7..8"},
  });
}

// Minus signs fold into an integer literal that directly follows them, and the literal keeps the
// span of its digits: `-5` is one node at 1..2, and `--5` is plain 5 at 2..3. Parentheses or a
// member access after the literal stop the folding, so `-(5)` and `-5.foo` keep a Neg node. A run
// of `!` never cancels: three signs make three Not nodes, each with the span of the whole run and
// its operand.
TEST(ExprBuilder, SignRunsAndNegativeLiterals) {
  // The smallest 64-bit integer has no positive counterpart: 9223372036854775808 is valid only
  // with a minus folded into it. With two signs one is folded and the other stays as a Neg node,
  // since folding both would overflow. Out-of-range messages quote and locate the digits without
  // the sign. The `!` inside a comment must not count as a sign, so that row has one Not.
  check_all({
      {"-5", "-5@1..2"},
      {"--5", "5@2..3"},
      {"- -5", "5@3..4"},
      {"-(5)", "(Neg@0..4 5@2..3)"},
      {"-context", "(Neg@0..8 context@1..8)"},
      {"-5.foo", "(Neg@0..6 (GetAttr@1..6 5@1..2 \"foo\"))"},
      {"-9223372036854775808", "-9223372036854775808@1..20"},
      {"--9223372036854775808", "(Neg@0..21 -9223372036854775808@2..21)"},
      {"9223372036854775807", "9223372036854775807@0..19"},
      {"9223372036854775808", "error: integer literal `9223372036854775808` is out of range@0..19"},
      {"(9223372036854775808)", "error: integer literal `9223372036854775808` is out of range@1..20"},
      {"-18446744073709551616", "error: integer literal `18446744073709551616` is out of range@1..21"},
      {"007", "7@0..3"},
      {"!!!true", "(Not@0..7 (Not@0..7 (Not@0..7 true@3..7)))"},
      {"! // a ! in a comment\ntrue", "(Not@0..26 true@22..26)"},
      {"!context.a.contains(1)",
       "(Not@0..22 (Contains@1..22 (GetAttr@1..22 context@1..8 \"a\") 1@20..21))"},
  });
}

// An attribute access takes the span of the whole member chain, so both GetAttr nodes of
// `context.a.b` are 0..11, while a built-in method ends at its own closing parenthesis, as
// Contains at 0..19 does before `.c`. Built-in names match exactly: `IsEmpty` is an ordinary
// MethodCall and `ns::ip` an ordinary Call, and neither gets the argument count check of `isEmpty`
// and `ip`.
TEST(ExprBuilder, MemberChainsCallsAndMethods) {
  // An index key may be wrapped in parentheses but must be a literal: `"a" + "b"` is not evaluated
  // to a key. An index error covers the brackets, a wrong argument count covers the call from its
  // start, and a call on something that cannot be called covers only the argument list.
  check_all({
      {"context.a.b", "(GetAttr@0..11 (GetAttr@0..11 context@0..7 \"a\") \"b\")"},
      {"context.contains(1).c", "(GetAttr@0..21 (Contains@0..19 context@0..7 1@17..18) \"c\")"},
      {"context[\"a b\"]", "(GetAttr@0..14 context@0..7 \"a b\")"},
      {"context[(\"a\")]", "(GetAttr@0..14 context@0..7 \"a\")"},
      {"context[principal]",
       "error: index access requires a string-literal key, e.g. `record[\"field\"]`@7..18"},
      {"context[\"a\" + \"b\"]",
       "error: index access requires a string-literal key, e.g. `record[\"field\"]`@7..18"},
      {"ip(\"1.2.3.4\")", "(Ip@0..13 \"1.2.3.4\"@3..12)"},
      {"ip()", "error: `ip` takes exactly one argument, got 0@0..4"},
      {"decimal(1, 2)", "error: `decimal` takes exactly one argument, got 2@0..13"},
      {"ns::ip(1)", "(Call@0..9 \"ns::ip\" 1@7..8)"},
      {"foo()", "(Call@0..5 \"foo\")"},
      {"context.foo(1, 2)", "(MethodCall@0..17 context@0..7 \"foo\" 1@12..13 2@15..16)"},
      {"context.isEmpty()", "(IsEmpty@0..17 context@0..7)"},
      {"context.isEmpty(1)", "error: `isEmpty` takes no arguments, got 1@0..18"},
      {"context.contains()", "error: `contains` takes exactly one argument, got 0@0..18"},
      {"context.IsEmpty()", "(MethodCall@0..17 context@0..7 \"IsEmpty\")"},
      {"(context)(1)", "error: unexpected call: only extension functions and methods can be called@9..12"},
      {"\"s\"(1)", "error: unexpected call: only extension functions and methods can be called@3..6"},
      {"f(1)(2)", "error: unexpected call: only extension functions and methods can be called@4..7"},
      {"context.if", "(GetAttr@0..10 context@0..7 \"if\")"},
  });
}

// The error spans differ by operator. A bad `has` operand is located from the word `has` to the
// end, so `context has 5` blames 8..13, while `like` and `is` blame the whole relation from offset
// 0. Reserved words are accepted as attribute names after `has` but not as segments of an entity
// type after `is`.
TEST(ExprBuilder, HasLikeAndIs) {
  // Pattern escapes do not follow the string literal rules throughout: `\q` in a pattern becomes
  // plain `q`, whereas a string literal keeps the backslash. `\*` stays distinct from a bare `*`
  // in the printed pattern, because one is a literal star and the other a wildcard. A code point
  // past the Unicode limit is kept as written in both.
  check_all({
      {"context has a.b", "(Has@0..15 context@0..7 \"a\" \"b\")"},
      {"context has \"a b\".c", "(Has@0..19 context@0..7 \"a b\" \"c\")"},
      {"context has if", "(Has@0..14 context@0..7 \"if\")"},
      {"context has if.a", "(Has@0..16 context@0..7 \"if\" \"a\")"},
      {"context has 5", "error: expected an attribute name@8..13"},
      {"context has a + b", "error: `has` requires an attribute name or path, but got `a + b`@8..17"},
      {"context has a[\"b\"]", "error: `has` requires an attribute name or path, but got `a[\"b\"]`@8..18"},
      {"context has if[\"b\"]", "error: `has` requires an attribute name or path, but got `if[\"b\"]`@8..19"},
      {"context like \"a*b\"", "(Like@0..18 context@0..7 \"a*b\")"},
      {"context like \"a\\*\"", "(Like@0..18 context@0..7 \"a\\*\")"},
      {"context like \"\\u{41}\"", "(Like@0..21 context@0..7 \"A\")"},
      {"context like \"\\u{110000}\"", "(Like@0..25 context@0..7 \"\\\\u{110000}\")"},
      {"context like \"\\q\"", "(Like@0..17 context@0..7 \"q\")"},
      {"context like principal",
       "error: `like` requires a string-literal pattern, but got `principal`@0..22"},
      {"context like \"a\" + principal",
       "error: `like` requires a string-literal pattern, but got `\"a\" + principal`@0..28"},
      {"context like f(\"a\")", "error: `like` requires a string-literal pattern, but got `f(\"a\")`@0..19"},
      {"principal is User", "(Is@0..17 principal@0..9 User)"},
      {"principal is Ns::User in resource", "(Is@0..33 principal@0..9 Ns::User resource@25..33)"},
      {"principal is Ns :: User", "(Is@0..23 principal@0..9 Ns::User)"},
      {"principal is if::x",
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@0..18"},
  });
}

// Record entries come out ordered by key and not by position, and a repeated key keeps its last
// value: `{a: 1, a: 2}` has one entry, with the 2 from 10..11. A bad key is reported with the span
// of the whole record, and ahead of a bad value beside it, as `{a + b: foo}` shows.
TEST(ExprBuilder, PrimariesAndLiterals) {
  check_all({
      {"true", "true@0..4"},
      {"\"a\\\"b\"", "\"a\\\"b\"@0..6"},
      {"\"\\q\"", "\"\\\\q\"@0..4"},
      {"\"\\u{48}\\u{49}\"", "\"HI\"@0..14"},
      {"\"\\u{110000}\"", "\"\\\\u{110000}\"@0..12"},
      {"\"\\u{d800}\"", "\"\\\\u{d800}\"@0..10"},
      {"\"\\u{}\"", "\"\\\\u{}\"@0..6"},
      {"\"\\u0041\"", "\"\\\\u0041\"@0..8"},
      {"\"\\u{41\"", "\"A\"@0..7"},
      {"(principal)", "principal@1..10"},
      {"[]", "(Set@0..2)"},
      {"[,]", "(Set@0..3)"},
      {"[1, foo]", "error: `foo` is not a valid variable@4..7"},
      {"{a: 1, a: 2}", "(Record@0..12 (\"a\" 2@10..11))"},
      {"{\"b\": 1, a: 2}", "(Record@0..14 (\"a\" 2@12..13) (\"b\" 1@6..7))"},
      {"{if: 1}", "(Record@0..7 (\"if\" 1@5..6))"},
      {"{a.b: 1, 7: 2}", "(Record@0..14 (\"7\" 2@12..13) (\"a.b\" 1@6..7))"},
      {"{\"a b\": 1}", "(Record@0..10 (\"a b\" 1@8..9))"},
      {"{a + b: 1}", "error: record keys must be identifiers or string literals@0..10"},
      {"{Ns::\"x\": 1}", "error: record keys must be identifiers or string literals@0..12"},
      {"{a + b: foo}", "error: record keys must be identifiers or string literals@0..12"},
      {"Principal", "error: `Principal` is not a valid variable@0..9"},
      {"Ns::Thing", "error: `Ns::Thing` is not a valid expression@0..9"},
      {"Ns::User::\"alice\"", "Ns::User::\"alice\"@0..17"},
      {"Ns :: User :: \"a\"", "Ns::User::\"a\"@0..17"},
      {"Ns::User::{ a: 1 }", "error: entity initializer syntax `Type::{ \u2026 }` is not supported@10..18"},
      {"?principal", "?principal@0..10"},
      {"?resource", "?resource@0..9"},
      {"?limit", "?limit@0..6"},
      // Elements alone and with operators, layout and comments after them.
      {"[1 , \"s\" ,true, false // c\n, principal, -1, !true, 2 + 3, (4), context.a]",
       "(Set@0..73 1@1..2 \"s\"@5..8 true@10..14 false@16..21 principal@29..38 -1@41..42 (Not@44..49 true@45..49) "
       "(Add@51..56 2@51..52 3@55..56) 4@59..60 (GetAttr@63..72 context@63..70 \"a\"))"},
      {"{k0: 0, k1 : \"s\" , k2: [true], k3: action, k4: 5 * 6}",
       "(Record@0..53 (\"k0\" 0@5..6) (\"k1\" \"s\"@13..16) (\"k2\" (Set@23..29 true@24..28)) (\"k3\" action@35..41) "
       "(\"k4\" (Mul@47..52 5@47..48 6@51..52)))"},
      {"[1, [2, foo]]", "error: `foo` is not a valid variable@8..11"},
  });
  // The same text was refused as an expression in the table above; here only `in_scope` differs,
  // and it changes the message while the span stays 0..9.
  check_all({{"Ns::Thing",
              "error: `Ns::Thing` is not a valid entity reference; try `Ns::Thing::\"<id>\"` for a specific entity, "
              "or `is Ns::Thing` to match by type@0..9"}},
            /*in_scope=*/true);
}

// A builder that gives back each chain operand's parse nodes once built makes the same tree as
// one that keeps them: chains of every level, nested in each other, over many blocks of nodes.
TEST(ExprBuilder, ChainsBuiltWhileGivingBackTheirNodesAreTheSame) {
  // Joins `terms` copies of the operand: three terms of `1` with ` + ` give `1 + 1 + 1`. The loop
  // starts at 1 because the first copy is already in `out`.
  const auto chain = [](std::string_view operand, std::string_view op, std::size_t terms) {
    std::string out(operand);
    for (std::size_t i = 1; i < terms; ++i) out += std::string(op) + std::string(operand);
    return out;
  };
  // The parentheses let the sum stand as one operand of a tighter or looser operator without its
  // `+` joining the outer chain.
  const std::string sum = "(" + chain("context.a", " + ", 300) + ")";
  const std::vector<std::string> texts = {
      chain("context.a", " && ", 600),
      chain("principal.b", " || ", 600),
      chain("1", " + ", 900) + " - " + chain("2", " * ", 400),
      chain(sum, " < ", 4),
      chain("(" + chain("context.x", " && ", 200) + ")", " || ", 5) + " && " + sum + " == 3",
      "[" + chain(sum, ", ", 3) + "].contains(" + chain("1", " * ", 500) + ")",
  };
  for (const std::string& text : texts) {
    auto tree = VestrinParser::parse(Rule::expr_entry, text);
    ASSERT_TRUE(tree.has_value()) << text.substr(0, 40);
    // Guards the test itself: a parse tree that fits in a few blocks would give back little or
    // nothing, and the comparison below would then prove nothing.
    ASSERT_GT(tree->size(), 4 * peg::NodeStore::block_size);
    const peg::Node expr = *first_child_with(*tree->root(), Rule::expr);
    // The keeping builder has to run first, because the second one gives back nodes of the same
    // tree that both read.
    auto kept = ExprBuilder().build_expr(expr);
    // The pointer to the tree is what lets this builder give nodes back; the builder above is made
    // without one.
    auto given_back = ExprBuilder(false, nullptr, nullptr, &*tree).build_expr(expr);
    ASSERT_TRUE(kept.has_value() && given_back.has_value()) << text.substr(0, 40);
    EXPECT_EQ(ast::testing::to_sexpr(*given_back), ast::testing::to_sexpr(*kept)) << text.substr(0, 40);
  }
}

// Trees nested through lists (set elements, call and method arguments, record values) as deep
// as operator chains are copied and released without recursion too.
TEST(ExprTree, DeepListsAreCopiedAndReleasedWithoutRecursion) {
  using ast::Expr;
  using ast::ExprKind;
  // Deep enough that one stack frame per level, in copying or in destruction, would be expected to
  // exhaust an ordinary stack.
  const std::size_t depth = 200000;
  Expr tree(ExprKind::Var{ast::Variable::Context}, Span{0, 1});
  for (std::size_t i = 0; i < depth; ++i) {
    std::vector<Expr> one;
    // The tree built so far is moved into its new parent and `tree` is then assigned afresh, so
    // each level costs the same however deep the tree already is. A copy here would make the loop
    // quadratic.
    one.push_back(std::move(tree));
    switch (i % 4) {
      case 0: tree = Expr(ExprKind::Set{std::move(one)}, Span{i, i + 1}); break;
      case 1: tree = Expr(ExprKind::Call{"f", std::move(one)}, Span{i, i + 1}); break;
      case 2: {
        std::map<std::string, Expr> entries;
        entries.emplace("k", std::move(one.front()));
        tree = Expr(ExprKind::Record{std::move(entries)}, Span{i, i + 1});
        break;
      }
      default:
        // The receiver is an extra leaf beside the nested argument, so this case adds two nodes
        // where the others add one.
        tree = Expr(ExprKind::MethodCall{ast::box(Expr(ExprKind::Var{ast::Variable::Principal}, Span{0, 1})), "m",
                                         std::move(one)},
                    Span{i, i + 1});
        break;
    }
  }
  std::size_t nodes = 0;
  ast::for_each_node(tree, [&](const Expr&) { ++nodes; });
  // One node per level, the innermost variable, and one receiver for each fourth level: 200000 + 1
  // + 50000 = 250001.
  EXPECT_EQ(nodes, depth + 1 + depth / 4);
  // The main check is that this line and the end of the scope return at all, since both trees are
  // released there. Comparing the spans only confirms that the copy has the same root.
  Expr copy = tree;
  EXPECT_EQ(copy.span, tree.span);
}

// A node replaced by one of its own descendants (a leaf child, a child with children, a child in
// a list, a grandchild) takes that descendant's value; the rest of the old tree is released.
TEST(ExprTree, ANodeTakesTheValueOfItsOwnDescendant) {
  for (const std::string text : {"1 + 2", "(1 + 2) * 3", "[1 + 2, 3]", "if context.a then context.b + 1 else 2", "f(g(principal, 1))"}) {
    // The parse tree is a temporary that is gone after this statement, so everything below relies
    // on the built expression owning its data.
    auto parsed = ExprBuilder().build_expr(
        *first_child_with(*VestrinParser::parse(Rule::expr_entry, text)->root(), Rule::expr));
    ASSERT_TRUE(parsed.has_value()) << text;
    // Every descendant in turn, each time from a fresh copy of the tree.
    std::vector<std::pair<std::string, std::size_t>> expected;
    // Numbers the nodes in visiting order. The node at 0 is taken to be the root and skipped, as
    // it is not its own descendant. The increment has already happened when the position is
    // stored, hence `index - 1`.
    std::size_t index = 0;
    ast::for_each_node(*parsed, [&](const ast::Expr& node) {
      if (index++ > 0) expected.emplace_back(ast::testing::to_sexpr(node), index - 1);
    });
    // A position found in `parsed` is used to find the same node in a copy, which holds because
    // both trees have the same shape and are walked in the same order.
    for (const auto& [sexpr, at] : expected) {
      ast::Expr tree = *parsed;
      ast::Expr* target = nullptr;
      std::size_t i = 0;
      ast::for_each_node(tree, [&](const ast::Expr& node) {
        // The walk hands out const references, but `tree` itself is not const, so writing through
        // the cast pointer is allowed.
        if (i++ == at) target = const_cast<ast::Expr*>(&node);
      });
      ASSERT_NE(target, nullptr);
      // The source lives inside the tree being overwritten. The assignment must take its value out
      // before it releases the old children, or it would read freed memory. `target` must not be
      // used after this line.
      tree = std::move(*target);
      EXPECT_EQ(ast::testing::to_sexpr(tree), sexpr) << text << " node " << at;
    }
  }
}

// `Record`, `Call` and `MethodCall` are held boxed. Moved, copied, replaced and released, a
// node of each keeps its children; the node it was moved from reads as an empty node of its
// kind (through the const and the mutable accessors alike), and is copied and released as one.
TEST(ExprTree, BoxedKindsMoveCopyAndReadEmptyOnceMovedFrom) {
  using ast::Expr;
  using ast::ExprKind;
  // The entries or arguments a node lists; -1 for another kind.
  const auto listed = [](auto& node) -> int {
    using T = std::remove_cvref_t<decltype(node)>;
    // Stripping const and the reference makes the const and the mutable visit take the same
    // branch. The choice has to be made at compile time, because other kinds have neither
    // `entries` nor `args`.
    if constexpr (std::is_same_v<T, ExprKind::Record>) return static_cast<int>(node.entries.size());
    else if constexpr (std::is_same_v<T, ExprKind::Call> || std::is_same_v<T, ExprKind::MethodCall>)
      return static_cast<int>(node.args.size());
    else return -1;
  };
  // The numbers count direct entries or arguments only: the nested `g(principal)` counts as one,
  // and the receiver of `context.m` is not counted.
  const std::pair<std::string_view, int> rows[] = {
      {"{a: 1 + 2, b: [context.x]}", 2},
      {"f(1, g(principal), [2])", 3},
      {"context.m(1, 2 * 3)", 2},
  };
  for (const auto& [text, count] : rows) {
    auto parsed = ExprBuilder().build_expr(
        *first_child_with(*VestrinParser::parse(Rule::expr_entry, text)->root(), Rule::expr));
    ASSERT_TRUE(parsed.has_value()) << text;
    const std::string whole = ast::testing::to_sexpr(*parsed);
    // Works on a copy, so moving from `source` leaves `parsed` as it was.
    Expr source = *parsed;
    Expr moved = std::move(source);
    EXPECT_EQ(ast::testing::to_sexpr(moved), whole) << text;
    EXPECT_EQ(std::as_const(moved).kind.visit(listed), count) << text;
    const std::size_t kind = moved.kind.index();
    // Moved from: the same kind, empty.
    EXPECT_EQ(source.kind.index(), kind) << text;
    EXPECT_EQ(std::as_const(source).kind.visit(listed), 0) << text;
    // A count of zero says nothing about the receiver of a method call, which is not in `args`, so
    // the list of children is checked as well.
    EXPECT_TRUE(ast::children_of(std::as_const(source)).empty()) << text;
    Expr copy_of_empty = source;
    EXPECT_EQ(copy_of_empty.kind.index(), kind) << text;
    EXPECT_EQ(copy_of_empty.kind.visit(listed), 0) << text;
    // The mutable reads of `source` come after the const ones, so those met the node just as the
    // move had left it.
    EXPECT_EQ(source.kind.visit(listed), 0) << text;
    EXPECT_TRUE(ast::children_of(source).empty()) << text;
    // Filled again, and copied whole.
    source = std::move(moved);
    EXPECT_EQ(ast::testing::to_sexpr(source), whole) << text;
    // `moved` was emptied two statements earlier, so this assigns a fresh copy to a moved-from
    // node, while the move into `source` above covered the same case without a copy.
    moved = Expr(source);
    EXPECT_EQ(ast::testing::to_sexpr(moved), whole) << text;
    EXPECT_EQ(moved.kind.visit(listed), count) << text;
  }
}

// A node's span keeps every offset below 4 GiB exactly and reads back as a `Span`; a larger
// offset (never made: texts past 256 MiB are refused) saturates rather than wrapping.
TEST(ExprTree, NodeSpansKeepOffsetsBelowFourGiB) {
  constexpr std::uint64_t max32 = UINT32_MAX;
  struct Row {
    Span given;
    Span kept;
  };
  // Each end saturates on its own. With a start at the limit and an end one past it, both become
  // 4294967295 and the kept span is empty.
  const Row rows[] = {
      {Span{0, 0}, Span{0, 0}},
      {Span{3, 17}, Span{3, 17}},
      {Span{peg::max_text_size, peg::max_text_size + 1}, Span{peg::max_text_size, peg::max_text_size + 1}},
      {Span{max32 - 1, max32}, Span{max32 - 1, max32}},
      {Span{max32, max32 + 1}, Span{max32, max32}},
      {Span{max32 + 5, std::uint64_t{1} << 40}, Span{max32, max32}},
  };
  for (const Row& row : rows) {
    const ast::Expr node(ast::ExprKind::Var{ast::Variable::Context}, row.given);
    const Span read = node.span;
    EXPECT_EQ(read, row.kept) << row.given.start << ".." << row.given.end;
    EXPECT_TRUE(node.span == row.kept && row.kept == node.span) << row.given.start;
    // A saturated node must not compare equal to the span it was given. For the rows that fit both
    // sides are true, and for the last two both are false.
    EXPECT_EQ(node.span == row.given, row.given == row.kept) << row.given.start;
    EXPECT_EQ(ast::Expr(node).span, node.span);
  }
}

// White space at both ends, ASCII or not, goes; what lies between stays, and so does every
// byte that is not white space, invalid UTF-8 included.
TEST(BuilderHelpers, TrimDropsWhiteSpaceAtBothEnds) {
  // The broken sequences check that a byte is not judged white space by its prefix: 0xE2 also
  // begins U+2028, yet alone it stays while the blank after it goes. U+0085 and U+00A0 take two
  // bytes in UTF-8 and must go as a whole.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\ta\n", "a"},
      {"\u00A0a\u3000", "a"},               // no-break and ideographic spaces
      {" \u2028 x \u2029 ", "x"},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},  // letters outside ASCII at both ends
      {" \u00E9 ", "\u00E9"},
      {"\u0085", ""},
      {"a\u00A0", "a"},
      {"\xE2 ", "\xE2"},                     // a lone lead byte before a blank
      {" \x80x", "\x80x"},
      {"x\xC3", "x\xC3"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(trim(text), expected) << text;
}

// Long runs and chains must build in full, whereas nested parentheses may be refused, provided the
// result is an error and not a stack overflow.
TEST(ExprBuilder, LongChainsAndDeepNestingNeverCrash) {
  const std::size_t n = 100000;
  std::string bangs(n, '!');
  std::string ors = "true";
  std::string dots = "context";
  for (std::size_t i = 0; i < n; ++i) {
    ors += "||true";
    dots += ".a";
  }
  for (const std::string& text : {bangs + "true", ors, dots}) {
    auto tree = VestrinParser::parse(Rule::expr_entry, text);
    ASSERT_TRUE(tree.has_value()) << text.substr(0, 20);
    auto built = ExprBuilder().build_expr(*first_child_with(*tree->root(), Rule::expr));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    std::size_t nodes = 0;
    ast::for_each_node(*built, [&](const ast::Expr&) { ++nodes; });
    // The shortest results are the `!` run and the member chain, with n operators and one leaf,
    // which is n + 1 nodes. Anything at or below n means that part of the chain was lost.
    EXPECT_GT(nodes, n);
    ast::Expr copy = *built;  // copied and released without recursion
    EXPECT_EQ(copy.span, built->span);
  }
  // Deep parenthesised nesting stops with a located error rather than the stack.
  std::string deep = std::string(n, '(') + "true" + std::string(n, ')');
  std::string got = build(deep);
  // Only the message text is looked for, so the test does not fix the depth at which the limit is
  // reached.
  EXPECT_NE(got.find("recursion limit reached"), std::string::npos) << got.substr(0, 200);
}

// Entity type names of plain identifier segments are made without the identifier reading; every
// other name goes through it. Both roads must make the same type or the same message.
TEST(EntityTypeNames, SameTypeOrMessageAsTheIdentifierReading) {
  namespace pst = orvane_policy_core::pst;
  const std::vector<std::vector<std::string>> names = {
      {"User"}, {"Ns", "User"}, {"A", "B", "C"}, {"_"}, {"_x1"}, {"x1y"}, {"Action"},
      // Keywords: refused ones, and ones the reading takes as identifiers.
      {"if"}, {"If"}, {"true"}, {"then", "else"}, {"Ns", "in"}, {"principal", "User"}, {"Ns", "principal"},
      {"action"}, {"permit"}, {"Permit"}, {"context", "resource"},
      // The reserved namespace, as the first segment and elsewhere.
      {"__orvane"}, {"__orvane", "X"}, {"Ns", "__orvane"}, {"__orvanex", "X"},
      // Not identifiers.
      {"1x"}, {"x-y"}, {"\u00e9"}, {"x y"}, {""}, {"Ns", ""}, {"x\ny"},
  };
  // An arbitrary span that belongs to no text; it only has to come back unchanged in the error.
  const Span blame{3, 9};
  for (const std::vector<std::string>& segments : names) {
    std::string joined;
    // An empty `joined` stands for the first segment, so only the first segment of a row could be
    // empty without a separator being lost; `{"Ns", ""}` correctly gives `Ns::`.
    for (const std::string& segment : segments) joined += (joined.empty() ? "" : "::") + segment;
    // All segments but the last form the path. Each row needs at least one segment, since `size()
    // - 1` would wrap around on an empty list.
    const std::span<const std::string> path(segments.data(), segments.size() - 1);
    const auto read = pst::Name::qualified(path, segments.back());
    const auto made = make_entity_type(segments, blame);
    // The identifier reading decides which outcome is right for each row, so the table carries no
    // expected results and a new name can be added without stating whether it is valid.
    if (read) {
      ASSERT_TRUE(made) << joined << ": " << made.error().message;
      const orvane_policy_core::ast::EntityType expected = pst::EntityType(*read).to_ast();
      EXPECT_EQ(*made, expected) << joined;
      EXPECT_EQ(made->to_string(), expected.to_string()) << joined;
    } else {
      ASSERT_FALSE(made) << joined << " made " << made->to_string();
      // Only the part after the prefix comes from the identifier reading; the prefix quotes the
      // joined name, also when a segment is empty or holds a line break.
      EXPECT_EQ(made.error().message, "invalid entity type `" + joined + "`: " + read.error().message()) << joined;
      EXPECT_EQ(made.error().span, blame) << joined;
    }
  }
}

}  // namespace
