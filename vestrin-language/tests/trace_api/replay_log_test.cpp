/*
 * Runs `replay_log` on policy parts and a text trace, then compares the entire output or the
 * error. The first tests build the parts by hand; the later ones lower them from policy and schema
 * text, and also swap or drop the schema to see what the replay takes from it. In the expected
 * outputs a request gives a line and a response gives none, yet both advance the time point.
 */
#include "vestrin_language/trace_api/replay_log.h"

#include <gtest/gtest.h>

#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "support/orvane_fixtures.h"
#include "support/temporal_trees.h"

namespace {

using namespace temporal_trees;
using vestrin_language::authorize::LoweredParts;
using vestrin_language::trace_api::replay_log;

// `view` is allowed once a `login` response happened within the last 10 seconds; `edit` never.
LoweredParts login_then_view() {
  LoweredParts p;
  // The policy reads the temporal result as a boolean in its context, so the attribute name here
  // has to equal the name of the prepared field below.
  p.policies = orvane_fixtures::policy_set(
      {{"policy0", R"(permit(principal, action == Action::"view", resource) when { context.policy0__temporal_0 };)"}});
  p.policy_ids = {"policy0"};
  // Events of this kind are decided and get an output line; the `login` response is recorded as
  // history without one.
  p.decision_kinds = {"request"};
  vestrin_language::engine::PreparedField field{"policy0__temporal_0",
                                                formerly(within(10), pred({"Action"}, "login", "response"))};
  // The same field goes into both lists. It is copied into the first and moved into the second, so
  // these two lines cannot change places.
  p.temporal_fields.push_back(field);
  p.relativized_temporal_fields.push_back(std::move(field));
  return p;
}

TEST(ReplayLog, OneLinePerDecidedEventThroughTheAuthorizer) {
  // The login at 2 takes time point 1, so the view at 5 is time point 2 and falls 3 seconds after
  // it: allowed. The view at 30 is 28 seconds after it, outside the 10-second window: denied. The
  // view at 1 comes before any login. The blank line takes no time point, and the `\r` before the
  // last newline does not spoil its line.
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
  // Lines are joined by newlines with none after the last one.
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
  // Checks the kind of the error separately from its wording.
  EXPECT_NE(out.error().as<vestrin_language::api::Error::TraceParse>(), nullptr);

  // A trace of nothing but blank lines is a success with empty text, not an error.
  auto blank = replay_log(login_then_view(), "\n  \n");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(*blank, "");
}

}  // namespace

namespace {

// From Vestrin text through the lowering to replay: the lowered set as the module hands it over.
TEST(ReplayLog, ReplaysALoweredVestrinSet) {
  // The window is one minute: the view at 3 comes 1 second after the login at 2 and is allowed,
  // the one at 100 comes 98 seconds after it and is denied. The view at 1 has no login before it.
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
  // Ends inside an open quote; the trace lines below add the action name and the closing quote.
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

namespace {

// The lowered schema reaches the entity store: its action entities make `action in` follow the
// declared action hierarchy, so `view` and `comment` (under `read`) are allowed and `edit` is not.
TEST(ReplayLog, DecidesThroughTheLoweredActionHierarchy) {
  // There is no temporal condition here, so the outcome depends on the action alone and the times
  // in the trace do not matter. The denied `edit` stands between the two allowed actions, which
  // ties each answer to its own line.
  const std::string source = "permit(principal, action in Action::\"read\", resource);";
  const std::string schema =
      "entity User;\nentity Doc;\n"
      "action \"read\";\n"
      "action \"view\", \"comment\" in [\"read\"] appliesTo { principal: [User], resource: [Doc] };\n"
      "action \"edit\" appliesTo { principal: [User], resource: [Doc] };\n";
  auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
      source, vestrin_language::service_schema::ServiceSchema{},
      vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
  ASSERT_TRUE(set.has_value()) << set.error().display();
  const std::string line = R"(scope(principal: User::"alice", resource: Doc::"d") Action::")";
  const std::string args = R"((callerPrincipal: User::"alice", callerResource: Doc::"d"))";
  const std::string trace = "@1 " + line + "view\"::request" + args + "\n" +     //
                            "@2 " + line + "edit\"::request" + args + "\n" +     //
                            "@3 " + line + "comment\"::request" + args + "\n";
  auto out = replay_log(set->lowered(), trace);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, "@1 (time point 0): true\n@2 (time point 1): false\n@3 (time point 2): true");

  // Without the schema the store holds no action entities, so nothing is under `read`.
  vestrin_language::api::Lowered lowered = set->lowered();
  // Works on a copy of the lowered set, so `set` stays as it was. The trace is the one used above,
  // so the change of `view` and `comment` from true to false comes from how the parts were made.
  auto parts = vestrin_language::authorize::LoweredParts::from_lowered(std::move(lowered));
  auto bare = replay_log(std::move(parts), trace);
  ASSERT_TRUE(bare.has_value()) << bare.error().display();
  EXPECT_EQ(*bare, "@1 (time point 0): false\n@2 (time point 1): false\n@3 (time point 2): false");
}

// A schema that does not build refuses the replay, but a bad line in the trace is the answer
// before it, wherever the line stands.
TEST(ReplayLog, ABadLineComesBeforeASchemaThatFails) {
  const std::string schema = "entity User;\nentity Doc;\naction \"view\" appliesTo { principal: [User], resource: [Doc] };\n";
  auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
      "permit(principal, action == Action::\"view\", resource);", vestrin_language::service_schema::ServiceSchema{},
      vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
  ASSERT_TRUE(set.has_value()) << set.error().display();
  auto broken = set->lowered();
  // The text parses although `Missing` is declared nowhere; the assertion below relies on that.
  // The failure then has to come from building the schema, not from reading its text.
  auto document = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str("entity User in [Missing];\n");
  ASSERT_TRUE(document) << document.error().message();
  broken.schema_fragment = std::make_shared<const vestrin_language::api::SchemaDocument>(std::move(document->fragment));
  // Drops the schema already built from the good text, leaving the broken document as the one to
  // build from.
  broken.schema.reset();
  const std::string good = "@1 Action::\"view\"::request()\n@2 Action::\"view\"::response()\n";
  // With no bad line in the trace, the schema error is what comes back.
  auto refused = replay_log(broken, good);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().as<vestrin_language::api::Error::OrvaneSchema>(), nullptr) << refused.error().display();
  for (const std::string& trace : {good + "\nbad\n" + good, "bad\n" + good}) {
    auto out = replay_log(broken, trace);
    ASSERT_FALSE(out.has_value());
    const auto want = trace.starts_with("bad") ? "trace parse: line 1: timepoint must start with `@`"
                                               : "trace parse: line 4: timepoint must start with `@`";
    EXPECT_EQ(out.error().display(), want);
  }
  // The schema document as the lowering made it replays the same trace.
  auto out = replay_log(set->lowered(), good);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, "@1 (time point 0): false");  // no scope: Deny; a response is not decided
}

}  // namespace
