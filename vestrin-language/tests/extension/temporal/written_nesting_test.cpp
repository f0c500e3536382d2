// How deeply a temporal text is written, counted on the text before it is parsed: what counts as a
// level and what does not, where a refusal points, and that every way of nesting the grammar has
// reads at the limit (so the grammar's own count never refuses first) and is refused one past it,
// through both entries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/direct_tree_check.h"
#include "vestrin_language/extension/temporal/direct_match.h"
#include "vestrin_language/extension/temporal/grammar.h"
#include "vestrin_language/extension/temporal/parse.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/peg/direct_matcher.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension::temporal;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The span of `piece`'s first occurrence at or after `from`, through `length` bytes (its own
// length when none is given).
error::Span at(std::string_view text, std::string_view piece, std::size_t from = 0,
               std::optional<std::size_t> length = std::nullopt) {
  const std::size_t start = text.find(piece, from);
  return {start, start + length.value_or(piece.size())};
}

// A condition without brackets of its own.
const std::string q = "1 == 1";

TEST(TemporalWrittenNesting, WhatCountsAsALevelAndWhereARefusalPoints) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::optional<error::Span> past;
  };
  const std::string three = "((( " + q + " )))";
  const std::string binders = "exists (x: T). exists (y: T). " + q;
  const std::string counts = "count for (t: T). where count for (u: T). where tp(t)";
  const std::string inside = "(exists (x: T). " + q + " && " + q + "  ) && " + q;
  const std::string unclosed = "(((" + q;
  const std::vector<Case> cases = {
      {three, 3, std::nullopt},
      // A bracket is refused from its opening to its closer.
      {three, 2, at(three, "( " + q + " )")},
      {"f([[1]], {})", 3, std::nullopt},
      {"f([[[1]]])", 3, at("f([[[1]]])", "[1]")},
      // Brackets in strings and comments are not written nesting.
      {R"(A::"a"::ev { f: "((([[[{{{" } && x == "\"((")", 1, std::nullopt},
      {"// (((\n(" + q + ")", 1, std::nullopt},
      // An `exists` body is a level to the bracket around it (or the end); its binder one more
      // while it is open.
      {binders, 3, std::nullopt},
      {binders, 2, at(binders, "(y: T)")},
      {inside, 1, at(inside, "exists (x: T). " + q + " && " + q)},
      // So is an aggregate's `where` body, after its binders' `).`.
      {counts, 3, std::nullopt},
      {counts, 2, at(counts, "(t)")},
      {counts, 1, at(counts, "(u: T)")},
      {"count for (t: T). wheretp(t)", 2, std::nullopt},  // `where` needs no word boundary
      {"count for (t: T). wheretp(t)", 1, at("count for (t: T). wheretp(t)", "(t)")},
      // The words alone are no level: a macro named `exists`, fields and variables named `where`.
      {"(exists(a) && exists(b) && exists(c))", 2, std::nullopt},
      {R"((A::"a"::ev { where: 1, where: 2, where: where }))", 2, std::nullopt},
      {"(context.where == 1 && context.where == 2)", 1, std::nullopt},
      // Not closed: to the last token.
      {unclosed, 2, at(unclosed, "(" + q)},
      {"", 0, std::nullopt},
      {"(", 0, error::Span{0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(written_deeper_than(c.text, c.limit), c.past) << c.text << " / " << c.limit;
}

// Every way of nesting, written `depth` levels deep.
struct Shape {
  std::string name;
  bool block;  // a block's condition (else a macro body, read without the checks)
  std::function<std::string(std::size_t)> text;
};

std::string through(std::string_view opening, std::string_view innermost, std::string_view closing, std::size_t n) {
  return repeat(opening, n) + std::string(innermost) + repeat(closing, n);
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"parentheses", true, [](std::size_t d) { return through("(", q, ")", d); }},
      {"`!(` and `&&`", true, [](std::size_t d) { return through("!(" + q + " && ", q, ")", d); }},
      {"formerly", true, [](std::size_t d) { return through("formerly within 1h (", q, ")", d); }},
      {"previous under `!`", true, [](std::size_t d) { return through("!previous within 1h (", q, ")", d); }},
      {"since anchors", true, [](std::size_t d) { return through(q + " since within 1h (", q, ")", d); }},
      {"exists", false, [](std::size_t d) { return repeat("exists (x: Long). ", d - 1) + q; }},
      {"arrays", true, [](std::size_t d) { return R"(A::"a"::ev { f: )" + through("[", "1", "]", d - 1) + " }"; }},
      {"macro calls", false, [](std::size_t d) { return through("f(", "?s", ")", d); }},
      {"calls in comparisons", true, [](std::size_t d) { return through("f(", "1", ")", d) + " > 3"; }},
      {"aggregates", false,
       [](std::size_t d) { return repeat("count for (t: Timepoint). where ", d - 1) + "tp(t)" + repeat(" > 1", d - 1); }},
      {"parenthesized aggregates", false,
       [](std::size_t d) { return through("(count for (t: Timepoint). where ", "t > 0", ") > 1", d / 2); }},
      {"aggregates in fields", false,
       [](std::size_t d) {
         return through(R"(A::"a"::ev { f: count for (t: Timepoint). where )", "t > 0", " }", d / 2);
       }},
      {"aggregates in call arguments", true,
       [](std::size_t d) { return through("f(count for (t: Timepoint). where ", "t > 0", ")", d / 2) + " > 1"; }},
  };
  return all;
}

std::optional<TemporalError> read(const Shape& shape, const std::string& text) {
  if (shape.block) {
    auto block = Temporal::parse(text, {0, text.size()});
    if (block) return std::nullopt;
    return block.error();
  }
  auto body = parse_macro_body(text);
  if (body) return std::nullopt;
  return body.error();
}

TEST(TemporalWrittenNesting, EveryWayOfNestingReadsAtTheLimitAndIsRefusedPastIt) {
  std::string faults;
  for (const Shape& shape : shapes()) {
    for (std::size_t depth : {max_written_nesting - 1, max_written_nesting}) {
      const std::string text = shape.text(depth);
      EXPECT_EQ(written_deeper_than(text, depth), std::nullopt) << shape.name;
      if (auto error = read(shape, text)) faults += shape.name + " at " + std::to_string(depth) + ": " + error->message() + "\n";
    }
    // The shapes that add two levels a step pass by two.
    for (std::size_t depth : {max_written_nesting + 1, max_written_nesting + 2, 100 * max_written_nesting}) {
      const std::string text = shape.text(depth);
      if (!written_deeper_than(text, max_written_nesting)) continue;
      const std::optional<TemporalError> error = read(shape, text);
      if (!error || error->message() != written_too_deeply_message() || !error->span() ||
          error->span()->start >= error->span()->end) {
        faults += shape.name + " at " + std::to_string(depth) + ": " + (error ? error->message() : "read") + "\n";
      }
    }
    EXPECT_TRUE(written_deeper_than(shape.text(max_written_nesting + 2), max_written_nesting)) << shape.name;
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ(written_too_deeply_message(),
            "this temporal condition is written more than " + std::to_string(max_written_nesting) +
                " levels deep (each `(`, `[` or `{` not yet closed, each `exists` body and each aggregate's `where` "
                "body counts as one level); nest it less deeply");
}

// A text of checked written depth is read by the direct matcher at every depth the entries take,
// with the grammar's tree (the memoised grammar costs far more on deep texts); the same text with
// a fault at its end is declined, and the grammar refuses it with its own report.
TEST(TemporalWrittenNesting, TheDirectMatcherReadsEveryWayOfNestingToTheLimitAsTheGrammarDoes) {
  const std::shared_ptr<const peg::Grammar> grammar = *TemporalParser::grammar();
  const peg::Grammar& compiled = *grammar;
  // Where the stack left holds the grammar's whole count (a release build's 8 MiB main thread);
  // under the sanitizers' larger frames the matcher may decline the deepest, never disagree.
  const bool must_take = peg::direct_nesting_allowed(peg::max_rule_nesting) == peg::max_rule_nesting;
  std::size_t faulty = 0;
  for (const Shape& shape : shapes()) {
    const Rule entry = shape.block ? Rule::condition_entry : Rule::temporal_macro_body_entry;
    // An aggregate as a call's argument is read as a condition and then as a term, twice a
    // level, so deep ones spend the matcher's call budget (the memoised grammar reads them).
    const bool read_twice = shape.name == "aggregates in call arguments";
    for (std::size_t depth : {std::size_t{2}, max_written_nesting / 2, max_written_nesting}) {
      const std::string text = shape.text(depth);
      ASSERT_EQ(written_deeper_than(text, max_written_nesting), std::nullopt) << shape.name;
      SCOPED_TRACE(shape.name + " at " + std::to_string(depth));
      peg::testing::expect_direct_agrees(TemporalParser::parse(entry, text),
                                         match_directly(entry, text, WrittenDepth::checked), compiled, text,
                                         must_take && (depth == 2 || !read_twice));
      for (const std::string& fault : {text + " &&", text + ")", text + " since"}) {
        const peg::ParseResult grammar = TemporalParser::parse(entry, fault);
        faulty += grammar ? 0 : 1;
        peg::NodeStore room;
        bool refused = false;
        peg::testing::expect_direct_agrees(grammar, match_directly(entry, fault, room, WrittenDepth::checked, refused),
                                           compiled, fault);
        // Refused outright (so the grammar runs only to report), unless it declined first.
        if (must_take && !read_twice) EXPECT_TRUE(refused) << fault.substr(fault.size() - 20);
      }
    }
  }
  EXPECT_EQ(faulty, shapes().size() * 3 * 3);
  // Where the depth is not known to be checked, the matcher keeps its margin.
  const std::string calls = through("f(", "?s", ")", max_written_nesting);
  EXPECT_FALSE(match_directly(Rule::temporal_macro_body_entry, calls));
  if (must_take) EXPECT_TRUE(match_directly(Rule::temporal_macro_body_entry, calls, WrittenDepth::checked));
}

// The refusal points at the construct that passed the limit, in the text's own offsets.
TEST(TemporalWrittenNesting, RefusalsPointAtTheFirstConstructPastTheLimit) {
  const std::string text = through("(", q, ")", max_written_nesting + 5) + " && " + q;
  auto block = Temporal::parse(text, {100, 100 + text.size()});
  ASSERT_FALSE(block);
  EXPECT_EQ(block.error().message(), written_too_deeply_message());
  const std::size_t start = max_written_nesting;
  const std::size_t end = text.size() - (4 + q.size()) - max_written_nesting;
  EXPECT_EQ(block.error().span(), (error::Span{start, end}));
  auto body = parse_macro_body(repeat("exists (x: Long). ", max_written_nesting + 1) + q);
  ASSERT_FALSE(body);
  const std::size_t binder = (max_written_nesting - 1) * 18 + 7;
  EXPECT_EQ(body.error().span(), (error::Span{binder, binder + 9}));
}

}  // namespace

