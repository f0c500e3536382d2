// The direct matcher against the grammar it mirrors: on every text, either it declines or it
// makes exactly the grammar's tree (rules, spans, nesting); and it declines no text of ordinary
// depth that the grammar takes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../benches/parser/policy_corpus.h"
#include "support/direct_tree_check.h"
#include "support/text_generator.h"
#include "vestrin_language/parser/direct_match.h"
#include "vestrin_language/parser/grammar.h"
#include "vestrin_language/policy_set/default_macros.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;
namespace testing = vestrin_language::testing;

using policy_set::DEFAULT_MACROS;

// The static shared pointer keeps the grammar alive until the program ends, so the returned
// reference stays valid for all callers. It is fetched on the first call and then reused.
const peg::Grammar& compiled() {
  static const std::shared_ptr<const peg::Grammar> grammar = *VestrinParser::grammar();
  return *grammar;
}

// Compares the two on `text`; `must_take`: the grammar's success must be matched directly too.
void check(Rule start, std::string_view text, bool must_take = true) {
  // Both parsers run on the same text and start rule, and the grammar's result is the reference.
  // No expected outcome is written down per text, so a table entry may be valid or not; what
  // counts is that the two agree.
  peg::testing::expect_direct_agrees(VestrinParser::parse(start, text), match_directly(start, text),
                                     compiled(), text, must_take);
}

// Texts for every rule and for the places where the skip rules decide a span: white space kept
// after an optional item or a `+`, given back after a repetition, comments and line ends.
constexpr std::string_view policy_texts[] = {
    "permit(principal,action,resource);",
    "  permit ( principal , action , resource , ) ;  ",
    "permit(principal, action, resource)\r\n;\r\n// trailing comment without a line end",
    "// lead\n@id(\"a\") @b\n@c ( \"x\\\"y\" )forbid(principal == A::\"x\", action in "
    "[A::Action::\"r\", B::\"s\",], resource is A::B in A::C::\"y\") when { true } unless { false };",
    "permit(principal is A::B, action == Action::\"a\", resource in ?resource);",
    "permit(principal: A::B, action, resource) when { if a then b else c };",
    "permit(principal, action, resource) when { x has if.y && x has a.b && x has \"q\" };",
    "permit(principal, action, resource) when { x like \"*a\\*\" || x is A::B in y || x is C };",
    "permit(principal, action, resource) when { a < b <= c > d >= e == f != g in h = i };",
    "permit(principal, action, resource) when { !!a && - -1 < --2 && ! ! b };",
    "permit(principal, action, resource) when { a.b(c, d,)[0].e() + 1 - 2 * 3 / 4 % 5 };",
    "permit(principal, action, resource) when { {if: 1, \"k\": 2, a: [1, 2,], } == {} };",
    "permit(principal, action, resource) when { A::{a: 1, b: \"s\", c: true, d: false,} in [] };",
    "permit(principal, action, resource) when { ?principal == ?resource && ?other.x && ?principalx };",
    "permit(principal, action, resource) when { true::x == if::y && temporalx && guardrailsx };",
    "permit(principal, action, resource) when guardrails { a } when guardrails{b};",
    "permit(principal, action, resource) when temporal { formerly { \"}\" } { { } } \"\\\"\" };",
    "permit(principal, action, resource) when { temporal { x { y } } && 1 } unless temporal {};",
    "permit(principal, action, resource) when { \"caf\xC3\xA9\" == \"\xE2\x82\xAC\\\xC3\xA9\" };",
    "permit(principal, action, resource) when { A :: B :: \"c\" == A :: B // c\n :: C };",
    // Bytes that are no UTF-8, and characters cut short, in strings, blocks and comments.
    "permit(principal, action, resource) when { \"\xE2\x82\" == \"\xFF\\\xE2\" } // \xF0\n;",
    "permit(principal, action, resource) when temporal { \"\xE2\" \xC3{\xFF} } unless { a };",
    "permit(principal, action, resource) when { \"\\\xF0\x9F\x98\x80\" } \xC3",
    "def orvane m(?a, ?b) { ?a + ?b };\ndef temporal t() { formerly { x } };\ndef orvane n() {};",
    "def temporal t(?a,?b){ \" { \" };permit(principal,action,resource);",
    "def (principal, action, resource);",
    "defx(principal, action, resource);",
    "permit(principal, action, resource) when { a } // c\r\n unless { b } ; permit(p, a, r);",
    // Lone operands before what ends an element, and before what does not.
    "permit(principal, action, resource) when { [1, 22 , 3// c\n, \"a\", true,false , x,_y1] };",
    "permit(principal, action, resource) when { {k0: 0, k1 : \"s\" ,k2:true, k3: x , if: 1,} };",
    "permit(principal, action, resource) when { {A::\"k\": 1, a :: \"b\": 2, c: d, e : f::g} };",
    "permit(principal, action, resource) when { [1 .x, 2(3), 4[5], x ::y, \"s\" .t, true.u] };",
    "permit(principal, action, resource) when { [1 + 2, 3 < 4, x.y, 5 in z, 6 has a, 7 like \"*\"] };",
    "permit(principal, action, resource) when { [8 is A, 9 || 0, 1&&2, 3 * 4, 5 == 6] };",
    "permit(principal, action, resource) when { [principal, context, then, truex, f(1, x), (2), if a then 1 else 2] };",
    "permit(principal, action, resource) when { [-1, !x, [[1], [2,]], {a: [3]}] };",
    "permit(principal, action, resource) when { [12ab] };",
    "permit(principal, action, resource) when { [1.5] };",
    "permit(principal, action, resource) when { [\"a\"b] };",
    "permit(principal, action, resource) when { {x:y:z} };",
    "permit(principal, action, resource) when { a } unless { 1 } unless { \"s\" } when { b // c\n};",
    "permit(principal, action, resource) when { [,] };",
    "permit(principal, action, resource) when { f(,) };",
    "",
    "  // only a comment",
    // Refused by the grammar: the direct matcher must decline.
    "permit(principal, action, resource)",
    "permit(",
    "@",
    "def",
    "def orvane m() { a };",
    "permit(principal, action, resource) when { a && };",
    "permit(principal, action, resource) when { if a then b };",
    "permit(principal, action, resource) when temporal { { };",
    "permit(principal, action, resource) when { \"open };",
    "permit(principal, action, resource) when { \"\\",
    "permit(principal, action, resource) when { ?principal:: };",
    "permit(principal, action, resource) when { a } / x",
    "permit(principal, action, resource); \x01",
};

