// Inputs that grow long or deep. Nested macro calls are read twice per level by the choice
// orders (once as a comparison operand, once as a call), so they finish only because the
// runtime never re-runs a rule at a position: at depth 60 a re-running matcher would need on
// the order of 2^60 steps.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "vestrin_language/extension/temporal/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

// Reserves the final size up front, so building the million-fold texts below doesn't reallocate;
// zero repeats give an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Scans the tree's records by index instead of descending from node to node, so the count uses no
// stack however deep the tree is.
std::size_t count_nodes(const peg::ParseTree& tree, Rule rule) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree.record(i).rule == rule_number(rule)) ++count;
  }
  return count;
}

// The text is an owned string because it is assembled at run time; a view of the temporary made by
// `repeat` would dangle.
struct Shape {
  std::string_view name;
  Rule start;
  std::string text;
  Rule counted;
  std::size_t expected_count;
};

// The node counts also show that abandoned attempts leave nothing behind: in the compared row each
// call is tried in more than one role, yet exactly 60 `call` nodes remain.
TEST(TemporalGrammarScaling, ChoicesThatReadTheSameTextTwiceStayLinear) {
  constexpr std::size_t depth = 60;
  const Shape shapes[] = {
      {"nested calls", Rule::condition_entry, repeat("f(", depth) + repeat(")", depth), Rule::call,
       depth},
      {"nested calls compared", Rule::condition_entry,
       repeat("f(", depth) + "1" + repeat(")", depth) + " > 3", Rule::call, depth},
      {"nested aggregates", Rule::condition_entry,
       repeat("(count for ($t: T). where ", depth) + "?s" + repeat(") > 0", depth),
       Rule::count_expr, depth},
      {"nested windows", Rule::condition_entry,
       repeat("formerly within 1h (", depth) + "?s" + repeat(")", depth), Rule::once_op, depth},
      {"nested parentheses", Rule::condition_entry, repeat("(", depth) + "?s" + repeat(")", depth),
       Rule::parenthesized, depth},
  };
  for (const Shape& shape : shapes) {
    auto parsed = TemporalParser::parse(shape.start, shape.text);
    // Must be fatal, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << shape.name << " failed at " << parsed.error().position;
    EXPECT_EQ(count_nodes(*parsed, shape.counted), shape.expected_count) << shape.name;
  }
}

TEST(TemporalGrammarScaling, LongChainsParseAsSiblings) {
  constexpr std::size_t n = 4000;
  // The first element is written out and the rest repeated n - 1 times, giving n siblings. The
  // array row differs: 4000 ones, the closing `2`, the array itself and the `x` on the left are
  // all terms, hence n + 3 = 4003. The newline in the conjunction piece ends its comment; without
  // it the comment would swallow the remaining conjuncts.
  const Shape shapes[] = {
      {"conjunction", Rule::condition_entry, "f()" + repeat(" && !g($t) // c\n", n - 1),
       Rule::conjunct_or_since, n},
      {"arguments", Rule::condition_entry, "f(1h" + repeat(", ?s", n - 1) + ")", Rule::call_arg, n},
      {"field blocks", Rule::condition_entry, "?s" + repeat(" { a.b: 1, c: \"x\" }", n),
       Rule::field_block, n},
      {"array", Rule::condition_entry, "x == [" + repeat("1, ", n) + "2]", Rule::term, n + 3},
      {"binders", Rule::temporal_macro_body_entry,
       "count for ($t: T)" + repeat(", ($t: Ns::T)", n - 1) + ". where ?s", Rule::typed_binder, n},
  };
  for (const Shape& shape : shapes) {
    auto parsed = TemporalParser::parse(shape.start, shape.text);
    ASSERT_TRUE(parsed) << shape.name << " failed at " << parsed.error().position;
    EXPECT_EQ(count_nodes(*parsed, shape.counted), shape.expected_count) << shape.name;
  }
}

// Running out of depth has to come back as an ordinary failure carrying a flag, not as a crash.
// The last two texts are never closed, which doesn't matter because the limit is hit on the way
// down.
TEST(TemporalGrammarScaling, NestingBeyondTheStackFailsWithTheRecursionFlag) {
  constexpr std::size_t depth = 1000000;
  const std::string texts[] = {
      repeat("(", depth) + "?s" + repeat(")", depth),
      repeat("f(", depth),
      repeat("!formerly within 1h (", depth),
  };
  for (const std::string& text : texts) {
    auto parsed = TemporalParser::parse(Rule::condition_entry, text);
    ASSERT_FALSE(parsed);
    // Only the first 40 characters are printed, as these texts run to millions.
    EXPECT_TRUE(parsed.error().recursion_limit_reached) << text.substr(0, 40);
  }
}

}  // namespace
