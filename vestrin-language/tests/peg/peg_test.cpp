// The runtime's matching, skipping, node and failure-tracking conventions, on small grammars.
#include "vestrin_language/peg/peg.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vestrin_language::peg;

// A small grammar with the token conventions of the policy language: identifiers, keywords
// as whole words, identifier classes, numbers, strings, and a few structural rules.
enum class T : RuleId {
  EOI,
  WHITESPACE,
  COMMENT,
  ident_start,
  ident_cont,
  ident,
  kw_if,
  kw_true,
  kw_in,
  kw_permit,
  common_ident,
  special_ident,
  any_ident,
  bare_ident,
  number,
  string,
  pair,
  list,
  item,
  param,
  entry,
  silent_group,
  wrap,
  atomic_wrap,
  ahead,
  double_negation,
  refuse_number,
  not_if,
  pair_group,
  normal_in_atomic,
  atomic_calls_normal,
  run,
  count
};

const Grammar& mini() {
  static const std::shared_ptr<const Grammar> grammar = [] {
    const Expr word_end = not_followed_by(T::ident_cont);
    std::vector<RuleDef> rules{
        {T::EOI, "EOI", RuleKind::normal, "end of input", end_of_input()},
        {T::WHITESPACE, "WHITESPACE", RuleKind::silent, "whitespace",
         choice({" ", "\t", "\r", "\n"})},
        {T::COMMENT, "COMMENT", RuleKind::silent, "comment",
         "//" >> star(not_followed_by(literal("\n") | "\r") >> any_char())},
        {T::ident_start, "ident_start", RuleKind::silent, "identifier",
         range('a', 'z') | range('A', 'Z') | "_"},
        {T::ident_cont, "ident_cont", RuleKind::silent, "identifier",
         choice({range('a', 'z'), range('A', 'Z'), range('0', '9'), "_"})},
        {T::ident, "ident", RuleKind::atomic, "identifier", T::ident_start >> star(T::ident_cont)},
        {T::kw_if, "kw_if", RuleKind::atomic, "'if'", "if" >> word_end},
        {T::kw_true, "kw_true", RuleKind::atomic, "'true'", "true" >> word_end},
        {T::kw_in, "kw_in", RuleKind::atomic, "'in'", "in" >> word_end},
        {T::kw_permit, "kw_permit", RuleKind::atomic, "'permit'", "permit" >> word_end},
        {T::common_ident, "common_ident", RuleKind::compound_atomic, "identifier",
         choice({T::kw_permit, T::kw_in, T::bare_ident})},
        {T::special_ident, "special_ident", RuleKind::compound_atomic, "identifier",
         T::kw_if | T::kw_true},
        {T::any_ident, "any_ident", RuleKind::compound_atomic, "identifier",
         T::special_ident | T::common_ident},
        {T::bare_ident, "bare_ident", RuleKind::atomic, "identifier",
         not_followed_by(choice({"true", "if", "in", "permit"}) >> word_end) >> T::ident_start >>
             star(T::ident_cont)},
        {T::number, "number", RuleKind::atomic, "number", plus(range('0', '9'))},
        {T::string, "string", RuleKind::atomic, "string literal",
         "\"" >> star(literal("\\") >> any_char() |
                      not_followed_by("\"") >> not_followed_by("\\") >> any_char()) >>
             "\""},
        {T::pair, "pair", RuleKind::normal, "pair", "a" >> star("b")},
        {T::list, "list", RuleKind::normal, "'['",
         "[" >> opt(T::item >> star("," >> T::item)) >> "]"},
        {T::item, "item", RuleKind::normal, "item",
         choice({T::number, T::string, T::list, T::any_ident})},
        {T::param, "param", RuleKind::compound_atomic, "parameter", "?" >> T::ident},
        {T::entry, "entry", RuleKind::normal, "entry", seq({start_of_input(), T::list, T::EOI})},
        {T::silent_group, "silent_group", RuleKind::silent, "group", T::item >> T::item},
        {T::wrap, "wrap", RuleKind::normal, "wrap", "<" >> T::silent_group >> ">"},
        {T::atomic_wrap, "atomic_wrap", RuleKind::atomic, "wrap", "<" >> T::number >> ">"},
        {T::ahead, "ahead", RuleKind::normal, "ahead", followed_by(T::number) >> T::item},
        {T::double_negation, "double_negation", RuleKind::normal, "ahead",
         not_followed_by(not_followed_by(T::number)) >> T::item},
        {T::refuse_number, "refuse_number", RuleKind::normal, "refuse",
         not_followed_by(T::number) >> T::item},
        {T::not_if, "not_if", RuleKind::normal, "not if", not_followed_by(T::kw_if) >> T::any_ident},
        {T::pair_group, "pair_group", RuleKind::normal, "pairs", "a" >> star(literal("b"))},
        {T::run, "run", RuleKind::normal, "run", plus("!")},
        {T::normal_in_atomic, "normal_in_atomic", RuleKind::normal, "inner", "x" >> literal("y")},
        {T::atomic_calls_normal, "atomic_calls_normal", RuleKind::atomic, "outer",
         T::normal_in_atomic >> "z"},
    };
    auto built = Grammar::build(std::move(rules));
    if (!built) throw std::runtime_error(built.error());
    return *built;
  }();
  return *grammar;
}

// A tree written as nested rule names with spans: "rule[s,e](child ...)".
std::string shape(const Grammar& grammar, Node node) {
  std::string out = std::string(grammar.rule_name(node.rule())) + "[" +
                    std::to_string(node.start()) + "," + std::to_string(node.end()) + "]";
  if (node.child_count() > 0) {
    out += "(";
    bool first = true;
    for (Node child : node.children()) {
      if (!first) out += " ";
      first = false;
      out += shape(grammar, child);
    }
    out += ")";
  }
  return out;
}

std::string shape(const Grammar& grammar, const ParseTree& tree) {
  std::string out;
  for (Node node : tree.top_level()) {
    if (!out.empty()) out += " ";
    out += shape(grammar, node);
  }
  return out;
}

std::string names(const Grammar& grammar, const std::vector<RuleId>& rules) {
  std::string out;
  for (RuleId rule : rules) {
    if (!out.empty()) out += " ";
    out += grammar.rule_name(rule);
  }
  return out;
}

// "ok: <shape>" or "fail@<pos> expected{...} unexpected{...}".
std::string outcome(const Grammar& grammar, RuleId start, std::string_view text,
                    ParseOptions options = {}) {
  ParseResult result = grammar.parse(start, text, options);
  if (result) return "ok: " + shape(grammar, *result);
  return "fail@" + std::to_string(result.error().position) + " expected{" +
         names(grammar, result.error().expected) + "} unexpected{" +
         names(grammar, result.error().unexpected) + "}" +
         (result.error().recursion_limit_reached ? " deep" : "");
}

std::string outcome(T start, std::string_view text) {
  return outcome(mini(), static_cast<RuleId>(start), text);
}

struct Case {
  T start;
  std::string text;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << mini().rule_name(static_cast<RuleId>(c.start)) << " '" << c.text << "'";
}

class MiniGrammar : public ::testing::TestWithParam<Case> {};

TEST_P(MiniGrammar, MatchesAsTheConventionsSay) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(c.start, c.text), c.expected) << "text: " << c.text;
}

