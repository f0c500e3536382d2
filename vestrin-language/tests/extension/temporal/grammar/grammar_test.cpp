// The temporal grammar, run through its parse entry: whole outcomes (tree with spans, or the
// failure report) for the shapes and edge cases the temporal builders and messages rely on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/peg_sexpr.h"
#include "vestrin_language/extension/temporal/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

// Built on the first call and kept in a function-local static, so later cases share one compiled
// grammar; `outcome` hands it to the renderer beside each parse result.
const peg::Grammar& compiled() {
  static const std::shared_ptr<const peg::Grammar> grammar = [] {
    auto built = TemporalParser::grammar();
    // A non-fatal failure is needed here: the ASSERT macros return from the function without a
    // value, which this value-returning lambda can't do.
    if (!built) ADD_FAILURE() << built.error();
    return built ? *built : nullptr;
  }();
  return *grammar;
}

// Renders success and failure alike as one string, so a single table can hold both. A node reads
// as name, half-open span, then its children, or its text when it is a leaf. A slash joins a node
// to an only child with the same span: `term/integer 33..34 "1"` is a term holding just an
// integer. A failure reads as `fail`, the position, then the expected and the unexpected rules by
// debug name.
std::string outcome(Rule start, std::string_view text) {
  return peg::testing::to_sexpr(TemporalParser::parse(start, text), compiled());
}

// The views own nothing, so a row has to be given text that outlives the table; the tables here
// use string literals.
struct Case {
  Rule start;
  std::string_view text;
  std::string_view expected;
};

// Taking the array by reference lets the compiler deduce N, so a new row is checked without a
// count to update.
template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT keeps the loop going, so one mismatch doesn't hide the rows after
    // it; the start rule and the text tell which row failed.
    EXPECT_EQ(outcome(c.start, c.text), c.expected)
        << "start rule " << temporal_rule_name(c.start) << ", text: " << c.text;
  }
}

// Holds the compiled grammar and the enumeration to one numbering: the rule numbered n must carry
// the name and the description that the lookup functions give for enumerator n. A rule added or
// moved in one but not in the other fails here.
TEST(TemporalGrammar, RuleTableCompilesWithEveryRuleNamedAsTheEnumeration) {
  auto built = TemporalParser::grammar();
  ASSERT_TRUE(built) << built.error();
  // Fatal on purpose, because the loops below index the grammar by numbers up to this count.
  ASSERT_EQ((*built)->rule_count(), temporal_rule_count);
  for (std::size_t number = 0; number < temporal_rule_count; ++number) {
    auto rule = static_cast<Rule>(number);
    EXPECT_EQ((*built)->rule_name(number), temporal_rule_name(rule));
    EXPECT_EQ((*built)->display_name(number), temporal_rule_display(rule));
  }
  // These rules read one token without skipping whitespace inside it, which is why `tp($ t)` and
  // `- 3` are refused further down while `tp ( $t )` is accepted. A rule that becomes atomic, or
  // stops being so, must be changed here too.
  const Rule atomic_rules[] = {Rule::ident,   Rule::integer,   Rule::string,
                               Rule::kw_true, Rule::kw_false,  Rule::param_ref,
                               Rule::binder_ref, Rule::scope_root};
  for (std::size_t number = 0; number < temporal_rule_count; ++number) {
    auto rule = static_cast<Rule>(number);
    // Normal is the default and the two checks below override it, so a new rule is held to be
    // normal unless it is listed. The silent rules are the ones that leave no node, which is why
    // the expected trees show gaps between spans but no whitespace nodes.
    peg::RuleKind expected = peg::RuleKind::normal;
    if (rule == Rule::WHITESPACE || rule == Rule::COMMENT) expected = peg::RuleKind::silent;
    for (Rule atomic_rule : atomic_rules) {
      if (rule == atomic_rule) expected = peg::RuleKind::atomic;
    }
    EXPECT_EQ((*built)->rule_kind(number), expected) << temporal_rule_name(rule);
  }
}

