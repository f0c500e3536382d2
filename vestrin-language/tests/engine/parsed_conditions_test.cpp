// The engine over conditions parsed from temporal text, so the interpreter is checked against the
// trees the front end really builds, not only hand-built ones.
#include <gtest/gtest.h>

#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/interpreter/log_parse.h"

namespace {

using namespace vestrin_language::engine;
using vestrin_language::extension::temporal::Temporal;

// Replays the trace into a fresh engine, evaluating `condition` after every event; "1" where it
// held, "0" where not.
std::string run(std::string_view condition, std::string_view trace) {
  auto parsed = Temporal::parse(condition, {0, condition.size()});
  // Failures come back as text in place of the digits, so they can't equal an expected string and
  // show up in the caller's fault list with their message.
  if (!parsed) return "parse: " + parsed.error().message();
  // A new engine per call, so no history carries over from one condition to the next.
  InMemoryTemporalEngine engine;
  std::vector<PreparedField> fields;
  // The name must match the one looked up in the results below.
  fields.push_back({"f", parsed->condition});
  (void)engine.prepare(std::move(fields));
  auto events = vestrin_language::interpreter::log_parse::parse_trace(trace);
  if (!events) return "trace: " + events.error();
  std::string out;
  for (const auto& event : *events) {
    // Observed before evaluating, so the current event counts as part of the past: `formerly` over
    // a login already holds at the login itself.
    engine.observe(event);
    auto results = engine.evaluate();
    // The digits gathered so far stay in front of the error; their number tells which event
    // failed.
    if (!results) return out + " error: " + results.error();
    out += results->at("f") ? "1" : "0";
  }
  return out;
}

TEST(ParsedConditions, DecideOverTraces) {
  const std::string trace =
      "@0 scope(principal: U::\"a\") App::\"login\"::request(callerPrincipal: U::\"a\")\n"
      "@10 scope(principal: U::\"a\") App::\"pay\"::request(callerPrincipal: U::\"a\", amount: 30)\n"
      "@20 scope(principal: U::\"b\") App::\"pay\"::request(callerPrincipal: U::\"b\", amount: 50)\n"
      "@30 scope(principal: U::\"a\") App::\"pay\"::request(callerPrincipal: U::\"a\", amount: 40)\n"
      "@40 scope(principal: U::\"a\") App::\"logout\"::request(callerPrincipal: U::\"a\")\n"
      "@100 scope(principal: U::\"a\") App::\"pay\"::request(callerPrincipal: U::\"a\", amount: 5)\n";
  struct Case {
    std::string condition, expected;
  };
  // One digit per event, in trace order. The count case gives 000110: at @30 user a has pays at
  // @10 and @30, at @40 the pay at @10 is exactly 30s old and still counts, and at @100 only the
  // current pay is left. The sum case first passes 60 at @30, with 30 + 40 = 70; the 50 at @20
  // belongs to b.
  const std::vector<Case> cases = {
      {R"(App::"pay"::request {})", "011101"},
      {R"(formerly within 1m (App::"login"::request { callerPrincipal: principal }))", "110110"},
      {R"(!App::"logout"::request { callerPrincipal: principal } since within 1d App::"login"::request { callerPrincipal: principal })",
       "110100"},
      {R"(previous within 15s (App::"pay"::request {}))", "001110"},
      {R"((count for (t: Timepoint). where formerly within 30s (App::"pay"::request { callerPrincipal: principal } && tp(t))) >= 2)",
       "000110"},
      {R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { callerPrincipal: principal, amount: a } && tp(t))) > 60)",
       "000111"},
      {R"(exists (a: Long). App::"pay"::request { amount: a } && a > 35)", "001100"},
      {R"(exists (x: Long). App::"pay"::request { amount: x } && x == 30)", "010000"},
  };
  // Mismatches are collected, so one run reports every failing condition.
  std::string faults;
  for (const auto& c : cases) {
    std::string got = run(c.condition, trace);
    if (got != c.expected) faults += c.condition + "\n  -> " + got + " (want " + c.expected + ")\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