// Keyword and identifier classes.
std::vector<Case> identifier_classes_mini_grammar_cases() {
  return {
        Case{T::common_ident, "permit", "ok: common_ident[0,6](kw_permit[0,6])"},
        Case{T::common_ident, "permits", "ok: common_ident[0,7](bare_ident[0,7])"},
        Case{T::common_ident, "permit_x", "ok: common_ident[0,8](bare_ident[0,8])"},
        Case{T::common_ident, "Permit", "ok: common_ident[0,6](bare_ident[0,6])"},
        Case{T::common_ident, "if", "fail@0 expected{common_ident} unexpected{}"},
        Case{T::bare_ident, "if", "fail@0 expected{bare_ident} unexpected{}"},
        Case{T::bare_ident, "in", "fail@0 expected{bare_ident} unexpected{}"},
        Case{T::bare_ident, "iffy", "ok: bare_ident[0,4]"},
        Case{T::special_ident, "iffy", "fail@0 expected{special_ident} unexpected{}"},
        Case{T::special_ident, "true", "ok: special_ident[0,4](kw_true[0,4])"},
        Case{T::any_ident, "if", "ok: any_ident[0,2](special_ident[0,2](kw_if[0,2]))"},
        Case{T::any_ident, "trueValue",
             "ok: any_ident[0,9](common_ident[0,9](bare_ident[0,9]))"},
        // A failed identifier class is reported as itself, not through what it tried.
        Case{T::any_ident, "9", "fail@0 expected{any_ident} unexpected{}"},
        Case{T::ident, "9", "fail@0 expected{ident} unexpected{}"},
        Case{T::ident, "if", "ok: ident[0,2]"},
        Case{T::ident, "_", "ok: ident[0,1]"},
        Case{T::ident, "__x9", "ok: ident[0,4]"},
        Case{T::number, "007", "ok: number[0,3]"},
        Case{T::kw_if, "if(", "ok: kw_if[0,2]"}};
}

INSTANTIATE_TEST_SUITE_P(
    IdentifierClasses, MiniGrammar, ::testing::ValuesIn(identifier_classes_mini_grammar_cases()));

// Strings, comments and what atomic rules do not skip.
std::vector<Case> tokens_and_skipping_mini_grammar_cases() {
  return {
        Case{T::string, "\"\"", "ok: string[0,2]"},
        Case{T::string, "\"a\\\"b\"", "ok: string[0,6]"},
        Case{T::string, "\"a\\\\\"", "ok: string[0,5]"},
        Case{T::string, "\"a\nb\"", "ok: string[0,5]"},
        Case{T::string, "\"abc", "fail@0 expected{string} unexpected{}"},
        Case{T::string, "\"a\\\"", "fail@0 expected{string} unexpected{}"},
        // "//" inside an atomic rule is text, not a comment.
        Case{T::string, "\"a // b\"", "ok: string[0,8]"},
        // Skipping between the items of normal rules, comments included.
        Case{T::entry, "[ 1 ,// c\n 2 ]",
             "ok: entry[0,14](list[0,14](item[2,3](number[2,3]) item[11,12](number[11,12])) "
             "EOI[14,14])"},
        Case{T::entry, "[1]// end", "ok: entry[0,9](list[0,3](item[1,2](number[1,2])) EOI[9,9])"},
        Case{T::entry, "[1]//", "ok: entry[0,5](list[0,3](item[1,2](number[1,2])) EOI[5,5])"},
        // A form feed is no whitespace.
        Case{T::entry, "[1]\f", "fail@3 expected{EOI} unexpected{}"},
        // Nothing is skipped before the first item of the start rule.
        Case{T::list, " [1]", "fail@0 expected{list} unexpected{}"},
        // A compound-atomic rule skips nothing but its children make nodes.
        Case{T::param, "?x1", "ok: param[0,3](ident[1,3])"},
        Case{T::param, "? x", "fail@1 expected{ident} unexpected{}"},
        // An atomic rule makes no nodes for what it invokes and skips nothing.
        Case{T::atomic_wrap, "<1>", "ok: atomic_wrap[0,3]"},
        Case{T::atomic_wrap, "< 1>", "fail@0 expected{atomic_wrap} unexpected{}"},
        // A normal rule invoked from an atomic one skips nothing and makes no node.
        Case{T::atomic_calls_normal, "xyz", "ok: atomic_calls_normal[0,3]"},
        Case{T::atomic_calls_normal, "x yz", "fail@0 expected{atomic_calls_normal} unexpected{}"},
        Case{T::normal_in_atomic, "x y", "ok: normal_in_atomic[0,3]"},
        // A silent rule makes no node; the nodes made inside it go to its caller.
        Case{T::wrap, "<1 x>", "ok: wrap[0,5](item[1,2](number[1,2]) item[3,4](any_ident[3,4]("
                               "common_ident[3,4](bare_ident[3,4]))))"}};
}

INSTANTIATE_TEST_SUITE_P(
    TokensAndSkipping, MiniGrammar, ::testing::ValuesIn(tokens_and_skipping_mini_grammar_cases()));

// Spans: whitespace skipped before an empty repetition stays in the node; a failed repetition
// step gives its skipped whitespace back.
std::vector<Case> spans_and_give_back_mini_grammar_cases() {
  return {
      Case{T::pair, "a  ", "ok: pair[0,3]"},
      Case{T::pair, "a b b  ", "ok: pair[0,5]"},
      Case{T::pair, "a b  c", "ok: pair[0,3]"},
      Case{T::pair_group, "ab", "ok: pair_group[0,2]"},
      // `a+` is `a a*`: after one match the skip stays, after more the
      // repetition's skip is given back.
      Case{T::run, "! x", "ok: run[0,2]"},
      Case{T::run, "!! x", "ok: run[0,2]"},
      Case{T::run, "! ! x", "ok: run[0,3]"},
      Case{T::run, "!//c\n! x", "ok: run[0,6]"},
      Case{T::run, "x", "fail@0 expected{run} unexpected{}"},
      Case{T::list, "[1 , ]", "fail@5 expected{item} unexpected{}"}};
}

INSTANTIATE_TEST_SUITE_P(
    SpansAndGiveBack, MiniGrammar, ::testing::ValuesIn(spans_and_give_back_mini_grammar_cases()));

// Look-aheads make no nodes; a double negation behaves as a positive look-ahead, also in what
// it records; a single one records what matched inside it as unexpected.
std::vector<Case> look_aheads_mini_grammar_cases() {
  return {
        Case{T::ahead, "12", "ok: ahead[0,2](item[0,2](number[0,2]))"},
        Case{T::double_negation, "12", "ok: double_negation[0,2](item[0,2](number[0,2]))"},
        Case{T::ahead, "ab", "fail@0 expected{number} unexpected{}"},
        Case{T::double_negation, "ab", "fail@0 expected{number} unexpected{}"},
        Case{T::refuse_number, "12", "fail@0 expected{} unexpected{number}"},
        Case{T::refuse_number, "ab",
             "ok: refuse_number[0,2](item[0,2](any_ident[0,2](common_ident[0,2](bare_ident[0,2]))))"},
        // The look-ahead's one record stands for the failed rule.
        Case{T::not_if, "if", "fail@0 expected{} unexpected{kw_if}"}};
}

INSTANTIATE_TEST_SUITE_P(LookAheads, MiniGrammar, ::testing::ValuesIn(look_aheads_mini_grammar_cases()));

