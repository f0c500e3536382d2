// The temporal direct matcher against the grammar it mirrors: on every text, either it declines
// or it makes exactly the grammar's tree; and it declines no ordinary text the grammar takes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../../../benches/parser/policy_corpus.h"
#include "support/direct_tree_check.h"
#include "support/text_generator.h"
#include "vestrin_language/extension/temporal/direct_match.h"
#include "vestrin_language/extension/temporal/grammar.h"
#include "vestrin_language/policy_set/default_macros.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;
namespace testing = vestrin_language::testing;

const peg::Grammar& compiled() {
  static const std::shared_ptr<const peg::Grammar> grammar = *TemporalParser::grammar();
  return *grammar;
}

// Compares the two on `text`; `must_take`: the grammar's success must be matched directly too.
// The grammar's run for its report alone (which the readers ask for where the matcher refused a
// text) gives the same outcome too.
void check(Rule start, std::string_view text, bool must_take = true) {
  const peg::ParseResult grammar = TemporalParser::parse(start, text);
  EXPECT_EQ(peg::testing::to_sexpr(TemporalParser::parse(start, text, peg::ParseOptions{.expect_failure = true}),
                                   compiled()),
            peg::testing::to_sexpr(grammar, compiled()))
      << "expecting failure: " << text;
  peg::testing::expect_direct_agrees(grammar, match_directly(start, text), compiled(), text, must_take);
}

void check_both(std::string_view text) {
  check(Rule::condition_entry, text);
  check(Rule::temporal_macro_body_entry, text);
}

// The bodies of the `temporal { ... }` blocks and `def temporal` definitions of a source.
std::vector<std::string_view> blocks_of(std::string_view source) {
  std::vector<std::string_view> blocks;
  for (std::size_t at = source.find("temporal"); at != std::string_view::npos;
       at = source.find("temporal", at + 1)) {
    const std::size_t open = source.find('{', at);
    if (open == std::string_view::npos) break;
    std::size_t depth = 0, end = open;
    for (; end < source.size(); ++end) {
      if (source[end] == '"') {
        for (++end; end < source.size() && source[end] != '"'; ++end) end += source[end] == '\\';
      } else if (source[end] == '{') {
        ++depth;
      } else if (source[end] == '}' && --depth == 0) {
        break;
      }
    }
    blocks.push_back(source.substr(open + 1, end - open - 1));
  }
  return blocks;
}

constexpr std::string_view texts[] = {
    "formerly within 1d Payments::Action::\"closeAccount\"::request { account: context.input.account }",
    "count_within(1h, Payments::Action::\"transfer\"::request {}) >= 20",
    " ! !previous within ?w (A::\"x\"::e {} && tp($x)) since within 2h B::C::\"y\"::f {a.b: 1}",
    "exists (x: A::B). x == principal.owner && resource.a.b != context.c",
    "?p { a: -1, b: [1, \"s\", true, false, *, ?q, $r, z,] } { } && ?p",
    "sum $x for (x: T), ($y: A::B). where x > 1",
    "count for (?x: T). where f(1s, g(2m), 3, h(A::\"a\"::b{}))",
    "(count for (x: T). where true) < decimal(\"1.5\")",
    "f() <= g(x) && (a == b) && summary(1) > 0 && decimal (\"2\") == 2",
    "A :: B :: \"c\" :: d { e . f : \"g\" } // comment\n && principal == resource",
    "x == -5 && y != -0 && z >= contextual",
    "tp ( ?a ) && tp($b) && tp(c)",
    "\"caf\xC3\xA9\" == \"\\\"\\\\\"",
    "\"\xE2\x82\" == \"\xFF\\\xE2\" // \xF0",
    "\"\\\xF0\x9F\x98\x80\" != x \xC3",
    "",
    "a ==",
    "formerly within 1x A::\"b\"::c {}",
    "A::\"unterminated",
    "f(1h",
    "exists (x T). y",
    "context == 1",
    "a == b c",
};

