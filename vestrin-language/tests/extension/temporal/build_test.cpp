// The temporal tree builders, run on real parses: whole trees as S-expressions with spans (or the
// located error), the internal errors of impossible node shapes, and very long inputs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/extension/temporal/parse.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

std::string error_text(const TemporalError& error) {
  std::string out = "(error \"" + error.message() + "\"";
  // The span is optional: an error without one prints its message alone, so an expected text
  // without numbers also says that the error has no place.
  if (error.span()) {
    out += " " + std::to_string(error.span()->start) + ".." + std::to_string(error.span()->end);
  }
  return out + ")";
}

// A block text built without the static checks.
std::string built_condition(std::string_view text) {
  // A text the grammar refuses comes back under `parse-fail`, not `error`, so a row that expects a
  // builder error cannot pass on a syntax error.
  auto parsed = TemporalParser::parse(Rule::condition_entry, text);
  if (!parsed) return "(parse-fail " + enhance_temporal_error(parsed.error(), text) + ")";
  // The root is the entry rule's own node; the builder wants the condition node below it, which is
  // its first child.
  auto condition = build_condition(*parsed->root()->first_child());
  return condition ? ast::to_sexpr(*condition) : error_text(condition.error());
}

// Parsing and building happen in one call here, and the result is a variant of a condition or an
// aggregate. The generic lambda prints whichever it holds, so the expected text alone shows which
// of the two was built.
std::string built_body(std::string_view text) {
  auto body = parse_macro_body(text);
  if (!body) return error_text(body.error());
  return std::visit([](const auto& tree) { return ast::to_sexpr(tree); }, *body);
}

// Both views must point at text that outlives the table; string literals do.
struct Case {
  std::string_view text;
  std::string_view expected;
};

// The array is taken by reference so that `N` is deduced and a table needs no separate count.
// `build` can be any callable from text to something comparable with the expected view.
template <class Build, std::size_t N>
void check_all(Build build, const Case (&cases)[N]) {
  // `EXPECT_EQ` lets the remaining rows run after a mismatch, and the text in the message tells
  // which row it was.
  for (const Case& c : cases) EXPECT_EQ(build(c.text), c.expected) << "text: " << c.text;
}

// Spans run from the first operand's start to the last one's end: in `a() && b() && c()` the inner
// `and` is 0..10 and the outer 0..17. Both nodes of an even run take the run's whole span, so
// `!!f()` gives 0..5 twice and not 1..5 for the inner one.
TEST(TemporalBuilders, ChainsFoldLeftAndNegationsNestWithTheWholeRunsSpan) {
  const Case cases[] = {
      {"a() && b() && c()", "(and 0..17 (and 0..10 (call 0..3 a) (call 7..10 b)) (call 14..17 c))"},
      // Trailing blanks belong to the parse nodes but never to the built spans.
      {"f()  &&  g()  ", "(and 0..12 (call 0..3 f) (call 9..12 g))"},
      {"!!f()", "(not 0..5 (not 0..5 (call 2..5 f)))"},
      // A run is its parity: one `!` for an odd run, two for an even one, never none.
      {"!!!f()", "(not 0..6 (call 3..6 f))"},
      {"! !! ! f()", "(not 0..10 (not 0..10 (call 7..10 f)))"},
      {"!f() && !!!!!g()", "(and 0..16 (not 0..4 (call 1..4 f)) (not 8..16 (call 13..16 g)))"},
      {"!(f() && g())", "(not 0..13 (and 2..12 (call 2..5 f) (call 9..12 g)))"},
      // Parentheses add no node and no span.
      {"(f())", "(call 1..4 f)"},
  };
  check_all(built_condition, cases);
}