// The farthest tracked failure wins; literals never move the position.
std::vector<Case> farthest_failure_mini_grammar_cases() {
  return {
        // `a` at 1 is an item; "," and "]" fail at 3 as literals and are not recorded, so the
        // report stays at 1 with everything `item` tried there on its way to `a`.
        Case{T::entry, "[a b", "fail@1 expected{kw_in kw_permit special_ident number string list} "
                               "unexpected{}"},
        // The failing item after the comma is farther than anything else.
        Case{T::entry, "[1, ?", "fail@4 expected{item} unexpected{}"},
        Case{T::entry, "[1] x", "fail@4 expected{EOI} unexpected{}"},
        Case{T::entry, "", "fail@0 expected{list} unexpected{}"}};
}

INSTANTIATE_TEST_SUITE_P(
    FarthestFailure, MiniGrammar, ::testing::ValuesIn(farthest_failure_mini_grammar_cases()));

TEST(PegTree, ChildrenAndTextAreReadInSourceOrder) {
  const std::string text = "[10, \"s\", [x]]";
  ParseResult result = mini().parse(T::entry, text);
  ASSERT_TRUE(result.has_value());
  std::optional<Node> entry = result->root();
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->is(T::entry));
  ASSERT_EQ(entry->child_count(), 2u);
  Node list = *entry->first_child();
  EXPECT_EQ(list.rule_as<T>(), T::list);
  std::vector<std::string> item_texts;
  for (Node item : list.children()) item_texts.emplace_back(item.text());
  EXPECT_EQ(item_texts, (std::vector<std::string>{"10", "\"s\"", "[x]"}));
  Node eoi = *std::next(entry->children().begin());
  EXPECT_TRUE(eoi.is(T::EOI));
  EXPECT_EQ(eoi.start(), text.size());
  EXPECT_EQ(eoi.text(), "");
}

