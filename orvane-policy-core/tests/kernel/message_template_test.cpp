/*
 * Checks the small text helpers that build messages: filling `{}` placeholders from a list of
 * values, a variant that reuses the last value, and joining with a separator.
 */
#include "orvane_policy_core/kernel/message_template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane_policy_core::kernel::fill_template;
using orvane_policy_core::kernel::fill_template_repeating;
using orvane_policy_core::kernel::joined;

TEST(MessageTemplate, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fill_template("a `{}` b `{}`", {"x", "y"}), "a `x` b `y`");
  // Surplus placeholders stay, surplus arguments are dropped.
  EXPECT_EQ(fill_template("{} {} {}", {"x"}), "x {} {}");
  EXPECT_EQ(fill_template("{}", {"x", "y"}), "x");
  // A filled value is never read as a placeholder.
  EXPECT_EQ(fill_template("{}{}", {"{", "}"}), "{}");
  // Only an adjacent pair of braces counts, so a spaced pair and a lone brace pass through.
  EXPECT_EQ(fill_template("{ } {", {"x"}), "{ } {");
}

TEST(MessageTemplate, RepeatingFillGivesTheLastValueToEveryFurtherPlaceholder) {
  EXPECT_EQ(fill_template_repeating("`{}` and `{}` and `{}`", {"x", "y"}), "`x` and `y` and `y`");
  EXPECT_EQ(fill_template_repeating("{} {}", {"x", "y", "z"}), "x y");
  // With no arguments there is no last value to repeat, so the placeholder stays.
  EXPECT_EQ(fill_template_repeating("none {}", {}), "none {}");
}

TEST(MessageTemplate, JoinsStringsAndViews) {
  // Empty items still get their separators.
  EXPECT_EQ(joined(std::vector<std::string>{"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(joined(std::vector<std::string_view>{"", "b"}, "::"), "::b");
  EXPECT_EQ(joined(std::vector<std::string>{}, ", "), "");
}

}  // namespace
