#include "vestrin_language/authorize/request.h"

#include <gtest/gtest.h>

#include <functional>

#include "authorize/uid.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "support/orvane_fixtures.h"

namespace {

using namespace vestrin_language::api;
using orvane_fixtures::FakeSchema;
using orvane_fixtures::uid;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;
namespace opc = orvane_policy_core;

Value E(std::string type, std::string id) { return Value::entity(std::move(type), std::move(id)); }

Record record(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.insert(k, std::move(v));
  return r;
}

// The engine's own text for a uid text it refuses.
std::string engine_error(std::string_view text) {
  auto parsed = opc::parser::cst_to_ast::from_normalized_str<opc::ast::EntityUID>(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? "" : parsed.error().message();
}

Event request_event() {
  Event e = Event::from_action_parts({"Ns", "Action"}, "read", "request");
  e.scope.principal = E("User", "alice");
  e.scope.resource = E("Doc", "d1");
  return e;
}

TEST(ValueToExpr, ConvertsEveryVariant) {
  struct Case {
    Value value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Value::null(), R"("")"},
      {Value::boolean(true), "true"},
      {Value::long_(-5), "(-5)"},
      {Value::decimal("1.23456"), R"(decimal("1.23456"))"},  // not checked here
      {Value::string("a\"b"), R"("a\"b")"},
      {E("Ns::User", "alice"), R"(Ns::User::"alice")"},
      {E("User", "a\"b\n"), R"(User::"a\"b\n")"},
      {E("Bad Type", "x"), R"(Quorm::Gateway::"unknown")"},
      {E("", "x"), R"(Quorm::Gateway::"unknown")"},
      {Value::set({Value::null(), E("Bad Type", "x"), Value::long_(1)}), R"(["", Quorm::Gateway::"unknown", 1])"},
      {Value::record(record({{"b", Value::null()}, {"a", Value::record(record({{"c", E("x y", "1")}}))}})),
       R"({a: {c: Quorm::Gateway::"unknown"}, b: ""})"},
      {Value::set({}), "[]"},
      {Value::record({}), "{}"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = opc::ast::to_string(value_to_expr(c.value).expr());
    if (got != c.text) faults += c.text + " -> " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ValueToExpr, DeepNestingCostsNoStack) {
  Value v = Value::long_(7);
  for (int i = 0; i < 100000; ++i) {
    Value::Set items;
    items.push_back(std::move(v));
    v = Value::set(std::move(items));
  }
  auto expr = value_to_expr(v);
  const auto* outer = expr.expr().as<opc::ast::Expr::Set>();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->elems->size(), 1u);
}

TEST(BuildContext, KeepsNullAsEmptyStringInKeyOrder) {
  auto pairs = build_context(record({{"z", Value::null()}, {"a", Value::long_(1)}}));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_EQ(pairs[1].first, "z");
  EXPECT_EQ(opc::ast::to_string(pairs[1].second.expr()), R"("")");
  auto context = context_from_pairs(std::move(pairs));
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->to_string(), R"({a: 1, z: ""})");
}

TEST(BuildContext, DuplicateNameAndBadDecimalFailAtEvaluation) {
  ContextPairs twice = build_context(record({{"a", Value::long_(1)}}));
  twice.emplace_back("a", value_to_expr(Value::boolean(true)));
  auto dup = context_from_pairs(std::move(twice));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate key `a` in context");
  auto bad = context_from_pairs(build_context(record({{"d", Value::decimal("1.23456")}})));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("1.23456"), std::string::npos) << bad.error().message();
}

TEST(BuildRequest, NamesActionsAndEscapesIds) {
  Event e = request_event();
  auto request = build_request(e, opc::ast::Context::empty());
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->action().as_known()->euid->to_string(), R"(Ns::Action::"read")");
  EXPECT_EQ(request->principal().as_known()->euid->to_string(), R"(User::"alice")");

  Event bare = Event::from_action_parts({}, "say \"hi\"", "request");
  bare.scope = e.scope;
  auto quoted = build_request(bare, opc::ast::Context::empty());
  ASSERT_TRUE(quoted.has_value()) << quoted.error();
  EXPECT_EQ(quoted->action().as_known()->euid->eid().as_str(), R"(say "hi")");
  EXPECT_EQ(quoted->action().as_known()->euid->entity_type().to_string(), "Action");
  EXPECT_EQ(split_action_uid(""), std::vector<std::string>{""});
  EXPECT_EQ(split_action_uid("A::::B"), (std::vector<std::string>{"A", "", "B"}));
}