// `&&` makes siblings under one condition instead of nesting: `f() && g() && h()` gives three
// conjuncts. The first spans 0..4 although its call ends at 3, because the blank is skipped before
// the optional `since` is tried; the last ends at 17 with the text. Each `!` gets its own `bang`
// node. The body of `exists` runs as far as it can, so in `exists (x: T). f() && g()` both calls
// belong to it, under a condition spanning 15..25.
TEST(TemporalGrammar, ConditionsAreFlatChainsOfNegatedConjuncts) {
  const Case cases[] = {
      {Rule::condition_entry, "f() && g() && h()",
       R"-((condition_entry 0..17 (condition 0..17 (conjunct_or_since 0..4 (neg_conjunct/conjunct/call 0..3 (ident 0..1 "f"))) (conjunct_or_since 7..11 (neg_conjunct/conjunct/call 7..10 (ident 7..8 "g"))) (conjunct_or_since/neg_conjunct/conjunct/call 14..17 (ident 14..15 "h"))) (EOI 17..17 "")))-"},
      // Nodes whose body ends in an empty repetition or option reach the next token.
      {Rule::condition_entry, "f() && g()  ",
       R"-((condition_entry 0..12 (condition 0..12 (conjunct_or_since 0..4 (neg_conjunct/conjunct/call 0..3 (ident 0..1 "f"))) (conjunct_or_since 7..12 (neg_conjunct/conjunct/call 7..10 (ident 7..8 "g")))) (EOI 12..12 "")))-"},
      {Rule::neg_conjunct, "! ! f()",
       R"-((neg_conjunct 0..7 (bang 0..1 "!") (bang 2..3 "!") (conjunct/call 4..7 (ident 4..5 "f"))))-"},
      {Rule::condition_entry, "!f() since within 1h g()",
       R"-((condition_entry 0..24 (condition/conjunct_or_since 0..24 (neg_conjunct 0..4 (bang 0..1 "!") (conjunct/call 1..4 (ident 1..2 "f"))) (within 11..20 (within_payload 18..20 (integer 18..19 "1") (time_unit 19..20 "h"))) (atom/call 21..24 (ident 21..22 "g"))) (EOI 24..24 "")))-"},
      {Rule::condition_entry, "exists (x: T). f() && g()",
       R"-((condition_entry 0..25 (condition/conjunct_or_since/neg_conjunct/conjunct/exists_op 0..25 (typed_binder 7..13 (binder_slot/ident 8..9 "x") (type_expr/ident 11..12 "T")) (condition 15..25 (conjunct_or_since 15..19 (neg_conjunct/conjunct/call 15..18 (ident 15..16 "f"))) (conjunct_or_since/neg_conjunct/conjunct/call 22..25 (ident 22..23 "g")))) (EOI 25..25 "")))-"},
  };
  check_all(cases);
}

// Builders must expect several shapes here. After a window, the parentheses in `(f())` belong to
// the atom, 19..24, and add no `parenthesized` node. A window payload is either an integer with a
// unit, blanks allowed between them as in `5 m`, or a lone parameter reference. The sign is part
// of the integer, so `-5m` parses and a negative window is not a syntax error. An empty `{}` still
// gives a `field_block`, one without children.
TEST(TemporalGrammar, PastTimeOperatorsTakeAWindowAndAnAtom) {
  const Case cases[] = {
      {Rule::condition_entry, "formerly within 1h (f())",
       R"-((condition_entry 0..24 (condition/conjunct_or_since/neg_conjunct/conjunct/temporal_op/once_op 0..24 (within 9..18 (within_payload 16..18 (integer 16..17 "1") (time_unit 17..18 "h"))) (atom 19..24 (condition/conjunct_or_since/neg_conjunct/conjunct/call 20..23 (ident 20..21 "f")))) (EOI 24..24 "")))-"},
      // Parentheses standing as a conjunct make a node of their own.
      {Rule::condition_entry, "(f())",
       R"-((condition_entry 0..5 (condition/conjunct_or_since/neg_conjunct/conjunct/parenthesized 0..5 (condition/conjunct_or_since/neg_conjunct/conjunct/call 1..4 (ident 1..2 "f"))) (EOI 5..5 "")))-"},
      {Rule::previous_op, "previous within 5 m ?s {} { a.b: 1 }",
       R"-((previous_op 0..36 (within 9..19 (within_payload 16..19 (integer 16..17 "5") (time_unit 18..19 "m"))) (atom/refinable 20..36 (sigil_cond/param_ref 20..22 "?s") (field_block 23..25 "{}") (field_block 26..36 (named_arg_list 28..35 (named_arg 28..34 (field_path 28..31 (ident 28..29 "a") (ident 30..31 "b")) (term/integer 33..34 "1")))))))-"},
      {Rule::within, "within ?w", R"-((within 0..9 (within_payload/param_ref 7..9 "?w")))-"},
      {Rule::within, "within -5m",
       R"-((within 0..10 (within_payload 7..10 (integer 7..9 "-5") (time_unit 9..10 "m"))))-"},
      // Literal words need no separator after them.
      {Rule::conjunct, "formerlywithin 5m (f())",
       R"-((conjunct/temporal_op/once_op 0..23 (within 8..17 (within_payload 15..17 (integer 15..16 "5") (time_unit 16..17 "m"))) (atom 18..23 (condition/conjunct_or_since/neg_conjunct/conjunct/call 19..22 (ident 19..20 "f")))))-"},
      {Rule::tp_op, "tp ( $t )", R"-((tp_op 0..9 (binder_slot/binder_ref 5..7 "$t")))-"},
  };
  check_all(cases);
}

