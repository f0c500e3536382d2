// The Vestrin grammar, run through its parse entry: whole outcomes (tree with spans, or the
// failure report) for the shapes and edge cases the tree builders and messages rely on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/peg_sexpr.h"
#include "vestrin_language/parser/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;

// Built on the first call and kept for the rest of the run, so the tests share one compiled
// grammar. The static pointer holds a share of the ownership, which keeps the returned reference
// valid between tests.
const peg::Grammar& compiled() {
  static const std::shared_ptr<const peg::Grammar> grammar = [] {
    auto built = VestrinParser::grammar();
    if (!built) ADD_FAILURE() << built.error();
    return built ? *built : nullptr;
  }();
  return *grammar;
}

// Turns a parse result into one comparable line; the grammar is needed to print rule numbers as
// names. A node prints as `(rule start..end ...)` with byte offsets, the end exclusive. Nested
// nodes with the same span are joined by slashes, so `common_ident/kw_permit 0..6` is two nodes. A
// node without children shows its text. A failure prints its position followed by the expected and
// unexpected rules.
std::string outcome(Rule start, std::string_view text) {
  return peg::testing::to_sexpr(VestrinParser::parse(start, text), compiled());
}

struct Case {
  Rule start;
  std::string_view text;
  // Mostly written as raw strings with a `-` in the delimiter, because an outcome can contain `)`
  // directly before a quotation mark, as in the text `"()"` of a call, and that would end a plain
  // raw string early.
  std::string_view expected;
};

// Uses EXPECT and not ASSERT, so one wrong outcome does not hide the others in the table. The
// start rule and the text are printed because the cases carry no names.
void check_all(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(outcome(c->start, c->text), c->expected)
        << "start rule " << rule_name(c->start) << ", text: " << c->text;
  }
}

// Deduces the table's length from the array type, so a table can grow without a count to keep in
// step. The call inside has two arguments and therefore picks the pointer overload above.
template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  check_all(cases, cases + N);
}

// Guards the agreement between two separate descriptions of the grammar: the built rule table and
// the Rule enumeration. Failure reports and trees carry plain numbers, so a rule inserted in just
// one of the two would shift the names after it and make messages speak of the wrong rule.
TEST(VestrinGrammar, RuleTableCompilesWithEveryRuleNamedAsTheEnumeration) {
  auto built = VestrinParser::grammar();
  ASSERT_TRUE(built) << built.error();
  // An assertion, because the loop below asks the built grammar for the names of rule numbers up
  // to the constant and must not run past its table.
  ASSERT_EQ((*built)->rule_count(), rule_count);
  for (std::size_t number = 0; number < rule_count; ++number) {
    // Going from number to enumerator requires that the enumeration runs from 0 without gaps, in
    // the order of the grammar's rules.
    auto rule = static_cast<Rule>(number);
    EXPECT_EQ((*built)->rule_name(number), rule_name(rule));
    EXPECT_EQ((*built)->display_name(number), rule_display(rule));
  }
  // The kinds decide what the trees below look like. A silent rule leaves no node, so whitespace
  // does not appear in an outcome. A compound atomic rule skips no blanks inside but keeps its
  // inner nodes, which is why `? a` is no parameter while `?a` has an `ident` child. An atomic
  // rule skips nothing and is a leaf, so a block body comes out as one piece of text. In a normal
  // rule blanks may stand between the parts.
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::WHITESPACE)), peg::RuleKind::silent);
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::ident_start)), peg::RuleKind::silent);
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::any_ident)), peg::RuleKind::compound_atomic);
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::param)), peg::RuleKind::compound_atomic);
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::bare_ident)), peg::RuleKind::atomic);
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::block_inner)), peg::RuleKind::atomic);
  EXPECT_EQ((*built)->rule_kind(rule_number(Rule::expr)), peg::RuleKind::normal);
}

