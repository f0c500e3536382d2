#include "vestrin_py/request/request_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vestrin_language::interpreter::value::Value;
using vestrin_py_native::request_event;

TEST(RequestEvent, SplitsTheActionText) {
  struct Case {
    std::string action;
    std::vector<std::string> path;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"Api::Action::read", {"Api", "Action"}, "read"},
      {"read", {}, "read"},
      {"Action::\"read\"", {"Action"}, "\"read\""},
  };
  for (const auto& c : cases) {
    auto event = request_event(c.action, "", "", "{}");
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(event->data.action_path, c.path) << c.action;
    EXPECT_EQ(event->data.action_id, c.id) << c.action;
    EXPECT_EQ(event->data.kind, "request");
    EXPECT_EQ(event->timestamp, 0);
    EXPECT_TRUE(event->data.entities.empty());
  }
}

TEST(RequestEvent, SetsScopeOnlyFromUidTexts) {
  auto event = request_event("Action::read", R"(User::"alice")", "alice", "{}");
  ASSERT_TRUE(event) << event.error();
  ASSERT_TRUE(event->scope.principal);
  EXPECT_TRUE(event->scope.principal->eq(Value::entity("User", "alice")));
  const Value* caller = event->data.field("callerPrincipal");
  ASSERT_NE(caller, nullptr);
  EXPECT_TRUE(caller->eq(Value::entity("User", "alice")));
  EXPECT_FALSE(event->scope.resource);
  EXPECT_EQ(event->data.field("callerResource"), nullptr);
}

TEST(RequestEvent, PutsTheJsonMembersInTheInputFieldAndContext) {
  auto event = request_event("read", "", "", R"({"amount": 1.5, "tags": ["a", "a"], "n": 7})");
  ASSERT_TRUE(event) << event.error();
  vestrin_language::interpreter::value::Record expected;
  expected.insert("amount", Value::decimal("1.5"));
  expected.insert("n", Value::long_(7));
  expected.insert("tags", Value::set({Value::string("a"), Value::string("a")}));
  const Value want = Value::record(expected);
  const Value* field = event->data.field("input");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->eq(want));
  const Value* context = event->data.request_context.find("input");
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->eq(want));
}

TEST(RequestEvent, EmptyObjectAddsNoInput) {
  auto event = request_event("read", "", "", " {} ");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->data.field("input"), nullptr);
  EXPECT_TRUE(event->data.request_context.empty());
}

TEST(RequestEvent, RefusesInputThatIsNotAnObject) {
  std::string faults;
  for (std::string json : {"[]", "\"x\"", "1", "true", "null", "[{}]"}) {
    auto event = request_event("read", "", "", json);
    if (event || event.error() != "input_json must be a JSON object") faults += json + " ";
  }
  EXPECT_EQ(faults, "");
  auto bad = request_event("read", "", "", "{\"a\": }");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse error at line 1, column 7: ")) << bad.error();
}

}  // namespace