// Whole and unfinished expressions for the second start rule. Several are a lone operand followed
// by the end of the text, a blank, a comment or a colon, where the matcher has to decide whether
// the operand is already complete.
constexpr std::string_view expr_texts[] = {
    "a", " a + 1 ", "if a then b else c", "x.y(z)[0]", "// c\n a", "A::\"b\"", "{}", "",
    "a +", "(a", "1 2", "1", " \"s\" // c", "true", "x", "x:", "7 :",
};

// A long list of literals and a long record of them, as large constant tables are written.
std::string long_literals() {
  // Builds a list of 3000 literals and a record of 2000 entries in one condition, so that long
  // runs of simple elements are compared node by node too.
  std::string text = "permit(principal, action, resource) when { [";
  for (int i = 0; i < 3000; ++i) {
    // Cycles through number, string and true, while every seventh separator has a blank before its
    // comma. The list therefore begins 0 , "s1", true, 3, "s4", true, 6, "s7" , and so mixes
    // element kinds with both layouts.
    text += i % 3 == 0 ? std::to_string(i) : i % 3 == 1 ? "\"s" + std::to_string(i) + "\"" : "true";
    text += i % 7 == 0 ? " , " : ", ";
  }
  text += "].contains(1) && context == {";
  for (int i = 0; i < 2000; ++i) text += "k" + std::to_string(i) + (i % 5 == 0 ? " : " : ": ") + std::to_string(i) + ", ";
  // The last entry has a name as its value and no comma after it, so the run of literals ends in
  // an element of another kind.
  text += "k: x} };";
  return text;
}

TEST(DirectMatch, MakesTheGrammarsTreeOrDeclinesOnEveryTextOfTheTable) {
  for (std::string_view text : policy_texts) check(Rule::policies, text);
  for (std::string_view text : expr_texts) check(Rule::expr_entry, text);
  check(Rule::policies, bench::payments_policies);
  check(Rule::policies, DEFAULT_MACROS);
  check(Rule::policies, long_literals());
}