// A reserved word is matched through its own keyword rule, so a builder can tell `permit` the
// keyword from `permits` the name by the child node, without comparing texts. The words split into
// two classes: `permit`, `context` and `in` are common identifiers, while `if`, `true` and `false`
// are special ones and admitted just where any_ident stands. The plain `ident` rule checks no
// reserved words and takes `if` as well.
TEST(VestrinGrammar, IdentifierClassesAdmitTheirWordsThroughTheirKeywordRules) {
  // These start rules do not demand the end of the text. In the case with the accented letter,
  // `ident` succeeds with span 0..2 and leaves the two bytes of the letter unread.
  const Case cases[] = {
      {Rule::common_ident, "permit", R"-((common_ident/kw_permit 0..6 "permit"))-"},
      {Rule::common_ident, "permits", R"-((common_ident/bare_ident 0..7 "permits"))-"},
      {Rule::common_ident, "permit_x", R"-((common_ident/bare_ident 0..8 "permit_x"))-"},
      {Rule::common_ident, "Permit", R"-((common_ident/bare_ident 0..6 "Permit"))-"},
      {Rule::common_ident, "context", R"-((common_ident/kw_context 0..7 "context"))-"},
      {Rule::common_ident, "orvane", R"-((common_ident/bare_ident 0..6 "orvane"))-"},
      {Rule::common_ident, "if", "(fail 0 (expected common_ident) (unexpected))"},
      {Rule::common_ident, "true", "(fail 0 (expected common_ident) (unexpected))"},
      {Rule::special_ident, "if", R"-((special_ident/kw_if 0..2 "if"))-"},
      {Rule::special_ident, "false", R"-((special_ident/kw_false 0..5 "false"))-"},
      {Rule::special_ident, "iffy", "(fail 0 (expected special_ident) (unexpected))"},
      {Rule::any_ident, "true", R"-((any_ident/special_ident/kw_true 0..4 "true"))-"},
      {Rule::any_ident, "in", R"-((any_ident/common_ident/kw_in 0..2 "in"))-"},
      {Rule::any_ident, "trueValue", R"-((any_ident/common_ident/bare_ident 0..9 "trueValue"))-"},
      {Rule::any_ident, "temporal", R"-((any_ident/common_ident/bare_ident 0..8 "temporal"))-"},
      {Rule::any_ident, "9", "(fail 0 (expected any_ident) (unexpected))"},
      {Rule::bare_ident, "def", R"-((bare_ident 0..3 "def"))-"},
      {Rule::bare_ident, "false_", R"-((bare_ident 0..6 "false_"))-"},
      {Rule::bare_ident, "unless", "(fail 0 (expected bare_ident) (unexpected))"},
      {Rule::bare_ident, "resource", "(fail 0 (expected bare_ident) (unexpected))"},
      {Rule::ident, "if", R"-((ident 0..2 "if"))-"},
      {Rule::ident, "__x9", R"-((ident 0..4 "__x9"))-"},
      {Rule::ident, "_", R"-((ident 0..1 "_"))-"},
      // A non-ASCII letter ends an identifier.
      {Rule::ident, "ab\xC3\xA9", R"-((ident 0..2 "ab"))-"},
      {Rule::ident, "9a", "(fail 0 (expected ident) (unexpected))"},
      {Rule::ident, "", "(fail 0 (expected ident) (unexpected))"},
  };
  check_all(cases);
}

TEST(VestrinGrammar, ReservedWordsAreRefusedOnlyAsWholeWords) {
  // The words that bare_ident must refuse. Such a word can still be an identifier through
  // common_ident or special_ident, where it appears under its keyword rule.
  const std::string_view reserved[] = {"true", "false", "if", "then", "else", "in",
                                       "has", "like", "is", "permit", "forbid", "when",
                                       "unless", "principal", "action", "resource", "context"};
  for (std::string_view word : reserved) {
    EXPECT_FALSE(VestrinParser::parse(Rule::bare_ident, word)) << word;
    // A digit continues an identifier, so `true1` must come out as one name with span 0..5. This
    // fails if the refusal looks at the first letters alone and not at the character after the
    // word.
    std::string longer = std::string(word) + "1";
    EXPECT_EQ(outcome(Rule::bare_ident, longer),
              "(bare_ident 0.." + std::to_string(longer.size()) + " \"" + longer + "\")");
  }
  // The first four have a meaning at certain places, in macro definitions and condition clauses,
  // but are not reserved. That keeps them usable as ordinary names, and it is why `def();` can
  // still be read as a policy.
  const std::string_view free_words[] = {"def", "orvane", "temporal", "guardrails", "where"};
  for (std::string_view word : free_words) {
    EXPECT_TRUE(VestrinParser::parse(Rule::bare_ident, word)) << word;
  }
}

// Token rules stop where their token ends: `1.5` gives the number `1` with span 0..1, and `-1` is
// no number because the sign belongs to the unary level. In a string a backslash takes the next
// character with it, whatever it is, so `"\q"` parses and `"a\"` has no closing mark. That differs
// from the token quoted in error messages, which ends at the next quotation mark.
TEST(VestrinGrammar, NumbersStringsAndSlotsAreSingleTokens) {
  // In the printed outcome quotation marks and backslashes are escaped and a line break appears as
  // `\n`, so the printed text can be longer than its span. For slots, the two named rules need the
  // word to end there: `?principalX` falls through to slot_other. That rule would also take
  // `?principal` if asked directly, so `slot` has to try the named rules first.
  const Case cases[] = {
      {Rule::number, "007", R"-((number 0..3 "007"))-"},
      {Rule::number, "1.5", R"-((number 0..1 "1"))-"},
      {Rule::number, "-1", "(fail 0 (expected number) (unexpected))"},
      {Rule::string, R"-("")-", R"-((string 0..2 "\"\""))-"},
      {Rule::string, R"-("a\"b")-", R"-((string 0..6 "\"a\\\"b\""))-"},
      {Rule::string, R"-("a\\")-", R"-((string 0..5 "\"a\\\\\""))-"},
      {Rule::string, R"-("\q")-", R"-((string 0..4 "\"\\q\""))-"},
      {Rule::string, "\"a\nb\"", R"-((string 0..5 "\"a\nb\""))-"},
      {Rule::string, R"-("x // y")-", R"-((string 0..8 "\"x // y\""))-"},
      {Rule::string, R"-("abc)-", "(fail 0 (expected string) (unexpected))"},
      {Rule::string, R"-("a\")-", "(fail 0 (expected string) (unexpected))"},
      {Rule::slot, "?principal", R"-((slot/slot_principal 0..10 "?principal"))-"},
      {Rule::slot, "?resource", R"-((slot/slot_resource 0..9 "?resource"))-"},
      {Rule::slot, "?principalX", R"-((slot/slot_other 0..11 "?principalX"))-"},
      {Rule::slot, "?resource_1", R"-((slot/slot_other 0..11 "?resource_1"))-"},
      {Rule::slot, "?_y", R"-((slot/slot_other 0..3 "?_y"))-"},
      {Rule::slot_other, "?principal", R"-((slot_other 0..10 "?principal"))-"},
      {Rule::slot_principal, "?principalX", "(fail 0 (expected slot_principal) (unexpected))"},
      {Rule::slot, "?", "(fail 0 (expected slot) (unexpected))"},
      {Rule::slot, "?1", "(fail 0 (expected slot) (unexpected))"},
      {Rule::slot, "? x", "(fail 0 (expected slot) (unexpected))"},
  };
  check_all(cases);
}

