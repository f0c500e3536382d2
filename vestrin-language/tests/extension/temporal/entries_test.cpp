// The two parse entries as the front end calls them, and the grammar runtime's memo as they rely
// on it: the memoised and the plain matcher give the same outcome on the same texts, and nested
// macro calls (read twice per level by the grammar's choices) stay fast.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/peg_sexpr.h"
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

// Node spans reach the next token or the end of the text (the `exists` here takes the trailing
// blanks); a chain's spans run from its first operand to its last.
TEST(TemporalEntries, BlocksKeepTheirSpanAndCountInnerSpansFromTheBlockText) {
  const std::string text = R"(  exists (x: T). A::"a"::ev { f: x } && x > 3  )";
  auto parsed = Temporal::parse(text, {40, 40 + text.size()});
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->span, (error::Span{40, 40 + text.size()}));
  EXPECT_EQ(
      ast::to_sexpr(parsed->condition),
      R"((exists 2..47 (x: T) (and 17..45 (pred 17..36 A::"a" ev (f (var x))) (cmp 40..45 > (var x) (long 3)))))");
}

TEST(TemporalEntries, MacroBodiesAreBuiltButNotChecked) {
  // A bare aggregate is a macro body, never a block.
  const std::string aggregate = "count for ($t: Timepoint). where tp($t)";
  auto body = parse_macro_body(aggregate);
  ASSERT_TRUE(body);
  ASSERT_TRUE(std::holds_alternative<ast::AggExpr>(*body));
  EXPECT_EQ(ast::to_sexpr(std::get<ast::AggExpr>(*body)),
            "(count 0..39 (for ($t: Timepoint)) (tp 33..39 $t))");
  auto block = Temporal::parse(aggregate, {});
  ASSERT_FALSE(block);
  EXPECT_EQ(block.error().message(), "unexpected end of input, expected comparison operator");

  // Free variables and parameters as binders wait for the checks after expansion.
  for (std::string_view text :
       {R"(A::"a"::ev { f: x } && x > y)", "exists (x: T). x > 1", "x > 3 && ?s"}) {
    auto unchecked = parse_macro_body(text);
    ASSERT_TRUE(unchecked) << text;
    EXPECT_TRUE(std::holds_alternative<ast::Condition>(*unchecked)) << text;
    EXPECT_FALSE(Temporal::parse(text, {})) << text;
  }
}

// Every failure is the user's message, located in the text it was read from: a grammar failure
// at the offending token's first byte, the others at their construct.
TEST(TemporalEntries, FailuresAreUserMessagesAtTheirPlace) {
  auto hinted = parse_macro_body("let x = count for (y: T). where tp(y)");
  ASSERT_FALSE(hinted);
  EXPECT_FALSE(hinted.error().is_internal());
  EXPECT_EQ(hinted.error().span(), (error::Span{4, 5}));
  EXPECT_EQ(hinted.error().message(),
            "`let` is not recognized; to bind an aggregation result, use `exists (var: Type). "
            "((count/sum …) == var && …)`");
  auto unexpected = Temporal::parse("A::\"a\"::ev {} && && x", {7, 60});
  ASSERT_FALSE(unexpected);
  EXPECT_EQ(unexpected.error().message(), "unexpected token `&&`, expected temporal condition");
  EXPECT_EQ(unexpected.error().span(), (error::Span{17, 18}));
  auto ended = parse_macro_body("formerly within 1h ");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().span(), (error::Span{19, 20}));

  // Too deep: refused as the user's text, not as a defect, before it is parsed.
  auto deep = Temporal::parse(repeat("(", 1000000) + "?s" + repeat(")", 1000000), {});
  ASSERT_FALSE(deep);
  EXPECT_FALSE(deep.error().is_internal());
  EXPECT_EQ(deep.error().message(), written_too_deeply_message());
  EXPECT_EQ(deep.error().span(),
            (error::Span{max_written_nesting, 2000002 - max_written_nesting}));

  // The located failures: an integer beyond 64 bits, a bad escape in a string literal.
  auto huge = Temporal::parse("exists (n: Long). tp(n) && n >= 99999999999999999999", {7, 60});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "integer literal `99999999999999999999` does not fit in a signed 64-bit integer");
  EXPECT_EQ(huge.error().span(), (error::Span{32, 52}));
  auto escape = Temporal::parse(R"(exists (s: String). tp(s) && s == "a\q")", {7, 60});
  ASSERT_FALSE(escape);
  EXPECT_FALSE(escape.error().is_internal());
  EXPECT_EQ(escape.error().message(), "the input `\\q` is not a valid escape");
  EXPECT_EQ(escape.error().span(), (error::Span{34, 39}));
}

// A text past the parser's size limit: the user's fault, located at its start, through both
// entries and a block reader.
TEST(TemporalEntries, TextsPastTheSizeLimitAreRefusedAtTheirStart) {
  std::string text(peg::max_text_size + 1, ' ');
  text.replace(0, 7, "tp(?s) ");
  const std::string limit = "a text of " + std::to_string(text.size()) +
                            " bytes is longer than the parser's limit of " +
                            std::to_string(peg::max_text_size) + " bytes";
  const auto failure = [](const auto& result) { return result ? TemporalError("parsed") : result.error(); };
  BlockReader reader;
  const std::pair<const char*, TemporalError> outcomes[] = {
      {"block", failure(Temporal::parse(text, {3, 4}))},
      {"block reader", failure(reader.parse(text, {3, 4}))},
      {"macro body", failure(parse_macro_body(text))},
  };
  for (const auto& [entry, error] : outcomes) {
    EXPECT_FALSE(error.is_internal()) << entry;
    EXPECT_EQ(error.message(), limit) << entry;
    EXPECT_EQ(error.span(), (error::Span{0, 1})) << entry;
  }
  // The message alone, as the grammar report gives it.
  EXPECT_EQ(enhance_temporal_error(*peg::text_size_failure(text.size()), "let x = 1"), limit);
}