TEST(BuildEntities, KeepsWhatTheEventBringsAndAddsBareScopeEntities) {
  Event e = request_event();
  e.data.entities["User::\"alice\""] =
      EntityRecord{{E("Group", "g"), Value::string("not a parent"), E("Group", "g")},
                   record({{"age", Value::long_(30)}, {"gone", Value::null()}})};
  auto request = build_request(e, opc::ast::Context::empty());
  ASSERT_TRUE(request.has_value());
  auto store = build_entities(e, uid(R"(User::"alice")"), uid(R"(Doc::"d1")"), nullptr);
  ASSERT_TRUE(store.has_value()) << store.error();
  const auto* alice = store->entity(uid(R"(User::"alice")"));
  ASSERT_NE(alice, nullptr);
  EXPECT_NE(alice->get("age"), nullptr);
  EXPECT_EQ(alice->get("gone"), nullptr);  // Null attributes are left out
  EXPECT_EQ(alice->parents().size(), 1u);  // the string is ignored, the repeat collapses
  EXPECT_NE(store->entity(uid(R"(Doc::"d1")")), nullptr);
  EXPECT_EQ(store->size(), 2u);

  // Principal equal to resource, neither among the entities: both bare entities, accepted.
  Event same = request_event();
  auto one = build_entities(same, uid(R"(User::"u")"), uid(R"(User::"u")"), nullptr);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->size(), 1u);

  // The schema's action entities join the store.
  FakeSchema schema({orvane_fixtures::entity(R"(Ns::Action::"read")", {R"(Ns::Action::"all")"}),
                     orvane_fixtures::entity(R"(Ns::Action::"all")")});
  auto with_actions = build_entities(same, uid(R"(User::"u")"), uid(R"(Doc::"d")"), &schema);
  ASSERT_TRUE(with_actions.has_value()) << with_actions.error();
  EXPECT_EQ(with_actions->size(), 4u);
}