// Skipped text leaves no node but does move the spans. In the second case four blanks, the four
// bytes of the comment and its two-byte line break come before `a`, which therefore stands at
// 10..11. In `a / / b` the separated slashes are no comment: the first is the division operator,
// and the parse fails at 4, where its right operand should begin.
TEST(VestrinGrammar, SkippingCoversCommentsAndOnlyTheFourWhitespaceCharacters) {
  // The no-break space and the `a` after it are separate literals because `a` is a hexadecimal
  // digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      // A comment at the very end needs no line break; it is skipped before EOI.
      {Rule::expr_entry, "a // c",
       R"-((expr_entry 0..6 (expr/or/and/rel/add/mult/unary/member 0..6 (primary/name/common_ident/bare_ident 0..1 "a")) (EOI 6..6 "")))-"},
      // Whitespace and comments before the first token are skipped after the start of input.
      {Rule::expr_entry, " \t\r\n// c\r\na",
       R"-((expr_entry 0..11 (expr/or/and/rel/add/mult/unary/member/primary/name/common_ident/bare_ident 10..11 "a") (EOI 11..11 "")))-"},
      {Rule::expr_entry, "a / / b", "(fail 4 (expected unary) (unexpected))"},
      // Form feed, vertical tab and no-break space are not whitespace.
      {Rule::expr_entry, "a\f", "(fail 1 (expected EOI kw_in kw_has kw_like kw_is add_op mult_op mem_access) (unexpected))"},
      {Rule::expr_entry, "\va", "(fail 0 (expected expr) (unexpected))"},
      {Rule::expr_entry, "\xC2\xA0" "a", "(fail 0 (expected expr) (unexpected))"},
  };
  check_all(cases);
}

// The scope node covers what stands between the parentheses and exists even when nothing does:
// `permit()` has a scope with the empty span 7..7. For `permit(,)` the scope is a lone comma
// without children, so a builder has to go by the child nodes and not by the text. The effect is
// any identifier to the grammar, as is the condition keyword: `allow` and `whenever` parse here,
// and a finished tree is no proof that these words are known ones.
TEST(VestrinGrammar, PoliciesHaveTheirItemsAsChildren) {
  // The annotation `@marker` starts at 10 and its name ends at 17, but its node ends at 18: the
  // blank is skipped in search of a value, and the position is kept when none follows. In the
  // empty text `policies` and EOI share the span 0..0 and print joined; after a skipped comment
  // they differ and print as two nodes.
  const Case cases[] = {
      {Rule::policies, "permit(principal, action, resource);",
       R"-((policies 0..36 (policy 0..36 (effect/any_ident/common_ident/kw_permit 0..6 "permit") (scope 7..34 (variable_def/any_ident/common_ident/kw_principal 7..16 "principal") (variable_def/any_ident/common_ident/kw_action 18..24 "action") (variable_def/any_ident/common_ident/kw_resource 26..34 "resource"))) (EOI 36..36 "")))-"},
      {Rule::policies, "permit();",
       R"-((policies 0..9 (policy 0..9 (effect/any_ident/common_ident/kw_permit 0..6 "permit") (scope 7..7 "")) (EOI 9..9 "")))-"},
      {Rule::policies, "permit(,);",
       R"-((policies 0..10 (policy 0..10 (effect/any_ident/common_ident/kw_permit 0..6 "permit") (scope 7..8 ",")) (EOI 10..10 "")))-"},
      // An annotation without a value ends after the whitespace that follows its key.
      {Rule::policies, R"-(@id("p1") @marker permit();)-",
       R"-((policies 0..27 (policy 0..27 (annotation 0..9 (any_ident/common_ident/bare_ident 1..3 "id") (string 4..8 "\"p1\"")) (annotation 10..18 (any_ident/common_ident/bare_ident 11..17 "marker")) (effect/any_ident/common_ident/kw_permit 18..24 "permit") (scope 25..25 "")) (EOI 27..27 "")))-"},
      {Rule::policy_entry, " permit() ; ",
       R"-((policy_entry 0..12 (policy 1..11 (effect/any_ident/common_ident/kw_permit 1..7 "permit") (scope 8..8 "")) (EOI 12..12 "")))-"},
      {Rule::policies, "", R"-((policies/EOI 0..0 ""))-"},
      {Rule::policies, "  // only a comment\n", R"-((policies 0..20 (EOI 20..20 "")))-"},
      // `def` is a definition when it can be one, an effect word otherwise.
      {Rule::policies, "def();",
       R"-((policies 0..6 (policy 0..6 (effect/any_ident/common_ident/bare_ident 0..3 "def") (scope 4..4 "")) (EOI 6..6 "")))-"},
      {Rule::policy, "allow() whenever { x };",
       R"-((policy 0..23 (effect/any_ident/common_ident/bare_ident 0..5 "allow") (scope 6..6 "") (cond 8..22 (cond_kw/any_ident/common_ident/bare_ident 8..16 "whenever") (expr/or/and/rel/add/mult/unary/member 19..21 (primary/name/common_ident/bare_ident 19..20 "x")))))-"},
  };
  check_all(cases);
}

