// Policy text read into the policy tree, printed, and read again gives the same tree: the
// printed text of the second reading equals that of the first.
#include <gtest/gtest.h>

#include "conversion_support.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace {

using namespace conversion_support;
using namespace orvane_policy_core::parser::cst_to_ast;

// The parameter is a view of a string literal, so the text stays valid for the whole run.
class RoundTrip : public ::testing::TestWithParam<std::string_view> {};

// The sequence is read, print, read, print. The two printed texts are compared, not the input with
// its print, so a corpus entry may use its own spacing, annotation order or parentheses.
TEST_P(RoundTrip, PrintedTreeReadsBackToItself) {
  auto first = parse_policy_or_template_to_est(GetParam());
  ASSERT_TRUE(first) << describe(first.error()).front();
  auto printed = est::to_text(*first);
  ASSERT_TRUE(printed) << printed.error().message();
  auto second = parse_policy_or_template_to_est(*printed);
  // Shows the printed text with the error, since a failure here means that the printer wrote
  // something the reader refuses.
  ASSERT_TRUE(second) << *printed << "\n" << describe(second.error()).front();
  auto reprinted = est::to_text(*second);
  ASSERT_TRUE(reprinted);
  EXPECT_EQ(*reprinted, *printed);
}

// Every entry must convert without errors and be printable. `-9223372036854775808` is the smallest
// 64-bit integer: its digits alone exceed the largest one, 9223372036854775807, so the minus sign
// must stay attached to the number through both readings. Runs such as `!!!!` and `--` check that
// repeated unary operators survive printing.
std::vector<std::string_view> corpus_round_trip_cases() {
  return {
        "permit(principal, action, resource);",
        "forbid(principal == User::\"alice\", action == Action::\"read\", resource in Folder::\"f\");",
        "permit(principal is User in Group::\"g\", action in [Action::\"a\", Ns::Action::\"b\"], resource is Doc);",
        "permit(principal == ?principal, action, resource in ?resource) when { resource.owner == principal };",
        "@id(\"p1\") @note(\"tab\\there \\u{e9}\") @flag permit(principal, action, resource)\n"
        "  when { context.a > 1 && context.b >= 2 || context.c != 3 } unless { principal.age <= -5 };",
        "permit(principal, action, resource) when { if principal has a.b then principal.a.b else \"x\" };",
        "permit(principal, action, resource) when { principal.name like \"a*b\\*c\" && !(resource is Doc) };",
        "permit(principal, action, resource) when { principal is User in resource.readers };",
        "permit(principal, action, resource) when { [1, -2, \"three\", true, {a: 1, \"b c\": [context]}] "
        "== context.list };",
        "permit(principal, action, resource) when { context.tags.hasTag(\"k\") && context.tags.getTag(\"k\") == 1 };",
        "permit(principal, action, resource) when { ip(\"10.0.0.1\").isInRange(ip(\"10.0.0.0/8\")) && "
        "decimal(\"1.5\").lessThan(decimal(\"2\")) };",
        "permit(principal, action, resource) when { context[\"user-agent\"] like \"*x*\" && context has \"a b\" };",
        "permit(principal, action, resource) when { -9223372036854775808 < 1 - 2 + 3 * -4 };",
        "permit(principal, action, resource) when { resource.set.containsAll([1]) || resource.set.isEmpty() };",
        "permit(principal, action, resource) when { !!!!principal.ok && --context.n == 1 };"};
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTrip, ::testing::ValuesIn(corpus_round_trip_cases()));

// A flat chain prints with its compound first operands in parentheses, so its text nests once
// per operand; that text reads back without nesting once per operand.
struct ChainCase {
  // Label for test output; the generated policy itself would be far too long to show.
  const char* what;
  const char* first;
  // Appended verbatim for each further term, so it carries its own operator and spacing.
  const char* link;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.what; }

class LongChains : public ::testing::TestWithParam<ChainCase> {};

// Guards against reading that recurses once per operand, both on the flat input and on the deeply
// parenthesised text printed from it.
TEST_P(LongChains, TenThousandTermsPrintAndReadBack) {
  const ChainCase& c = GetParam();
  constexpr std::size_t terms = 10000;
  std::string text = "permit(principal, action, resource) when { " + std::string(c.first);
  // Starts at 1 because `first` is already a term: 10000 terms need 9999 links.
  for (std::size_t i = 1; i < terms; ++i) text += c.link;
  text += " };";
  auto first = parse_policy_or_template_to_est(text);
  ASSERT_TRUE(first) << c.what << ": " << describe(first.error()).front();
  auto printed = est::to_text(*first);
  ASSERT_TRUE(printed) << c.what << ": " << printed.error().message();
  // The innermost pair has no parentheses around its first operand, and the outermost operation
  // has none around itself, which leaves `terms - 2`. With 4 terms, `1 + 1 + 1 + 1` prints as `((1
  // + 1) + 1) + 1`, with two opening ones.
  EXPECT_NE(printed->find("{ " + std::string(terms - 2, '(') + c.first + c.link + ")"), std::string::npos)
      << c.what << ": " << printed->substr(0, 120);
  auto second = parse_policy_or_template_to_est(*printed);
  ASSERT_TRUE(second) << c.what << ": " << describe(second.error()).front();
  auto reprinted = est::to_text(*second);
  ASSERT_TRUE(reprinted);
  // A plain boolean check, so a mismatch prints the label and not two texts of tens of thousands
  // of characters.
  EXPECT_TRUE(*reprinted == *printed) << c.what;
}

// Covers the binary operators that chain as well as attribute and index access, which nest through
// their first operand in the same way.
std::vector<ChainCase> operators_long_chains_cases() {
  return {
      ChainCase{"+", "1", " + 1"}, ChainCase{"-", "1", " - 1"}, ChainCase{"*", "1", " * 2"},
      ChainCase{"&&", "principal", " && resource"}, ChainCase{"||", "principal", " || resource"},
      ChainCase{".a", "principal", ".a"}, ChainCase{"[\"a b\"]", "principal", "[\"a b\"]"}};
}

INSTANTIATE_TEST_SUITE_P(Operators, LongChains, ::testing::ValuesIn(operators_long_chains_cases()));

}  // namespace