// `since` binds tighter than `&&`, so in `f() && g() since within 5m h()` it starts at 7 and
// leaves `f()` outside, while a leading `!` stays inside its left operand. An operator's span
// takes in the parentheses around its operand, though the operand's does not: `formerly within 1d
// (f())` is 0..24 around a call at 20..23.
TEST(TemporalBuilders, WindowOperators) {
  const Case cases[] = {
      {"f() since within 5m g()", "(since 0..23 (call 0..3 f) 5m (call 20..23 g))"},
      {"!f() since within 1h g()", "(since 0..24 (not 0..4 (call 1..4 f)) 1h (call 21..24 g))"},
      {"f() && g() since within 5m h()",
       "(and 0..30 (call 0..3 f) (since 7..30 (call 7..10 g) 5m (call 27..30 h)))"},
      {"formerly within 1d (f())", "(formerly 0..24 1d (call 20..23 f))"},
      {"previous within ?w (f())", "(previous 0..24 ?w (call 20..23 f))"},
      // No range check here: the validation against the schema refuses these.
      {"formerly within 0s f()", "(formerly 0..22 0s (call 19..22 f))"},
      {"formerly within -3m f()", "(formerly 0..23 -3m (call 20..23 f))"},
  };
  check_all(built_condition, cases);
}

// A lone `_` and `*` both build the wildcard, while `_x` is an ordinary variable. The lowest
// 64-bit value builds although its digits without the sign would be out of range, so the sign has
// to be read together with the digits. A call used as an operand, as in `g(1) > 0`, becomes an
// aggregate call and not a condition.
TEST(TemporalBuilders, ComparisonsAndTerms) {
  const Case cases[] = {
      {"x < 3 && x <= 3 && x != 3 && x >= 3 && x > 3 && x == 3",
       "(and 0..54 (and 0..44 (and 0..35 (and 0..25 (and 0..15 (cmp 0..5 < (var x) (long 3)) "
       "(cmp 9..15 <= (var x) (long 3))) (cmp 19..25 != (var x) (long 3))) (cmp 29..35 >= (var x) "
       "(long 3))) (cmp 39..44 > (var x) (long 3))) (cmp 48..54 == (var x) (long 3)))"},
      {"x == _ && y == * && z == _x",
       "(and 0..27 (and 0..16 (cmp 0..6 == (var x) *) (cmp 10..16 == (var y) *)) (cmp 20..27 == "
       "(var z) (var _x)))"},
      {"x == 9223372036854775807 && y == -9223372036854775808",
       "(and 0..53 (cmp 0..24 == (var x) (long 9223372036854775807)) (cmp 28..53 == (var y) (long "
       "-9223372036854775808)))"},
      {R"(x == "" && y == "a\"")",
       R"((and 0..21 (cmp 0..7 == (var x) (string "")) (cmp 11..21 == (var y) (string "a\""))))"},
      {R"(x == Ns::User::"al\"ice" && y == decimal("1.5") && context.a.b == principal.age)",
       R"((and 0..79 (and 0..47 (cmp 0..24 == (var x) (entity Ns::User "al\"ice")) (cmp 28..47 == (var y) (decimal "1.5"))) (cmp 51..79 == (context a b) (scope principal age))))"},
      {R"(x == [1, "a", true, false, resource, [?p, $b], []])",
       R"((cmp 0..50 == (var x) [(long 1) (string "a") (bool true) (bool false) (scope resource) [?p $b] []]))"},
      {"g(1) > 0", "(cmp 0..8 > (agg-call 0..4 (call 0..4 g (long 1))) (long 0))"},
      {"(count for (x: T). where f()) > 0 && n == sum v for (v: Long), ($t: Timepoint). where "
       "tp($t)",
       "(and 0..92 (cmp 0..33 > (count 1..28 (for (x: T)) (call 25..28 f)) (long 0)) (cmp 37..92 "
       "== (var n) (sum 42..92 v (for (v: Long) ($t: Timepoint)) (tp 86..92 $t))))"},
  };
  check_all(built_condition, cases);
}