TEST(PegTree, AnyReadsOneWholeCharacter) {
  auto grammar = Grammar::build({
      {0, "EOI", RuleKind::normal, "end of input", end_of_input()},
      {1, "one", RuleKind::atomic, "one", any_char() >> rule_ref(0)},
      {2, "letter", RuleKind::atomic, "letter", range(U'\u00e0', U'\u00ff') >> rule_ref(0)},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  EXPECT_EQ(outcome(**grammar, 1, "\u00e9"), "ok: one[0,2]");
  EXPECT_EQ(outcome(**grammar, 1, "\xf0\x9f\x98\x80"), "ok: one[0,4]");
  EXPECT_EQ(outcome(**grammar, 1, "ab"), "fail@0 expected{one} unexpected{}");
  EXPECT_EQ(outcome(**grammar, 2, "\u00e9"), "ok: letter[0,2]");
  EXPECT_EQ(outcome(**grammar, 2, "e"), "fail@0 expected{letter} unexpected{}");
  EXPECT_EQ(outcome(**grammar, 1, ""), "fail@0 expected{one} unexpected{}");
}

TEST(PegTree, StartOfInputHoldsOnlyAtByteZero) {
  auto grammar = Grammar::build({
      {0, "twice", RuleKind::normal, "twice", seq({start_of_input(), "a", start_of_input()})},
      {1, "once", RuleKind::normal, "once", seq({start_of_input(), "a", end_of_input()})},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  EXPECT_EQ(outcome(**grammar, 0, "a"), "fail@0 expected{twice} unexpected{}");
  EXPECT_EQ(outcome(**grammar, 1, "a"), "ok: once[0,1]");
}

TEST(PegTree, ChoiceCommitsAndDiscardsNodesOfFailedAlternatives) {
  enum class R : RuleId { x, y, first, both, count };
  auto grammar = Grammar::build({
      {R::x, "x", RuleKind::normal, "x", literal("x")},
      {R::y, "y", RuleKind::normal, "y", literal("y")},
      // The first alternative's `x` node is dropped when its `y` is missing.
      {R::first, "first", RuleKind::normal, "first", (R::x >> R::y >> "!") | (R::x >> "?")},
      // `x` is taken and final, so the later alternative `x y` is never tried.
      {R::both, "both", RuleKind::normal, "both", (R::x | R::x >> R::y) >> end_of_input()},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  EXPECT_EQ(outcome(**grammar, 2, "x?"), "ok: first[0,2](x[0,1])");
  EXPECT_EQ(outcome(**grammar, 2, "xy!"), "ok: first[0,3](x[0,1] y[1,2])");
  EXPECT_EQ(outcome(**grammar, 3, "xy"), "fail@0 expected{both} unexpected{}");
  EXPECT_EQ(outcome(**grammar, 3, "x"), "ok: both[0,1](x[0,1])");
}

// A run of "any character but these" inside an atomic rule (as string literals are read) steps
// over ASCII, longer characters and invalid bytes one character at a time, and stops at the
// excluded bytes and at the end.
TEST(PegMatch, RunsOfAnyCharacterButSomeStopWhereTheyShould) {
  enum class R : RuleId { str, count };
  auto grammar = Grammar::build({
      {R::str, "str", RuleKind::atomic, "str",
       "\"" >> star(seq({not_followed_by("\""), not_followed_by("\\"), any_char()})) >> "\""},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  const std::pair<std::string, std::string> cases[] = {
      {"\"abc\"", "ok: str[0,5]"},
      {"\"\"", "ok: str[0,2]"},
      {"\"a\xC3\xA9" "b\"", "ok: str[0,6]"},
      {"\"\xF0\x9F\x98\x80\"", "ok: str[0,6]"},
      {"\"\x80\xE2\"", "ok: str[0,4]"},      // a stray continuation byte, a lead byte cut short
      {"\"\xE2\x82\"", "ok: str[0,4]"},
      {"\"ab\\\"", "fail@0 expected{str} unexpected{}"},
      {"\"ab", "fail@0 expected{str} unexpected{}"},
      {"\"ab\xC3", "fail@0 expected{str} unexpected{}"},
  };
  for (const auto& [text, expected] : cases) {
    for (bool memoise : {true, false}) {
      EXPECT_EQ(outcome(**grammar, static_cast<RuleId>(R::str), text, ParseOptions{memoise}), expected) << text;
    }
  }
}

// Trees of many nodes span several blocks of the store: an alternative whose nodes reach past a
// block boundary and are then given back leaves the store as if they had never been made.
TEST(PegTree, NodesGivenBackAcrossBlocksLeaveNoTrace) {
  enum class R : RuleId { word, words, pick, count };
  auto grammar = Grammar::build({
      {R::word, "word", RuleKind::normal, "word", literal("w")},
      {R::words, "words", RuleKind::normal, "words", star(R::word)},
      {R::pick, "pick", RuleKind::normal, "pick",
       (R::words >> "!") | (R::word >> R::word >> "?") | (R::words >> "?")},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  for (std::size_t count : {NodeStore::block_size - 3, NodeStore::block_size + 5,
                            3 * NodeStore::block_size}) {
    const std::string text = std::string(count, 'w') + "?";
    std::string expected = "ok: pick[0," + std::to_string(count + 1) + "](words[0," +
                           std::to_string(count) + "](";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) expected += " ";
      expected += "word[" + std::to_string(i) + "," + std::to_string(i + 1) + "]";
    }
    expected += "))";
    for (bool memoise : {true, false}) {
      EXPECT_EQ(outcome(**grammar, static_cast<RuleId>(R::pick), text, ParseOptions{memoise}),
                expected)
          << count << (memoise ? " memoised" : " re-run");
    }
  }
}

// A store reused for the next tree (cut back, then grown again) makes again the blocks a reader
// gave back, wherever the cut falls: no node is written to or read from a freed block.
TEST(PegTree, RoomGivenBackIsMadeAgainWhenTheStoreGrowsIntoIt) {
  constexpr std::size_t size = 5 * NodeStore::block_size;
  for (std::size_t cut : {std::size_t{1}, NodeStore::block_size, NodeStore::block_size + 7}) {
    NodeStore nodes;
    for (std::size_t i = 0; i < size; ++i) nodes.push_back(NodeRecord(1, i, i, i + 1));
    ParseTree tree("", std::move(nodes));
    nodes = std::move(tree).take_nodes();
    ASSERT_EQ(nodes.size(), size);
    nodes.release_between(1, size - 1);
    nodes.cut_back(cut);
    for (std::size_t i = cut; i < size; ++i) nodes.push_back(NodeRecord(2, i, i + 1, i + 1));
    ASSERT_EQ(nodes.size(), size);
    for (std::size_t i = cut; i < size; ++i) {
      ASSERT_EQ(nodes[i].rule, 2) << cut << " " << i;
      ASSERT_EQ(nodes[i].start, i);
      ASSERT_EQ(nodes[i].end, i + 1);
    }
    EXPECT_EQ(nodes[0].rule, 1);
  }
}

// A store cleared for the next tree keeps one block of room whatever it held (blocks given back
// by a reader included) and makes every further block again as the next tree grows.
TEST(PegTree, ClearingKeepsOneBlockAndTheNextTreeReadsBackWhatItWrote) {
  struct Case {
    std::size_t size;
    std::size_t given_back_before;  // nodes a reader gave back before the clear
  };
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {NodeStore::block_size, 0},
                        {3 * NodeStore::block_size + 5, 0},
                        {3 * NodeStore::block_size + 5, NodeStore::block_size},
                        {3 * NodeStore::block_size + 5, 3 * NodeStore::block_size}};
  for (const Case& c : cases) {
    NodeStore nodes;
    for (std::size_t i = 0; i < c.size; ++i) nodes.push_back(NodeRecord(1, i, i, i + 1));
    nodes.release_before(c.given_back_before);
    nodes.clear_keeping_first_block();
    EXPECT_TRUE(nodes.empty()) << c.size;
    EXPECT_LE(nodes.blocks_held(), c.given_back_before == 0 && c.size > 0 ? 1u : 0u) << c.size;
    const std::size_t next = 2 * NodeStore::block_size + 3;
    for (std::size_t i = 0; i < next; ++i) nodes.push_back(NodeRecord(2, i, i + 1, i + 1));
    ASSERT_EQ(nodes.size(), next);
    EXPECT_EQ(nodes.blocks_held(), 3u) << c.size;
    for (std::size_t i = 0; i < next; ++i) {
      ASSERT_EQ(nodes[i].rule, 2) << c.size << " " << i;
      ASSERT_EQ(nodes[i].start, i);
      ASSERT_EQ(nodes[i].end, i + 1);
    }
    nodes.release_before(next);
    nodes.clear_keeping_first_block();
    EXPECT_EQ(nodes.blocks_held(), 0u) << c.size;
  }
}

// A reader walking the top-level nodes may give back the room of those it has read: the rest
// read as before (a block given back too early would be read after being freed).
TEST(PegTree, GivingBackReadNodesKeepsTheRestIntact) {
  enum class R : RuleId { letter, item, items, count };
  auto grammar = Grammar::build({
      {R::letter, "letter", RuleKind::normal, "letter", range('a', 'z')},
      {R::item, "item", RuleKind::normal, "item", "(" >> star(R::letter) >> ")"},
      {R::items, "items", RuleKind::silent, "items", star(R::item) >> end_of_input()},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  std::string text;
  for (std::size_t i = 0; i < 2000; ++i) text += i % 3 == 0 ? "(abc)" : i % 3 == 1 ? "()" : "(xy)";
  const ParseResult kept = (*grammar)->parse(R::items, text);
  ParseResult released = (*grammar)->parse(R::items, text);
  ASSERT_TRUE(kept.has_value() && released.has_value());
  ASSERT_GT(kept->size(), 3 * NodeStore::block_size);
  std::vector<std::string> expected;
  for (Node item : kept->top_level()) expected.push_back(shape(**grammar, item));
  std::vector<std::string> read;
  const Node::Children items = released->top_level();
  for (auto next = items.begin(); next != items.end();) {
    const Node item = *next;
    released->release_before(item);
    ++next;
    read.push_back(shape(**grammar, item));
  }
  EXPECT_EQ(read, expected);
}

// A reader folding the children of one node may give back the room of the children it has
// read: the later children, the node itself and the nodes after it read as before.
TEST(PegTree, GivingBackReadChildrenKeepsTheirParentAndTheRestIntact) {
  enum class R : RuleId { letter, item, list, lists, count };
  auto grammar = Grammar::build({
      {R::letter, "letter", RuleKind::normal, "letter", range('a', 'z')},
      {R::item, "item", RuleKind::normal, "item", "(" >> star(R::letter) >> ")"},
      {R::list, "list", RuleKind::normal, "list", "[" >> star(R::item | R::list) >> "]"},
      {R::lists, "lists", RuleKind::silent, "lists", star(R::list) >> end_of_input()},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  // Long lists, one nested in another, and short ones between them.
  std::string long_list = "[";
  for (std::size_t i = 0; i < 700; ++i) long_list += i % 2 == 0 ? "(abc)" : i == 351 ? "[(q)(rs)]" : "()";
  long_list += "]";
  std::string nested = "[" + long_list + "(x)" + long_list + "]";
  const std::string text = "[(a)]" + long_list + "[]" + nested + long_list + "[(z)]";
  const ParseResult kept = (*grammar)->parse(R::lists, text);
  ParseResult released = (*grammar)->parse(R::lists, text);
  ASSERT_TRUE(kept.has_value() && released.has_value());
  ASSERT_GT(kept->size(), 8 * NodeStore::block_size);

  // Each list's children in order, giving back those read, inner lists first.
  std::vector<std::string> expected;
  std::vector<std::string> read;
  for (Node list : kept->top_level()) expected.push_back(shape(**grammar, list));
  const auto read_list = [&](const Node& list, const auto& self) -> std::string {
    std::string children;
    for (Node child : list.children()) {
      released->release_inside(list, child);
      if (!children.empty()) children += " ";
      children += child.is(R::list) ? self(child, self) : shape(**grammar, child);
    }
    // The list's own record, read once its children are given back.
    std::string out = "list[" + std::to_string(list.start()) + "," + std::to_string(list.end()) + "]";
    return children.empty() ? out : out + "(" + children + ")";
  };
  for (Node list : released->top_level()) read.push_back(read_list(list, read_list));
  EXPECT_EQ(read, expected);
}

TEST(PegBuild, RejectsFaultyTables) {
  struct BadTable {
    std::vector<RuleDef> rules;
    std::string error_part;
  };
  std::vector<BadTable> tables;
  tables.push_back({{{0, "a", RuleKind::normal, "a", "x"}, {0, "b", RuleKind::normal, "b", "y"}},
                    "defined twice"});
  tables.push_back({{{0, "a", RuleKind::normal, "a", "x"}, {2, "b", RuleKind::normal, "b", "y"}},
                    "beyond"});
  tables.push_back({{{0, "a", RuleKind::normal, "a", rule_ref(7)}}, "does not define"});
  tables.push_back({{{0, "WHITESPACE", RuleKind::normal, "ws", " "}}, "must be silent"});
  tables.push_back({{}, "at least one rule"});
  for (BadTable& table : tables) {
    auto built = Grammar::build(std::move(table.rules));
    ASSERT_FALSE(built.has_value()) << table.error_part;
    EXPECT_NE(built.error().find(table.error_part), std::string::npos) << built.error();
  }
}

// A parse that cannot run reports an internal error, never a syntax error at position 0; an
// ordinary failure reports none.
TEST(PegBuild, StartRulesOutsideTheTableAreInternalErrors) {
  const std::size_t rules = static_cast<std::size_t>(T::count);
  for (RuleId start : {static_cast<RuleId>(rules), static_cast<RuleId>(rules + 7),
                       static_cast<RuleId>(UINT16_MAX)}) {
    ParseResult result = mini().parse(start, "[1]");
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is_internal_error()) << start;
    EXPECT_EQ(result.error().internal_error->message(),
              "internal error: a parse was started from rule number " + std::to_string(start) +
                  ", but the grammar has " + std::to_string(rules) + " rules");
    EXPECT_TRUE(result.error().expected.empty());
    EXPECT_FALSE(result.error().recursion_limit_reached);
  }
  for (T start : {T::ident, T::entry, T::list}) {
    ParseResult result = mini().parse(start, "9 x");
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().is_internal_error());
    EXPECT_FALSE(result.error().expected.empty());
  }
}

// Positions are kept in 32 bits: a text past the limit is refused before any of it is read,
// and never parsed with positions that wrap. The refusal is the text's fault, at its start.
TEST(PegBuild, TextSizesPastTheLimitAreRefusedAtTheStart) {
  struct Case {
    std::size_t size;
    bool refused;
  };
  const Case cases[] = {
      {0, false},
      {1, false},
      {max_text_size - 1, false},
      {max_text_size, false},
      {max_text_size + 1, true},
      {std::size_t{UINT32_MAX} + 1, true},
      {SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    const std::optional<FailureReport> report = text_size_failure(c.size);
    ASSERT_EQ(report.has_value(), c.refused) << c.size;
    if (!report) continue;
    EXPECT_FALSE(report->is_internal_error()) << c.size;
    EXPECT_FALSE(report->recursion_limit_reached) << c.size;
    EXPECT_EQ(report->position, 0u) << c.size;
    EXPECT_TRUE(report->expected.empty() && report->unexpected.empty()) << c.size;
    EXPECT_EQ(report->limit_exceeded, "a text of " + std::to_string(c.size) +
                                          " bytes is longer than the parser's limit of " +
                                          std::to_string(max_text_size) + " bytes");
  }
}

TEST(PegBuild, ATextPastTheSizeLimitIsRefusedBeforeItIsRead) {
  const std::string text(max_text_size + 1, ' ');
  ParseResult result = mini().parse(T::entry, text);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), *text_size_failure(text.size()));
}

TEST(PegBuild, NamesKindsAndDisplayNamesAreKept) {
  EXPECT_EQ(mini().rule_count(), static_cast<std::size_t>(T::count));
  EXPECT_EQ(mini().rule_name(static_cast<RuleId>(T::common_ident)), "common_ident");
  EXPECT_EQ(mini().display_name(static_cast<RuleId>(T::string)), "string literal");
  EXPECT_EQ(mini().rule_kind(static_cast<RuleId>(T::param)), RuleKind::compound_atomic);
  EXPECT_EQ(mini().rule_name(999), "?");
}

// Nesting: rule calls are counted, so deep input fails where it got too deep, at the same place
// in every run and build; the stack guard still stops callers with small stacks.
const Grammar& nesting() {
  static const std::shared_ptr<const Grammar> grammar = [] {
    auto built = Grammar::build({
        {0, "EOI", RuleKind::normal, "end of input", end_of_input()},
        {1, "WHITESPACE", RuleKind::silent, "whitespace", literal(" ")},
        {2, "nest", RuleKind::normal, "nest", "(" >> rule_ref(2) >> ")" | "x"},
        {3, "entry", RuleKind::normal, "entry", seq({start_of_input(), rule_ref(2), rule_ref(0)})},
    });
    if (!built) throw std::runtime_error(built.error());
    return *built;
  }();
  return *grammar;
}

std::string nested(std::size_t depth) {
  return std::string(depth, '(') + "x" + std::string(depth, ')');
}

TEST(PegNesting, ModerateDepthParsesAndTheTreeIsReadable) {
  const std::string text = nested(500);
  ParseResult result = nesting().parse(3, text);
  ASSERT_TRUE(result.has_value());
  std::size_t depth = 0;
  std::optional<Node> node = result->root()->first_child();
  while (node && node->child_count() > 0) {
    ++depth;
    node = node->first_child();
  }
  EXPECT_EQ(depth, 500u);
}

TEST(PegNesting, TooDeepInputFailsWithALocatedReport) {
  for (bool memoise : {true, false}) {
    const std::string text = nested(2'000'000);
    ParseResult result = nesting().parse(3, text, ParseOptions{memoise});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().recursion_limit_reached);
    // `entry` runs, then one `nest` per parenthesis: the call that would have
    // `max_rule_nesting` + 1 bodies running is refused.
    EXPECT_EQ(result.error().position, max_rule_nesting - 1);
    EXPECT_EQ(text[result.error().position], '(');
    EXPECT_TRUE(result.error().expected.empty());
  }
}

TEST(PegNesting, TheLimitIsACount) {
  for (bool memoise : {true, false}) {
    // The `nest` for the innermost "x" is the deepest call.
    ParseResult deepest = nesting().parse(3, nested(max_rule_nesting - 2), ParseOptions{memoise});
    EXPECT_TRUE(deepest.has_value());
    ParseResult past = nesting().parse(3, nested(max_rule_nesting - 1), ParseOptions{memoise});
    ASSERT_FALSE(past.has_value());
    EXPECT_TRUE(past.error().recursion_limit_reached);
    EXPECT_EQ(past.error().position, max_rule_nesting - 1);
  }
}

// A rule that cannot begin at the next byte may fail without running only where running it
// could not have reached the limit: near the limit, the chain of calls the innermost `leaf` makes
// before it fails on "y" stops the parse exactly where the same chain matching "x" does.
TEST(PegNesting, RulesThatCannotBeginStillCountTheirCallsNearTheLimit) {
  auto built = Grammar::build({
      {0, "open", RuleKind::normal, "open", "(" >> rule_ref(0) >> ")" | rule_ref(1)},
      {1, "leaf", RuleKind::normal, "leaf", rule_ref(2)},
      {2, "one", RuleKind::normal, "one", rule_ref(3)},
      {3, "two", RuleKind::normal, "two", rule_ref(4)},
      {4, "three", RuleKind::normal, "three", "x"},
      // A look-ahead that invokes a rule which invokes others bounds nothing.
      {5, "guarded", RuleKind::normal, "guarded", not_followed_by(rule_ref(0)) >> "z"},
      {6, "open_guarded", RuleKind::normal, "open_guarded",
       "(" >> rule_ref(6) >> ")" | rule_ref(5)},
  });
  ASSERT_TRUE(built.has_value()) << built.error();
  struct Case {
    RuleId start;
    std::string_view inner_match;
    std::string_view inner_other;
  };
  for (const Case& c : {Case{0, "x", "y"}, Case{6, "z", "y"}}) {
    std::size_t limits_seen = 0;
    for (std::size_t depth = max_rule_nesting - 8; depth <= max_rule_nesting; ++depth) {
      auto text = [&](std::string_view inner) {
        return std::string(depth, '(') + std::string(inner) + std::string(depth, ')');
      };
      ParseResult matching = (*built)->parse(c.start, text(c.inner_match));
      ParseResult other = (*built)->parse(c.start, text(c.inner_other));
      const bool limit = !matching && matching.error().recursion_limit_reached;
      ASSERT_FALSE(other.has_value()) << depth;
      EXPECT_EQ(other.error().recursion_limit_reached, limit) << c.start << " at " << depth;
      if (limit) {
        EXPECT_EQ(other.error().position, matching.error().position) << depth;
      }
      limits_seen += limit ? 1 : 0;
    }
    // The range holds both sides of the limit.
    EXPECT_GT(limits_seen, 0u);
    EXPECT_LT(limits_seen, 9u);
  }
}

TEST(PegNesting, SmallThreadStacksAreGuardedToo) {
  struct Outcome {
    bool failed = false;
    bool deep = false;
  } seen;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* out = static_cast<Outcome*>(arg);
    const std::string text = nested(200'000);
    ParseResult result = nesting().parse(3, text);
    out->failed = !result.has_value();
    out->deep = !result.has_value() && result.error().recursion_limit_reached;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &seen), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(seen.failed);
  EXPECT_TRUE(seen.deep);
}

// A grammar that re-reads every nested level twice (an operand tried as a comparison, then
// alone) would take 2^depth steps without memoisation.
TEST(PegMemo, BacktrackingOverNestingStaysPolynomial) {
  enum class R : RuleId { EOI, cond, term, entry, count };
  auto grammar = Grammar::build({
      {R::EOI, "EOI", RuleKind::normal, "end of input", end_of_input()},
      {R::cond, "cond", RuleKind::normal, "cond", R::term >> "=" >> R::term | R::term},
      {R::term, "term", RuleKind::normal, "term", "f(" >> R::cond >> ")" | "x"},
      {R::entry, "entry", RuleKind::normal, "entry", seq({start_of_input(), R::cond, R::EOI})},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  std::string text;
  for (int i = 0; i < 80; ++i) text += "f(";
  text += "x";
  for (int i = 0; i < 80; ++i) text += ")";
  EXPECT_TRUE((*grammar)->parse(R::entry, text).has_value());
  // With the innermost operand wrong, the innermost `cond` fails having tried `term` twice,
  // and is reported as itself at the farthest point.
  text[160] = 'y';
  ParseResult failed = (*grammar)->parse(R::entry, text);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().position, 160u);
  EXPECT_EQ(failed.error().expected, std::vector<RuleId>{static_cast<RuleId>(R::cond)});
}

// A rule that cannot recurse is read by several alternatives at one position (an identifier
// read as a reference, then as a name), in different modes and under look-aheads; reusing the
// first reading must give the tree that reading it again gives.
TEST(PegMemo, RereadTokensGiveTheTreesOfReadingThemAgain) {
  enum class R : RuleId {
    EOI, WHITESPACE, word, name, ref, entity, pair, tight, pick, group, entry, count
  };
  auto grammar = Grammar::build({
      {R::EOI, "EOI", RuleKind::normal, "end of input", end_of_input()},
      {R::WHITESPACE, "WHITESPACE", RuleKind::silent, "whitespace", literal(" ")},
      {R::word, "word", RuleKind::atomic, "word", plus(range('a', 'z'))},
      {R::name, "name", RuleKind::compound_atomic, "name", R::word >> star("::" >> R::word)},
      {R::ref, "ref", RuleKind::normal, "ref", R::name >> "::" >> "\"" >> R::word >> "\""},
      // The same name read inside an atomic rule, a look-ahead and a normal rule.
      {R::entity, "entity", RuleKind::atomic, "entity", "@" >> R::name},
      // A normal rule read in atomic mode (no skipping, no nodes), then in the normal mode.
      {R::pair, "pair", RuleKind::normal, "pair", R::word >> "=" >> R::word},
      {R::tight, "tight", RuleKind::atomic, "tight", R::pair >> ";"},
      {R::pick, "pick", RuleKind::normal, "pick",
       choice({R::ref, followed_by(R::name) >> R::name >> "!", R::entity, R::tight, R::pair,
               R::name >> "?", R::name})},
      {R::group, "group", RuleKind::normal, "group", "(" >> R::pick >> star("," >> R::pick) >> ")"},
      {R::entry, "entry", RuleKind::normal, "entry",
       seq({start_of_input(), R::group, R::EOI})},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"(a::b::\"c\")", "ok: entry[0,11](group[0,11](pick[1,10](ref[1,10](name[1,5](word[1,2] "
                        "word[4,5]) word[8,9]))) EOI[11,11])"},
      {"(a::b !)", "ok: entry[0,8](group[0,8](pick[1,7](name[1,5](word[1,2] word[4,5]))) EOI[8,8])"},
      {"(a ?, b, c::d)", "ok: entry[0,14](group[0,14](pick[1,4](name[1,2](word[1,2])) "
                          "pick[6,7](name[6,7](word[6,7])) pick[9,13](name[9,13](word[9,10] "
                          "word[12,13]))) EOI[14,14])"},
      // A compound-atomic rule makes its nodes inside an atomic one too.
      {"(@ab, ab)", "ok: entry[0,9](group[0,9](pick[1,4](entity[1,4](name[2,4](word[2,4]))) "
                     "pick[6,8](name[6,8](word[6,8]))) EOI[9,9])"},
      {"(a=b;, a=b)", "ok: entry[0,11](group[0,11](pick[1,5](tight[1,5]) "
                       "pick[7,10](pair[7,10](word[7,8] word[9,10]))) EOI[11,11])"},
      {"(a = b)", "ok: entry[0,7](group[0,7](pick[1,6](pair[1,6](word[1,2] word[5,6]))) EOI[7,7])"},
      {"(a::b::)", "fail@5 expected{} unexpected{}"},
      {"(a::\"b)", "fail@1 expected{} unexpected{}"},
  };
  for (const Case& c : cases) {
    const std::string reused = outcome(**grammar, static_cast<RuleId>(R::entry), c.text);
    const std::string reread =
        outcome(**grammar, static_cast<RuleId>(R::entry), c.text, ParseOptions{false});
    EXPECT_EQ(reused, reread) << c.text;
    if (c.expected.starts_with("ok")) {
      EXPECT_EQ(reused, c.expected) << c.text;
    }
  }
}

// Near the nesting limit a reading is reused, or run again without being remembered, only where
// reading again could not reach the limit: in each grammar the second reading of `word` runs
// one call deeper than the first, at the start of a second alternative or after a rule that
// consumed the same text again.
TEST(PegNesting, RereadTokensStillCountTheirCallsNearTheLimit) {
  struct Case {
    std::string_view name;
    Expr pick;
    std::string_view inner;
  };
  const Case cases[] = {
      {"at an alternative's start", rule_ref(3) >> "!" | rule_ref(2) >> "?", "ab?"},
      {"after a reread prefix", rule_ref(5) >> rule_ref(3) >> "!" | rule_ref(5) >> rule_ref(2) >> "?",
       "xab?"},
  };
  for (const Case& c : cases) {
    auto built = Grammar::build({
        {0, "open", RuleKind::normal, "open", "(" >> rule_ref(0) >> ")" | rule_ref(1)},
        {1, "pick", RuleKind::normal, "pick", c.pick},
        {2, "deeper", RuleKind::normal, "deeper", rule_ref(3)},
        {3, "word", RuleKind::normal, "word", rule_ref(4) >> rule_ref(4)},
        {4, "letter", RuleKind::atomic, "letter", range('a', 'z')},
        {5, "mark", RuleKind::normal, "mark", literal("x")},
    });
    ASSERT_TRUE(built.has_value()) << built.error();
    std::size_t limits_seen = 0;
    for (std::size_t depth = max_rule_nesting - 8; depth <= max_rule_nesting; ++depth) {
      const std::string text = std::string(depth, '(') + std::string(c.inner) + std::string(depth, ')');
      const std::string reused = outcome(**built, 0, text);
      EXPECT_EQ(reused, outcome(**built, 0, text, ParseOptions{false})) << c.name << " " << depth;
      limits_seen += reused.ends_with(" deep") ? 1 : 0;
    }
    // The range holds both sides of the limit.
    EXPECT_GT(limits_seen, 0u) << c.name;
    EXPECT_LT(limits_seen, 9u) << c.name;
  }
}
// A rule whose body leaves records at its start position through a remembered rule: two
// records there make the failed rule report itself, one record stands for it.
TEST(PegMemo, RecordsLeftByRememberedRulesCountOneByOne) {
  enum class R : RuleId { EOI, a, b, k, two, one, after_two, after_one, top_two, top_one, count };
  auto grammar = Grammar::build({
      {R::EOI, "EOI", RuleKind::normal, "end of input", end_of_input()},
      {R::a, "a", RuleKind::normal, "a", literal("a")},
      {R::b, "b", RuleKind::normal, "b", literal("b")},
      {R::k, "k", RuleKind::normal, "k", literal("k")},
      {R::two, "two", RuleKind::normal, "two", opt(R::a) >> opt(R::b)},
      {R::one, "one", RuleKind::normal, "one", opt(R::a)},
      {R::after_two, "after_two", RuleKind::normal, "after_two", R::two >> "z"},
      {R::after_one, "after_one", RuleKind::normal, "after_one", R::one >> "z"},
      {R::top_two, "top_two", RuleKind::silent, "top", R::k | R::after_two},
      {R::top_one, "top_one", RuleKind::silent, "top", R::k | R::after_one},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  for (bool memoise : {true, false}) {
    EXPECT_EQ(outcome(**grammar, 8, "c", ParseOptions{memoise}),
              "fail@0 expected{k after_two} unexpected{}");
    EXPECT_EQ(outcome(**grammar, 9, "c", ParseOptions{memoise}),
              "fail@0 expected{a k} unexpected{}");
  }
}

// Records are counted with their repeats: a body that records the same rule twice at its start
// made two records, so the rule reports itself; one record, made once, stands for it.
TEST(PegTracking, RepeatedRecordsCountEachTime) {
  enum class R : RuleId { x, twice, once, seen_twice, seen_once, count };
  auto grammar = Grammar::build({
      {R::x, "x", RuleKind::normal, "x", literal("x")},
      {R::twice, "twice", RuleKind::normal, "twice", (R::x >> "a") | (R::x >> "b")},
      {R::once, "once", RuleKind::normal, "once", (R::x >> "a") | "b"},
      // Inside a negative look-ahead, a matching rule is recorded as unexpected; matching twice
      // makes two records there too.
      {R::seen_twice, "seen_twice", RuleKind::normal, "seen",
       (not_followed_by(R::x) >> "z") | (not_followed_by(R::x) >> "w")},
      {R::seen_once, "seen_once", RuleKind::normal, "seen",
       (not_followed_by(R::x) >> "z") | "w"},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  struct TrackCase {
    R start;
    std::string text;
    std::string expected;
  };
  const std::vector<TrackCase> cases{
      {R::twice, "c", "fail@0 expected{twice} unexpected{}"},
      {R::twice, "xc", "fail@0 expected{twice} unexpected{}"},
      {R::once, "c", "fail@0 expected{x} unexpected{}"},
      {R::seen_twice, "x", "fail@0 expected{seen_twice} unexpected{}"},
      {R::seen_once, "x", "fail@0 expected{} unexpected{x}"},
      // A rule failing inside the look-ahead records nothing.
      {R::seen_twice, "c", "fail@0 expected{seen_twice} unexpected{}"},
  };
  for (bool memoise : {true, false}) {
    for (const TrackCase& c : cases) {
      EXPECT_EQ(outcome(**grammar, static_cast<RuleId>(c.start), c.text, ParseOptions{memoise}),
                c.expected)
          << (*grammar)->rule_name(static_cast<RuleId>(c.start)) << " '" << c.text << "'";
    }
  }
}

// Memoised and re-running parses agree on trees and on every failure report, over random
// grammars (all four kinds, look-aheads, repetitions, guarded recursion) and random texts.
class RandomGrammar {
 public:
  explicit RandomGrammar(std::mt19937& random) : random_(random) {}

  std::vector<RuleDef> make(std::size_t rule_count) {
    rule_count_ = rule_count;
    std::vector<RuleDef> rules;
    rules.push_back({0, "EOI", RuleKind::normal, "end of input", end_of_input()});
    rules.push_back({1, "WHITESPACE", RuleKind::silent, "whitespace", literal(" ")});
    rules.push_back({2, "COMMENT", RuleKind::silent, "comment",
                     "#" >> star(not_followed_by("\n") >> any_char())});
    for (std::size_t number = 3; number < rule_count; ++number) {
      current_ = number;
      static const RuleKind kinds[] = {RuleKind::normal, RuleKind::normal, RuleKind::atomic,
                                       RuleKind::compound_atomic, RuleKind::silent};
      rules.push_back({static_cast<RuleId>(number), names_[number % 8], kinds[pick(5)],
                       "display", body(3)});
    }
    return rules;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  Expr leaf() {
    switch (pick(7)) {
      case 0: return literal("a");
      case 1: return literal("b");
      case 2: return literal("ab");
      case 3: return range('a', 'c');
      case 4: return any_char();
      case 5:
        // A later rule, so unguarded references never loop.
        if (current_ + 1 < rule_count_) {
          return rule_ref(static_cast<RuleId>(current_ + 1 + pick(rule_count_ - current_ - 1)));
        }
        return literal("c");
      default:
        // Any rule, behind a consumed "(".
        return seq({"(", rule_ref(static_cast<RuleId>(3 + pick(rule_count_ - 3))), ")"});
    }
  }

  Expr body(int depth) {
    if (depth == 0) return leaf();
    switch (pick(10)) {
      case 0: return seq({body(depth - 1), body(depth - 1), body(depth - 1)});
      case 1: return body(depth - 1) >> body(depth - 1);
      case 2: return body(depth - 1) | body(depth - 1);
      case 3: return choice({body(depth - 1), body(depth - 1), body(depth - 1)});
      case 4: return opt(body(depth - 1));
      case 5: return star(body(depth - 1));
      case 6: return plus(body(depth - 1));
      case 7: return not_followed_by(body(depth - 1)) >> body(depth - 1);
      case 8: return followed_by(body(depth - 1)) >> body(depth - 1);
      default: return leaf();
    }
  }

  std::mt19937& random_;
  std::size_t rule_count_ = 0;
  std::size_t current_ = 0;
  const char* names_[8] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};
};

// A text of `shortest` to `longest` bytes the random grammars read.
std::string random_text(std::mt19937& random, std::size_t shortest, std::size_t longest) {
  static constexpr std::string_view alphabet = "ab()c #\n";
  std::string text;
  const std::size_t length = std::uniform_int_distribution<std::size_t>(shortest, longest)(random);
  for (std::size_t i = 0; i < length; ++i) {
    text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
  }
  return text;
}

TEST(PegMemo, MemoisedParsesReportExactlyWhatReRunningReports) {
  std::mt19937 random(20240611);
  std::size_t failures_seen = 0, unexpected_seen = 0, successes_seen = 0;
  for (int grammar_index = 0; grammar_index < 300; ++grammar_index) {
    RandomGrammar maker(random);
    auto grammar = Grammar::build(maker.make(9));
    ASSERT_TRUE(grammar.has_value()) << grammar.error();
    for (int text_index = 0; text_index < 40; ++text_index) {
      const std::string text = random_text(random, 0, 10);
      for (RuleId start = 3; start < 9; ++start) {
        const std::string memoised = outcome(**grammar, start, text, ParseOptions{true});
        const std::string rerun = outcome(**grammar, start, text, ParseOptions{false});
        ASSERT_EQ(memoised, rerun) << "grammar " << grammar_index << " start " << start
                                   << " text '" << text << "'";
        // A caller's hint that the text fails changes nothing but the cost, right or wrong.
        ASSERT_EQ(outcome(**grammar, start, text, ParseOptions{.memoise = true, .expect_failure = true}),
                  memoised)
            << "expecting failure: grammar " << grammar_index << " start " << start << " text '" << text << "'";
        if (memoised.rfind("ok", 0) == 0) {
          ++successes_seen;
        } else {
          ++failures_seen;
          if (memoised.find("unexpected{}") == std::string::npos) ++unexpected_seen;
        }
      }
    }
  }
  // The sample exercises all three outcomes.
  EXPECT_GT(successes_seen, 1000u);
  EXPECT_GT(failures_seen, 1000u);
  EXPECT_GT(unexpected_seen, 50u);
}

// A run for the report alone (`expect_failure`) makes no nodes and drops its memory of the text
// the parse can no longer come back to: over longer texts, where it drops it many times over, it
// reports exactly what the usual runs report, and a text that matches after all is read as usual.
TEST(PegMemo, ARunForItsReportAloneReportsWhatTheUsualRunsReport) {
  std::mt19937 random(20261218);
  std::size_t failures_seen = 0, successes_seen = 0;
  for (int grammar_index = 0; grammar_index < 120; ++grammar_index) {
    RandomGrammar maker(random);
    auto grammar = Grammar::build(maker.make(9));
    ASSERT_TRUE(grammar.has_value()) << grammar.error();
    for (int text_index = 0; text_index < 12; ++text_index) {
      const std::string text = random_text(random, 10, 80);
      for (RuleId start = 3; start < 9; ++start) {
        const std::string usual = outcome(**grammar, start, text);
        ASSERT_EQ(outcome(**grammar, start, text, ParseOptions{.memoise = true, .expect_failure = true}), usual)
            << "grammar " << grammar_index << " start " << start << " text '" << text << "'";
        (usual.rfind("ok", 0) == 0 ? successes_seen : failures_seen) += 1;
      }
    }
  }
  EXPECT_GT(successes_seen, 300u);
  EXPECT_GT(failures_seen, 3000u);
}

// The same agreement on a grammar that re-reads nested operands, over nested texts with one
// character changed: remembered results are replayed inside other remembered runs here.
TEST(PegMemo, NestedRereadsReportTheSameAsReRunning) {
  enum class R : RuleId { EOI, WHITESPACE, cond, term, call, args, entry, eq, lt, gt, count };
  auto grammar = Grammar::build({
      {R::EOI, "EOI", RuleKind::normal, "end of input", end_of_input()},
      {R::WHITESPACE, "WHITESPACE", RuleKind::silent, "whitespace", literal(" ")},
      // Three comparison rules re-read the same operand, so later ones meet it remembered
      // while they run from an empty failure state themselves.
      {R::cond, "cond", RuleKind::normal, "cond",
       choice({R::eq, R::lt, R::gt, "!" >> R::cond, R::term})},
      {R::eq, "eq", RuleKind::normal, "eq", R::term >> "=" >> R::term},
      {R::lt, "lt", RuleKind::normal, "lt", R::term >> "<" >> R::term},
      {R::gt, "gt", RuleKind::normal, "gt", R::term >> ">" >> R::term},
      {R::term, "term", RuleKind::normal, "term", choice({R::call, "x", "(" >> R::cond >> ")"})},
      {R::call, "call", RuleKind::normal, "call", "f(" >> opt(R::args) >> ")"},
      {R::args, "args", RuleKind::normal, "args", R::cond >> star("," >> R::cond)},
      {R::entry, "entry", RuleKind::normal, "entry", seq({start_of_input(), R::cond, R::EOI})},
  });
  ASSERT_TRUE(grammar.has_value()) << grammar.error();
  std::mt19937 random(7);
  const std::string pieces[] = {"f(", ")", "x", "=", "<", "!", ",", "(", " ", ">"};
  std::size_t compared = 0;
  for (int i = 0; i < 1500; ++i) {
    // A well-formed nest, then one piece replaced.
    std::string text;
    const int depth = std::uniform_int_distribution<int>(1, 5)(random);
    for (int d = 0; d < depth; ++d) text += (d % 2 == 0) ? "f(" : "!(";
    text += "x = x";
    for (int d = depth - 1; d >= 0; --d) text += (d % 3 == 0) ? ", x)" : ")";
    if (!text.empty()) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
      text.replace(at, 1, pieces[std::uniform_int_distribution<std::size_t>(0, 9)(random)]);
    }
    for (RuleId start : {static_cast<RuleId>(R::entry), static_cast<RuleId>(R::cond)}) {
      ASSERT_EQ(outcome(**grammar, start, text, ParseOptions{true}),
                outcome(**grammar, start, text, ParseOptions{false}))
          << "text '" << text << "'";
      ++compared;
    }
  }
  EXPECT_EQ(compared, 3000u);
}

TEST(PegLines, LineAndColumnCountCharactersAndLineBreaks) {
  struct LineCase {
    std::string text;
    std::size_t position;
    LineColumn expected;
  };
  const std::vector<LineCase> cases{
      {"foo", 0, {1, 1}},
      {"foo", 2, {1, 3}},
      {"a\nfoo", 2, {2, 1}},
      {"a\r\nfoo", 3, {2, 1}},
      {"a\rb", 2, {1, 3}},
      {"\u00e9x", 2, {1, 2}},
      {"ab", 9, {1, 3}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(line_column(c.text, c.position), c.expected) << c.text << " @" << c.position;
  }
}

}  // namespace
