#include "vestrin_py/request/request_event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "request/nested_text.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/service_schema/builder.h"
#include "vestrin_py/request/json_input.h"

namespace {

using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Value;
using nested_text::nested;

// The whole event of a request's four texts, its input in the runtime form the module reads when
// no other form serves: the reference every road of the module is held to.
std::expected<std::shared_ptr<const Event>, std::string> request_event(std::string_view action, std::string_view principal,
                                                                     std::string_view resource, std::string_view input_json) {
  auto input = vestrin_py_native::read_input_record(input_json);
  if (!input) return std::unexpected(std::move(input.error()));
  return std::make_shared<const Event>(
      vestrin_language::authorize::request_event({action, principal, resource}, *std::move(input), true));
}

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

namespace vl = vestrin_language;

// A response shown whole: the decision, each reason with its position, each error.
std::string shown(const std::optional<vl::authorize::Response>& response) {
  if (!response) return "none";
  std::string out = response->decision == vl::authorize::Decision::Allow ? "Allow" : "Deny";
  for (const auto& reason : response->reasons) out += " " + reason.policy_id + "@" + std::to_string(reason.index);
  for (const auto& error : response->errors) out += " | " + error;
  return out;
}

vl::authorize::Authorizer authorizer_for(const std::string& policy, const std::string& schema) {
  const auto policy_schema = vl::policy_schema::PolicySchema::from_orvaneschema_str(schema);
  auto lowered = vl::policy_set::LoweredPolicySet::from_str(policy, vl::service_schema::defaults(), policy_schema);
  EXPECT_TRUE(lowered) << lowered.error().display();
  auto authorizer = vl::authorize::Authorizer::create(lowered->lowered());
  EXPECT_TRUE(authorizer) << authorizer.error().display();
  return *std::move(authorizer);
}

struct Texts {
  std::string action, principal, resource, input;
};

// The module's road: the input read in the form the authorizer takes (the engine's values where
// it reads no event field and that reading takes the text; `engine_form` false forces the
// runtime values), then decided from the texts.
std::optional<vl::authorize::Response> decided_from_texts(vl::authorize::Authorizer& authorizer, const Texts& c,
                                                          bool engine_form = true) {
  std::expected<vestrin_py_native::RequestInput, std::string> input;
  if (engine_form) {
    input = vestrin_py_native::read_request_input(c.input, authorizer);
  } else if (auto record = vestrin_py_native::read_input_record(c.input)) {
    input = vestrin_py_native::RequestInput(*std::move(record));
  } else {
    input = std::unexpected(std::move(record.error()));
  }
  if (!input) return vl::authorize::Response{vl::authorize::Decision::Deny, {}, {"input: " + input.error()}};
  return authorizer.decide_request({c.action, c.principal, c.resource}, *std::move(input));
}

// The module's road when only the decision is read: the policy engine asked for the decision
// alone, the history told the same.
std::string decision_from_texts(vl::authorize::Authorizer& authorizer, const Texts& c) {
  auto input = vestrin_py_native::read_request_input(c.input, authorizer);
  if (!input) return "Deny";
  auto decision = authorizer.decide_request_decision({c.action, c.principal, c.resource}, *std::move(input));
  if (!decision) return "none";
  return *decision == vl::authorize::Decision::Allow ? "Allow" : "Deny";
}

// The decision word of a response shown whole ("none" without one).
std::string decision_of(const std::string& shown_response) { return shown_response.substr(0, shown_response.find(' ')); }

// The reference: every request as the full event, recorded whole.
std::optional<vl::authorize::Response> decided_as_event(vl::authorize::Authorizer& authorizer, const Texts& c) {
  auto event = request_event(c.action, c.principal, c.resource, c.input);
  if (!event) return vl::authorize::Response{vl::authorize::Decision::Deny, {}, {"input: " + event.error()}};
  return authorizer.is_authorized(*std::move(event));
}

// A decision made from the texts, the input read straight into the engine's values, is the
// decision of the event that carries them: the same answer, reasons and errors, each request
// twice (the second time its uids are the kept ones).
TEST(DecideRequest, DecidesAsTheEventCarryingItsInput) {
  const std::string schema = R"(
    entity User; entity Doc;
    action read appliesTo { principal: [User], resource: [Doc],
      context: { input: { groups: Set<String>, level: Long, owner: String } } };
    action open appliesTo { principal: [User], resource: [Doc], context: { } };
  )";
  const std::string policy = R"(
    permit(principal, action == Action::"read", resource)
    when { context.input.groups.contains("staff") && context.input.level <= 2 };
    permit(principal == User::"u-1", action == Action::"read", resource)
    when { context.input.owner == "u-1" };
    forbid(principal, action == Action::"read", resource)
    when { context.input.groups.containsAny(["banned", "gone"]) };
    permit(principal, action == Action::"open", resource);
  )";
  auto authorizer = authorizer_for(policy, schema);
  auto reference = authorizer_for(policy, schema);
  auto alone = authorizer_for(policy, schema);
  ASSERT_FALSE(authorizer.reads_event_fields());
  const std::vector<Texts> cases = {
      {"Action::read", R"(User::"u-1")", R"(Doc::"d")", R"({"groups": ["staff", "x"], "level": 2, "owner": "u-2"})"},
      {"Action::read", R"(User::"u-2")", R"(Doc::"d")", R"({"groups": ["staff"], "level": 3, "owner": "u-1"})"},
      {"Action::read", R"(User::"u-1")", R"(Doc::"d")", R"({"groups": ["staff", "staff"], "level": 1, "owner": "u-1"})"},
      {"Action::read", R"(User::"u-3")", R"(Doc::"d")", R"({"groups": ["banned", "staff"], "level": 0, "owner": ""})"},
      {"Action::read", R"(User::"u-3")", R"(Doc::"d")", R"({"groups": [], "level": 0, "owner": null})"},
      {"Action::read", R"(User::"u-3")", R"(Doc::"d")", R"({"groups": "staff", "level": "2", "owner": 1})"},
      {"Action::read", R"(User::"u-3")", R"(Doc::"d")", R"({"level": 1})"},
      {"Action::read", R"(User::"u-3")", R"(Doc::"d")", "{}"},
      {"Action::open", R"(User::"u-3")", R"(Doc::"d")", "{}"},
      {"Action::open", R"(User::"u-3")", R"(Doc::"d")", R"({"extra": {"deep": [[1], {"k": null}]}})"},
      {"Action::nothing", R"(User::"u-3")", R"(Doc::"d")", "{}"},
      {"Ns::Action::read", R"(User::"u-3")", R"(Doc::"d")", "{}"},
      {"read", R"(User::"u-3")", R"(Doc::"d")", "{}"},
      {"Action::open", "not a uid", R"(Doc::"d")", "{}"},
      {"Action::open", R"(User::"u-3")", "not a uid", "{}"},
      {"Action::open", "", "", "{}"},
      {"Action::open", R"(User::"u-3")", R"(Other::"d")", "{}"},
      {"Action::open", R"(User::"a\"b")", R"(Doc::"\u00e9")", "{}"},
      {"Action::open", R"(1 2::"x")", R"(Doc::"d")", "{}"},
      {"Action::open", R"(User::"u-3")", R"(Doc:: "d")", "{}"},
      {"Action::open", R"(User::"u-3")", R"(Bad Type::"d")", "{}"},
      {"Action::open", R"(1 2::"x")", R"(Bad Type::"d")", "{}"},
      {"Bad Path::open", R"(User::"u-3")", R"(Bad Type::"d")", "{}"},
      {"Bad Path::open", R"(1 2::"x")", R"(Doc::"d")", "{}"},
      {"Bad Path::open", R"(User::"u-3")", R"(Doc::"d")", "{}"},
      {"Action::open", R"(User::"u-3")", R"(Doc::"d")", R"({"level": 1.5})"},
      // Refused inputs: the same error on every road.
      {"Action::read", R"(User::"u-1")", R"(Doc::"d")", R"({"groups": })"},
      {"Action::read", R"(User::"u-1")", R"(Doc::"d")", R"([{"level": 1}])"},
      {"Action::open", R"(User::"u-3")", R"(Doc::"d")", ""},
      {"Action::open", R"(User::"u-3")", R"(Doc::"d")", "{\"a\": " + nested(vestrin_py_native::max_json_depth, "[", "]") + "}"},
  };
  std::string faults;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const std::string mine = shown(decided_from_texts(authorizer, c));
      const std::string theirs = shown(decided_as_event(reference, c));
      if (mine != theirs) faults += c.action + " " + c.principal + " " + c.resource + " " + c.input + ": " + mine + " vs " + theirs + "\n";
      const std::string decision = decision_from_texts(alone, c);
      if (decision != decision_of(theirs)) faults += c.action + " " + c.principal + " " + c.input + ": alone " + decision + " vs " + theirs + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// What the direct reading declines (decimals, errors) it leaves to the event road.