// Declining is no verdict on the text: the matcher also declines texts the grammar accepts, so a
// caller has to fall back to the grammar and must not report an error from it.
TEST(DirectMatch, DeclinesOtherStartRulesAndDeepNesting) {
  EXPECT_FALSE(match_directly(Rule::expr, "a"));
  EXPECT_FALSE(match_directly(Rule::policy_entry, "permit(principal, action, resource);"));
  // Shallow nesting is taken; nesting the grammar still takes but that comes within half of its
  // limit is declined, and the grammar decides; deeper nesting stops the grammar.
  auto nested = [](std::size_t levels) {
    // Wraps one name in the given number of parentheses, so depth is the one thing that changes
    // between these texts.
    return "permit(principal, action, resource) when { " + std::string(levels, '(') + "a" +
           std::string(levels, ')') + " };";
  };
  check(Rule::policies, nested(40));
  const std::string declined = nested(120);
  EXPECT_TRUE(VestrinParser::parse(Rule::policies, declined));
  EXPECT_FALSE(match_directly(Rule::policies, declined));
  // Braces inside a temporal block nest without being expressions, so their depth has to be
  // limited separately from that of parentheses.
  const std::string braces = "permit(principal, action, resource) when temporal { " +
                             std::string(1500, '{') + std::string(1500, '}') + " };";
  EXPECT_FALSE(match_directly(Rule::policies, braces));
  // The last argument drops the demand that the matcher take the text: at this depth it is free to
  // decline, but a tree it did make would still have to agree.
  check(Rule::policies, nested(3000), false);
}

// Reads a text through DirectItems, which hands out one item per call in a tree of its own, and
// compares each with the matching subtree of the grammar's full tree.
TEST(DirectMatch, ItemsOneAtATimeAreTheGrammarsItems) {
  // Two texts are picked from the table by position: 3 is the annotated forbid after a comment, 20
  // has strings and a comment with bytes that are no UTF-8. Inserting a text before them changes
  // what is read here, and a picked text must be one the grammar accepts.
  for (std::string_view text : std::initializer_list<std::string_view>{
           bench::payments_policies, DEFAULT_MACROS, policy_texts[3], policy_texts[20]}) {
    const peg::ParseResult grammar = VestrinParser::parse(Rule::policies, text);
    ASSERT_TRUE(grammar);
    // The indices of the grammar's items: the root's children but the final EOI.
    std::vector<std::size_t> expected;
    // Index 0 is the root and its first child follows at 1. The subtree_end of a record is the
    // index just past its last descendant, which is where the next sibling starts, so the loop
    // hops over whole items: an item at 1 ending at 9 leads to the next one at 9.
    for (std::size_t i = 1; i < grammar->size(); i = grammar->record(i).subtree_end) {
      if (grammar->record(i).rule != rule_number(Rule::EOI)) expected.push_back(i);
    }
    DirectItems items(text);
    std::size_t read = 0;
    // The loop stops at end alone. A declined step enters the body and fails the first assertion,
    // which leaves the test, so a reader that declines forever cannot loop here.
    for (DirectItems::Step step; (step = items.next()) != DirectItems::Step::end;) {
      ASSERT_EQ(step, DirectItems::Step::item);
      ASSERT_LT(read, expected.size());
      const peg::ParseTree& tree = items.tree();
      const peg::Node root = *tree.root();
      EXPECT_TRUE(root.is(Rule::policies));
      EXPECT_EQ(root.start(), 0u);
      // The root spans the whole text even though it holds a single item, just as the grammar's
      // root does, so item offsets stay positions in the full text.
      EXPECT_EQ(root.end(), text.size());
      EXPECT_EQ(root.child_count(), 1u);
      // The item's subtree, node by node, is the grammar's, moved to index 1.
      const std::size_t from = expected[read++];
      // Leaves the root out of the size. Equal sizes must be established first, since the loop
      // below indexes the grammar's tree with positions from this one.
      ASSERT_EQ(tree.size() - 1, grammar->record(from).subtree_end - from);
      for (std::size_t i = 0; i + 1 < tree.size(); ++i) {
        const peg::NodeRecord& got = tree.record(1 + i);
        const peg::NodeRecord& was = grammar->record(from + i);
        ASSERT_EQ(got.rule, was.rule) << i;
        ASSERT_EQ(got.start, was.start) << i;
        ASSERT_EQ(got.end, was.end) << i;
        // Ends of subtrees are indices, so they shift with the item. For an item at 9 in the
        // grammar's tree, a node ending at 12 there ends at 4 here, and both sides come to 3.
        ASSERT_EQ(got.subtree_end - 1, was.subtree_end - from) << i;
      }
    }
    // The loop catches surplus items; this catches a reader that stopped too early.
    EXPECT_EQ(read, expected.size());
    EXPECT_EQ(items.next(), DirectItems::Step::declined) << "a finished reader reads no more";
  }
  // A text the grammar refuses after good items: the reader declines at the end.
  DirectItems refused("permit(principal, action, resource); permit(");
  EXPECT_EQ(refused.next(), DirectItems::Step::item);
  EXPECT_EQ(refused.next(), DirectItems::Step::declined);
}