// What an argument becomes depends on its form. In `f(1h, ?s, $t, 3, g(x))` the first is an
// interval, `?s` and `g(x)` are conditions, and `$t`, `3` and the inner `x` are terms. Empty
// parentheses or braces give no list node at all, so code that walks a call or a predicate can't
// count on finding one. The dot that closes the binders lies inside `for_binders`: in the `sum`
// row the last binder ends at 23 and the clause at 24.
TEST(TemporalGrammar, PredicatesCallsAndAggregates) {
  const Case cases[] = {
      {Rule::predicate, R"-(Ns::Act::"a"::request { amount: 5, f.g: "x" })-",
       R"-((predicate 0..45 (qualified_action 0..12 (ident 0..2 "Ns") (ident 4..7 "Act") (string 9..12 "\"a\"")) (event_kind/ident 14..21 "request") (named_arg_list 24..43 (named_arg 24..33 (field_path/ident 24..30 "amount") (term/integer 32..33 "5")) (named_arg 35..43 (field_path 35..38 (ident 35..36 "f") (ident 37..38 "g")) (term/string 40..43 "\"x\"")))))-"},
      {Rule::predicate, R"-(X::"a"::request {})-",
       R"-((predicate 0..18 (qualified_action 0..6 (ident 0..1 "X") (string 3..6 "\"a\"")) (event_kind/ident 8..15 "request")))-"},
      {Rule::call, "f(1h, ?s, $t, 3, g(x))",
       R"-((call 0..22 (ident 0..1 "f") (call_arg_list 2..21 (call_arg/interval_lit 2..4 (integer 2..3 "1") (time_unit 3..4 "h")) (call_arg/condition/conjunct_or_since/neg_conjunct/conjunct/refinable/sigil_cond/param_ref 6..8 "?s") (call_arg/term/binder_ref 10..12 "$t") (call_arg/term/integer 14..15 "3") (call_arg/condition/conjunct_or_since/neg_conjunct/conjunct/call 17..21 (ident 17..18 "g") (call_arg_list/call_arg/term/ident 19..20 "x")))))-"},
      {Rule::call, "f( )", R"-((call 0..4 (ident 0..1 "f")))-"},
      {Rule::call, "f(5 m)",
       R"-((call 0..6 (ident 0..1 "f") (call_arg_list/call_arg/interval_lit 2..5 (integer 2..3 "5") (time_unit 4..5 "m"))))-"},
      // In argument position `decimal(...)` is a macro call, hence a condition.
      {Rule::call, R"-(f(decimal("1.5")))-",
       R"-((call 0..17 (ident 0..1 "f") (call_arg_list/call_arg/condition/conjunct_or_since/neg_conjunct/conjunct/call 2..16 (ident 2..9 "decimal") (call_arg_list/call_arg/term/string 10..15 "\"1.5\""))))-"},
      {Rule::comparison, "count_within(1h, ?s) >= 3",
       R"-((comparison 0..25 (term/agg_expr/call 0..20 (ident 0..12 "count_within") (call_arg_list 13..19 (call_arg/interval_lit 13..15 (integer 13..14 "1") (time_unit 14..15 "h")) (call_arg/condition/conjunct_or_since/neg_conjunct/conjunct/refinable/sigil_cond/param_ref 17..19 "?s"))) (cmp_op 21..23 ">=") (term/integer 24..25 "3")))-"},
      {Rule::temporal_macro_body_entry, "count for ($t: Timepoint), (?a: Long). where ?s",
       R"-((temporal_macro_body_entry 0..47 (agg_expr/count_expr 0..47 (for_binders 6..38 (typed_binder 10..25 (binder_slot/binder_ref 11..13 "$t") (type_expr/ident 15..24 "Timepoint")) (typed_binder 27..37 (binder_slot/param_ref 28..30 "?a") (type_expr/ident 32..36 "Long"))) (condition/conjunct_or_since/neg_conjunct/conjunct/refinable/sigil_cond/param_ref 45..47 "?s")) (EOI 47..47 "")))-"},
      {Rule::sum_expr, "sum x for (x: Ns::Long). where ?s",
       R"-((sum_expr 0..33 (binder_slot/ident 4..5 "x") (for_binders 6..24 (typed_binder 10..23 (binder_slot/ident 11..12 "x") (type_expr 14..22 (ident 14..16 "Ns") (ident 18..22 "Long")))) (condition/conjunct_or_since/neg_conjunct/conjunct/refinable/sigil_cond/param_ref 31..33 "?s")))-"},
      {Rule::temporal_macro_body_entry, "?s",
       R"-((temporal_macro_body_entry 0..2 (condition/conjunct_or_since/neg_conjunct/conjunct/refinable/sigil_cond/param_ref 0..2 "?s") (EOI 2..2 "")))-"},
  };
  check_all(cases);
}