// The parts of a variable are told apart by the kind of their nodes. A type after `is` follows a
// kw_is node and is parsed at the `add` level, while a type after `:` is a plain name with no node
// for the colon. A comparison is a rel_op followed by a full expression. For `in` the rel_op has a
// kw_in child, but for `==` it is a leaf, so the operator must be read from its text. A single `=`
// is accepted here too.
TEST(VestrinGrammar, ScopeVariablesKeepTheirOptionalParts) {
  const Case cases[] = {
      {Rule::variable_def, R"-(principal is A::B in G::"g")-",
       R"-((variable_def 0..27 (any_ident/common_ident/kw_principal 0..9 "principal") (kw_is 10..12 "is") (add/mult/unary/member/primary/name 13..18 (any_ident/common_ident/bare_ident 13..14 "A") (any_ident/common_ident/bare_ident 16..17 "B")) (rel_op/kw_in 18..20 "in") (expr/or/and/rel/add/mult/unary/member/primary/ref_ 21..27 (name/common_ident/bare_ident 21..22 "G") (string 24..27 "\"g\""))))-"},
      {Rule::variable_def, "principal : T",
       R"-((variable_def 0..13 (any_ident/common_ident/kw_principal 0..9 "principal") (name/common_ident/bare_ident 12..13 "T")))-"},
      {Rule::variable_def, "action == ?resource",
       R"-((variable_def 0..19 (any_ident/common_ident/kw_action 0..6 "action") (rel_op 7..9 "==") (expr/or/and/rel/add/mult/unary/member/primary/slot/slot_resource 10..19 "?resource")))-"},
      {Rule::variable_def, "resource = x",
       R"-((variable_def 0..12 (any_ident/common_ident/kw_resource 0..8 "resource") (rel_op 9..10 "=") (expr/or/and/rel/add/mult/unary/member/primary/name/common_ident/bare_ident 11..12 "x")))-"},
  };
  check_all(cases);
}

// The body is kept as raw text up to the brace that closes it, so its contents are not checked by
// this parse. Blanks and comments before its first token are skipped, but blanks before the
// closing brace belong to it, as in `true ` with span 17..22. A macro without parameters has no
// param_list node at all. A macro's name is a plain `ident`, which is why `if` can be one.
TEST(VestrinGrammar, MacroDefinitionsCaptureTheirBodyUnparsed) {
  // The last case shows how the closing brace is found. The body opens at 22 with a nested pair of
  // braces, which is balanced, and the brace inside the quotation marks at 26 is not counted. The
  // brace at 28 is the one that ends the body, giving `{a}"}"`.
  const Case cases[] = {
      // The body starts after the skipped comment and keeps the final line break.
      {Rule::def_decl, "def temporal g(?w) {\n  // c\n  count(x)\n};",
       R"-((def_decl 0..41 (kw_def 0..3 "def") (def_kind/kw_def_temporal 4..12 "temporal") (ident 13..14 "g") (param_list/param 15..17 (ident 16..17 "w")) (block_inner 30..39 "count(x)\n")))-"},
      {Rule::def_decl, "def orvane f() { true };",
       R"-((def_decl 0..24 (kw_def 0..3 "def") (def_kind/kw_def_orvane 4..10 "orvane") (ident 11..12 "f") (block_inner 17..22 "true ")))-"},
      {Rule::def_decl, "def orvane if(?a, ?b){{a}\"}\"}  ;",
       R"-((def_decl 0..32 (kw_def 0..3 "def") (def_kind/kw_def_orvane 4..10 "orvane") (ident 11..13 "if") (param_list 14..20 (param 14..16 (ident 15..16 "a")) (param 18..20 (ident 19..20 "b"))) (block_inner 22..28 "{a}\"}\"")))-"},
  };
  check_all(cases);
}

// The position of the word `temporal` decides the shape. Before the braces it makes the whole
// clause an extension_marker directly under `cond`, with an unparsed body. Inside the braces the
// same block is a primary within an ordinary expression, so it can be an operand. `guardrails`
// adds a tag of its own, but its body is parsed as an expression.
TEST(VestrinGrammar, ConditionClausesTellTemporalBlocksFromExpressions) {
  // In the first case the quoted brace at 18..21 does not end the block, which runs on to the
  // brace at 23. In the last one `cond` succeeds at 22 with a line break and a brace left over,
  // because this rule does not ask for the end of the text. The same mistake inside a whole policy
  // is refused, as the acceptance table below shows.
  const Case cases[] = {
      {Rule::cond, R"-(when temporal { f("}") })-",
       R"-((cond 0..24 (cond_kw/any_ident/common_ident/kw_when 0..4 "when") (extension_marker 5..24 (dialect_tag 5..13 "temporal") (block_inner 16..23 "f(\"}\") "))))-"},
      {Rule::cond, "when guardrails { x }",
       R"-((cond 0..21 (cond_kw/any_ident/common_ident/kw_when 0..4 "when") (guardrails_tag 5..15 "guardrails") (expr/or/and/rel/add/mult/unary/member 18..20 (primary/name/common_ident/bare_ident 18..19 "x"))))-"},
      {Rule::cond, "unless { temporal {a} }",
       R"-((cond 0..23 (cond_kw/any_ident/common_ident/kw_unless 0..6 "unless") (expr/or/and/rel/add/mult/unary/member 9..22 (primary/extension_marker 9..21 (dialect_tag 9..17 "temporal") (block_inner 19..20 "a")))))-"},
      // The body ends at the brace inside the comment: comments mean nothing inside a block.
      {Rule::cond, "when temporal { a // }\n}",
       R"-((cond 0..22 (cond_kw/any_ident/common_ident/kw_when 0..4 "when") (extension_marker 5..22 (dialect_tag 5..13 "temporal") (block_inner 16..21 "a // "))))-"},
  };
  check_all(cases);
}

