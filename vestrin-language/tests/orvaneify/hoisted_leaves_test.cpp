// The store the hoisted leaves leave the lowering context through: one list per leaf type, a
// later list replacing an earlier one, and an empty list for a type with nothing stored.
#include "vestrin_language/orvaneify/hoisted_leaves.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>


namespace {
using namespace vestrin_language;
using namespace vestrin_language::orvaneify;

TEST(HoistedLeaves, OneListPerTypeTakenOnce) {
  struct Case {
    std::string name;
    std::vector<std::vector<int>> int_lists;  // inserted in order
    std::vector<std::string> strings;         // inserted when not empty
    std::vector<int> taken_ints;
    std::vector<std::string> taken_strings;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, {}, {}, {}},
      {"one list", {{1, 2, 3}}, {}, {1, 2, 3}, {}},
      {"a later list replaces", {{1, 2}, {7}}, {}, {7}, {}},
      {"an empty later list replaces too", {{1, 2}, {}}, {}, {}, {}},
      {"types are apart", {{4}}, {"a", "b"}, {4}, {"a", "b"}},
  };
  std::string faults;
  for (const Case& c : cases) {
    HoistedLeaves leaves;
    for (const auto& list : c.int_lists) leaves.insert(list);
    if (!c.strings.empty()) leaves.insert(c.strings);
    if (leaves.take<int>() != c.taken_ints) faults += c.name + ": ints\n";
    if (leaves.take<std::string>() != c.taken_strings) faults += c.name + ": strings\n";
    // Taking removes: a second take finds nothing, and the store is empty.
    if (!leaves.take<int>().empty() || !leaves.take<std::string>().empty()) faults += c.name + ": taken twice\n";
    if (!leaves.empty()) faults += c.name + ": not empty\n";
    // A type never stored, even one that converts from a stored one, finds nothing.
    if (!c.int_lists.empty()) {
      HoistedLeaves again;
      again.insert(c.int_lists.back());
      if (!again.take<long>().empty()) faults += c.name + ": another type\n";
      if (again.take<int>() != c.taken_ints) faults += c.name + ": kept past another type's take\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Leaves that cannot be copied move through, the very objects handed in.
TEST(HoistedLeaves, MovesLeaves) {
  HoistedLeaves leaves;
  std::vector<std::unique_ptr<int>> owned;
  owned.push_back(std::make_unique<int>(5));
  const int* address = owned.front().get();
  leaves.insert(std::move(owned));
  auto back = leaves.take<std::unique_ptr<int>>();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.front().get(), address);
}

}  // namespace
