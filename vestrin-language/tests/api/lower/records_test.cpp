// The runtime's records of a lowered scope: action references, action scopes, partition keys.
#include <gtest/gtest.h>

#include "vestrin_language/api/lower/lower.h"

namespace vestrin_language::api {
namespace {

// An empty namespace must become nullopt, not an engaged optional holding "", so the two spellings
// of "no namespace" never compare as different; a nested one such as "A::B" stays one unsplit
// string.
TEST(LoweredRecords, ActionRefsDropTheEmptyNamespace) {
  EXPECT_EQ(action_ref(orvaneify::ActionKey{"", "view"}), (ActionRef{"view", std::nullopt}));
  EXPECT_EQ(action_ref(orvaneify::ActionKey{"A::B", "view"}), (ActionRef{"view", "A::B"}));
}

TEST(LoweredRecords, ActionScopesFollowTheScopedAction) {
  using orvaneify::ActionKey;
  using orvaneify::ScopedAction;
  EXPECT_EQ(action_scope(ScopedAction{ScopedAction::Any{}}), (ActionScope{ActionScope::Any{}}));
  EXPECT_EQ(action_scope(ScopedAction{ScopedAction::One{ActionKey{"Ns", "a"}}}),
            (ActionScope{ActionScope::One{ActionRef{"a", "Ns"}}}));
  // The repeated "b" is deliberate: the list must keep source order and duplicates, so three keys
  // give three refs, neither sorted nor merged.
  EXPECT_EQ(action_scope(ScopedAction{ScopedAction::List{{ActionKey{"", "b"}, ActionKey{"Ns", "a"}, ActionKey{"", "b"}}}}),
            (ActionScope{ActionScope::List{{ActionRef{"b", std::nullopt}, ActionRef{"a", "Ns"}, ActionRef{"b", std::nullopt}}}}));
}

TEST(LoweredRecords, PartitionKeysCopyThePinAndNameItsRoot) {
  // With the flag false, the expected root character matches the path's head: "principal" gives
  // 'p' and, below, "resource" gives 'r'.
  EXPECT_EQ(partition_key({"callerPrincipal"}, {"principal"}, false),
            (engine::PartitionKey{{"callerPrincipal"}, {"principal"}, 'p'}));
  EXPECT_EQ(partition_key({"callerResource"}, {"resource"}, false),
            (engine::PartitionKey{{"callerResource"}, {"resource"}, 'r'}));
  // With the flag true the root is 'c', though neither path names it; both two-segment paths are
  // expected unchanged.
  EXPECT_EQ(partition_key({"tenant", "id"}, {"tenant", "id"}, true),
            (engine::PartitionKey{{"tenant", "id"}, {"tenant", "id"}, 'c'}));
}

}  // namespace
}  // namespace vestrin_language::api