// Texts the memo must not change: successes, failures (their records), nested choices that read
// the same text twice, comments and whitespace.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = {
      "f(f(f(g(1, 5m, ?p))))",
      "f(f(1)) > 3 && g(h(x)) == y",
      R"(exists (x: T). A::"a"::ev { f: x } && !B::B::"b"::ev { g: x } { h: 1 } since within 1h C::"c"::ev {})",
      "(count for (x: T), ($t: Timepoint). where tp($t) && formerly within 2d (x == 3)) > (sum v "
      "for "
      "(v: Long). where previous within ?w (f(v)))",
      R"(x == [1, [2, "a\"b"], decimal("1.5"), Ns::E::"id", principal.a.b, context.c, *, _])",
      "f(  // comment\n  1h, (g()) , ?s { a.b: ?v } )",
      // Failures.
      "f(f(f(",
      "f(1) >",
      "formerly within 5x (f())",
      "exists (x: ). tp(x)",
      R"(A::"a"::ev { n: 1)",
      "let x = 3",
      "count for (x: T). where tp(x)",
      "",
  };
  return texts;
}

TEST(TemporalEntries, MemoisedAndPlainMatchersAgree) {
  auto grammar = TemporalParser::grammar();
  ASSERT_TRUE(grammar) << grammar.error();
  for (Rule start : {Rule::condition_entry, Rule::temporal_macro_body_entry}) {
    for (const std::string& text : corpus()) {
      const auto memoised = (*grammar)->parse(start, text, peg::ParseOptions{true});
      const auto plain = (*grammar)->parse(start, text, peg::ParseOptions{false});
      EXPECT_EQ(peg::testing::to_sexpr(memoised, **grammar),
                peg::testing::to_sexpr(plain, **grammar))
          << temporal_rule_name(start) << ": " << text;
      if (!memoised || !plain) continue;
      // The same trees build the same syntax trees.
      peg::Node a = *memoised->root()->first_child();
      peg::Node b = *plain->root()->first_child();
      if (a.is(Rule::condition)) {
        EXPECT_EQ(ast::to_sexpr(*build_condition(a)), ast::to_sexpr(*build_condition(b))) << text;
      } else {
        EXPECT_EQ(ast::to_sexpr(*build_agg_expr(a)), ast::to_sexpr(*build_agg_expr(b))) << text;
      }
    }
  }
}

// What one reader of a source's blocks gives for each block: what a fresh parse gives, whatever
// came before (a large block, a refused one, one the direct matcher declines).
TEST(TemporalEntries, ABlockReaderGivesEachBlockWhatAFreshParseGives) {
  std::string long_chain = "exists (x: T). A::\"a\"::ev { f: x }";
  for (int i = 0; i < 300; ++i) long_chain += " && x != " + std::to_string(i);
  const std::string nested_calls = repeat("f(", 24) + "x" + repeat(")", 24) + " > 1";
  std::vector<std::string> blocks = {long_chain,
                                     "exists (n: Long). tp(n) && n >= 99999999999999999999",
                                     R"(exists (x: T). A::"a"::ev { f: x } && x > 3)",
                                     nested_calls,
                                     long_chain,
                                     "tp(c)"};
  for (const std::string& text : corpus()) blocks.push_back(text);
  blocks.push_back(R"(exists (x: T). A::"a"::ev { f: x } && x > 3)");
  auto outcome = [](const std::expected<Temporal, TemporalError>& parsed) {
    if (!parsed) {
      const auto span = parsed.error().span();
      return "error " + parsed.error().message() +
             (span ? " at " + std::to_string(span->start) + ".." + std::to_string(span->end) : "") +
             (parsed.error().is_internal() ? " (internal)" : "");
    }
    return std::to_string(parsed->span.start) + ".." + std::to_string(parsed->span.end) + " " +
           ast::to_sexpr(parsed->condition);
  };
  BlockReader reader;
  std::size_t taken = 0;
  for (const std::string& text : blocks) {
    const error::Span span{3, 3 + text.size()};
    const auto fresh = Temporal::parse(text, span);
    taken += fresh.has_value();
    EXPECT_EQ(outcome(reader.parse(text, span)), outcome(fresh)) << text;
  }
  EXPECT_GE(taken, 5u);
}

// Each level of `f(f(...))` is read both as a comparison operand and as a call; a matcher that
// re-ran rules would take on the order of 2^30 steps here.
TEST(TemporalEntries, ThirtyNestedCallsParseInWellUnderASecond) {
  const std::string text = repeat("f(", 30) + "x" + repeat(")", 30) + " > 1";
  const auto start = std::chrono::steady_clock::now();
  auto parsed = Temporal::parse(text, {});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
  // The outer call is the comparison's operand; each inner one is a condition argument.
  const ast::Term& lhs = std::get<ast::Comparison>(parsed->condition.kind).lhs;
  const ast::Call* call = &std::get<ast::Call>(std::get<ast::Agg>(lhs.kind).agg->kind);
  int depth = 1;
  while (const auto* inner = std::get_if<ast::Box<ast::Condition>>(&call->args.at(0).kind)) {
    call = &std::get<ast::Call>((*inner)->kind);
    ++depth;
  }
  EXPECT_EQ(ast::to_sexpr(std::get<ast::Term>(call->args.at(0).kind)), "(var x)");
  EXPECT_EQ(depth, 30);
}

}  // namespace