// Random texts from the grammar's shapes, with random layout, and mutations of them.
class Generator : public testing::TextGenerator {
 public:
  using TextGenerator::TextGenerator;

  // Starts a fresh text of up to three items, so an empty text is possible too. About one item in
  // six is a definition. The return value is a copy, which the caller can mutate while out_ is
  // reused.
  std::string source() {
    out_.clear();
    const int items = pick(4);
    for (int i = 0; i < items; ++i) pick(6) == 0 ? def() : policy();
    return out_;
  }

  // Limits the characters used for edits to those that matter to the grammar, such as brackets,
  // quotes, operators and the start of a comment, so that an edit tends to change the structure
  // and not just a name.
  void mutate(std::string& text) {
    TextGenerator::mutate(text, "(){}[]\"\\;:,.?!-+*/%<>=&|@ \n/xif0");
  }

 private:
  // Layout between tokens: often none, sometimes blanks, line ends or comments.
  void gap() {
    static constexpr std::string_view gaps[] = {"", "", " ", " ", "\n", "\t", "\r\n", " // c\n", "//\n"};
    // The number given to pick must equal the size of the table, here and in the other tables of
    // this class. Blanks and the empty string are listed twice to make them more frequent. An
    // empty gap may join two words, as in isa for is a, so generated texts are not all valid.
    put(gaps[pick(9)]);
  }
  void word() {
    // Keywords are mixed with plain names on purpose: whether a word may serve as a name depends
    // on its place, and iff and isx merely begin with a keyword.
    static constexpr std::string_view words[] = {
        "a", "x1", "_y", "principal", "action", "resource", "context", "in", "has", "like",
        "is", "then", "else", "if", "true", "false", "permit", "when", "def", "temporal",
        "guardrails", "orvane", "iff", "isx"};
    put(words[pick(24)]);
  }
  void name() {
    word();
    for (int i = pick(3); i > 0; --i) { gap(); put("::"); gap(); word(); }
  }
  void string() {
    static constexpr std::string_view strings[] = {"\"\"", "\"s\"", "\"a\\\"b\"", "\"\\\\\"", "\"\xC3\xA9\""};
    put(strings[pick(5)]);
  }
  // Fills a brace block with loose pieces. The single quote opens a string that may swallow a
  // following brace, so the block's real end can differ from the one intended. Nesting is offered
  // while depth is above zero, which bounds the recursion.
  void block(int depth) {
    for (int i = pick(4); i > 0; --i) {
      switch (pick(depth > 0 ? 4 : 3)) {
        case 0: string(); break;
        case 1: put(" x "); break;
        case 2: put("\""); break;
        default: put("{"); block(depth - 1); put("}"); break;
      }
    }
  }
  void primary(int depth) {
    // The first seven choices contain no expression, and at depth zero the draw is limited to
    // them. The others pass on depth - 1, so generation ends. A new recursive case belongs after
    // the seventh, with the count adjusted.
    switch (pick(depth > 0 ? 12 : 7)) {
      case 0: put(pick(2) ? "true" : "false"); break;
      case 1: put(std::to_string(pick(1000))); break;
      case 2: string(); break;
      case 3: put(pick(3) == 0 ? "?principal" : pick(2) ? "?resource" : "?s1"); break;
      case 4: name(); break;
      case 5: name(); gap(); put("::"); gap(); string(); break;
      case 6: name(); gap(); put("::"); gap(); put("{"); gap(); word(); gap(); put(":"); gap(); put("1"); gap(); put("}"); break;
      case 7: put("("); gap(); expr(depth - 1); gap(); put(")"); break;
      case 8: put("["); list(depth - 1); put("]"); break;
      case 9: put("{"); for (int i = pick(3); i > 0; --i) { gap(); pick(4) == 0 ? put("if") : expr(depth - 1); gap(); put(":"); gap(); expr(depth - 1); gap(); put(","); } gap(); put("}"); break;
      case 10: put("temporal"); gap(); put("{"); block(2); put("}"); break;
      default: put("if"); gap(); expr(depth - 1); gap(); put("then"); gap(); expr(depth - 1); gap(); put("else"); gap(); expr(depth - 1); break;
    }
  }
  void list(int depth) {
    // The comma is left out about one time in three, which yields both trailing commas and
    // elements with nothing between them, an error in most places.
    for (int i = pick(3); i > 0; --i) { gap(); expr(depth); gap(); if (pick(3)) put(","); }
  }
  void member(int depth) {
    if (pick(4) == 0) { put(pick(2) ? "!" : "-"); gap(); if (pick(2)) put(pick(2) ? "!" : "-"); gap(); }
    primary(depth);
    // Postfix parts are added while depth is above zero, since arguments and indices start new
    // expressions.
    for (int i = depth > 0 ? pick(3) : 0; i > 0; --i) {
      gap();
      switch (pick(3)) {
        case 0: put("."); gap(); word(); break;
        case 1: put("("); list(depth - 1); put(")"); break;
        default: put("["); gap(); expr(depth - 1); gap(); put("]"); break;
      }
    }
  }
  void expr(int depth) {
    static constexpr std::string_view operators[] = {"||", "&&", "==", "!=", "<", "<=", ">", ">=",
                                                     "in", "=", "+", "-", "*", "/", "%", "has",
                                                     "like", "is"};
    member(depth);
    // Chains operands without regard to precedence or to what an operator accepts on its right, so
    // has or is may be followed by a number. The depth is handed on unchanged here and falls
    // inside the brackets instead.
    for (int i = pick(3); i > 0; --i) { gap(); put(operators[pick(18)]); gap(); member(depth); }
  }
  void scope() {
    static constexpr std::string_view variables[] = {"principal", "action", "resource"};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) { gap(); put(","); }
      gap();
      put(variables[i]);
      gap();
      // The constraint is drawn without looking at the variable, so forms that suit just one of
      // them, such as is after action, turn up on the others as well.
      switch (pick(5)) {
        case 0: put("=="); gap(); name(); gap(); put("::"); string(); break;
        case 1: put("in"); gap(); primary(1); break;
        case 2: put("is"); gap(); name(); if (pick(2)) { gap(); put("in"); gap(); primary(0); } break;
        case 3: put(":"); gap(); name(); break;
        default: break;
      }
    }
    if (pick(4) == 0) { gap(); put(","); }
  }
  void policy() {
    for (int i = pick(3); i > 0; --i) {
      put("@"); gap(); word();
      if (pick(2)) { gap(); put("("); gap(); string(); gap(); put(")"); }
      gap();
    }
    put(pick(3) ? "permit" : "forbid");
    gap(); put("("); scope(); gap(); put(")");
    for (int i = pick(3); i > 0; --i) {
      gap(); put(pick(2) ? "when" : "unless"); gap();
      if (pick(5) == 0) { put("temporal"); gap(); put("{"); block(2); put("}"); }
      else { if (pick(6) == 0) { put("guardrails"); gap(); } put("{"); gap(); expr(3); gap(); put("}"); }
    }
    gap(); put(";"); gap();
  }
  void def() {
    // The blanks inside " orvane", " temporal" and " m" keep the words apart when the gap before
    // them is empty. Both kinds of definition get a random block as body, so many orvane bodies
    // are no valid expression.
    put("def"); gap(); put(pick(2) ? " orvane" : " temporal"); gap(); put(" m"); gap(); put("(");
    for (int i = pick(3); i > 0; --i) { gap(); put("?p"); if (i > 1) { gap(); put(","); } }
    gap(); put(")"); gap(); put("{"); block(2); put("}"); gap(); put(";"); gap();
  }
};

TEST(DirectMatch, AgreesWithTheGrammarOnGeneratedTextsAndTheirMutations) {
  // The fixed seed makes each run produce the same texts. They depend on the sequence of draws, so
  // one more pick in the generator changes all texts after it and may move the two counts below.
  Generator generate(20261215);
  std::size_t taken = 0, refused = 0;
  for (int i = 0; i < 400; ++i) {
    std::string text = generate.source();
    check(Rule::policies, text);
    for (int m = 0; m < 8; ++m) {
      // Edits accumulate: the eighth text has been mutated eight times, so the texts drift from
      // nearly valid to badly broken.
      generate.mutate(text);
      const bool accepted = VestrinParser::parse(Rule::policies, text).has_value();
      (accepted ? taken : refused) += 1;
      check(Rule::policies, text);
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(taken, 300u);
  EXPECT_GT(refused, 300u);
}

}  // namespace
