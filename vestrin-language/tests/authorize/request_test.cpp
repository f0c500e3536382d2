#include "vestrin_language/authorize/request.h"

#include <gtest/gtest.h>

#include <functional>

#include "orvane_policy_core/kernel/message_template.h"
#include "support/orvane_fixtures.h"

namespace {

using namespace vestrin_language::api;
using orvane_fixtures::uid;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;
namespace opc = orvane_policy_core;
using orvane_policy::Context;
using orvane_policy::Entity;

Value E(std::string type, std::string id) { return Value::entity(std::move(type), std::move(id)); }

Record record(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.insert(k, std::move(v));
  return r;
}

// The engine's own text for a uid text it refuses.
std::string engine_error(std::string_view text) {
  auto parsed = orvane_policy::EntityUid::from_str(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? "" : parsed.error().message();
}

std::string fill_entity_error(const std::string& detail) {
  return orvane_policy_core::kernel::fill_template(request_texts::entity_attribute, {detail});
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
    std::string got = value_to_expr(c.value).to_string();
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
  const auto* outer = expr.core().expr().as<opc::ast::Expr::Set>();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->elems->size(), 1u);
}

TEST(BuildContext, KeepsNullAsEmptyStringInKeyOrder) {
  auto pairs = build_context(record({{"z", Value::null()}, {"a", Value::long_(1)}}));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_EQ(pairs[1].first, "z");
  EXPECT_EQ(pairs[1].second.to_string(), R"("")");
  auto context = Context::from_pairs(std::move(pairs));
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->to_string(), R"({a: 1, z: ""})");
}

TEST(BuildContext, DuplicateNameAndBadDecimalFailAtEvaluation) {
  ContextPairs twice = build_context(record({{"a", Value::long_(1)}}));
  twice.emplace_back("a", value_to_expr(Value::boolean(true)));
  auto dup = Context::from_pairs(std::move(twice));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate key `a` in context");
  auto bad = Context::from_pairs(build_context(record({{"d", Value::decimal("1.23456")}})));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("1.23456"), std::string::npos) << bad.error().message();
}

// The direct road must give the context, or the error, the expression road gives.
std::vector<Record> road_cases() {
  auto nested = [](Value v, int depth) {
    for (int i = 0; i < depth; ++i) v = Value::record(record({{"n", std::move(v)}}));
    return v;
  };
  auto nested_sets = [](Value v, int depth) {
    for (int i = 0; i < depth; ++i) v = Value::set({std::move(v)});
    return v;
  };
  // As deep as a request's JSON input nests: records and sets in turn, siblings at every level.
  auto mixed = [](int depth) {
    Value v = Value::set({});
    for (int i = 0; i < depth; ++i) {
      v = i % 2 == 0 ? Value::set({std::move(v), Value::long_(i), Value::set({})})
                     : Value::record(record({{"k" + std::to_string(i), std::move(v)}, {"e", Value::record({})}}));
    }
    return v;
  };
  const std::vector<Record> cases = {
      record({}),
      record({{"z", Value::null()}, {"a", Value::long_(-1)}, {"b", Value::boolean(false)}}),
      record({{"s", Value::string("a\"b\n")}, {"e", E("Ns::User", "alice")}, {"bad", E("Bad Type", "x")}}),
      record({{"set", Value::set({Value::long_(2), Value::long_(1), Value::long_(2), Value::string("x")})}}),
      record({{"set", Value::set({E("A", "1"), E("A", "1"), Value::null(), Value::string("")})}}),
      record({{"r", Value::record(record({{"b", Value::set({})}, {"a", Value::record({})}}))}}),
      record({{"mixed", Value::set({Value::record(record({{"k", Value::long_(1)}})), Value::set({Value::boolean(true)})})}}),
      record({{"deep", nested(Value::long_(3), 15)}}),
      record({{"deep", nested(Value::long_(3), 127)}, {"sets", nested_sets(Value::string("x"), 127)}}),
      record({{"a", nested_sets(Value::set({}), 126)}, {"b", nested_sets(Value::set({}), 126)},
              {"c", nested_sets(Value::long_(7), 126)}}),
      record({{"mixed", mixed(127)}}),
  };
  return cases;
}