// Every failure text of request construction, each from the situation that produces it.
TEST(RequestTexts, EachFailureHasItsText) {
  struct Case {
    std::string name;
    std::function<std::string()> run;  // the failure text, or "" when it did not fail
    std::string expected;
  };
  auto request_error = [](Event e) {
    auto r = build_request(e, opc::ast::Context::empty());
    return r ? std::string() : r.error();
  };
  auto entities_error = [](Event e, const opc::entities::EntityStoreSchema* schema, std::string resource) {
    auto r = build_entities(e, uid(R"(User::"alice")"), uid(resource), schema);
    return r ? std::string() : r.error();
  };
  const std::vector<Case> cases = {
      {"malformed", [] { return parse_uid_checked(R"(User :: "a")").error(); },
       "malformed entity uid `User :: \"a\"`: " + engine_error(R"(User :: "a")")},
      {"no principal",
       [&] {
         Event e = request_event();
         e.scope.principal = Value::string(R"(User::"alice")");
         return request_error(e);
       },
       "decision event has no principal in scope"},
      {"no resource",
       [&] {
         Event e = request_event();
         e.scope.resource.reset();
         return request_error(e);
       },
       "decision event has no resource in scope"},
      {"malformed principal",
       [&] {
         Event e = request_event();
         e.scope.principal = E("Bad Type", "x");
         return request_error(e);
       },
       "malformed entity uid `Bad Type::\"x\"`: " + engine_error(R"(Bad Type::"x")")},
      {"bad entity uid",
       [&] {
         Event e = request_event();
         e.data.entities["Bad Type::\"x\""] = EntityRecord{};
         return entities_error(e, nullptr, R"(Doc::"d1")");
       },
       "bad entity uid `Bad Type::\"x\"`: " + engine_error(R"(Bad Type::"x")")},
      {"bad parent uid",
       [&] {
         Event e = request_event();
         e.data.entities["User::\"bob\""] = EntityRecord{{E("Bad Type", "p")}, {}};
         return entities_error(e, nullptr, R"(Doc::"d1")");
       },
       "bad parent uid `Bad Type::\"p\"`: " + engine_error(R"(Bad Type::"p")")},
      {"entity attribute",
       [&] {
         Event e = request_event();
         e.data.entities["User::\"bob\""] = EntityRecord{{}, record({{"d", Value::decimal("1.23456")}})};
         std::string text = entities_error(e, nullptr, R"(Doc::"d1")");
         return text.substr(0, text.find("`:") + 1);
       },
       "entity attribute: in attribute `d` of `User::\"bob\"`"},
      {"entity conformance",
       [&] {
         Event e = request_event();
         e.data.entities["User::\"bob\""] = EntityRecord{};
         FakeSchema refusing({}, true);
         return entities_error(e, &refusing, R"(Doc::"d1")");
       },
       "entity conformance: entity does not conform to the schema"},
      {"scope entities",
       [&] {
         // The resource is an action the schema gives a parent: its bare entity collides.
         FakeSchema schema({orvane_fixtures::entity(R"(Action::"view")", {R"(Action::"all")"}),
                            orvane_fixtures::entity(R"(Action::"all")")});
         return entities_error(request_event(), &schema, R"(Action::"view")");
       },
       "scope entities: duplicate entity entry `Action::\"view\"`"},
      {"action entities",
       [&] {
         FakeSchema schema({orvane_fixtures::entity(R"(Action::"a")", {R"(Action::"b")"}),
                            orvane_fixtures::entity(R"(Action::"a")")});
         return entities_error(request_event(), &schema, R"(Doc::"d1")");
       },
       "action entities: duplicate entity entry `Action::\"a\"`"},
      {"action hierarchy",
       [&] {
         // An event entity below an action that the schema puts below that entity: the cycle
         // shows when the action entities join the store.
         Event e = request_event();
         e.data.entities["Group::\"g\""] = EntityRecord{{E("Action", "a")}, {}};
         FakeSchema schema({orvane_fixtures::entity(R"(Action::"a")", {R"(Group::"g")"})});
         return entities_error(e, &schema, R"(Doc::"d1")");
       },
       "action hierarchy: transitive closure computation/enforcement error"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = c.run();
    if (got != c.expected) faults += c.name + ":\n  want " + c.expected + "\n  got  " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Without a schema the request is not validated, so "request build: {}" cannot occur.
TEST(RequestTexts, RequestWithoutSchemaNeverFails) {
  Event e = request_event();
  e.data.action_path = {"Undeclared"};
  EXPECT_TRUE(build_request(e, opc::ast::Context::empty()).has_value());
  EXPECT_EQ(request_texts::request_build, "request build: {}");
}

}  // namespace

namespace {

// The direct reading of the common shape agrees with the grammar's normalized reading: same
// acceptance, same uid.
TEST(UidReading, DirectReadingAgreesWithTheGrammar) {
  const std::vector<std::string> texts = {
      R"(User::"alice")", R"(Ns::Sub::User::"a b")", R"(User::"")", R"(User::"a::\"b")", R"(User::"é")",
      R"(User::"a\nb")", "User::\"a\nb\"", "User::\"a\tb\"", R"(User::"a'b")", R"(User :: "a")", R"(User::"a" )",
      R"( User::"a")", R"(if::"a")", R"(User::if::"a")", R"(__orvane::"a")", R"(Us-er::"a")", R"(User::"a)",
      R"(User::a")", R"(::"a")", R"(User::"a"")", "User::\"\xcc\x81\"", R"(User/**/::"a")", R"(_u9::T::"x::\"y")",
  };
  std::string faults;
  for (const auto& text : texts) {
    auto slow = orvane_policy_core::parser::cst_to_ast::from_normalized_str<orvane_policy_core::ast::EntityUID>(text);
    auto fast = vestrin_language::api::uid_reading::read_fast(text);
    auto read = vestrin_language::api::uid_reading::read(text);
    if (fast && (!slow || !(*fast == *slow))) faults += "direct reading accepts: " + text + "\n";
    if (read.has_value() != slow.has_value() || (read && !(*read == *slow))) faults += "reading differs: " + text + "\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_TRUE(vestrin_language::api::uid_reading::read_fast(R"(Ns::User::"alice")").has_value());
}

}  // namespace