TEST(DecideRequest, DeclinesWhatOnlyTheEventRoadDecides) {
  for (std::string input : {R"({"level": 1.5})", R"({"n": 18446744073709551615})", R"({"a": })", "[1]", ""}) {
    EXPECT_FALSE(vestrin_py_native::read_input_value(input)) << input;
  }
}

// Users viewing accounts and withdrawing amounts from them: the schema of the differential tests.
constexpr std::string_view kViewAndWithdraw = R"(
    entity User; entity Account;
    action view appliesTo { principal: [User], resource: [Account], context: { input: { } } };
    action withdraw appliesTo { principal: [User], resource: [Account],
      context: { input: { amount: Long, currency: String } } };
  )";

// Withdrawing alone: the schema of the tests on what the history may read of the input.
constexpr std::string_view kWithdraw = R"(
    entity User; entity Account;
    action withdraw appliesTo { principal: [User], resource: [Account],
      context: { input: { amount: Long, currency: String } } };
  )";

// Sets with and without temporal rules decide a sequence of requests as the full events do: a
// history that reads no field keeps only what it reads, and answers, reasons and errors stay.
TEST(DecideRequest, HistoriesKeepingLessDecideAsTheFullEvents) {
  const std::string schema(kViewAndWithdraw);
  const std::string base = R"(
    permit(principal, action == Action::"view", resource);
    permit(principal, action == Action::"withdraw", resource)
    when { context.input.amount <= 500 && context.input.currency == "EUR" };
  )";
  struct Set {
    std::string rules;
    bool records;
    bool reads_fields;
  };
  const std::vector<Set> sets = {
      {"", false, false},
      {R"(forbid(principal, action == Action::"withdraw", resource)
          when temporal { count_within(1h, Action::"withdraw"::request {}) > 3 };)", true, false},
      {R"(forbid(principal, action == Action::"view", resource)
          when temporal { previous within 1h (Action::"withdraw"::request {}) };
          permit(principal, action == Action::"withdraw", resource)
          when temporal { count_within(1h, Action::"view"::request {}) >= 2 };)", true, false},
      {R"(forbid(principal, action == Action::"withdraw", resource)
          when temporal { count_within(1h, Action::"withdraw"::request { input.currency: "USD" }) > 1 };)", true, true},
  };
  std::vector<Texts> requests;
  for (int i = 0; i < 24; ++i) {
    const std::string user = "User::\"u-" + std::to_string(i % 3) + "\"";
    const std::string account = "Account::\"a-" + std::to_string(i % 2) + "\"";
    if (i % 5 == 0) {
      requests.push_back({"Action::view", user, account, "{}"});
    } else if (i % 7 == 3) {
      requests.push_back({"Action::withdraw", user, account, R"({"amount": 2.5, "currency": "EUR"})"});
    } else if (i % 11 == 4) {
      requests.push_back({"Action::withdraw", "not a uid", account, R"({"amount": 1, "currency": "EUR"})"});
    } else if (i % 13 == 6) {
      requests.push_back({"Action::withdraw", user, account, R"({"amount": })"});
    } else {
      const std::string currency = i % 3 == 0 ? "USD" : "EUR";
      requests.push_back({"Action::withdraw", user, account,
                          R"({"amount": )" + std::to_string(i * 37 % 700) + R"(, "currency": ")" + currency + "\"}"});
    }
  }
  std::string faults;
  for (const auto& set : sets) {
    auto authorizer = authorizer_for(base + set.rules, schema);
    auto reference = authorizer_for(base + set.rules, schema);
    auto alone = authorizer_for(base + set.rules, schema);
    EXPECT_EQ(authorizer.records_history(), set.records) << set.rules;
    EXPECT_EQ(authorizer.reads_event_fields(), set.reads_fields) << set.rules;
    for (const auto& c : requests) {
      const std::string mine = shown(decided_from_texts(authorizer, c));
      const std::string theirs = shown(decided_as_event(reference, c));
      if (mine != theirs) faults += set.rules.substr(0, 40) + " | " + c.action + " " + c.principal + " " + c.input + ": " + mine + " vs " + theirs + "\n";
      const std::string decision = decision_from_texts(alone, c);
      if (decision != decision_of(theirs))
        faults += set.rules.substr(0, 40) + " | " + c.action + " " + c.principal + " " + c.input + ": alone " + decision + " vs " + theirs + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

}  // namespace

namespace {

// The number of events the authorizer's history holds (its default engine).
std::size_t history_length(const vestrin_language::authorize::Authorizer& authorizer) {
  const auto* engine = dynamic_cast<const vestrin_language::engine::InMemoryTemporalEngine*>(&authorizer.temporal_engine());
  return engine ? engine->stored_events() : 0;
}

// An `input_json` of a few members drawn from texts the one-pass reader takes and texts it
// leaves to the full reader (decimals, exponents, edge floats, deep nesting, escapes, a repeated
// name, a byte-order mark, an error).
std::string generated_input(std::uint64_t& state) {
  const auto next = [&](std::size_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  static const std::vector<std::string> values = {
      "1", "-9223372036854775808", "18446744073709551615", "0.1", "1.0", "-0.0", "1e3", "2E-2",
      "1.7976931348623157e308", "5e-324", "1e-400", "true", "null", R"("x")", R"("\u00e9\n\"")",
      "\"\xc3\xa9\"", "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]", R"({"k": [1, {"j": 2.5}]})", "[]",
  };
  static const std::vector<std::string> names = {"amount", "currency", "f", "f", "g\\u0041"};
  std::string text = next(10) == 0 ? "\xef\xbb\xbf{" : "{";
  const std::size_t members = next(4);
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) text += ", ";
    const std::string& name = names[next(names.size())];
    text += "\"" + name + "\": ";
    if (name == "currency") {
      text += next(2) ? R"("EUR")" : R"("USD")";
    } else if (name == "amount" && next(2)) {
      text += std::to_string(next(900));
    } else {
      text += values[next(values.size())];
    }
  }
  text += "}";
  if (next(25) == 0) text += " x";  // refused by both readers
  return text;
}