// The first block after a predicate belongs to the predicate, even when empty, and is inside its
// span; only entries of later blocks make a `refined` node. So `{ a: 1 } {} { b: 2 }` leaves `a`
// in the predicate at 0..22 and puts `b` in the refinement at 0..34. A sigil has no block of its
// own: all its entries are refinements, and `?s {}` stays a bare sigil at 0..2.
TEST(TemporalBuilders, PredicatesSigilsRefinementsAndBinders) {
  const Case cases[] = {
      {R"(Ns::Action::"a\"b"::ev {})", R"((pred 0..25 Ns::Action::"a\"b" ev))"},
      {R"(A::"x"::ev { principal.id: u, when: _ } { c: 1 })",
       R"((refined 0..48 (pred 0..39 A::"x" ev (principal.id (var u)) (when *)) (c (long 1))))"},
      // Empty blocks add nothing; the entries of several blocks follow each other.
      {R"(A::B::"x"::ev { a: 1 } {} { b: 2 })",
       R"((refined 0..34 (pred 0..22 A::B::"x" ev (a (long 1))) (b (long 2))))"},
      {"?s {}", "(sigil 0..2 ?s)"},
      {"?s { a: 1 } { b: 2 }", "(refined 0..20 (sigil 0..2 ?s) (a (long 1)) (b (long 2)))"},
      {"tp($t) && exists ($x: Timepoint). (f())",
       "(and 0..39 (tp 0..6 $t) (exists 10..39 ($x: Timepoint) (call 35..38 f)))"},
      {"exists (t: Ns::Timepoint). tp(t)", "(exists 0..32 (t: Ns::Timepoint) (tp 27..32 t))"},
      {"exists (?p: Long). tp(?p)", "(exists 0..25 (?p: Long) (tp 19..25 ?p))"},
      {"f(5m, g(), x, ?p, 1, -2d)",
       "(call 0..25 f 5m (call 6..9 g) (var x) (sigil 14..16 ?p) (long 1) -2d)"},
  };
  check_all(built_condition, cases);
}

// The same `f(...)` that builds a plain call as a block condition is an aggregate call as a macro
// body; an opening parenthesis makes the body a condition. Positions count from the start of the
// given text, leading blanks included, hence 2..15 in the last row. There `?s` standing as a
// condition is a sigil node with a span, while `?y` as an operand is a bare term.
TEST(TemporalBuilders, MacroBodiesAreAggregatesWhenTheyStartAsOne) {
  const Case cases[] = {
      {"sum v for (v: Long). where f()", "(sum 0..30 v (for (v: Long)) (call 27..30 f))"},
      {"count for ($t: Timepoint). where tp($t)",
       "(count 0..39 (for ($t: Timepoint)) (tp 33..39 $t))"},
      {"f(5m, ?p)", "(agg-call 0..9 (call 0..9 f 5m (sigil 6..8 ?p)))"},
      {"(f(?x) > 3)", "(cmp 1..10 > (agg-call 1..6 (call 1..6 f (sigil 3..5 ?x))) (long 3))"},
      {"  ?s && x == ?y  ", "(and 2..15 (sigil 2..4 ?s) (cmp 8..15 == (var x) ?y))"},
  };
  check_all(built_body, cases);
}

// An integer outside the signed 64-bit range is refused where it stands, never read as 0.
TEST(TemporalBuilders, IntegersBeyondSixtyFourBitsAreLocatedErrors) {
  // The span covers the number alone. A minus sign is part of it (5..25 for the negative literal),
  // but a duration's unit is not: in `formerly within 99999999999999999999s` the digits start at
  // 16 and end at 36, before the `s`.
  const Case conditions[] = {
      {"x == 9223372036854775808",
       "(error \"integer literal `9223372036854775808` does not fit in a signed 64-bit integer\" "
       "5..24)"},
      {"x == -9223372036854775809",
       "(error \"integer literal `-9223372036854775809` does not fit in a signed 64-bit integer\" "
       "5..25)"},
      {"formerly within 99999999999999999999s (f())",
       "(error \"integer literal `99999999999999999999` does not fit in a signed 64-bit integer\" "
       "16..36)"},
      {"f(99999999999999999999h)",
       "(error \"integer literal `99999999999999999999` does not fit in a signed 64-bit integer\" "
       "2..22)"},
      {"A::\"a\"::ev { n: [1, 99999999999999999999] }",
       "(error \"integer literal `99999999999999999999` does not fit in a signed 64-bit integer\" "
       "20..40)"},
  };
  check_all(built_condition, conditions);
  // The same refusal has to come up through the `where` body of an aggregate, which the condition
  // table above does not reach by way of the macro body entry.
  EXPECT_EQ(built_body("count for (v: Long). where f() >= 99999999999999999999"),
            "(error \"integer literal `99999999999999999999` does not fit in a signed 64-bit "
            "integer\" 34..54)");
}