// Operands pass through the whole ladder of levels, even when a level has a single operand, so a
// builder can descend through fixed steps. In `a || b && c` the `and` node at 5..11 is an operand
// of the `or` node. Comparisons are not nested: `a < b < c` gives one rel_op_tail with the
// operators and operands side by side, and the builder has to decide what such a chain means.
TEST(VestrinGrammar, OperatorLevelsNestLooserAroundTighter) {
  // `if` after `has` needs a rule of its own because it cannot be read as an ordinary name; `if_a`
  // is one and goes through the usual levels. The word `in` appears in two forms: under a rel_op
  // in a comparison, but as a bare kw_in inside an is_tail. In `a--1` the first dash is the binary
  // operator at 1..2 and the second is a dash_run at 2..3.
  const Case cases[] = {
      {Rule::expr_entry, "a || b && c",
       R"-((expr_entry 0..11 (expr/or 0..11 (and/rel/add/mult/unary/member 0..2 (primary/name/common_ident/bare_ident 0..1 "a")) (and 5..11 (rel/add/mult/unary/member 5..7 (primary/name/common_ident/bare_ident 5..6 "b")) (rel/add/mult/unary/member/primary/name/common_ident/bare_ident 10..11 "c"))) (EOI 11..11 "")))-"},
      {Rule::rel, "a < b < c",
       R"-((rel 0..9 (add/mult/unary/member 0..2 (primary/name/common_ident/bare_ident 0..1 "a")) (rel_op_tail 2..9 (rel_op 2..3 "<") (add/mult/unary/member 4..6 (primary/name/common_ident/bare_ident 4..5 "b")) (rel_op 6..7 "<") (add/mult/unary/member/primary/name/common_ident/bare_ident 8..9 "c"))))-"},
      {Rule::rel, "x in y",
       R"-((rel 0..6 (add/mult/unary/member 0..2 (primary/name/common_ident/bare_ident 0..1 "x")) (rel_op_tail 2..6 (rel_op/kw_in 2..4 "in") (add/mult/unary/member/primary/name/common_ident/bare_ident 5..6 "y"))))-"},
      {Rule::rel, "x is T in y",
       R"-((rel 0..11 (add/mult/unary/member 0..2 (primary/name/common_ident/bare_ident 0..1 "x")) (is_tail 2..11 (kw_is 2..4 "is") (add/mult/unary/member 5..7 (primary/name/common_ident/bare_ident 5..6 "T")) (kw_in 7..9 "in") (add/mult/unary/member/primary/name/common_ident/bare_ident 10..11 "y"))))-"},
      {Rule::rel, "x has if.a",
       R"-((rel 0..10 (add/mult/unary/member 0..2 (primary/name/common_ident/bare_ident 0..1 "x")) (has_tail 2..10 (kw_has 2..5 "has") (has_rhs/has_if_rhs 6..10 (kw_if 6..8 "if") (mem_access/access_field 8..10 (any_ident/common_ident/bare_ident 9..10 "a"))))))-"},
      {Rule::has_rhs, "if", R"-((has_rhs/has_if_rhs/kw_if 0..2 "if"))-"},
      {Rule::has_rhs, "if_a", R"-((has_rhs/add/mult/unary/member/primary/name/common_ident/bare_ident 0..4 "if_a"))-"},
      {Rule::add, "a--1",
       R"-((add 0..4 (mult/unary/member/primary/name/common_ident/bare_ident 0..1 "a") (add_op 1..2 "-") (mult/unary 2..4 (dash_run 2..3 "-") (member/primary/literal/number 3..4 "1"))))-"},
      {Rule::add, "a-1",
       R"-((add 0..3 (mult/unary/member/primary/name/common_ident/bare_ident 0..1 "a") (add_op 1..2 "-") (mult/unary/member/primary/literal/number 2..3 "1")))-"},
      {Rule::mult, "2*x%y",
       R"-((mult 0..5 (unary/member/primary/literal/number 0..1 "2") (mult_op 1..2 "*") (unary/member/primary/name/common_ident/bare_ident 2..3 "x") (mult_op 3..4 "%") (unary/member/primary/name/common_ident/bare_ident 4..5 "y")))-"},
  };
  check_all(cases);
}