// Over generated inputs and rule sets, the module's road gives every request the answer, reasons
// and errors of the whole event decided as such, whichever form its input was read in, and every
// road leaves a history of the same length: each decided event recorded once.
TEST(DecideRequest, EveryRoadRecordsEachRequestOnceAndAnswersAlike) {
  const std::string schema(kViewAndWithdraw);
  const std::string base = R"(
    permit(principal, action == Action::"view", resource);
    permit(principal, action == Action::"withdraw", resource)
    when { context.input has amount && context.input.amount <= 500 };
  )";
  const std::vector<std::string> sets = {
      "",
      R"(forbid(principal, action == Action::"withdraw", resource)
         when temporal { count_within(1h, Action::"withdraw"::request {}) >= 3 };)",
      R"(forbid(principal, action == Action::"view", resource)
         when temporal { previous within 1h (Action::"withdraw"::request {}) };)",
      R"(forbid(principal, action == Action::"withdraw", resource)
         when temporal { (Action::"withdraw"::request {}) since within 1h (Action::"view"::request {}) };)",
      R"(forbid(principal, action == Action::"withdraw", resource)
         when temporal { count_within(1h, Action::"withdraw"::request { input.currency: "USD" }) >= 2 };)",
  };
  std::uint64_t state = 7;
  std::string faults;
  for (const auto& set : sets) {
    auto engine_form = authorizer_for(base + set, schema);
    auto runtime_form = authorizer_for(base + set, schema);
    auto alone = authorizer_for(base + set, schema);
    auto reference = authorizer_for(base + set, schema);
    std::size_t decided = 0;
    for (int i = 0; i < 60; ++i) {
      const Texts c{i % 4 == 0 ? "Action::view" : "Action::withdraw", i % 5 == 4 ? "not a uid" : R"(User::"u")",
                    R"(Account::"a")", generated_input(state)};
      const std::string theirs = shown(decided_as_event(reference, c));
      const std::string fast = shown(decided_from_texts(engine_form, c));
      const std::string full = shown(decided_from_texts(runtime_form, c, false));
      const std::string decision = decision_from_texts(alone, c);
      if (fast != theirs || full != theirs || decision != decision_of(theirs)) {
        faults += set.substr(0, 50) + " | " + c.action + " " + c.principal + " " + c.input + ": " + fast + " / " +
                  full + " / " + decision + " vs " + theirs + "\n";
      }
      if (vestrin_py_native::read_input_record(c.input)) ++decided;
      const std::size_t lengths[] = {history_length(engine_form), history_length(runtime_form), history_length(alone)};
      for (std::size_t length : lengths) {
        if (length != history_length(reference)) {
          faults += set.substr(0, 50) + " | history " + std::to_string(length) + " vs " +
                    std::to_string(history_length(reference)) + " after " + c.input + "\n";
        }
      }
    }
    // A rule set that reads the history records every request whose input reads; none else.
    EXPECT_EQ(history_length(reference), reference.records_history() ? decided : 0) << set;
    EXPECT_GT(decided, 40u);
  }
  EXPECT_EQ(faults, "");
}

}  // namespace