TEST(TemporalDirectMatch, MakesTheGrammarsTreeOrDeclinesOnEveryTextOfTheTable) {
  for (std::string_view text : texts) check_both(text);
  const std::vector<std::string_view> corpus = blocks_of(parser::bench::payments_policies);
  const std::vector<std::string_view> library = blocks_of(policy_set::DEFAULT_MACROS);
  ASSERT_GT(corpus.size(), 10u);
  ASSERT_GE(library.size(), 5u);
  for (std::string_view text : corpus) check_both(text);
  for (std::string_view text : library) check_both(text);
}

TEST(TemporalDirectMatch, DeclinesOtherStartRulesAndDeepNesting) {
  EXPECT_FALSE(match_directly(Rule::condition, "a == b"));
  auto nested = [](std::size_t levels) {
    return std::string(levels, '(') + "a == b" + std::string(levels, ')');
  };
  check(Rule::condition_entry, nested(20));
  const std::string declined = nested(300);
  EXPECT_TRUE(TemporalParser::parse(Rule::condition_entry, declined));
  EXPECT_FALSE(match_directly(Rule::condition_entry, declined));
  check(Rule::condition_entry, nested(2000), false);
  // Calls nested in calls are read once a level (a comparison is tried at a call only where an
  // operator follows its `)`), so the matcher takes them, with the grammar's tree, comparisons
  // inside and around them included.
  std::string calls = "x";
  for (int i = 0; i < 24; ++i) calls = "f(" + calls + ")";
  check(Rule::condition_entry, calls + " > 1");
  check(Rule::condition_entry, calls);
  // The same where `(` opens a conjunct: a comparison there is a parenthesized aggregate's, tried
  // only where an operator follows its `)`. Aggregates compared inside calls, each holding the next
  // level in parentheses, are then read once a level too.
  std::string aggregates = "A::\"a\"::b {}";
  for (int i = 0; i < 24; ++i) {
    aggregates = "f((count for (t: T). where formerly within 1h ((" + aggregates + ") && tp(t))) >= 1)";
  }
  check(Rule::condition_entry, aggregates);
  check(Rule::temporal_macro_body_entry, aggregates + " && (" + aggregates + ")");
  for (const std::string text : {"(count for (t: T). where x) >= 1", "(f(x)) && y", "((f(x))) == 1", "(f(x)) > 1",
                                 "(f(x) > 1) > 2", "( f(x) ) // )\n >= 1", "(\")\" == x) != y", "(x", "(f(x)) =",
                                 "(sum a for (a: T). where b) < (count for (c: T). where d)"}) {
    check(Rule::condition_entry, text, bool(TemporalParser::parse(Rule::condition_entry, text)));
  }
  for (const std::string text : {"f(g(x) > 1, h(\")\" // )\n)) == 2", "f(g(x) >= 1) && h([1, (2)]) != 3",
                                 "decimal(\"1.0\") < x", "f(x)(y) > 1", "f(x) = = 1", "f((x) > 1"}) {
    check(Rule::condition_entry, text, bool(TemporalParser::parse(Rule::condition_entry, text)));
  }
}