TEST(BuildContextValues, MatchesTheExpressionRoad) {
  const std::vector<Record> cases = road_cases();
  std::string faults;
  for (const Record& c : cases) {
    auto values = build_context_values(c);
    if (!values) {
      faults += "no direct values\n";
      continue;
    }
    auto slow = Context::from_pairs(build_context(c));
    auto fast = Context::from_value_pairs(*std::move(values));
    if (!slow || !fast) {
      faults += "failed to build\n";
      continue;
    }
    const auto* a = slow->core().as_values();
    const auto* b = fast->core().as_values();
    if (a == nullptr || b == nullptr || *a != *b || slow->to_string() != fast->to_string()) {
      faults += slow->to_string() + " vs " + fast->to_string() + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Entities built from values equal those whose attribute expressions are evaluated; a decimal
// attribute keeps the expression road and its answer.
TEST(BuildEntity, DirectValuesMatchTheExpressionRoad) {
  std::vector<Record> cases = road_cases();
  cases.push_back(record({{"d", Value::decimal("1.5")}, {"n", Value::null()}}));
  cases.push_back(record({{"d", Value::decimal("bad")}, {"a", Value::long_(1)}}));
  const std::string uid_text = R"(User::"u")";
  std::string faults;
  for (const Record& attrs : cases) {
    EntityRecord rec;
    rec.attributes = attrs;
    rec.parents = {E("Group", "g"), Value::long_(1)};
    auto built = build_entity(uid_text, rec);
    Entity::AttrPairs pairs;
    for (const auto& [name, value] : attrs) {
      if (value.kind() != vestrin_language::interpreter::value::Kind::Null) pairs.emplace_back(name, value_to_expr(value));
    }
    auto slow = Entity::create_in_order(orvane_policy::EntityUid::from_str(uid_text).value(), std::move(pairs),
                                        {orvane_policy::EntityUid::from_str(R"(Group::"g")").value()});
    if (built.has_value() != slow.has_value()) {
      faults += "one road failed\n";
    } else if (!built) {
      if (built.error() != fill_entity_error(slow.error().message())) faults += built.error() + "\n";
    } else if (!built->core().deep_eq(slow->core()) || built->core().attrs() != slow->core().attrs()) {
      faults += "entities differ\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(BuildContextValues, DuplicateNameGivesTheSameError) {
  ContextPairs slow = build_context(record({{"a", Value::long_(1)}, {"b", Value::long_(2)}}));
  slow.emplace_back("b", value_to_expr(Value::boolean(true)));
  slow.emplace_back("a", value_to_expr(Value::boolean(true)));
  auto fast = *build_context_values(record({{"a", Value::long_(1)}, {"b", Value::long_(2)}}));
  fast.emplace_back("b", *value_to_core_value(Value::boolean(true)));
  fast.emplace_back("a", *value_to_core_value(Value::boolean(true)));
  auto slow_context = Context::from_pairs(std::move(slow));
  auto fast_context = Context::from_value_pairs(std::move(fast));
  ASSERT_FALSE(slow_context.has_value());
  ASSERT_FALSE(fast_context.has_value());
  EXPECT_EQ(fast_context.error().message(), slow_context.error().message());
  EXPECT_EQ(fast_context.error().message(), "duplicate key `b` in context");
}

TEST(BuildContextValues, DecimalsAndDeepNestingTakeTheExpressionRoad) {
  EXPECT_FALSE(build_context_values(record({{"d", Value::decimal("1.5")}})).has_value());
  EXPECT_FALSE(value_to_core_value(Value::set({Value::long_(1), Value::decimal("1.5")})).has_value());
  // Every nesting a request's JSON input can hold is taken directly; one level more is not.
  Value deep = Value::long_(1);
  for (std::size_t i = 0; i < direct_value_depth_limit; ++i) deep = Value::set({std::move(deep)});
  EXPECT_TRUE(value_to_core_value(deep).has_value());
  deep = Value::set({std::move(deep)});
  EXPECT_FALSE(value_to_core_value(deep).has_value());
  EXPECT_TRUE(value_to_core_value(Value::set({Value::long_(1)})).has_value());
}

TEST(BuildRequest, NamesActionsAndEscapesIds) {
  Event e = request_event();
  auto request = build_request(e, Context::empty());
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->action().to_string(), R"(Ns::Action::"read")");
  EXPECT_EQ(request->principal().to_string(), R"(User::"alice")");
  EXPECT_EQ(request->resource().to_string(), R"(Doc::"d1")");

  Event bare = Event::from_action_parts({}, "say \"hi\"", "request");
  bare.scope = e.scope;
  auto quoted = build_request(bare, Context::empty());
  ASSERT_TRUE(quoted.has_value()) << quoted.error();
  EXPECT_EQ(quoted->action().core().eid().as_str(), R"(say "hi")");
  EXPECT_EQ(quoted->action().core().entity_type().to_string(), "Action");
  EXPECT_EQ(split_action_uid(""), std::vector<std::string>{""});
  EXPECT_EQ(split_action_uid("A::::B"), (std::vector<std::string>{"A", "", "B"}));
}

TEST(BuildEntities, KeepsWhatTheEventBringsAndAddsBareScopeEntities) {
  Event e = request_event();
  e.data.entities["User::\"alice\""] =
      EntityRecord{{E("Group", "g"), Value::string("not a parent"), E("Group", "g")},
                   record({{"age", Value::long_(30)}, {"gone", Value::null()}})};
  auto request = build_request(e, Context::empty());
  ASSERT_TRUE(request.has_value());
  auto store = build_entities(e, uid(R"(User::"alice")"), uid(R"(Doc::"d1")"), nullptr);
  ASSERT_TRUE(store.has_value()) << store.error();
  const auto* alice = store->core().entity(uid(R"(User::"alice")").core());
  ASSERT_NE(alice, nullptr);
  EXPECT_NE(alice->get("age"), nullptr);
  EXPECT_EQ(alice->get("gone"), nullptr);  // Null attributes are left out
  EXPECT_EQ(alice->parents().size(), 1u);  // the string is ignored, the repeat collapses
  EXPECT_NE(store->core().entity(uid(R"(Doc::"d1")").core()), nullptr);
  EXPECT_EQ(store->size(), 2u);

  // Read from the request itself, the scope gives the same store: alice as the event brings her.
  auto from_request = build_entities(e, *request, nullptr);
  ASSERT_TRUE(from_request.has_value()) << from_request.error();
  EXPECT_EQ(from_request->size(), 2u);
  const auto* alice_again = from_request->core().entity(uid(R"(User::"alice")").core());
  ASSERT_NE(alice_again, nullptr);
  EXPECT_NE(alice_again->get("age"), nullptr);
  EXPECT_NE(from_request->core().entity(uid(R"(Doc::"d1")").core()), nullptr);

  // Principal equal to resource, neither among the entities: both bare entities, accepted.
  Event same = request_event();
  auto one = build_entities(same, uid(R"(User::"u")"), uid(R"(User::"u")"), nullptr);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->size(), 1u);

  // The schema's action entities join the store, with their hierarchy.
  auto schema = orvane_fixtures::schema("entity User; entity Doc; namespace Ns { action all; action read in [all]; }");
  auto with_actions = build_entities(same, uid(R"(User::"u")"), uid(R"(Doc::"d")"), schema.get());
  ASSERT_TRUE(with_actions.has_value()) << with_actions.error();
  EXPECT_EQ(with_actions->size(), 4u);
  const auto* read = with_actions->core().entity(uid(R"(Ns::Action::"read")").core());
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->is_ancestor(uid(R"(Ns::Action::"all")").core()));
}

// Every failure text of request construction, each from the situation that produces it.
TEST(RequestTexts, EachFailureHasItsText) {
  struct Case {
    std::string name;
    std::function<std::string()> run;  // the failure text, or "" when it did not fail
    std::string expected;
  };
  auto request_error = [](Event e) {
    auto r = build_request(e, Context::empty());
    return r ? std::string() : r.error();
  };
  auto entities_error = [](Event e, const orvane_policy::Schema* schema, std::string resource) {
    auto r = build_entities(e, uid(R"(User::"alice")"), uid(resource), schema);
    return r ? std::string() : r.error();
  };
  // The store's own text for an entity the schema refuses.
  auto refusal = [](const orvane_policy::Schema& schema, std::string_view who) {
    auto r = orvane_policy::Entities::from_entities({orvane_policy::Entity::with_uid(uid(who))}, &schema);
    EXPECT_FALSE(r.has_value()) << who;
    return r ? std::string() : r.error().message();
  };
  auto no_user = orvane_fixtures::schema("entity Doc; action view;");
  auto hierarchy = orvane_fixtures::schema("entity User; entity Doc; action all; action view in [all];");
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
         return entities_error(e, no_user.get(), R"(Doc::"d1")");
       },
       "entity conformance: " + refusal(*no_user, R"(User::"bob")")},
      {"scope entities",
       [&] {
         // The resource is an action the schema gives a parent: its bare entity collides.
         return entities_error(request_event(), hierarchy.get(), R"(Action::"view")");
       },
       "scope entities: duplicate entity entry `Action::\"view\"`"},
      // "action entities: {}" and "action hierarchy: {}" need a schema whose action entities
      // repeat a uid or sit below a non-action entity; a validated schema has neither.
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
  EXPECT_TRUE(build_request(e, Context::empty()).has_value());
  EXPECT_EQ(request_texts::request_build, "request build: {}");
}

}  // namespace