// Longer or more special readings have to win over a plain identifier, yet only on whole words:
// `true` is a keyword but `trueish` an identifier, and `principal` is a scope field but
// `principals` is not. `context` needs at least one `.name` to be a context field, whereas
// `principal` is a scope field by itself. A token that breaks off inside, such as the unclosed
// `"ab`, is reported at 0 as a missing term, not at the place where it broke.
TEST(TemporalGrammar, TermsFollowTheirOrderOfAlternatives) {
  const Case cases[] = {
      {Rule::term, R"-(Ns::T::"x")-",
       R"-((term/entity 0..10 (ident 0..2 "Ns") (ident 4..5 "T") (string 7..10 "\"x\"")))-"},
      {Rule::term, R"-(decimal ( "1.5" ))-", R"-((term/decimal_lit 0..17 (string 10..15 "\"1.5\"")))-"},
      {Rule::term, "-12", R"-((term/integer 0..3 "-12"))-"},
      {Rule::term, "- 3", "(fail 0 (expected term) (unexpected))"},
      {Rule::term, "+12", "(fail 0 (expected term) (unexpected))"},
      {Rule::term, R"-("a\"b")-", R"-((term/string 0..6 "\"a\\\"b\""))-"},
      {Rule::term, R"-("ab)-", "(fail 0 (expected term) (unexpected))"},
      {Rule::term, "true", R"-((term/kw_true 0..4 "true"))-"},
      {Rule::term, "trueish", R"-((term/ident 0..7 "trueish"))-"},
      {Rule::term, "false_x", R"-((term/ident 0..7 "false_x"))-"},
      {Rule::term, "context.input.amount",
       R"-((term/context_field 0..20 (ident 8..13 "input") (ident 14..20 "amount")))-"},
      {Rule::term, "context", R"-((term/ident 0..7 "context"))-"},
      // A single `.name` keeps the whitespace after it, as after any sequence item.
      {Rule::comparison, "context.a == 1",
       R"-((comparison 0..14 (term/context_field 0..10 (ident 8..9 "a")) (cmp_op 10..12 "==") (term/integer 13..14 "1")))-"},
      {Rule::term, "principal", R"-((term/scope_field/scope_root 0..9 "principal"))-"},
      {Rule::term, "principal.dept.name",
       R"-((term/scope_field 0..19 (scope_root 0..9 "principal") (ident 10..14 "dept") (ident 15..19 "name")))-"},
      {Rule::term, "principals", R"-((term/ident 0..10 "principals"))-"},
      {Rule::term, "action", R"-((term/ident 0..6 "action"))-"},
      {Rule::term, "*", R"-((term/wildcard 0..1 "*"))-"},
      {Rule::term, "_", R"-((term/ident 0..1 "_"))-"},
      {Rule::term, "?x", R"-((term/param_ref 0..2 "?x"))-"},
      {Rule::term, "$t1", R"-((term/binder_ref 0..3 "$t1"))-"},
      {Rule::term, "summary", R"-((term/ident 0..7 "summary"))-"},
      {Rule::term, "[]", R"-((term/array 0..2 "[]"))-"},
      {Rule::term, "[1, [2, 3]]",
       R"-((term/array 0..11 (term/integer 1..2 "1") (term/array 4..10 (term/integer 5..6 "2") (term/integer 8..9 "3"))))-"},
      {Rule::term, "(count for ($t: Timepoint). where ?s)",
       R"-((term/paren_agg 0..37 (agg_expr/count_expr 1..36 (for_binders 7..27 (typed_binder 11..26 (binder_slot/binder_ref 12..14 "$t") (type_expr/ident 16..25 "Timepoint"))) (condition/conjunct_or_since/neg_conjunct/conjunct/refinable/sigil_cond/param_ref 34..36 "?s"))))-"},
  };
  check_all(cases);
}