namespace {

// Input in the engine's form given to an authorizer that reads event fields cannot make the
// event its history reads: the request is still recorded, and denied with the internal error.
TEST(DecideRequest, EngineInputWhereFieldsAreReadIsRecordedAndDenied) {
  const std::string schema(kWithdraw);
  const std::string policy = R"(
    permit(principal, action == Action::"withdraw", resource);
    forbid(principal, action == Action::"withdraw", resource)
    when temporal { count_within(1h, Action::"withdraw"::request { input.currency: "USD" }) >= 5 };
  )";
  auto authorizer = authorizer_for(policy, schema);
  ASSERT_FALSE(authorizer.takes_engine_input());
  const Texts c{"Action::withdraw", R"(User::"u")", R"(Account::"a")", R"({"amount": 1, "currency": "USD"})"};
  EXPECT_EQ(shown(decided_from_texts(authorizer, c)), "Allow policy_0@0");
  EXPECT_EQ(history_length(authorizer), 1u);
  auto input = vestrin_py_native::read_input_value(c.input);
  ASSERT_TRUE(input);
  const std::string engine_form =
      shown(authorizer.decide_request({c.action, c.principal, c.resource}, std::move(input->record)));
  EXPECT_EQ(engine_form, "Deny | " + std::string(vestrin_language::authorize::texts::engine_input_read_fields));
  EXPECT_EQ(history_length(authorizer), 2u);
  EXPECT_EQ(shown(decided_from_texts(authorizer, c)), "Allow policy_0@0");
  EXPECT_EQ(history_length(authorizer), 3u);
}

}  // namespace

