// The boxed optional that holds the values of the larger tree levels must behave exactly as the
// standard optional it stands in for, and copies of a boxed level must not share its box.
#include "orvane_policy_core/parser/cst.h"

#include <gtest/gtest.h>

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "parser/cst/tree_builders.h"

namespace {

using namespace tree_builders;
using orvane_policy_core::parser::Loc;

// The branch tests presence and not the number, so an input of 0 becomes a boxed 0 and only an
// absent input becomes an empty box.
HeapOptional<int> boxed(std::optional<int> value) {
  return value ? HeapOptional<int>(*value) : HeapOptional<int>(std::nullopt);
}

// Walks all ordered pairs of the list, so absent meets absent, absent meets present from both
// sides, and 7 meets 7. Each call to `boxed` builds a separate object, so equal pairs pass only
// when the contents are compared and not the addresses.
TEST(HeapOptional, ComparesAndOrdersAsTheStandardOptional) {
  const std::vector<std::optional<int>> values = {std::nullopt, -3, 0, 7, 7};
  for (const auto& a : values) {
    for (const auto& b : values) {
      SCOPED_TRACE((a ? std::to_string(*a) : "none") + " vs " + (b ? std::to_string(*b) : "none"));
      EXPECT_EQ(boxed(a) == boxed(b), a == b);
      // The standard optional places an absent value below any present one, so none against -3
      // must come out as less, and -3 against none as greater.
      EXPECT_EQ(boxed(a) <=> boxed(b), a <=> b);
    }
  }
}

// One boxed and one plain optional live through the whole table, and each step starts from what
// the previous one left. Reordering rows changes what they cover: "assign over value" needs a
// value already there, and "reset again" needs an empty target.
TEST(HeapOptional, AssignmentEmplaceAndResetFollowTheStandardOptional) {
  struct Step {
    const char* what;
    // Lambdas without captures convert to plain function pointers, and `auto&` lets the same body
    // be instantiated for either optional type.
    void (*boxed_step)(HeapOptional<std::string>&);
    void (*plain_step)(std::optional<std::string>&);
  };
  const std::vector<Step> steps = {
      {"assign value", [](auto& o) { o = std::string("alpha"); }, [](auto& o) { o = std::string("alpha"); }},
      {"assign over value", [](auto& o) { o = std::string("beta"); }, [](auto& o) { o = std::string("beta"); }},
      {"emplace", [](auto& o) { o.emplace(3, 'x'); }, [](auto& o) { o.emplace(3, 'x'); }},
      {"reset", [](auto& o) { o.reset(); }, [](auto& o) { o.reset(); }},
      {"reset again", [](auto& o) { o = std::nullopt; }, [](auto& o) { o = std::nullopt; }},
      {"emplace after reset", [](auto& o) { o.emplace("gamma"); }, [](auto& o) { o.emplace("gamma"); }},
      {"copy absent in", [](auto& o) { o = HeapOptional<std::string>(); }, [](auto& o) { o = std::nullopt; }},
  };
  HeapOptional<std::string> boxed_value;
  std::optional<std::string> plain_value;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.boxed_step(boxed_value);
    step.plain_step(plain_value);
    // Stops the test on a mismatch, because the dereference below is valid only when both sides
    // hold a value.
    ASSERT_EQ(boxed_value.has_value(), plain_value.has_value());
    EXPECT_EQ(static_cast<bool>(boxed_value), static_cast<bool>(plain_value));
    if (plain_value) {
      EXPECT_EQ(*boxed_value, *plain_value);
    }
  }
  EXPECT_THROW((void)HeapOptional<int>().value(), std::bad_optional_access);
}

TEST(HeapOptional, CopiesAreDeepAndMovesEmptyTheSource) {
  HeapOptional<std::string> original(std::string("shared?"));
  HeapOptional<std::string> copy = original;
  ASSERT_TRUE(copy.has_value());
  EXPECT_NE(&*copy, &*original);
  *copy = "changed";
  EXPECT_EQ(*original, "shared?");

  // Copy assignment into an empty target is checked apart from the copy construction above.
  HeapOptional<std::string> assigned;
  assigned = original;
  EXPECT_EQ(*assigned, "shared?");
  EXPECT_NE(&*assigned, &*original);

  // The address is taken before the move. Finding it again in `moved` shows that the box itself
  // changed hands and that no new string was built.
  const std::string* box = &*original;
  HeapOptional<std::string> moved = std::move(original);
  EXPECT_EQ(&*moved, box);
  EXPECT_FALSE(original.has_value());  // NOLINT(bugprone-use-after-move): the box went along
}

// A level that only wraps the next one costs a pointer and a location, whatever lies below.
TEST(HeapOptional, ExpressionLevelNodesStaySmall) {
  const std::size_t small = sizeof(void*) + sizeof(std::optional<Loc>);
  EXPECT_LE(sizeof(Node<Or>), small);
  EXPECT_LE(sizeof(Node<And>), small);
  EXPECT_LE(sizeof(Node<Relation>), small);
  EXPECT_LE(sizeof(Node<Add>), small);
  EXPECT_LE(sizeof(Node<Mult>), small);
  EXPECT_LE(sizeof(Node<Unary>), small);
  EXPECT_LE(sizeof(Node<Member>), small);
  EXPECT_LE(sizeof(Node<MemAccess>), small);
  EXPECT_LE(sizeof(Node<Primary>), small);
}

TEST(HeapOptional, CopiedTreeLevelsAreIndependent) {
  Node<Member> original = n(Member{var("alpha"), {}});
  Node<Member> copy = original;
  // Guards the dereferences that follow; an absent node here would make them undefined.
  ASSERT_TRUE(copy.node && copy.node->item.node);
  auto* copied_name = std::get_if<Node<Name>>(&copy.node->item.node->value);
  ASSERT_NE(copied_name, nullptr);
  // Writes several levels below the top of the copy. If any level on the way shared its box, the
  // original would read "beta" as well.
  copied_name->node->name = id("beta");
  const auto* original_name = std::get_if<Node<Name>>(&original.node->item.node->value);
  ASSERT_NE(original_name, nullptr);
  EXPECT_EQ(original_name->node->name.node->text, "alpha");
  EXPECT_EQ(copied_name->node->name.node->text, "beta");
}

}  // namespace