namespace {

using vestrin_language::api::RequestUids;

// The kept uids stay within their bound and never keep a long text, and every request still
// gets the uids `build_request` makes of the event carrying the same texts.
TEST(RequestUids, StayBoundedAndMakeTheEventsUids) {
  RequestUids uids;
  std::string faults;
  for (std::size_t i = 0; i < RequestUids::capacity + 40; ++i) {
    const std::string principal = "User::\"u-" + std::to_string(i % (RequestUids::capacity + 7)) + "\"";
    const std::string resource = i % 3 == 0 ? std::string(RequestUids::longest_kept + 1, 'x') : "Doc::\"d\"";
    auto mine = uids.request("Action::read", principal, resource, Context::empty(), nullptr, nullptr);
    Event event;
    event.data.kind = "request";
    event.set_action("Action::read");
    event.set_principal(principal);
    event.set_resource(resource);
    auto theirs = build_request(event, Context::empty());
    if (mine.has_value() != theirs.has_value()) {
      faults += principal + ": one road failed\n";
    } else if (mine) {
      if (mine->principal().to_string() != theirs->principal().to_string() ||
          mine->resource().to_string() != theirs->resource().to_string() ||
          mine->action().to_string() != theirs->action().to_string()) {
        faults += principal + ": other uids\n";
      }
    } else if (mine.error() != theirs.error()) {
      faults += principal + ": " + mine.error() + " vs " + theirs.error() + "\n";
    }
    if (uids.size() > RequestUids::capacity + 1) faults += "kept " + std::to_string(uids.size()) + "\n";
  }
  EXPECT_EQ(faults, "");
}

// A service's traffic against a schema: most calls name a new principal and resource, some repeat
// ones met before, types swap roles, and some texts take the slow roads (an escape, a byte past
// ASCII, a type the schema lacks, one too long to remember, no entity at all). Uids made for
// texts not kept are remade from ones nothing else holds: every request gets exactly the uids
// `build_request` makes (the same value and hash), and a request still held keeps its own.
TEST(RequestUids, MakeTheEventsUidsWhenEveryTextIsNew) {
  auto schema = orvane_fixtures::schema(
      "entity User; entity Doc; namespace Ns { entity Group; } namespace " + std::string(70, 'N') +
      " { entity T; } action read;");
  const std::string long_type = std::string(70, 'N') + "::T";
  RequestUids uids;
  std::string faults;
  std::vector<std::pair<orvane_policy::Request, std::string>> held;  // with the texts that made them
  std::size_t cycled = 0;
  auto text_for = [&](std::size_t i, bool principal) -> std::string {
    const std::size_t pick = (i * 7 + (principal ? 0 : 3)) % 23;
    const std::string n = std::to_string(principal ? i : i * 31 + 5);
    if (pick == 0) return "User::\"again-" + std::to_string(i % 3) + "\"";  // met again and again
    if (pick == 1) return "Doc::\"esc\\\"aped-" + n + "\"";
    if (pick == 2) return "Doc::\"caf\xc3\xa9-" + n + "\"";
    if (pick == 3) return "Unknown::\"u-" + n + "\"";
    if (pick == 4) return long_type + "::\"t-" + n + "\"";
    if (pick == 5) return "Ns::Group::\"" + std::string(i % 40, 'g') + "\"";  // ids long and short
    if (pick == 6 && !principal) return "no entity " + n;
    // Texts met again after a few thousand others, more than the table holds: kept from their
    // second meeting, they crowd the table, whose places forget others' texts and remake their
    // uids.
    if (pick >= 7 && pick < 19) {
      const std::size_t k = cycled++ % 2500;
      return (k % 2 == 0 ? "User::\"p-" : "Doc::\"q-") + std::to_string(k) + "\"";
    }
    return (pick % 2 == 0 ? "User::\"u-" : "Doc::\"d-") + n + "\"";
  };
  const auto uid_of = [](const orvane_policy::Request& request, bool principal) {
    return principal ? request.principal() : request.resource();
  };
  for (std::size_t i = 0; i < 12 * RequestUids::capacity; ++i) {
    const std::string principal = text_for(i, true), resource = text_for(i, false);
    auto mine = uids.request("Action::read", principal, resource, Context::empty(), schema.get(), nullptr);
    Event event;
    event.data.kind = "request";
    event.set_action("Action::read");
    event.set_principal(principal);
    event.set_resource(resource);
    auto theirs = build_request(event, Context::empty(), schema.get());
    const std::string at = principal + " / " + resource;
    if (mine.has_value() != theirs.has_value()) {
      faults += at + ": one road failed\n";
    } else if (!mine) {
      if (mine.error() != theirs.error()) faults += at + ": " + mine.error() + " vs " + theirs.error() + "\n";
    } else {
      for (bool principal_side : {true, false}) {
        const auto a = uid_of(*mine, principal_side), b = uid_of(*theirs, principal_side);
        if (!(a == b) || a.core().hash() != b.core().hash() || a.to_string() != b.to_string()) {
          faults += at + ": other uid " + a.to_string() + " vs " + b.to_string() + "\n";
        }
      }
      // Some requests are held a while: their uids must not be remade meanwhile.
      if (i % 3 == 0) held.emplace_back(*mine, theirs->principal().to_string() + " " + theirs->resource().to_string());
    }
    if (held.size() > 40) held.erase(held.begin());
    for (const auto& [request, texts] : held) {
      if (request.principal().to_string() + " " + request.resource().to_string() != texts) {
        faults += "a held request changed: " + texts + "\n";
      }
    }
    if (faults.size() > 2000) break;
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

}  // namespace

namespace {

using vestrin_language::api::TextTable;

// A table never starts over: past its capacity a text met again is still found whenever its
// pair of places is not crowded, so traffic naming more texts than it holds keeps most of them
// (a table emptied at a count would find none on the second round). Every outcome is the one
// made for its text, and texts and bytes stay within their bounds, long texts never kept.
TEST(TextTable, NeverStartsOverAndStaysBounded) {
  using Table = TextTable<std::string, 600>;
  Table table;
  std::size_t made = 0;
  std::string faults;
  auto get = [&](const std::string& text) {
    std::string got = table.get(text, [&](std::string_view t) {
      ++made;
      return "of " + std::string(t);
    });
    if (got != "of " + text) faults += text.substr(0, 40) + ": got " + got.substr(0, 40) + "\n";
    if (table.size() > Table::capacity || table.bytes() > Table::text_capacity) faults += "past its bounds\n";
  };
  const std::size_t texts = Table::capacity + 1;
  // Kept from the second time each is met; then found on the third.
  for (std::size_t i = 0; i < texts; ++i) get("User::\"u-" + std::to_string(i) + "\"");
  EXPECT_EQ(made, texts);
  for (std::size_t i = 0; i < texts; ++i) get("User::\"u-" + std::to_string(i) + "\"");
  made = 0;
  for (std::size_t i = 0; i < texts; ++i) get("User::\"u-" + std::to_string(i) + "\"");
  EXPECT_LT(made, texts * 7 / 10) << "found again: " << texts - made;
  // A text met again and again is kept by its second meeting from then on (its mark may have
  // been overwritten by others', so a first meeting may come first), and stays found.
  for (int round = 0; round < 2; ++round) get("User::\"u-7\"");
  made = 0;
  for (int round = 0; round < 10; ++round) get("User::\"u-7\"");
  EXPECT_EQ(made, 0u);

  // Long texts: never the longest, and the bytes kept within their bound.
  for (int twice = 0; twice < 2; ++twice) {
    for (std::size_t i = 0; i < 400; ++i) get(std::to_string(i) + std::string(i % 2 == 0 ? 500 : 601, 'x'));
  }
  for (std::size_t i = 0; i < 400; i += 2) {
    made = 0;
    get(std::to_string(i + 1) + std::string(601, 'x'));
    if (made != 1) faults += "a long text was kept\n";
  }
  EXPECT_LE(table.bytes(), Table::text_capacity);
  EXPECT_GT(table.bytes(), Table::text_capacity / 2);
  EXPECT_EQ(faults, "");
}

// Texts met once (a new principal on every call) are made and passed on, not kept: the texts
// met again stay found however many pass, and what is passed is what would have been made.
TEST(TextTable, TextsMetOnceLeaveTheKeptAlone) {
  using Table = TextTable<std::string>;
  Table table;
  std::size_t made = 0, passed = 0;
  std::string faults;
  auto get = [&](const std::string& text) {
    const std::string got = table.get(
        text,
        [&](std::string_view t) {
          ++made;
          return "of " + std::string(t);
        },
        [](std::string_view, std::string&) { return false; },
        [&](std::string_view t) {
          ++passed;
          return "of " + std::string(t);
        });
    if (got != "of " + text) faults += text + ": got " + got + "\n";
  };
  // 300 texts met thrice: each is passed the first time, then kept (but for a few whose marks or
  // pairs they share) and found.
  const auto kept = [](int k) { return "User::\"kept-" + std::to_string(k) + "\""; };
  for (int k = 0; k < 300; ++k) get(kept(k));
  EXPECT_EQ(passed, 300u);
  for (int k = 0; k < 300; ++k) get(kept(k));
  std::vector<bool> found(300);
  std::size_t found_count = 0;
  for (int k = 0; k < 300; ++k) {
    const std::size_t before = made + passed;
    get(kept(k));
    found[k] = made + passed == before;
    found_count += found[k] ? 1 : 0;
  }
  EXPECT_GT(found_count, 240u);  // about 275 on average: marks and pairs shared by a few
  const std::size_t size = table.size();
  passed = made = 0;
  for (int n = 0; n < 20000; ++n) get("User::\"once-" + std::to_string(n) + "\"");
  EXPECT_EQ(passed, 20000u);
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(table.size(), size);
  for (int k = 0; k < 300; ++k) {
    const std::size_t before = made + passed;
    get(kept(k));
    if (found[k] && made + passed != before) faults += kept(k) + " displaced by texts met once\n";
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

}  // namespace