// One node room reused from text to text, as a reader of many blocks keeps it: a large tree
// before a small one, a declined text between taken ones, a room handed back with its nodes,
// leave nothing in the trees that follow, and a cleared room keeps at most one block.
TEST(TemporalDirectMatch, ARoomReusedFromTextToTextMakesTheTreesOfAFreshOne) {
  std::string long_chain = "tp($t)";
  for (int i = 0; i < 400; ++i) long_chain += " && A::\"a\"::ev { f: " + std::to_string(i) + " }";
  std::vector<std::string_view> sequence = {long_chain, "a == b", "a ==", long_chain, "f(1h"};
  for (std::string_view text : texts) sequence.push_back(text);
  for (std::string_view text : blocks_of(parser::bench::payments_policies)) sequence.push_back(text);
  sequence.push_back(long_chain);
  sequence.push_back("tp(c)");
  peg::NodeStore room;
  std::size_t taken = 0;
  for (Rule start : {Rule::condition_entry, Rule::temporal_macro_body_entry}) {
    for (std::string_view text : sequence) {
      const std::string_view label = text.substr(0, 60);
      std::optional<peg::ParseTree> fresh = match_directly(start, text);
      std::optional<peg::ParseTree> reused = match_directly(start, text, room);
      ASSERT_EQ(reused.has_value(), fresh.has_value()) << label;
      if (!reused) continue;
      EXPECT_TRUE(peg::testing::same_records(*reused, *fresh)) << label;
      EXPECT_EQ(peg::testing::to_sexpr(*reused, compiled()), peg::testing::to_sexpr(*fresh, compiled())) << label;
      // Every other room comes back with its tree's nodes still in it.
      room = std::move(*reused).take_nodes();
      if (++taken % 2 == 0) continue;
      room.clear_keeping_first_block();
      EXPECT_LE(room.blocks_held(), 1u) << label;
      EXPECT_TRUE(room.empty()) << label;
    }
  }
  EXPECT_GT(match_directly(Rule::condition_entry, long_chain)->size(), 4 * peg::NodeStore::block_size);
}

// Random conditions from the grammar's shapes, with random layout, and mutations of them.
class Generator : public testing::TextGenerator {
 public:
  using TextGenerator::TextGenerator;

  std::string condition_text() {
    out_.clear();
    condition(3);
    return out_;
  }
  std::string aggregate_text() {
    out_.clear();
    aggregate(2);
    return out_;
  }

  void mutate(std::string& text) {
    TextGenerator::mutate(text, "(){}[]\"\\:,.?$!-<>=&* \nxs1");
  }

 private:
  void gap() {
    static constexpr std::string_view gaps[] = {"", "", " ", " ", "\n", "\t", " // c\n"};
    put(gaps[pick(7)]);
  }
  void word() {
    static constexpr std::string_view words[] = {"a", "x", "_b1", "request", "count", "sum",
                                                 "context", "principal", "resource", "true",
                                                 "since", "within", "tp", "decimal", "formerly"};
    put(words[pick(15)]);
  }
  void chain() {
    word();
    for (int i = pick(3); i > 0; --i) { gap(); put("::"); gap(); word(); }
  }
  void window() {
    put("within"); gap();
    if (pick(4) == 0) put("?w"); else { put(std::to_string(pick(50))); put(pick(2) ? "h" : "d"); }
  }
  void fields() {
    put("{");
    for (int i = pick(3); i > 0; --i) { gap(); word(); if (pick(2)) { put("."); word(); } gap(); put(":"); gap(); term(0); if (i > 1) put(","); }
    gap(); put("}");
  }
  void predicate() { chain(); gap(); put("::"); gap(); put("\"act\""); gap(); put("::"); gap(); word(); gap(); fields(); }
  void binder() { put("("); gap(); put(pick(2) ? "x" : "$y"); gap(); put(":"); gap(); chain(); gap(); put(")"); }
  void aggregate(int depth) {
    switch (pick(3)) {
      case 0: put("sum"); gap(); put("$v"); gap(); put("for"); gap(); binder(); gap(); put("."); gap(); put("where"); gap(); condition(depth - 1); break;
      case 1: put("count"); gap(); put("for"); gap(); binder(); gap(); put("."); gap(); put("where"); gap(); condition(depth - 1); break;
      default: call(depth); break;
    }
  }
  void call(int depth) {
    static constexpr std::string_view names[] = {"f", "count_within", "g1", "summary"};
    put(names[pick(4)]); gap(); put("(");
    for (int i = pick(3); i > 0; --i) {
      gap();
      switch (depth > 0 ? pick(3) : 2) {
        case 0: put("1h"); break;
        case 1: condition(depth - 1); break;
        default: term(0); break;
      }
      gap(); if (i > 1) put(",");
    }
    put(")");
  }
  void term(int depth) {
    switch (pick(depth > 0 ? 14 : 12)) {
      case 0: chain(); gap(); put("::"); gap(); put("\"e\""); break;
      case 1: put("decimal(\"1.0\")"); break;
      case 2: put(std::to_string(pick(200) - 100)); break;
      case 3: put("\"s\\\"\""); break;
      case 4: put(pick(2) ? "true" : "false"); break;
      case 5: put("["); for (int i = pick(3); i > 0; --i) { gap(); term(0); if (i > 1) put(","); } put("]"); break;
      case 6: put("context"); for (int i = pick(3); i >= 0; --i) { put("."); word(); } break;
      case 7: put(pick(2) ? "principal" : "resource"); if (pick(2)) { put("."); word(); } break;
      case 8: put("*"); break;
      case 9: put(pick(2) ? "?p" : "$b"); break;
      case 10: word(); break;
      case 11: put("-7"); break;
      case 12: put("("); gap(); aggregate(depth - 1); gap(); put(")"); break;
      default: aggregate(depth - 1); break;
    }
  }
  void atom(int depth) {
    switch (pick(depth > 0 ? 5 : 4)) {
      case 0: put("tp("); gap(); put(pick(2) ? "$x" : "y"); gap(); put(")"); break;
      case 1: predicate(); break;
      case 2: put("?p"); gap(); if (pick(2)) fields(); break;
      case 3: term(depth); gap(); put(pick(2) ? "==" : "<="); gap(); term(depth); break;
      default: put("("); gap(); condition(depth - 1); gap(); put(")"); break;
    }
  }
  void conjunct(int depth) {
    for (int i = pick(4) == 0 ? pick(3) : 0; i > 0; --i) { put("!"); gap(); }
    switch (pick(depth > 0 ? 5 : 2)) {
      case 0: atom(depth); break;
      case 1: call(0); gap(); put(">"); gap(); put("3"); break;
      case 2: put(pick(2) ? "formerly" : "previous"); gap(); window(); gap(); atom(depth - 1); break;
      case 3: put("exists"); gap(); binder(); gap(); put("."); gap(); condition(depth - 1); break;
      default: call(depth - 1); break;
    }
    if (pick(6) == 0) { gap(); put("since"); gap(); window(); gap(); atom(0); }
  }
  void condition(int depth) {
    conjunct(depth);
    for (int i = pick(3); i > 0; --i) { gap(); put("&&"); gap(); conjunct(depth); }
  }
};

