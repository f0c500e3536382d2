// How deeply a temporal tree nests, as the stages after the readers walk it: chains of `&&` (or
// `||`) and runs of `!` are one level however long; every other operator, operand, aggregate and
// array one level more. Then the parts the runtime decides one by one (`top_parts`), the chain and
// run helpers the stages loop with, and the readers, which accept every length of chain and run.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tight_stack.h"
#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/extension/temporal/parse.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A macro body's condition (macro bodies are read without the checks, so any shape goes).
ast::Condition read(const std::string& text) {
  auto body = parse_macro_body(text);
  EXPECT_TRUE(body) << text << ": " << (body ? "" : body.error().message());
  if (!body || !std::holds_alternative<ast::Condition>(*body)) return ast::Condition{ast::Tp{ast::BinderSlot::plain("")}};
  return std::get<ast::Condition>(std::move(*body));
}

const std::string p = R"(A::"a"::ev {})";

TEST(TemporalNesting, ChainsAndRunsAreOneLevelEverythingElseOneMore) {
  struct Case {
    std::string text;
    std::size_t levels;
  };
  const std::vector<Case> cases = {
      {p, 1},
      {p + " && " + p + " && " + p, 2},  // the chain, then its operands
      {"(" + p + " && " + p + ") && " + p, 2},  // the same tree
      {p + " && (" + p + " && " + p + ")", 3},  // a right operand is a level, chain or not
      {"!!!" + p, 2},
      {"!(" + p + " && " + p + ")", 3},
      {p + " && !!(" + p + " && " + p + ")", 4},
      {"!(" + p + ") && " + p, 3},  // a chain's first operand is a level below the chain
      {"formerly within 1h (" + p + ")", 2},
      {"formerly within 1h (formerly within 1h (" + p + "))", 3},
      {p + " since within 1h (" + p + " && " + p + ")", 3},
      {R"(exists (x: T). A::"a"::ev { f: x })", 3},  // exists, predicate, term
      {R"(A::"a"::ev { f: [[1]] })", 4},            // predicate, [[1]], [1], 1
      {"(count for (t: Timepoint). where tp(t)) > 1", 4},  // comparison, term, aggregate, body
      {"formerly within 1h (m(" + p + " && " + p + ", 1h))", 4},  // formerly, call, argument chain, operands
      {repeat("!", 5000) + "(" + repeat(p + " && ", 5000) + p + ")", 3},
  };
  std::string faults;
  for (const Case& c : cases) {
    const std::size_t levels = ast::nesting(read(c.text));
    if (levels != c.levels) faults += c.text.substr(0, 80) + ": " + std::to_string(levels) + "\n";
  }
  EXPECT_EQ(faults, "");
  // An aggregate body counts from the aggregate.
  auto aggregate = parse_macro_body("count for (t: Timepoint). where !(" + p + " && " + p + ")");
  ASSERT_TRUE(aggregate);
  EXPECT_EQ(ast::nesting(std::get<ast::AggExpr>(*aggregate)), 4u);
}

// Relativization makes `||`, which chains as `&&` does; an `||` below an `&&` (or the other way)
// is a level of its own.
TEST(TemporalNesting, DisjunctionsChainAsConjunctionsDo) {
  const ast::Condition a = read(p);
  const ast::Condition either{ast::Or{ast::Condition{ast::Or{a, a}}, a}};
  EXPECT_EQ(ast::nesting(either), 2u);
  const ast::Condition mixed{ast::And{ast::Condition{ast::Or{a, a}}, a}};
  EXPECT_EQ(ast::nesting(mixed), 3u);
  const ast::Condition other_way{ast::Or{ast::Condition{ast::And{a, a}}, a}};
  EXPECT_EQ(ast::nesting(other_way), 3u);
}

// The first node past a limit, in reading order, and its span (a term's is its condition's).
TEST(TemporalNesting, DeeperThanFindsTheFirstNodePastALimit) {
  // chain(1) > !(2) > pred(3) > [[1]](4) > [1](5) > 1(6); chain(1) > cmp(2) > term(3) > count(4) > tp(5).
  const ast::Condition condition = read(R"(!(A::"a"::ev { f: [[1]] }) && (count for (t: Timepoint). where tp(t)) > 2)");
  struct Case {
    std::size_t limit;
    std::optional<error::Span> first;
  };
  const std::vector<Case> cases = {
      {6, std::nullopt},
      {5, error::Span{2, 25}},  // `1`, inside the predicate
      {4, error::Span{2, 25}},  // `[1]`
      {3, error::Span{2, 25}},  // `[[1]]`
      {2, error::Span{2, 25}},  // the predicate
      {1, error::Span{0, 26}},  // the `!`
      {0, error::Span{0, 73}},  // the whole
  };
  for (const Case& c : cases) EXPECT_EQ(ast::deeper_than(condition, c.limit), c.first) << c.limit;
  EXPECT_EQ(ast::nesting(condition), 6u);
  // The run and the chain stay on their level past any limit they fit under.
  const ast::Condition long_ones = read(repeat("!", 100000) + p + repeat(" && " + p, 100000));
  EXPECT_EQ(ast::deeper_than(long_ones, 3), std::nullopt);
  EXPECT_TRUE(ast::deeper_than(long_ones, 2));
}