namespace {

// Where the history reads the input only along some paths, the module's road reads the input
// once into the engine's values, and of the runtime values only those paths: every request is
// answered and recorded as the whole event is, over inputs whose members along the paths come
// repeated, escaped, of other kinds, beside deep members, or with a decimal (the whole road).
TEST(DecideRequest, SplitInputDecidesAndRecordsAsTheWholeEvent) {
  const std::string schema = R"(
    entity User; entity Account;
    action withdraw appliesTo { principal: [User], resource: [Account],
      context: { input: { amount: Long, currency: String, meta: { kind: String } } } };
  )";
  const std::string base = R"(
    permit(principal, action == Action::"withdraw", resource)
    when { context.input has amount && context.input.amount <= 500 };
  )";
  const std::vector<std::pair<std::string, vl::authorize::Authorizer::InputPaths>> sets = {
      {R"(forbid(principal, action == Action::"withdraw", resource)
          when temporal { count_within(1h, Action::"withdraw"::request { input.meta.kind: "x" }) >= 2 };)",
       {{"meta", "kind"}}},
      {R"(forbid(principal, action == Action::"withdraw", resource)
          when temporal { count_within(1h, Action::"withdraw"::request { input.currency: "USD" }) >= 2
                          && previous within 1h (Action::"withdraw"::request { input.meta.kind: "y" }) };)",
       {{"currency"}, {"meta", "kind"}}},
  };
  const std::vector<std::string> metas = {
      R"({"kind": "x"})", R"({"kind": "y", "kind": "x"})", R"({"kind": "x", "kind": "y"})", R"({"\u006bind": "x"})",
      R"({"kind": ["x"]})", "5", R"({"deep": [[[[[[1]]]]]], "kind": "y"})", R"({"kind": 1.5})", "{}", R"("x")",
  };
  const std::vector<std::string> names = {"amount", "currency", "meta", "\\u006deta", "other"};
  std::uint64_t state = 11;
  const auto next = [&](std::size_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  std::string faults;
  for (const auto& [set, paths] : sets) {
    auto split = authorizer_for(base + set, schema);
    auto reference = authorizer_for(base + set, schema);
    ASSERT_TRUE(split.input_reads().has_value()) << set;
    EXPECT_EQ(*split.input_reads(), paths) << set;
    std::size_t split_reads = 0;
    for (int i = 0; i < 80; ++i) {
      std::string input = "{";
      const std::size_t members = next(5);
      for (std::size_t m = 0; m < members; ++m) {
        const std::string& name = names[next(names.size())];
        input += (m ? ", \"" : "\"") + name + "\": ";
        if (name == "amount") {
          input += std::to_string(next(700));
        } else if (name == "currency") {
          input += next(2) ? R"("USD")" : R"("EUR")";
        } else if (name == "other") {
          input += nested(next(40), "[", "]");
        } else {
          input += metas[next(metas.size())];
        }
      }
      input += "}";
      const Texts c{"Action::withdraw", R"(User::"u")", R"(Account::"a")", input};
      auto read = vestrin_py_native::read_request_input(c.input, split);
      split_reads += read && std::holds_alternative<vl::authorize::Authorizer::SplitInput>(*read) ? 1 : 0;
      const std::string theirs = shown(decided_as_event(reference, c));
      const std::string mine = shown(decided_from_texts(split, c));
      if (mine != theirs) faults += set.substr(0, 60) + " | " + input + ": " + mine + " vs " + theirs + "\n";
      if (history_length(split) != history_length(reference)) faults += "history after " + input + "\n";
    }
    // Every input without a decimal takes the split road.
    EXPECT_GT(split_reads, 50u) << set;
  }
  EXPECT_EQ(faults, "");
}