// Long chains of generated conditions with one fault: the run for the report alone forgets the
// chain behind it as it goes, and still reports what the usual runs report.
TEST(TemporalDirectMatch, ReportsOnLongChainsWithOneFaultAgreeWithTheUsualRuns) {
  Generator generate(20261218);
  std::size_t refused = 0;
  for (int i = 0; i < 60; ++i) {
    std::string text = generate.condition_text();
    for (int link = 0; link < 6; ++link) text += " && " + generate.condition_text();
    generate.mutate(text);
    refused += TemporalParser::parse(Rule::condition_entry, text) ? 0 : 1;
    check_both(text);
  }
  EXPECT_GT(refused, 20u);
}

TEST(TemporalDirectMatch, AgreesWithTheGrammarOnGeneratedTextsAndTheirMutations) {
  Generator generate(20261215);
  std::size_t generated_taken = 0, taken = 0, refused = 0;
  for (int i = 0; i < 250; ++i) {
    const std::string text = i % 4 == 0 ? generate.aggregate_text() : generate.condition_text();
    const Rule entry = i % 4 == 0 ? Rule::temporal_macro_body_entry : Rule::condition_entry;
    generated_taken += TemporalParser::parse(entry, text).has_value() ? 1 : 0;
    check_both(text);
    for (int m = 0; m < 6; ++m) {
      std::string mutated = text;
      generate.mutate(mutated);
      (TemporalParser::parse(entry, mutated).has_value() ? taken : refused) += 1;
      check_both(mutated);
    }
  }
  // Most generated texts are conditions the grammar takes, and their mutations fall both ways.
  EXPECT_GT(generated_taken, 200u);
  EXPECT_GT(taken, 300u);
  EXPECT_GT(refused, 300u);
}

}  // namespace
