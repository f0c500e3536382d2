#include "vestrin_py/request/decision.h"

#include <gtest/gtest.h>

namespace {

using vestrin_language::authorize::Decision;
using vestrin_language::authorize::Response;
using vestrin_py_native::decision_string;

TEST(DecisionString, NamesTheOutcomeOnly) {
  EXPECT_EQ(decision_string(std::nullopt), "NoDecision");
  Response allow;
  allow.decision = Decision::Allow;
  allow.errors = {"ignored"};
  EXPECT_EQ(decision_string(allow), "Allow");
  Response deny;
  deny.decision = Decision::Deny;
  deny.reasons = {{"policy_0", 0}};
  EXPECT_EQ(decision_string(deny), "Deny");
}

}  // namespace