// A string literal holds the value it spells, decoded once when built, beside its text as
// written: the tree prints the written text, comparisons read the value.
TEST(TemporalBuilders, StringLiteralsHoldTheirDecodedValue) {
  struct Literal {
    std::string_view written;  // between the quotes
    std::string_view value;
  };
  // The row ending in `\0` gives its view a length of 3, because a view made from a plain literal
  // stops at the first NUL and would hold only `A'`.
  const Literal literals[] = {
      {R"(plain)", "plain"},
      {R"(x\"y)", "x\"y"},
      {R"(a\\b)", "a\\b"},
      {R"(l\n)", "l\n"},
      {R"(tab\there)", "tab\there"},
      {R"(\u{e9}t\u{E9})", "\u00e9t\u00e9"},
      {R"(\x41\'\0)", std::string_view("A'\0", 3)},
      {R"(\\\")", "\\\""},  // an escaped backslash, then an escaped quote
      {"", ""},
  };
  for (const Literal& l : literals) {
    const std::string text = "x == \"" + std::string(l.written) + "\"";
    auto parsed = TemporalParser::parse(Rule::condition_entry, text);
    // The assertions in this loop guard the dereferences after them, so a failure ends the test;
    // the `EXPECT` lines further down only compare and let the loop go on.
    ASSERT_TRUE(parsed) << text;
    auto condition = build_condition(*parsed->root()->first_child());
    ASSERT_TRUE(condition) << text;
    // `get_if` gives null for another kind of node, which the next line reports with the text,
    // where `std::get` would throw.
    const auto* comparison = std::get_if<ast::Comparison>(&condition->kind);
    ASSERT_NE(comparison, nullptr) << text;
    const auto* literal = std::get_if<ast::String>(&comparison->rhs.kind);
    ASSERT_NE(literal, nullptr) << text;
    EXPECT_EQ(literal->text, l.value) << text;
    // `as_written` must fall back to the value when no separate written text is kept: for `plain`
    // the `written` field is empty and this still has to give `plain`.
    EXPECT_EQ(literal->as_written(), l.written) << text;
    // The written text is kept apart only where it differs from the value.
    EXPECT_EQ(literal->written.empty(), l.written == l.value) << text;
    // The comparison spans the whole text, so its end is the text's length: 12 for `x == "plain"`.
    EXPECT_EQ(ast::to_sexpr(*condition), "(cmp 0.." + std::to_string(text.size()) + " == (var x) (string \"" +
                                             std::string(l.written) + "\"))");
  }
}

// A bad escape in a string literal is the user's error, located at the whole literal, wherever
// the literal stands; the first bad escape of a literal names it.
TEST(TemporalBuilders, BadEscapesInStringLiteralsAreLocatedErrors) {
  const Case conditions[] = {
      {R"(x == "a\qb")", "(error \"the input `\\q` is not a valid escape\" 5..11)"},
      {R"(x == "\u{110000}")", "(error \"the input `\\u{110000}` is not a valid escape\" 5..17)"},
      {R"(x == "\u41")", "(error \"the input `\\u4` is not a valid escape\" 5..11)"},
      {R"(x == "\x")", "(error \"the input `\\x` is not a valid escape\" 5..9)"},
      {R"(x == "ok\\" && y == "\z\q")", "(error \"the input `\\z` is not a valid escape\" 20..26)"},
      {"x == \"line\r\n\"", "(error \"the input `\r` is not a valid escape\" 5..13)"},
      {R"(A::"a"::ev { tag: "x\qy" })", "(error \"the input `\\q` is not a valid escape\" 18..24)"},
      {R"(A::"a"::ev { n: [1, "\q"] })", "(error \"the input `\\q` is not a valid escape\" 20..24)"},
  };
  check_all(built_condition, conditions);
  // Here the literal is an argument of a call inside an aggregate's body, and the error still
  // keeps the literal's own place, 32..36.
  EXPECT_EQ(built_body(R"(count for (v: Long). where f(v, "\q"))"),
            "(error \"the input `\\q` is not a valid escape\" 32..36)");
}

