#include "vestrin_py/request/request_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vestrin_py/request/json_input.h"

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
    EXPECT_EQ((*event)->data.action_path, c.path) << c.action;
    EXPECT_EQ((*event)->data.action_id, c.id) << c.action;
    EXPECT_EQ((*event)->data.kind, "request");
    EXPECT_EQ((*event)->timestamp, 0);
    EXPECT_TRUE((*event)->data.entities.empty());
  }
}

TEST(RequestEvent, SetsScopeOnlyFromUidTexts) {
  auto event = request_event("Action::read", R"(User::"alice")", "alice", "{}");
  ASSERT_TRUE(event) << event.error();
  ASSERT_TRUE((*event)->scope.principal);
  EXPECT_TRUE((*event)->scope.principal->eq(Value::entity("User", "alice")));
  const Value* caller = (*event)->data.field("callerPrincipal");
  ASSERT_NE(caller, nullptr);
  EXPECT_TRUE(caller->eq(Value::entity("User", "alice")));
  EXPECT_FALSE((*event)->scope.resource);
  EXPECT_EQ((*event)->data.field("callerResource"), nullptr);
}

TEST(RequestEvent, PutsTheJsonMembersInTheInputFieldAndContext) {
  auto event = request_event("read", "", "", R"({"amount": 1.5, "tags": ["a", "a"], "n": 7})");
  ASSERT_TRUE(event) << event.error();
  vestrin_language::interpreter::value::Record expected;
  expected.insert("amount", Value::decimal("1.5"));
  expected.insert("n", Value::long_(7));
  expected.insert("tags", Value::set({Value::string("a"), Value::string("a")}));
  const Value want = Value::record(expected);
  const Value* field = (*event)->data.field("input");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->eq(want));
  const Value* context = (*event)->data.request_context.find("input");
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->eq(want));
}

TEST(RequestEvent, EmptyObjectAddsNoInput) {
  auto event = request_event("read", "", "", " {} ");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)->data.field("input"), nullptr);
  EXPECT_TRUE((*event)->data.request_context.empty());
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

namespace {

// The event equals the one the event builder makes member by member from the full reader's
// document, whichever reading the text takes.
TEST(RequestEvent, EqualsTheEventBuiltMemberByMember) {
  using vestrin_language::interpreter::value::Event;
  const std::vector<std::string> inputs = {"{}", R"({"a": 1, "b": "x"})", R"({"n": {"deep": [1, 2.5]}, "z": null})",
                                           R"({"s": "caf\u00e9", "t": true})",
                                           R"({"z": 1, "a": "x", "m": true, "ab": null, "": -5})", R"({"k": 1, "k": 2})"};
  for (const auto& input : inputs) {
    auto made = request_event("Ns::Action::go", R"(User::"u")", R"(Doc::"d")", input);
    ASSERT_TRUE(made) << made.error();
    auto builder = Event::builder("Ns::Action::go", "request").principal(R"(User::"u")").resource(R"(Doc::"d")");
    auto json = vestrin_py_native::parse_json(input);
    ASSERT_TRUE(json);
    for (const auto& [name, member] : json->items()) {
      auto value = vestrin_py_native::json_to_vestrin(member);
      builder = std::move(builder).field("input", name, value);
      builder = std::move(builder).request_context("input", name, std::move(value));
    }
    Event want = std::move(builder).take();
    EXPECT_TRUE(Value::record((*made)->data.fields).eq(Value::record(want.data.fields))) << input;
    EXPECT_TRUE(Value::record((*made)->data.request_context).eq(Value::record(want.data.request_context))) << input;
    EXPECT_EQ((*made)->data.fields.size(), want.data.fields.size()) << input;
    EXPECT_EQ((*made)->data.request_context.size(), want.data.request_context.size()) << input;
  }
}

}  // namespace

namespace {

// The event for an authorizer that reads no top-level field is the request event without those
// fields: the same action, kind, scope, request context and errors.
TEST(DecisionEvent, IsTheRequestEventWithoutItsFields) {
  using vestrin_py_native::decision_event;
  struct Case {
    std::string action;
    std::string principal;
    std::string resource;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"Ns::Action::go", R"(User::"u")", R"(Doc::"d")", R"({"groups": ["a", "b"], "n": {"x": 1.5}, "k": 1, "k": 2})"},
      {"read", "alice", R"(Doc::"d\"q")", "{}"},
      {"Action::\"view\"", R"(User::"u")", "", R"({"s": "caf\u00e9"})"},
      {"read", "", "", "{\"a\": }"},
      {"read", "", "", "[1]"},
  };
  for (const auto& c : cases) {
    auto lean = decision_event(c.action, c.principal, c.resource, c.input);
    auto full = request_event(c.action, c.principal, c.resource, c.input);
    ASSERT_EQ(lean.has_value(), full.has_value()) << c.input;
    if (!full) {
      EXPECT_EQ(lean.error(), full.error()) << c.input;
      continue;
    }
    const auto& want = **full;
    EXPECT_TRUE(lean->data.fields.empty()) << c.input;
    EXPECT_EQ(lean->data.kind, want.data.kind);
    EXPECT_EQ(lean->data.action_path, want.data.action_path);
    EXPECT_EQ(lean->data.action_id, want.data.action_id);
    EXPECT_EQ(lean->timestamp, want.timestamp);
    EXPECT_TRUE(lean->data.entities.empty());
    EXPECT_TRUE(Value::record(lean->data.request_context).eq(Value::record(want.data.request_context))) << c.input;
    for (auto [mine, theirs] : {std::pair{&lean->scope.principal, &want.scope.principal},
                                std::pair{&lean->scope.resource, &want.scope.resource}}) {
      ASSERT_EQ(mine->has_value(), theirs->has_value()) << c.principal << " " << c.resource;
      if (*mine) {
        EXPECT_TRUE((*mine)->eq(**theirs));
      }
    }
  }
}

}  // namespace