// Checks only whether a text parses, which suits variants whose tree matters less than the border
// between valid and invalid. Many rows come in pairs that differ in one detail, such as a trailing
// comma or a pair of parentheses, so a grammar change that shifts the border shows up on one side.
TEST(TemporalGrammar, WholeTextsAcceptedAndRefused) {
  struct Acceptance {
    Rule start;
    std::string_view text;
    bool accepted;
  };
  // Both entry rules end in EOI, so a text is accepted only when it is read to its end; a valid
  // prefix with leftovers, as in `f() || g()`, is refused.
  const Rule block = Rule::condition_entry;
  // A macro body is narrower than a block in one way and wider in another. A conjunction or a
  // comparison must stand in parentheses: `f(?x) && g()` is refused but `(f(?x) && g())` is
  // accepted. In return, a bare `count` or `sum` is allowed, which a block refuses unless it is
  // parenthesized and compared.
  const Rule body = Rule::temporal_macro_body_entry;
  const Acceptance cases[] = {
      {block, "!!f()", true},
      {block, "formerly within 5m ?s", true},
      {block, "formerly within ?w (?s && tp($t))", true},
      {block, "previous within 1d f()", true},
      {block, "formerly within 1h (formerly within 2h f())", true},
      {block, "formerly within -5m f()", true},
      {block, "?s {}", true},
      {block, "?s { a: 1 } { b: 2 }", true},
      {block, "tp()", true},
      {block, "X::\"a\"::request {}", true},
      {block, "Ns :: Act :: \"a\" :: request { f . g : \"x\" }", true},
      {block, "x == decimal(\"1.5\")", true},
      {block, "f(5)", true},
      {block, "exists (x: Ns::Type). f()", true},
      {block, "a <= b", true},
      {block, "(sum x for (x: Long), ($t: Timepoint). where f()) > 100", true},
      {block, "formerly within 1h x == 1", true},
      {block, "formerly within 1h (?a == 1)", true},
      {block, "exists_ok(x)", true},
      {block, "previously(x)", true},
      {block, "tpx(x)", true},
      {block, "f() // trailing comment", true},
      {block, "// leading\nf()", true},
      {block, "(f() since within 1h g()) since within 2h h()", true},
      {block, "f() since within 1h (g() since within 2h h())", true},
      {block, "x == [1, 2]", true},
      {block, "principal.dept == resource.owner && context.a.b != *", true},
      {block, "f(count for ($t: Timepoint). where ?s, \"s\", [1], Ns::T::\"x\")", true},
      {block, "", false},
      {block, "   // only a comment", false},
      {block, "X::\"a\"::request", false},
      {block, "Ns::Act::\"a\"::request { amount: 5, }", false},
      {block, "a = b", false},
      {block, "a < b < c", false},
      {block, "formerly f()", false},
      {block, "formerly within f()", false},
      {block, "formerly within 1h formerly within 2h f()", false},
      {block, "f() since within 1h g() since within 2h h()", false},
      {block, "formerly within 1h ?a == 1", false},
      {block, "tp($ t)", false},
      {block, "f(5min)", false},
      {block, "f(5 sec)", false},
      {block, "f(1,)", false},
      {block, "x == [1, 2,]", false},
      {block, "f() || g()", false},
      {block, "f() & & g()", false},
      {block, "count for ($t: Timepoint). where f()", false},
      {block, "formerly within 1w f()", false},
      {body, "count for ($t: Timepoint). where (formerly within ?w (?s && tp($t)))", true},
      {body, "sum ?a for (?a: Long), ($t: Timepoint). where (formerly within ?w (?body && tp($t)))", true},
      {body, "count for (?k: String). where (formerly within ?w ?s)", true},
      {body, "exists (?n: Long). (?A == ?n && ?B)", true},
      {body, "f(?x)", true},
      {body, "(f(?x) && g())", true},
      {body, "(f(?x) > 3)", true},
      {body, "countfor ($t: Timepoint). where ?s", true},
      {body, "f(?x) && g()", false},
      {body, "f(?x) > 3", false},
      {body, "count for ($t: Timepoint) where ?s", false},
      {body, "sum for (x: Long). where ?s", false},
      {body, "count for ($t: Timepoint),. where ?s", false},
  };
  for (const Acceptance& c : cases) {
    // `c.accepted` is compared with the bare success flag, so a refused row passes whatever the
    // reason for the refusal; the reasons are pinned by the failure reports in the next test.
    EXPECT_EQ(TemporalParser::parse(c.start, c.text).has_value(), c.accepted)
        << "start rule " << temporal_rule_name(c.start) << ", text: " << c.text;
  }
}