// The span of a run is no count of its signs. A lone sign takes the blanks and comments after it,
// so `-// c` with its line break is a run of 6 bytes holding one sign, and `- 5` has a run of 2
// bytes. With two signs the run ends at the last one: `- - x` gives 0..3 without the following
// blank. The run applies to the whole member expression, so in `!x.y()` the call belongs to the
// operand.
TEST(VestrinGrammar, SignRunsHoldTheirSignsAndTheSpaceAfterALoneSign) {
  const Case cases[] = {
      {Rule::unary, "-5", R"-((unary 0..2 (dash_run 0..1 "-") (member/primary/literal/number 1..2 "5")))-"},
      {Rule::unary, "- 5", R"-((unary 0..3 (dash_run 0..2 "- ") (member/primary/literal/number 2..3 "5")))-"},
      {Rule::unary, "-// c\n5", R"-((unary 0..7 (dash_run 0..6 "-// c\n") (member/primary/literal/number 6..7 "5")))-"},
      {Rule::unary, "--5", R"-((unary 0..3 (dash_run 0..2 "--") (member/primary/literal/number 2..3 "5")))-"},
      {Rule::unary, "- - x", R"-((unary 0..5 (dash_run 0..3 "- -") (member/primary/name/common_ident/bare_ident 4..5 "x")))-"},
      {Rule::unary, "! ! x", R"-((unary 0..5 (bang_run 0..3 "! !") (member/primary/name/common_ident/bare_ident 4..5 "x")))-"},
      {Rule::unary, "!x.y()",
       R"-((unary 0..6 (bang_run 0..1 "!") (member 1..6 (primary/name/common_ident/bare_ident 1..2 "x") (mem_access/access_field 2..4 (any_ident/common_ident/bare_ident 3..4 "y")) (mem_access/access_call 4..6 "()"))))-"},
  };
  check_all(cases);
}

// A name of one part is a common identifier, but in a name with `::` the parts may be special
// words too, so `if::x` is a name although `if` alone is not. A name followed by `::` and a string
// or a braced record becomes a `ref_`, whose last child tells the two forms apart. The values in
// such a record are literals and not expressions.
TEST(VestrinGrammar, PrimariesListsRecordsAndReferences) {
  // Record keys are parsed as expressions, which is why `in` arrives as a name and `true` as a
  // literal. `if` would begin an if-expression there, so it has the separate rule rec_init_if. The
  // list `[,]` is accepted with no element nodes, and its comma shows up in the text alone. In
  // `Ns::f(1)` the call is a member access applied to the name `Ns::f`.
  const Case cases[] = {
      {Rule::primary, R"-(Ns::User::"a")-",
       R"-((primary/ref_ 0..13 (name 0..8 (any_ident/common_ident/bare_ident 0..2 "Ns") (any_ident/common_ident/bare_ident 4..8 "User")) (string 10..13 "\"a\"")))-"},
      {Rule::primary, R"-(Foo :: Bar :: "x")-",
       R"-((primary/ref_ 0..17 (name 0..11 (any_ident/common_ident/bare_ident 0..3 "Foo") (any_ident/common_ident/bare_ident 7..10 "Bar")) (string 14..17 "\"x\"")))-"},
      {Rule::primary, "User::{}",
       R"-((primary/ref_ 0..8 (name/common_ident/bare_ident 0..4 "User") (ref_record 6..8 "{}")))-"},
      {Rule::primary, R"-(T::{ id: "a", if: 1, })-",
       R"-((primary/ref_ 0..22 (name/common_ident/bare_ident 0..1 "T") (ref_record 3..22 (ref_init 5..12 (any_ident/common_ident/bare_ident 5..7 "id") (literal/string 9..12 "\"a\"")) (ref_init 14..19 (any_ident/special_ident/kw_if 14..16 "if") (literal/number 18..19 "1")))))-"},
      {Rule::primary, R"-(Ns::true::"x")-",
       R"-((primary/ref_ 0..13 (name 0..8 (any_ident/common_ident/bare_ident 0..2 "Ns") (any_ident/special_ident/kw_true 4..8 "true")) (string 10..13 "\"x\"")))-"},
      {Rule::primary, "if::x",
       R"-((primary/name 0..5 (any_ident/special_ident/kw_if 0..2 "if") (any_ident/common_ident/bare_ident 4..5 "x")))-"},
      {Rule::member, "Ns::f(1)",
       R"-((member 0..8 (primary/name 0..5 (any_ident/common_ident/bare_ident 0..2 "Ns") (any_ident/common_ident/bare_ident 4..5 "f")) (mem_access/access_call 5..8 (expr/or/and/rel/add/mult/unary/member/primary/literal/number 6..7 "1"))))-"},
      {Rule::member, "context.in[\"k\"]",
       R"-((member 0..15 (primary/name/common_ident/kw_context 0..7 "context") (mem_access/access_field 7..10 (any_ident/common_ident/kw_in 8..10 "in")) (mem_access/access_index 10..15 (expr/or/and/rel/add/mult/unary/member/primary/literal/string 11..14 "\"k\""))))-"},
      {Rule::primary, "true", R"-((primary/literal/kw_true 0..4 "true"))-"},
      {Rule::list, "[,]", R"-((list 0..3 "[,]"))-"},
      {Rule::list, "[1,]", R"-((list 0..4 (expr/or/and/rel/add/mult/unary/member/primary/literal/number 1..2 "1")))-"},
      {Rule::record, "{ if: 1 }",
       R"-((record 0..9 (rec_init/rec_init_if 2..8 (kw_if 2..4 "if") (expr/or/and/rel/add/mult/unary/member 6..8 (primary/literal/number 6..7 "1")))))-"},
      {Rule::record, "{ in: 1 }",
       R"-((record 0..9 (rec_init/rec_init_expr 2..8 (expr/or/and/rel/add/mult/unary/member/primary/name/common_ident/kw_in 2..4 "in") (expr/or/and/rel/add/mult/unary/member 6..8 (primary/literal/number 6..7 "1")))))-"},
      {Rule::record, "{true:1}",
       R"-((record 0..8 (rec_init/rec_init_expr 1..7 (expr/or/and/rel/add/mult/unary/member/primary/literal/kw_true 1..5 "true") (expr/or/and/rel/add/mult/unary/member/primary/literal/number 6..7 "1"))))-"},
  };
  check_all(cases);
}