TEST(TemporalBuilders, QuotedTextsLoseExactlyOneEnclosingPair) {
  // Only the outer quotes go; the escape inside stays as written and is not decoded.
  EXPECT_EQ(strip_one_quote_pair(R"("a\"")"), R"(a\")");
  // Trimming every quote at the ends would leave nothing here; one pair off four quotes leaves
  // two.
  EXPECT_EQ(strip_one_quote_pair(R"("""")"), R"("")");
  EXPECT_EQ(strip_one_quote_pair(R"("")"), "");
  // A single quote is both the first and the last character but not a pair, so it must come back
  // whole.
  EXPECT_EQ(strip_one_quote_pair(R"(")"), R"(")");
  EXPECT_EQ(strip_one_quote_pair("plain"), "plain");
}

// ---- Shapes the grammar never makes --------------------------------------------------------

struct Shape {
  std::string_view name;
  std::vector<peg::NodeRecord> nodes;  // pre-order, first node is the one built
  // An owned string, because some expected messages are joined at run time from the `unreachable`
  // prefix and a tail.
  std::string expected;
};

// `subtree_end` is the index just past the node's last descendant in the pre-order list. A leaf at
// index 0 has 1; in a chain of three nested nodes all three have 3.
peg::NodeRecord record(Rule rule, std::size_t subtree_end) {
  return {rule_number(rule), 0, 0, subtree_end};
}

// These trees are made by hand, since no text parses to them. A missing child is reported by what
// was expected, and a child of the wrong rule by the `unreachable` prefix with the rule's name.
TEST(TemporalBuilders, ImpossibleShapesAreInternalErrors) {
  const std::string unreachable = "internal error: entered unreachable code: ";
  // Every row is a single chain, each node the only child of the one before, so all its records
  // share the same end. The last row lacks the binder's type as well as the body, and the type is
  // missed first: the binder is built before the body.
  const Shape shapes[] = {
      {"empty condition",
       {record(Rule::condition, 1)},
       "internal error: at least one conjunct_or_since"},
      {"conjunct without neg_conjunct",
       {record(Rule::condition, 3), record(Rule::conjunct_or_since, 3), record(Rule::atom, 3)},
       "internal error: neg_conjunct"},
      {"neg_conjunct of bangs only",
       {record(Rule::condition, 4), record(Rule::conjunct_or_since, 4),
        record(Rule::neg_conjunct, 4), record(Rule::bang, 4)},
       "internal error: neg_conjunct has a conjunct child"},
      {"identifier as a condition",
       {record(Rule::condition, 5), record(Rule::conjunct_or_since, 5),
        record(Rule::neg_conjunct, 5), record(Rule::conjunct, 5), record(Rule::ident, 5)},
       unreachable + "unexpected condition node: ident"},
      {"comparison of one term",
       {record(Rule::condition, 7), record(Rule::conjunct_or_since, 7),
        record(Rule::neg_conjunct, 7), record(Rule::conjunct, 7), record(Rule::comparison, 7),
        record(Rule::term, 7), record(Rule::wildcard, 7)},
       "internal error: comparison right"},
      {"sigil of an identifier",
       {record(Rule::condition, 6), record(Rule::conjunct_or_since, 6),
        record(Rule::neg_conjunct, 6), record(Rule::conjunct, 6), record(Rule::sigil_cond, 6),
        record(Rule::ident, 6)},
       unreachable + "unexpected sigil_cond child: ident"},
      {"exists without a body",
       {record(Rule::condition, 8), record(Rule::conjunct_or_since, 8),
        record(Rule::neg_conjunct, 8), record(Rule::conjunct, 8), record(Rule::exists_op, 8),
        record(Rule::typed_binder, 8), record(Rule::binder_slot, 8), record(Rule::ident, 8)},
       "internal error: typed_binder has a type_expr"},
  };
  for (const Shape& shape : shapes) {
    peg::ParseTree tree("", shape.nodes);
    auto built = build_condition(*tree.root());
    ASSERT_FALSE(built) << shape.name;
    // The kind is checked apart from the message, so that a broken tree is never passed off as a
    // mistake in the user's text.
    EXPECT_TRUE(built.error().is_internal()) << shape.name;
    EXPECT_EQ(built.error().message(), shape.expected) << shape.name;
  }

  peg::ParseTree empty_agg("", {record(Rule::agg_expr, 1)});
  EXPECT_EQ(build_agg_expr(*empty_agg.root()).error().message(),
            "internal error: agg_expr has a child");
  peg::ParseTree odd_agg("", {record(Rule::agg_expr, 2), record(Rule::term, 2)});
  EXPECT_EQ(build_agg_expr(*odd_agg.root()).error().message(),
            unreachable + "unexpected agg_expr child: term");
  peg::ParseTree odd_slot("", {record(Rule::binder_slot, 2), record(Rule::integer, 2)});
  EXPECT_EQ(build_binder_slot(*odd_slot.root()).error().message(),
            unreachable + "unexpected binder_slot child: integer");
  peg::ParseTree bare_within("", {record(Rule::within, 1)});
  EXPECT_EQ(build_within(*bare_within.root()).error().message(),
            "internal error: within has a within_payload");
  // A variable is a valid call argument, but it does not stand directly under `call_arg`; a bare
  // `ident` there is refused.
  peg::ParseTree odd_arg("", {record(Rule::call, 4), record(Rule::call_arg_list, 4),
                              record(Rule::call_arg, 4), record(Rule::ident, 4)});
  EXPECT_EQ(build_call(*odd_arg.root(), {}).error().message(),
            unreachable + "unexpected call_arg child: ident");
  // A term without children, and a tp without a slot, take the defaults.
  peg::ParseTree bare_term("", {record(Rule::term, 1)});
  EXPECT_EQ(ast::to_sexpr(*build_term(*bare_term.root())), "*");
  peg::ParseTree bare_tp("", {record(Rule::tp_op, 1)});
  auto tp = build_node(*bare_tp.root());
  ASSERT_TRUE(tp);
  const std::string* slot = std::get<ast::Tp>(tp->kind).binder.plain_name();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, "");
}

// ---- Long input --------------------------------------------------------------------------------

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The left fold makes a tree as deep as the chain is long, so a builder using one stack frame per
// level would need about 100,000 of them.
TEST(TemporalBuilders, LongChainsAndRunsBuildWithoutRecursion) {
  constexpr std::size_t n = 100000;
  // The chain is made of `?s` and not of calls, because a body that starts with a call is taken as
  // an aggregate and the `std::get` below would throw.
  auto chain = parse_macro_body("?s" + repeat(" && ?s", n - 1));
  ASSERT_TRUE(chain) << chain.error().message();
  std::size_t ands = 0;
  const ast::Condition* at = &std::get<ast::Condition>(*chain);
  // The walk follows left operands only, down to the first `?s`. With n operands folded left it
  // meets n - 1 conjunctions; folded right, it would stop after one.
  while (const auto* conjunction = std::get_if<ast::And>(&at->kind)) {
    at = conjunction->left.get();
    ++ands;
  }
  EXPECT_EQ(ands, n - 1);

  // A run of any length is one or two nodes over its operand.
  for (const std::size_t length : {n, n + 1}) {
    auto bangs = parse_macro_body(repeat("!", length) + "?s");
    ASSERT_TRUE(bangs) << bangs.error().message();
    const auto& run = std::get<ast::Condition>(*bangs);
    // The second member is the number of negations passed on the way to the operand: 2 - 0 = 2 for
    // the even run, 2 - 1 = 1 for the odd one.
    EXPECT_EQ(ast::under_negations(run).second, 2 - length % 2) << length;
    // The operand counts as a node too, which gives 3 for the even run and 2 for the odd one.
    EXPECT_EQ(ast::node_count(run), 2 + 1 - length % 2) << length;
  }
}

}  // namespace