// What the history may read beyond named paths of the input leaves no split: the request context,
// a provider, a host's engine, a partitioned history; nor does a history that reads no event field.
TEST(DecideRequest, InputIsSplitOnlyWhereTheHistoryReadsNamedPathsAlone) {
  const std::string schema(kWithdraw);
  const std::string permit = R"(permit(principal, action == Action::"withdraw", resource);)";
  struct Case {
    std::string rules;
    bool split;
  };
  const std::vector<Case> cases = {
      {"", false},
      {R"(forbid(principal, action, resource) when temporal { count_within(1h, Action::"withdraw"::request {}) >= 3 };)",
       false},
      {R"(forbid(principal, action, resource)
          when temporal { count_within(1h, Action::"withdraw"::request { input.amount: 5 }) >= 3 };)",
       true},
      {R"(forbid(principal, action, resource)
          when temporal { count_within(1h, Action::"withdraw"::request { callerPrincipal: principal }) >= 3 };)",
       false},
      {R"(forbid(principal, action, resource)
          when temporal { count_within(1h, Action::"withdraw"::request { input.amount: context.input.amount }) >= 3 };)",
       false},
  };
  for (const Case& c : cases) {
    auto authorizer = authorizer_for(permit + c.rules, schema);
    EXPECT_EQ(authorizer.input_reads().has_value(), c.split) << c.rules;
    if (!c.rules.empty() && authorizer.takes_engine_input()) EXPECT_FALSE(c.split) << c.rules;
  }
}

}  // namespace

