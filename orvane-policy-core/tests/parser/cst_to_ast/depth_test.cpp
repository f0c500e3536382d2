// Nesting depth: deep input is refused with an error, never a crash; moderate depth converts.
#include <gtest/gtest.h>

#include "conversion_support.h"

namespace {

using namespace conversion_support;

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Depth, ModerateNestingConverts) {
  std::string text = nested(500, "[", "1", "]");
  auto out = convert_both(text);
  EXPECT_EQ(out.policy_tree.errors, std::vector<std::string>{});
  EXPECT_EQ(out.policy_tree.text, text);
  EXPECT_EQ(out.data_model.text, text);
}

// The one error of converting `node` with builder B: its kind and message, and whether it is
// located at an expression of the nesting (one opening with `open`, or a record's key).
template <class B>
std::pair<std::string, bool> only_error(const cst::Node<cst::Expr>& node, char open) {
  auto converted = cst_to_ast::to_expr<B>(node);
  if (converted) return {"converted", false};
  const ParseErrors& errors = converted.error();
  if (errors.size() != 1) return {std::to_string(errors.size()) + " errors", false};
  const auto* error = std::get_if<ToASTError>(&errors.front().error);
  if (!error) return {"syntax error", false};
  auto snippet = error->loc ? error->loc->snippet() : std::nullopt;
  return {std::string(error->kind.name()) + ": " + error->message(), snippet && (snippet->front() == open || *snippet == "a")};
}

TEST(Depth, DeepNestingFailsWithTheRecursionLimit) {
  for (auto [open, close] : {std::pair{"(", ")"}, std::pair{"[", "]"}, std::pair{"{a: ", "}"}}) {
    auto policy = parse_condition(nested(30000, open, "1", close));
    ASSERT_TRUE(policy) << open;
    const auto& node = condition_of(*policy);
    for (auto [what, at_bracket] : {only_error<cst_to_ast::AstBuilder>(node, open[0]),
                                    only_error<est::Builder>(node, open[0])}) {
      EXPECT_EQ(what, "RecursionLimit: recursion limit reached") << open;
      EXPECT_TRUE(at_bracket) << open;
    }
  }
}

}  // namespace