TEST(TemporalNesting, ChainOperandsAndRunsAreTakenInReadingOrder) {
  const ast::Condition chain = read(R"(A::"a"::ev {} && (B::"b"::ev {} && C::"c"::ev {}) && D::"d"::ev {})");
  std::vector<const ast::Condition*> operands;
  ast::chain_operands(chain, operands);
  std::vector<std::string> seen;
  for (const ast::Condition* operand : operands) seen.push_back(ast::to_sexpr(*operand).substr(0, 12));
  EXPECT_EQ(seen, (std::vector<std::string>{"(pred 0..13 ", "(and 18..48 ", "(pred 53..66"}));
  const ast::Condition single = read(p);
  ast::chain_operands(single, operands);
  ASSERT_EQ(operands.size(), 1u);
  EXPECT_EQ(operands[0], &single);

  // The readers keep a run's parity (one or two `!`); expansion and rewriting make longer ones.
  const ast::Condition written = read("!!!(" + p + " && " + p + ")");
  EXPECT_EQ(ast::under_negations(written).second, 1u);
  const ast::Condition run{ast::Not{ast::Condition{ast::Not{written}}}};
  const auto [body, length] = ast::under_negations(run);
  EXPECT_EQ(length, 3u);
  EXPECT_TRUE(std::holds_alternative<ast::And>(body->kind));
  EXPECT_EQ(ast::under_negations(single).second, 0u);
}

// The parts the runtime decides one by one: a run's parity on each, a chain opened unless a
// predicate binds for its right operand or a `!` stands over it.
TEST(TemporalNesting, TopPartsOpenRunsAndChainsThatBindNothing) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;  // each part's debug form, `!` first where it stands negated
  };
  const std::string q = R"(B::"b"::ev {})";
  const std::vector<Case> cases = {
      {p, {"(pred 0..13 A::\"a\" ev)"}},
      {"!!" + p, {"(pred 2..15 A::\"a\" ev)"}},
      {"!!!" + p, {"!(pred 3..16 A::\"a\" ev)"}},
      {"x > 1 && " + p + " && !" + q,
       {"(cmp 0..5 > (var x) (long 1))", "(pred 9..22 A::\"a\" ev)", "!(pred 27..40 B::\"b\" ev)"}},
      // A predicate on the left binds for the right operand: that link stays whole.
      {p + " && x > 1 && " + q,
       {"(and 0..22 (pred 0..13 A::\"a\" ev) (cmp 17..22 > (var x) (long 1)))", "(pred 26..39 B::\"b\" ev)"}},
      // Under one `!` the chain is one part; under two it opens.
      {"!(x > 1 && " + q + ")", {"!(and 2..24 (cmp 2..7 > (var x) (long 1)) (pred 11..24 B::\"b\" ev))"}},
      {"!!(x > 1 && " + q + ")", {"(cmp 3..8 > (var x) (long 1))", "(pred 12..25 B::\"b\" ev)"}},
      // A right operand's chain opens too (its parts bind nothing for one another either).
      {"x > 1 && (y > 2 && " + q + ")",
       {"(cmp 0..5 > (var x) (long 1))", "(cmp 10..15 > (var y) (long 2))", "(pred 19..32 B::\"b\" ev)"}},
  };
  std::string faults;
  std::vector<ast::TopPart> parts;
  for (const Case& c : cases) {
    const ast::Condition condition = read(c.text);
    ast::top_parts(condition, parts);
    std::vector<std::string> seen;
    for (const ast::TopPart& part : parts) seen.push_back((part.negated ? "!" : "") + ast::to_sexpr(*part.node));
    if (seen != c.parts) {
      faults += c.text + ":";
      for (const std::string& s : seen) faults += " " + s;
      faults += "\n";
    }
  }
  EXPECT_EQ(faults, "");
  // A long chain is that many parts, found without a frame per link.
  const ast::Condition chain = read("x > 1" + repeat(" && x > 1", 99999));
  tight_stack::TightStack tight(64 * 1024);
  ast::top_parts(chain, parts);
  EXPECT_EQ(parts.size(), 100000u);
}

// Every length of chain and run reads, and the deepest texts the readers take (written
// `max_written_nesting` levels deep) lie within the count, so the readers' count refuses only
// what a change of either limit would let through, and the lowering's count what expansion builds.
TEST(TemporalNesting, ReadersTakeLongChainsAndRunsAndTheDeepestTextsWithinTheCount) {
  const std::size_t deepest = max_written_nesting;
  const std::vector<std::string> texts = {
      p + repeat(" && " + p, 100000),
      repeat("!", 100000) + p,
      repeat("!(" + p + " && ", deepest - 1) + p + repeat(")", deepest - 1),  // and the predicate's `{}`
  };
  for (const std::string& text : texts) {
    auto block = Temporal::parse(text, {0, text.size()});
    EXPECT_TRUE(block) << text.substr(0, 60) << ": " << block.error().message();
    if (block) EXPECT_LE(ast::nesting(block->condition), ast::max_nesting);
  }
  // The texts whose trees nest deepest for their written depth: arrays (a term a level) and
  // aggregates in comparisons (comparison, term, aggregate and body for each `where`).
  const std::vector<std::string> bodies = {
      R"(A::"a"::ev { f: )" + repeat("[", deepest - 1) + "1" + repeat("]", deepest - 1) + " }",
      repeat("count for (t: Timepoint). where ", deepest - 1) + "tp(t)" + repeat(" > 1", deepest - 1),
  };
  for (const std::string& text : bodies) {
    auto body = parse_macro_body(text);
    ASSERT_TRUE(body) << text.substr(0, 60) << ": " << body.error().message();
    const std::size_t levels = std::visit([](const auto& tree) { return ast::nesting(tree); }, *body);
    EXPECT_GE(levels, deepest) << text.substr(0, 60);
    EXPECT_LT(levels, ast::max_nesting) << text.substr(0, 60);
  }
  EXPECT_NE(nested_too_deeply_message().find(std::to_string(ast::max_nesting) + " levels"), std::string::npos);
}

}  // namespace