// The report keeps the rules tried at the farthest position reached, across alternatives. In
// `formerly f()` position 9 is reached twice: as an operator the word still needs `within`, and as
// an identifier opening a comparison it needs `cmp_op`, so both are listed. In `formerly within 1h
// ?a == 1` the atom takes `?a`, leaving only a field block or the end possible at 22. Blanks and
// comments are skipped first, so `  // c` fails at 6, its end, not at 0.
TEST(TemporalGrammar, FailureReportsNameWhatWasTriedWhereTheParseGotFarthest) {
  const Case cases[] = {
      {Rule::condition_entry, "formerly f()", "(fail 9 (expected cmp_op within) (unexpected))"},
      {Rule::condition_entry, "f() since within 1h g() since within 2h h()",
       "(fail 24 (expected EOI) (unexpected))"},
      {Rule::condition_entry, "formerly within 1h ?a == 1",
       "(fail 22 (expected EOI field_block) (unexpected))"},
      {Rule::temporal_macro_body_entry, "f(?x) && g()", "(fail 6 (expected EOI) (unexpected))"},
      {Rule::condition_entry, "", "(fail 0 (expected neg_conjunct) (unexpected))"},
      {Rule::condition_entry, "  // c", "(fail 6 (expected neg_conjunct) (unexpected))"},
      {Rule::temporal_macro_body_entry, "count for ($t: Timepoint),. where ?s",
       "(fail 26 (expected typed_binder) (unexpected))"},
      {Rule::condition_entry, "formerly within 1w f()", "(fail 17 (expected time_unit) (unexpected))"},
  };
  check_all(cases);
}

// A start rule outside the enumeration cannot run: an internal error, not a syntax error.
TEST(TemporalGrammar, StartRulesOutsideTheGrammarAreInternalErrors) {
  // Rule numbers run from 0 to 57, so 58 is the first one outside and 700 lies far beyond. The
  // second row has an empty text, showing that the report is about the start rule and not about
  // the input.
  const Case cases[] = {
      {static_cast<Rule>(58), "f()",
       "(internal-error \"a parse was started from rule number 58, but the grammar has 58 "
       "rules\")"},
      {static_cast<Rule>(700), "",
       "(internal-error \"a parse was started from rule number 700, but the grammar has 58 "
       "rules\")"},
  };
  check_all(cases);
}

}  // namespace
