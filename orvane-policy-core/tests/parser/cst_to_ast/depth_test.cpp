// Nesting depth: a count limits it, so both builders give the same outcome for the same text
// whatever stack they use; deep input is refused with one error, never a crash.
#include <gtest/gtest.h>

#include <functional>

#include "conversion_support.h"

namespace {

using namespace conversion_support;
using cst_to_ast::max_expression_nesting;

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Depth, ModerateNestingConverts) {
  std::string text = nested(max_expression_nesting / 2, "[", "1", "]");
  auto out = convert_both(text);
  EXPECT_EQ(out.policy_tree.errors, std::vector<std::string>{});
  EXPECT_EQ(out.policy_tree.text, text);
  EXPECT_EQ(out.data_model.text, text);
}

// The outcome of converting `node` with builder B: "converted", or its one error's kind and
// message (marked when that error is not located at the expression that is one level too deep,
// which begins with `first`), or how many errors there were.
template <class B>
std::string outcome(const cst::Node<cst::Expr>& node, char first) {
  auto converted = cst_to_ast::to_expr<B>(node);
  if (converted) return "converted";
  const ParseErrors& errors = converted.error();
  if (errors.size() != 1) return std::to_string(errors.size()) + " errors";
  const auto* error = std::get_if<ToASTError>(&errors.front().error);
  if (!error) return "syntax error";
  auto snippet = error->loc ? error->loc->snippet() : std::nullopt;
  bool located = snippet && !snippet->empty() && snippet->front() == first;
  return std::string(error->kind.name()) + ": " + error->message() + (located ? "" : " (elsewhere)");
}

struct DeepCase {
  const char* what;
  std::function<std::string()> text;
  // The first character of the expression one level too deep, where the error points.
  char first;
  bool converts;
};
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.what; }

class DeepNesting : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepNesting, SameOutcomeInBothBuilders) {
  const DeepCase& c = GetParam();
  auto policy = parse_condition(c.text());
  ASSERT_TRUE(policy);
  const auto& node = condition_of(*policy);
  const std::string expected = c.converts ? "converted" : "RecursionLimit: recursion limit reached";
  EXPECT_EQ(outcome<cst_to_ast::AstBuilder>(node, c.first), expected);
  EXPECT_EQ(outcome<est::Builder>(node, c.first), expected);
}

// `if 1 then 1 else if 1 then 1 else ... 1`: each `if` is the else branch of the one before.
std::string nested_ifs(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "if 1 then 1 else ";
  return text + "1";
}

// The condition itself is one level: `depth` levels of brackets inside it make depth + 1.
const std::size_t deepest = max_expression_nesting - 1;

std::vector<DeepCase> limits_deep_nesting_cases() {
  return {
        // A parenthesised right operand opens a level; the condition's own parentheses are its
        // first level.
        DeepCase{"parentheses at the limit",
                 [] { return nested(max_expression_nesting, "(1 + ", "1", ")"); }, '1', true},
        DeepCase{"parentheses past the limit",
                 [] { return nested(max_expression_nesting + 1, "(1 + ", "1", ")"); }, '1', false},
        // Parentheses around a first operand, or around nothing else, open no level.
        DeepCase{"30,000 parentheses", [] { return nested(30000, "(", "1", ")"); }, '1', true},
        DeepCase{"30,000 parenthesised first operands", [] { return nested(30000, "(", "1", " + 1)"); }, '1', true},
        DeepCase{"sets at the limit", [] { return nested(deepest, "[", "1", "]"); }, '1', true},
        DeepCase{"sets past the limit", [] { return nested(deepest + 1, "[", "1", "]"); }, '1', false},
        // A record's key is an expression one level down, like its value, and comes first.
        DeepCase{"records past the limit", [] { return nested(deepest + 1, "{a: ", "1", "}"); }, 'a', false},
        DeepCase{"calls past the limit", [] { return nested(deepest + 1, "ip(", "\"1.1.1.1\"", ")"); }, '"',
                 false},
        // The parts of the last `if` within the limit are the deepest expressions.
        DeepCase{"ifs at the limit", [] { return nested_ifs(deepest); }, '1', true},
        // Past the limit the three parts of the `if` that reaches it report one error.
        DeepCase{"ifs past the limit", [] { return nested_ifs(deepest + 1); }, '1', false},
        DeepCase{"3,000 nested ifs", [] { return nested_ifs(3000); }, '1', false},
        DeepCase{"100,000 nested ifs", [] { return nested_ifs(100000); }, '1', false},
        DeepCase{"4,000 nested sums", [] { return nested(4000, "(1 + ", "1", ")"); }, '1', false},
        DeepCase{"30,000 nested sums", [] { return nested(30000, "(1 + ", "1", ")"); }, '1', false},
        DeepCase{"30,000 sets", [] { return nested(30000, "[", "1", "]"); }, '[', false},
        DeepCase{"30,000 records", [] { return nested(30000, "{a: ", "1", "}"); }, 'a', false}};
}

INSTANTIATE_TEST_SUITE_P(Limits, DeepNesting, ::testing::ValuesIn(limits_deep_nesting_cases()));

// Errors gathered below the limit are not reported beside it: too deep input gives one error.
TEST(Depth, TheLimitIsTheOnlyErrorReported) {
  auto policy = parse_condition("[foo, " + nested(deepest, "[", "bar", "]") + ", baz]");
  ASSERT_TRUE(policy);
  EXPECT_EQ(outcome<cst_to_ast::AstBuilder>(condition_of(*policy), 'b'), "RecursionLimit: recursion limit reached");
  EXPECT_EQ(outcome<est::Builder>(condition_of(*policy), 'b'), "RecursionLimit: recursion limit reached");
}

}  // namespace