namespace {

// What the history holds of the request decided last: where it reads one member of the input, none
// of the input, on every road (split, runtime values, the whole event), so a large member nothing
// reads is freed with its call; the member read still answers the next decisions, from the
// history's store, as it does for the whole events.
TEST(DecideRequest, HistoryHoldsNoInputOfTheLastRequestYetReadsItsFieldAfter) {
  const std::string schema = R"(
    entity User; entity Account;
    action withdraw appliesTo { principal: [User], resource: [Account],
      context: { input: { kind: String, blob: Set<Set<Long>> } } };
  )";
  const std::string policy = R"(
    permit(principal, action == Action::"withdraw", resource);
    forbid(principal, action == Action::"withdraw", resource)
    when temporal { count_within(1h, Action::"withdraw"::request { input.kind: "x" }) >= 2 };
  )";
  std::string blob;
  for (int i = 0; i < 3000; ++i) blob += (i ? ", [" : "[") + std::to_string(i) + ", " + std::to_string(i + 1) + "]";
  auto split = authorizer_for(policy, schema);
  auto runtime_form = authorizer_for(policy, schema);
  auto reference = authorizer_for(policy, schema);
  ASSERT_TRUE(split.input_reads().has_value());
  const auto held = [](const vl::authorize::Authorizer& authorizer) {
    const auto* engine = dynamic_cast<const vl::engine::InMemoryTemporalEngine*>(&authorizer.temporal_engine());
    return engine != nullptr ? engine->last_held() : nullptr;
  };
  std::string faults;
  std::string answers;
  for (const char* kind : {"x", "y", "x", "y", "x"}) {
    const Texts c{"Action::withdraw", R"(User::"u")", R"(Account::"a")",
                  std::string(R"({"kind": ")") + kind + R"(", "blob": [)" + blob + "]}"};
    auto event = request_event(c.action, c.principal, c.resource, c.input);
    ASSERT_TRUE(event);
    std::shared_ptr<const vl::interpreter::value::Event> whole = *std::move(event);
    const std::string theirs = shown(reference.is_authorized(whole));
    // The caller's event is the only hold on it once decided: its blob goes with it.
    if (whole.use_count() != 1) faults += std::string(kind) + ": the whole event is held\n";
    const std::string mine = shown(decided_from_texts(split, c));
    const std::string full = shown(decided_from_texts(runtime_form, c, false));
    if (mine != theirs || full != theirs) faults += std::string(kind) + ": " + mine + " / " + full + " vs " + theirs + "\n";
    for (const auto* authorizer : {&split, &runtime_form, &reference}) {
      const vl::interpreter::value::Event* last = held(*authorizer);
      if (last == nullptr || !last->data.fields.empty() || !last->data.request_context.empty()) {
        faults += std::string(kind) + ": the history holds the input of the last request\n";
      }
    }
    answers += theirs.substr(0, theirs.find(' ')) + " ";
  }
  EXPECT_EQ(faults, "");
  // The second "x" is denied for the first one, read back from the history.
  EXPECT_EQ(answers, "Allow Allow Deny Deny Deny ");
}

}  // namespace

