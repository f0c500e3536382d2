#include "vestrin_language/trace_api/replay_log.h"

#include <gtest/gtest.h>

#include "support/orvane_fixtures.h"
#include "support/temporal_trees.h"

namespace {

using namespace temporal_trees;
using vestrin_language::authorize::LoweredParts;
using vestrin_language::trace_api::replay_log;

// `view` is allowed once a `login` response happened within the last 10 seconds; `edit` never.
LoweredParts login_then_view() {
  LoweredParts p;
  p.policies = orvane_fixtures::policy_set(
      {{"policy0", R"(permit(principal, action == Action::"view", resource) when { context.policy0__temporal_0 };)"}});
  p.policy_ids = {"policy0"};
  p.decision_kinds = {"request"};
  vestrin_language::engine::PreparedField field{"policy0__temporal_0",
                                                formerly(within(10), pred({"Action"}, "login", "response"))};
  p.temporal_fields.push_back(field);
  p.relativized_temporal_fields.push_back(std::move(field));
  return p;
}

TEST(ReplayLog, OneLinePerDecidedEventThroughTheAuthorizer) {
  const std::string scope = R"(scope(principal: User::"alice", resource: Doc::"d1") )";
  const std::string trace = "@1 " + scope + "Action::\"view\"::request()\n" +   //
                            "\n" +                                                //
                            "@2 " + scope + "Action::\"login\"::response()\n" +  //
                            "@5 " + scope + "Action::\"view\"::request()\n" +     //
                            "@6 " + scope + "Action::\"edit\"::request()\n" +     //
                            "@30 " + scope + "Action::\"view\"::request()\n" +    //
                            "@31 Action::\"view\"::request()\r\n";                // no scope: Deny
  auto out = replay_log(login_then_view(), trace);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out,
            "@1 (time point 0): false\n"
            "@5 (time point 2): true\n"
            "@6 (time point 3): false\n"
            "@30 (time point 4): false\n"
            "@31 (time point 5): false");
}

TEST(ReplayLog, ABadLineRefusesTheWholeTrace) {
  auto out = replay_log(login_then_view(), "@1 Action::\"view\"::request()\n\nview\n");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "trace parse: line 3: timepoint must start with `@`");
  EXPECT_NE(out.error().as<vestrin_language::api::Error::TraceParse>(), nullptr);

  auto blank = replay_log(login_then_view(), "\n  \n");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(*blank, "");
}

}  // namespace

namespace {

// From Vestrin text through the lowering to replay: the lowered set as the module hands it over.
TEST(ReplayLog, ReplaysALoweredVestrinSet) {
  const std::string source =
      "permit(principal, action == Action::\"view\", resource)\n"
      "  when { temporal { formerly within 1m Action::\"login\"::response {} } };";
  const std::string schema =
      "entity User;\nentity Doc;\n"
      "action \"view\", \"login\" appliesTo { principal: [User], resource: [Doc] };\n";
  auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
      source, vestrin_language::service_schema::ServiceSchema{},
      vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
  ASSERT_TRUE(set.has_value()) << set.error().display();
  const std::string line = R"(scope(principal: User::"alice", resource: Doc::"d") Action::")";
  const std::string args = R"((callerPrincipal: User::"alice", callerResource: Doc::"d"))";
  const std::string trace = "@1 " + line + "view\"::request" + args + "\n" +   //
                            "@2 " + line + "login\"::response" + args + "\n" +  //
                            "@3 " + line + "view\"::request" + args + "\n" +    //
                            "@100 " + line + "view\"::request" + args + "\n";
  auto out = replay_log(set->lowered(), trace);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, "@1 (time point 0): false\n@3 (time point 2): true\n@100 (time point 3): false");
}

}  // namespace
