// Input nested far deeper than any call stack could follow: parsing, copying, printing and
// dropping the tree must neither recurse per level nor fail.
#include <gtest/gtest.h>

#include <string>

#include "orvane_policy_core/parser/cst_printer.h"
#include "orvane_policy_core/parser/text_to_cst.h"
#include "support/small_stack.h"

namespace {

using namespace orvane_policy_core::parser;

// Every test runs on a 256 KiB stack, a thirty-second of a main thread's 8 MiB, with a
// twenty-fifth of the levels that stack would need: fewer bytes a level than the main thread
// gives, and a known stack whatever limit the process was started with.
constexpr std::size_t deep_stack = 256 * 1024;
constexpr std::size_t depth = 4000;
// Other nesting forms go through the same loop; a smaller depth keeps the run short.
constexpr std::size_t other_depth = 800;

template <class F>
void on_deep_stack(F f) {
  orvane_policy_core::testing_support::on_small_stack(deep_stack, f);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string in_policy(const std::string& body) {
  return "permit(principal, action, resource) when { " + body + " };";
}

struct DeepCase {
  const char* name;
  std::string body;
  std::string printed;  // how the condition prints back
};

TEST(DeepInput, NestedExpressionsParseCopyPrintAndDrop) {
  on_deep_stack([&] {
    const std::size_t d = other_depth;
    const std::vector<DeepCase> cases = {
        {"parentheses", repeat("(", depth) + "1" + repeat(")", depth), repeat("(", depth) + "1" + repeat(")", depth)},
        {"sets", repeat("[", d) + repeat("]", d), repeat("[", d) + repeat("]", d)},
        {"negations", repeat("!(", d) + "x" + repeat(")", d), repeat("!(", d) + "x" + repeat(")", d)},
        {"conditionals", repeat("if a then ", d) + "b" + repeat(" else c", d),
         repeat("if a then ", d) + "b" + repeat(" else c", d)},
        {"records", repeat("{a: ", d) + "1" + repeat("}", d), repeat("{a: ", d) + "1" + repeat("}", d)},
        {"calls", repeat("f(", d) + "1" + repeat(")", d), repeat("f(", d) + "1" + repeat(")", d)},
    };
    for (const auto& c : cases) {
      auto policy = parse_policy(in_policy(c.body));
      ASSERT_TRUE(policy) << c.name << ": " << policy.error().message();
      const auto& expr = *policy->node->impl.conds.at(0).node->expr;
      EXPECT_EQ(cst::to_text(cst::view(expr)), c.printed) << c.name;
      if (c.name == std::string("parentheses")) {
        auto copy = *policy;  // deep copy, dropped at the end of the scope
        EXPECT_EQ(copy.loc->end(), policy->loc->end());
      }
    }
  });
}

TEST(DeepInput, LongFlatChainsStayFlat) {
  on_deep_stack([&] {
    auto policy = parse_policy(in_policy("a" + repeat(" && a", other_depth)));
    ASSERT_TRUE(policy);
    const auto& expr = *policy->node->impl.conds.at(0).node->expr;
    const auto& chain = std::get<cst::Node<cst::Or>>(expr.node->data().value);
    EXPECT_EQ(chain.node->initial.node->extended.size(), other_depth);
  });
}

TEST(DeepInput, ErrorsInDeepInputAreLocated) {
  on_deep_stack([&] {
    struct Case {
      const char* name;
      std::string text;
      std::vector<std::string> messages;
      std::size_t first_offset;
    };
    const std::string head = "permit(principal, action, resource) when { ";
    const std::vector<Case> cases = {
        // Never closed: the input ends while every level waits for its ")".
        {"unclosed", head + repeat("(", depth) + "1", {"unexpected end of input"}, head.size() + depth + 1},
        // An error at the bottom is repaired there; the tree built around it is dropped.
        {"repaired at the bottom", head + repeat("(", depth) + "1 + " + repeat(")", depth) + " };",
         {"unexpected token `)`"}, head.size() + depth + 4},
        // Every level holds one error: each one is repaired and reported, in order.
        {"one error per level", head + repeat("(1 + ) && (", 80) + "1" + repeat(")", 80) + " };",
         std::vector<std::string>(80, "unexpected token `)`"), head.size() + 5},
        // An error at every level on the way out: each one resumes at the innermost open level.
        {"stray brackets on the way out", head + repeat("(", 200) + "1" + repeat(" ] )", 200) + " };",
         std::vector<std::string>(200, "unexpected token `]`"), head.size() + 200 + 2},
        {"stray parentheses in nested lists", head + repeat("[1, ", 200) + "1" + repeat(" ) ]", 200) + " };",
         std::vector<std::string>(200, "unexpected token `)`"), head.size() + 4 * 200 + 2},
        {"token error at the bottom", head + repeat("(", depth) + "$" + repeat(")", depth) + " };", {"invalid token"},
         head.size() + depth},
    };
    for (const auto& c : cases) {
      auto result = parse_policy(c.text);
      ASSERT_FALSE(result) << c.name;
      std::vector<std::string> messages;
      for (const auto& error : result.error()) messages.push_back(error.message());
      EXPECT_EQ(messages, c.messages) << c.name;
      auto loc = std::get<ToCSTError>(result.error().front().error).loc();
      ASSERT_TRUE(loc) << c.name;
      EXPECT_EQ(loc->start(), c.first_offset) << c.name;
    }
  });
}

TEST(DeepInput, LongNamesAndReferences) {
  on_deep_stack([&] {
    auto name = parse_name("A" + repeat("::A", depth));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->node->path.size(), depth);
    auto ref = parse_ref("A" + repeat("::A", depth) + "::{" + repeat("a: 1, ", depth) + "}");
    ASSERT_TRUE(ref);
    EXPECT_EQ(std::get<cst::Ref::Record>(ref->node->value).rinits.size(), depth);
  });
}

}  // namespace