// An `else` is required, so it belongs to the nearest `if` that still lacks one and no choice
// remains. The inner expression takes the first `else` at 22 and ends at 29, where the outer one
// begins. The keywords are nodes among the children, so the three sub-expressions are not adjacent
// in the child list.
TEST(VestrinGrammar, IfExpressionsNestInTheirBranches) {
  const Case cases[] = {
      {Rule::expr, "if a then if b then c else d else e",
       R"-((expr/if_expr 0..35 (kw_if 0..2 "if") (expr/or/and/rel/add/mult/unary/member 3..5 (primary/name/common_ident/bare_ident 3..4 "a")) (kw_then 5..9 "then") (expr/if_expr 10..29 (kw_if 10..12 "if") (expr/or/and/rel/add/mult/unary/member 13..15 (primary/name/common_ident/bare_ident 13..14 "b")) (kw_then 15..19 "then") (expr/or/and/rel/add/mult/unary/member 20..22 (primary/name/common_ident/bare_ident 20..21 "c")) (kw_else 22..26 "else") (expr/or/and/rel/add/mult/unary/member 27..29 (primary/name/common_ident/bare_ident 27..28 "d"))) (kw_else 29..33 "else") (expr/or/and/rel/add/mult/unary/member/primary/name/common_ident/bare_ident 34..35 "e")))-"},
  };
  check_all(cases);
}

// A span can include trailing blanks, which matters to code that shows source positions. In `(x )`
// the member rule skips the blank to look for an access, finds none and keeps the new position:
// the nodes from `expr` down to `member` cover 1..3, while the primary stays at 1..2. Code that
// needs the exact end of a token has to take it from the inner node.
TEST(VestrinGrammar, NodesEndAfterTheSkipBeforeAnEmptyRepetition) {
  // A repetition that has already matched gives the blank back. In `(x.y )` the member has one
  // access and ends at 4, whereas the levels around it had no operator and end at 5. In `(x == y
  // )` the same happens one step further in, and the blank at 7 is included from the right
  // operand's member outward.
  const Case cases[] = {
      {Rule::paren_expr, "(x )",
       R"-((paren_expr 0..4 (expr/or/and/rel/add/mult/unary/member 1..3 (primary/name/common_ident/bare_ident 1..2 "x"))))-"},
      {Rule::paren_expr, "(x.y )",
       R"-((paren_expr 0..6 (expr/or/and/rel/add/mult 1..5 (unary/member 1..4 (primary/name/common_ident/bare_ident 1..2 "x") (mem_access/access_field 2..4 (any_ident/common_ident/bare_ident 3..4 "y"))))))-"},
      {Rule::paren_expr, "(x == y )",
       R"-((paren_expr 0..9 (expr/or/and/rel 1..8 (add/mult/unary/member 1..3 (primary/name/common_ident/bare_ident 1..2 "x")) (rel_op_tail 3..8 (rel_op 3..5 "==") (add/mult/unary/member 6..8 (primary/name/common_ident/bare_ident 6..7 "y"))))))-"},
  };
  check_all(cases);
}

