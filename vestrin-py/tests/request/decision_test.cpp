/*
 * Pins the exact strings `decision_string_of` returns for Allow, Deny and an absent decision.
 */
#include "vestrin_py/request/decision.h"

#include <gtest/gtest.h>

namespace {

using vestrin_language::authorize::Decision;
using vestrin_py_native::decision_string_of;

TEST(DecisionString, NamesTheOutcomeOnly) {
  // An empty optional keeps its own text, distinct from Deny.
  EXPECT_EQ(decision_string_of(std::nullopt), "NoDecision");
  EXPECT_EQ(decision_string_of(Decision::Allow), "Allow");
  EXPECT_EQ(decision_string_of(Decision::Deny), "Deny");
}

}  // namespace
