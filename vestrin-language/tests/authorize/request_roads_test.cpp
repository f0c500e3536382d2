// `build_request` with the schema's action uids made once against the same call without them and
// against the uid texts read one by one: the same uids, the same failure texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/orvane_fixtures.h"
#include "vestrin_language/authorize/request.h"

namespace {

using namespace vestrin_language::api;
using orvane_policy::Context;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Value;

struct Case {
  std::vector<std::string> action_path;
  std::string action_id;
  Value principal;
  Value resource;
};

// What the request says, or its failure text.
std::string outcome(const std::expected<orvane_policy::Request, std::string>& request) {
  if (!request) return "error: " + request.error();
  return request->principal().to_string() + " " + request->action().to_string() + " " +
         request->resource().to_string();
}

// The same three uids read from their texts, or the first failure.
std::string by_texts(const Event& event) {
  auto principal = parse_uid_checked(*vestrin_language::interpreter::value::value_uid_string(*event.scope.principal));
  if (!principal) return "error: " + principal.error();
  auto action = parse_uid_checked(action_uid_text(event.data));
  if (!action) return "error: " + action.error();
  auto resource = parse_uid_checked(*vestrin_language::interpreter::value::value_uid_string(*event.scope.resource));
  if (!resource) return "error: " + resource.error();
  return principal->to_string() + " " + action->to_string() + " " + resource->to_string();
}

TEST(BuildRequestRoads, SharedActionUidsChangeNothing) {
  auto schema = orvane_fixtures::schema(
      R"(entity User; entity Doc; action read; action "say \"hi\""; action "café ☕";
         namespace Ns { entity Member; action write; action "a\\b"; }
         namespace Deep::Er { action list; })");
  ASSERT_NE(schema, nullptr);
  const ActionUids actions(schema.get());
  const ActionUids none;
  auto E = [](std::string type, std::string id) { return Value::entity(std::move(type), std::move(id)); };
  const Value alice = E("User", "alice");
  const Value doc = E("Doc", "d1");
  const std::vector<Case> cases = {
      // Declared actions, in and out of namespaces, with odd ids.
      {{"Action"}, "read", alice, doc},
      {{}, "read", alice, doc},
      {{"Ns", "Action"}, "write", E("Ns::Member", "bob"), doc},
      {{"Deep", "Er", "Action"}, "list", alice, doc},
      {{"Action"}, "say \"hi\"", alice, doc},
      {{}, "café ☕", alice, doc},
      {{"Ns", "Action"}, "a\\b", alice, doc},
      // Near misses of declared actions: other paths, ids and splits of the same text.
      {{"Ns", "Action"}, "read", alice, doc},
      {{"Ns"}, "write", alice, doc},
      {{"Ns::Action"}, "write", alice, doc},
      {{"Deep::Er", "Action"}, "list", alice, doc},
      {{"Deep", "Er::Action"}, "list", alice, doc},
      {{"Ns", "Action", ""}, "write", alice, doc},
      {{"Action"}, "write", alice, doc},
      {{"Action"}, "rea", alice, doc},
      {{"Action"}, "readx", alice, doc},
      {{"Other", "Action"}, "read", alice, doc},
      {{"Ns", "Action"}, "say \"hi\"", alice, doc},
      // Malformed action types.
      {{"Bad Type"}, "read", alice, doc},
      {{"Action", ""}, "read", alice, doc},
      {{""}, "read", alice, doc},
      {{"Ns", "__orvane"}, "read", alice, doc},
      // Odd principals and resources, types known to the schema or not.
      {{"Action"}, "read", E("User", "quote \" back \\ nl \n tab \t"), doc},
      {{"Action"}, "read", E("User", "ünï ☃ 𝄞"), E("Undeclared", "x")},
      {{"Action"}, "read", E("User", std::string("bad \xff utf8")), doc},
      {{"Action"}, "read", E("Bad Type", "x"), doc},
      {{"Action"}, "read", alice, E("Doc", std::string("nul \0 inside", 12))},
      {{"Action"}, "read", E("", "x"), doc},
      {{"Action"}, "read", E("User::", "x"), doc},
      {{"Action"}, "read", alice, E("Ns:: User", "x")},
      // The first failure wins: principal, then action, then resource.
      {{"Bad Type"}, "read", E("Bad Principal", "x"), E("Bad Resource", "y")},
      {{"Bad Type"}, "read", alice, E("Bad Resource", "y")},
  };
  std::string faults;
  for (const auto& c : cases) {
    Event event = Event::from_action_parts(c.action_path, c.action_id, "request");
    event.scope.principal = c.principal;
    event.scope.resource = c.resource;
    const std::string want = by_texts(event);
    const std::string general = outcome(build_request(event, Context::empty()));
    const std::string with_schema = outcome(build_request(event, Context::empty(), schema.get()));
    const std::string no_actions = outcome(build_request(event, Context::empty(), schema.get(), &none));
    const std::string shared = outcome(build_request(event, Context::empty(), schema.get(), &actions));
    for (const auto& [road, got] : {std::pair{"general", general}, std::pair{"schema", with_schema},
                                    std::pair{"no actions", no_actions}, std::pair{"shared", shared}}) {
      if (got != want) faults += std::string(road) + " road, action " + action_uid_text(event.data) + ":\n  want " + want + "\n  got  " + got + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// A shared action uid is the one made for the event: equal, and with the same type and id.
TEST(BuildRequestRoads, SharedActionUidIsTheDeclaredOne) {
  auto schema = orvane_fixtures::schema("entity User; namespace Ns { action go; } action stop;");
  ASSERT_NE(schema, nullptr);
  const ActionUids actions(schema.get());
  Event event = Event::from_action_parts({"Ns", "Action"}, "go", "request");
  event.scope.principal = Value::entity("User", "u");
  event.scope.resource = Value::entity("User", "v");
  auto first = build_request(event, Context::empty(), schema.get(), &actions);
  auto second = build_request(event, Context::empty(), schema.get(), &actions);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->core().action().as_known()->euid, second->core().action().as_known()->euid);  // one shared uid
  EXPECT_EQ(first->action(), orvane_fixtures::uid(R"(Ns::Action::"go")"));
  EXPECT_EQ(first->action().core().entity_type().to_string(), "Ns::Action");
  event.data.action_path.clear();
  event.data.action_id = "stop";
  auto plain = build_request(event, Context::empty(), schema.get(), &actions);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->action(), orvane_fixtures::uid(R"(Action::"stop")"));
}

}  // namespace