namespace {

// A decision that reads no input is given a stand-in of the same presence for it. Over rule sets
// whose history reads nothing, the scope or named paths of the input, and over inputs the
// checking reading takes and declines, every request is answered as its whole event is, and as
// under the same rules with one more that reads the input (and never holds), on each road; and
// every road leaves a history of the same length.
TEST(DecideRequest, ADecisionReadingNoInputAnswersAndRecordsAsOneReadingIt) {
  const std::string schema(kViewAndWithdraw);
  const std::string base = R"(
    permit(principal, action == Action::"view", resource);
    permit(principal, action == Action::"withdraw", resource) unless { context has other };
  )";
  const std::string reads_input = R"(
    forbid(principal, action, resource) when { context has input && context.input has never_sent };
  )";
  const std::vector<std::string> sets = {
      "",
      R"(forbid(principal, action == Action::"withdraw", resource)
         when temporal { count_within(1h, Action::"withdraw"::request {}) >= 3 };)",
      R"(forbid(principal, action == Action::"view", resource)
         when temporal { previous within 1h (Action::"withdraw"::request {}) };)",
      R"(forbid(principal, action == Action::"withdraw", resource)
         when temporal { count_within(1h, Action::"withdraw"::request { input.currency: "USD" }) >= 2 };)",
      R"(forbid(principal, action == Action::"withdraw", resource)
         when temporal { count_within(1h, Action::"withdraw"::request {}) >= 4
                         && !(previous within 1h (Action::"withdraw"::request { input.amount: 1 })) };)",
  };
  std::uint64_t state = 29;
  std::string faults;
  for (const auto& set : sets) {
    auto skipping = authorizer_for(base + set, schema);
    auto alone = authorizer_for(base + set, schema);
    auto reading = authorizer_for(base + set + reads_input, schema);
    auto reference = authorizer_for(base + set, schema);
    EXPECT_FALSE(skipping.decision_reads_input()) << set;
    EXPECT_TRUE(reading.decision_reads_input()) << set;
    for (int i = 0; i < 60; ++i) {
      // Declined inputs among them: decimals, errors, a byte-order mark.
      const std::string input = i % 6 == 0 ? R"({"amount": 1.0})" : generated_input(state);
      const Texts c{i % 4 == 0 ? "Action::view" : "Action::withdraw", i % 5 == 4 ? "not a uid" : R"(User::"u")",
                    R"(Account::"a")", input};
      const std::string theirs = shown(decided_as_event(reference, c));
      const std::string skipped = shown(decided_from_texts(skipping, c));
      const std::string read = shown(decided_from_texts(reading, c));
      const std::string decision = decision_from_texts(alone, c);
      if (skipped != theirs || read != theirs || decision != decision_of(theirs)) {
        faults += set.substr(0, 50) + " | " + c.action + " " + c.principal + " " + c.input + ": " + skipped + " / " +
                  read + " / " + decision + " vs " + theirs + "\n";
      }
      for (std::size_t length : {history_length(skipping), history_length(reading), history_length(alone)}) {
        if (length != history_length(reference)) {
          faults += set.substr(0, 50) + " | history " + std::to_string(length) + " vs " +
                    std::to_string(history_length(reference)) + " after " + c.input + "\n";
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
}

// An input the checking reading declines (a decimal) takes the runtime road, and its request is
// still recorded: counted by a history that reads a path of the input, as by one that reads none.
TEST(DecideRequest, AnInputTheCheckDeclinesIsCounted) {
  const std::string schema(kWithdraw);
  const std::string permit = R"(permit(principal, action == Action::"withdraw", resource);)";
  const std::string counted = R"(forbid(principal, action, resource)
      when temporal { count_within(1h, Action::"withdraw"::request {}) >= 3 };)";
  const std::string path_read = R"(forbid(principal, action, resource)
      when temporal { count_within(1h, Action::"withdraw"::request { input.amount: 7 }) >= 9 };)";
  for (const auto& [rules, split] : {std::pair{counted, false}, std::pair{counted + path_read, true}}) {
    auto authorizer = authorizer_for(permit + rules, schema);
    ASSERT_FALSE(authorizer.decision_reads_input());
    ASSERT_EQ(authorizer.input_reads().has_value(), split);
    const Texts c{"Action::withdraw", R"(User::"u")", R"(Account::"a")", R"({"amount": 1.0})"};
    ASSERT_FALSE(vestrin_py_native::check_input_value(c.input));
    std::string answers;
    for (int i = 0; i < 3; ++i) answers += decision_of(shown(decided_from_texts(authorizer, c))) + " ";
    EXPECT_EQ(answers, "Allow Allow Deny ") << rules;
    EXPECT_EQ(history_length(authorizer), 3u) << rules;
  }
}

}  // namespace