TEST(VestrinGrammar, WholeTextsAcceptedAndRefused) {
  // Records a verdict without a tree, which suits long texts and refusals where the place of the
  // error is not the point.
  struct Acceptance {
    Rule start;
    std::string_view text;
    bool accepted;
  };
  // Both start rules in this table demand the end of the text, so a leftover means refusal: `1.5`
  // matches the number `1` and then finds no identifier after the dot. An if-expression stands at
  // the top level of expressions, so it needs parentheses to be an operand of `||` or `!`.
  // Definitions need their closing `;`, and a byte order mark is neither a blank nor the start of
  // a policy.
  const Acceptance cases[] = {
      // Policies and definitions.
      {Rule::policies, "permit(principal, action, resource,);", true},
      {Rule::policies, "permit(resource, principal, action);", true},
      {Rule::policies, "@id(\"a\") @id(\"a\") forbid(principal == ?principal, action, resource);", true},
      {Rule::policies, "permit(principal, action, resource) when temporal { a } unless { b };", true},
      {Rule::policies, "permit(principal, action, resource) when { temporal { a } };", true},
      {Rule::policies, "permit(principal: User, action, resource);", true},
      {Rule::policies, "def orvane f(?a, ?b) { ?a + ?b }; permit();", true},
      {Rule::policies, "def temporal t() {};", true},
      {Rule::policies, "def orvane f(?a,) { ?a };", false},
      {Rule::policies, "def orvane f(? a) { ?a };", false},
      {Rule::policies, "def orvane f() { true }", false},
      {Rule::policies, "def orvane f { true };", false},
      {Rule::policies, "def other f() { true };", false},
      {Rule::policies, "permit(principal, action, resource)", false},
      {Rule::policies, "permit(principal, action, resource) { true };", false},
      {Rule::policies, "permit(principal, action, resource) when temporalx { a };", false},
      {Rule::policies, "permit(principal, action, resource) when guardrailsx { x };", false},
      {Rule::policies, "permit(principal, action, resource) when temporal { a // }\n};", false},
      {Rule::policies, "permit(principal, action, resource) when temporal { \"}\" };", true},
      // An unterminated string inside a block is plain text.
      {Rule::policies, "permit(principal, action, resource) when temporal { \"a };", true},
      {Rule::policies, "permit(,,);", false},
      {Rule::policies, "permit principal;", false},
      {Rule::policies, "\xEF\xBB\xBFpermit();", false},
      // Expressions the builders reject still parse.
      {Rule::expr_entry, "x = y", true},
      {Rule::expr_entry, "x / y % z", true},
      {Rule::expr_entry, "(x has a) == b", true},
      {Rule::expr_entry, "x like \"a*\"", true},
      {Rule::expr_entry, "a == b != c", true},
      {Rule::expr_entry, "f(,)", true},
      {Rule::expr_entry, "f(x)(y)", true},
      {Rule::expr_entry, "5(x)", true},
      {Rule::expr_entry, "5.foo", true},
      {Rule::expr_entry, "x . y", true},
      {Rule::expr_entry, "T::{,}", true},
      {Rule::expr_entry, "x || (if c then a else b)", true},
      {Rule::expr_entry, "{ principal: 1, \"k\": [1, 2], a + b: c, }", true},
      {Rule::expr_entry, "?principal == ?x", true},
      {Rule::expr_entry, "temporal { a } && b", true},
      // Tails do not follow tails; signs do not mix; lists take one trailing comma.
      {Rule::expr_entry, "x == y has z", false},
      {Rule::expr_entry, "x has a == b", false},
      {Rule::expr_entry, "x like \"a\" == b", false},
      {Rule::expr_entry, "x is T == y", false},
      {Rule::expr_entry, "x => y", false},
      {Rule::expr_entry, "x < = y", false},
      {Rule::expr_entry, "x | | y", false},
      {Rule::expr_entry, "x = = y", false},
      {Rule::expr_entry, "!-5", false},
      {Rule::expr_entry, "-!x", false},
      {Rule::expr_entry, "[1,,]", false},
      {Rule::expr_entry, "[,1]", false},
      {Rule::expr_entry, "{a: 1,,}", false},
      {Rule::expr_entry, "f(1,,)", false},
      {Rule::expr_entry, "T::{,,}", false},
      {Rule::expr_entry, "T::{ id: -1 }", false},
      {Rule::expr_entry, "T::{ id: x }", false},
      {Rule::expr_entry, "true::\"a\"", false},
      {Rule::expr_entry, "x || if c then a else b", false},
      {Rule::expr_entry, "!if c then a else b", false},
      {Rule::expr_entry, "if a then b", false},
      {Rule::expr_entry, "1.5", false},
      {Rule::expr_entry, "1e3", false},
      {Rule::expr_entry, "", false},
  };
  for (const Acceptance& c : cases) {
    // Compares the verdict itself, so a text that is wrongly accepted is reported in the same way
    // as one that is wrongly refused.
    EXPECT_EQ(VestrinParser::parse(c.start, c.text).has_value(), c.accepted)
        << "start rule " << rule_name(c.start) << ", text: " << c.text;
  }
}

// Reports name rules, and a missing literal such as `(` is not a rule. In `permit principal` the
// failure is therefore reported at 0 with `policies`, although the parenthesis is missing further
// on. The error messages depend on this: their scope and macro hints start from such a report and
// read the text again to find the missing parenthesis. A change in how failures are tracked can
// silence those hints without an error in this grammar.
TEST(VestrinGrammar, FailureReportsNameWhatWasTriedWhereTheParseGotFarthest) {
  // In `x => y` the `=` at 2 is accepted as an operator, and the parse fails at 3, where `>`
  // cannot start an operand. In `x == y has z` the list at 7 holds what may still follow a
  // comparison: a further operator, a member access or the end. kw_has is absent because a `has`
  // tail cannot follow another tail. The position after `a &&` is 4, the length of the text, which
  // the messages then treat as the end of input.
  const Case cases[] = {
      // The condition keyword was expected where the body's brace stands.
      {Rule::policies, "permit(principal, action, resource) { true };",
       "(fail 36 (expected any_ident) (unexpected))"},
      {Rule::policies, "permit(principal, action, resource)",
       "(fail 35 (expected any_ident) (unexpected))"},
      {Rule::policies, "permit() when {", "(fail 15 (expected expr) (unexpected))"},
      {Rule::policies, "permit principal", "(fail 0 (expected policies) (unexpected))"},
      {Rule::policies, "def orvane count_x ?e) { x };", "(fail 0 (expected policies) (unexpected))"},
      // `orvane` was tried where `temporal` stands, which is farther than anything else.
      {Rule::policies, "def temporal count_x ?e) { x };",
       "(fail 4 (expected kw_def_orvane) (unexpected))"},
      {Rule::expr_entry, "x => y", "(fail 3 (expected unary) (unexpected))"},
      {Rule::expr_entry, "x == y has z",
       "(fail 7 (expected EOI kw_in add_op mult_op mem_access) (unexpected))"},
      {Rule::expr_entry, "f(1,,)", "(fail 4 (expected expr) (unexpected))"},
      {Rule::expr_entry, "a &&", "(fail 4 (expected unary) (unexpected))"},
  };
  check_all(cases);
}

}  // namespace
