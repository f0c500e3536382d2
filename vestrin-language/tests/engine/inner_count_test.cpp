// Distinct counts whose variable an inner window of the body binds, `count for (k). where formerly
// within Wo (S && formerly within Wi (P { f: k }))`, against the rule interpreter: the outer window
// shorter than the inner one, equal and longer (and an inner one of 0s), values new on most events
// (`amount`) and few repeated (`copy`, `group.id`), S a predicate, a scope-keyed one, compound,
// temporal and undriven, P keyed by a request value, nested in a window (decided in order), as
// relativization rewrites them, and keyed by values new on most requests (more key sets than the
// engine keeps). Each count is compared at several thresholds, so a count off by one shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "differential.h"
#include "relativized.h"

namespace {

using namespace engine_tests;

C relativized(std::string_view text) {
  return engine_tests::relativized_for(parsed(text), {"pay", "login", "logout", "view"});
}

std::string counted(const std::string& outer, const std::string& s, const std::string& inner, const std::string& p) {
  return "(count for (k: Long). where formerly within " + outer + " ((" + s + ") && formerly within " + inner + " (" + p +
         ")))";
}

// Each count at three thresholds.
void add_thresholds(std::vector<Case>& out, const std::string& count, bool compiled, bool relative = false) {
  for (const char* test : {" == 1", " == 2", " >= 3"}) {
    const std::string text = count + test;
    if (relative) {
      out.push_back({"relativized " + text, relativized(text), compiled});
    } else {
      out.push_back({text, parsed(text), compiled});
    }
  }
}

std::vector<Case> inner_cases() {
  std::vector<Case> out;
  const std::string login = R"(App::"login"::request {})";
  const std::string amount = R"(App::"pay"::request { amount: k })";
  const std::string copy = R"(App::"pay"::request { copy: k })";
  // Windows: inner shorter, equal, longer than the outer; 0s inner; at the tests' time steps.
  for (const auto& [outer, inner] : std::vector<std::pair<std::string, std::string>>{
           {"30s", "11s"}, {"20s", "20s"}, {"11s", "30s"}, {"30s", "0s"}, {"1h", "1h"}}) {
    add_thresholds(out, counted(outer, login, inner, amount), true);
    add_thresholds(out, counted(outer, login, inner, copy), true);
  }
  // S compound, temporal, scope-keyed and undriven.
  add_thresholds(out, counted("30s", R"(App::"view"::request { callerPrincipal: principal })", "20s", amount), true);
  add_thresholds(out, counted("30s", R"(!(!App::"login"::request {} && !App::"view"::request {}))", "11s", copy), true);
  add_thresholds(out, counted("20s", R"(App::"view"::request {} && App::"view"::request { copy: 1 })", "30s", amount), true);
  add_thresholds(out, counted("30s", R"(App::"view"::request {} since within 20s App::"login"::request {})", "11s", amount),
                 true);
  add_thresholds(out, counted("20s", R"(previous within 10s (App::"login"::request {}))", "20s", copy), true);
  add_thresholds(out, counted("30s", R"(formerly within 5s (App::"logout"::request {}))", "11s", amount), true);
  add_thresholds(out, counted("11s", R"(!App::"pay"::request {})", "30s", R"(App::"view"::request { group.id: k })"), true);
  // P keyed by a scope entry and a request value.
  add_thresholds(out, counted("30s", login, "20s", R"(App::"pay"::request { copy: k, callerPrincipal: principal })"), true);
  add_thresholds(out, counted("30s", login, "20s", R"(App::"pay"::request { amount: k, copy: context.limit })"), true);
  // Nested: the comparison kept decided, so the count is asked at each position in order.
  out.push_back({"nested", parsed("formerly within 20s (" + counted("30s", login, "11s", amount) + " >= 2)"), true});
  out.push_back({"nested late", parsed("previous within 20s (" + counted("11s", login, "30s", copy) + " == 2)"), true});
  // A since's left operand, decided at the key's positions for each key (kept, so in order).
  for (const char* test : {" >= 2", " == 1"}) {
    const std::string since = "(" + counted("30s", R"(App::"view"::request { callerPrincipal: principal })", "11s", amount) + test +
                              R"() since within 20s App::"login"::request {})";
    out.push_back({since, parsed(since), true});
    out.push_back({"relativized " + since, relativized(since), true});
  }
  // As relativization rewrites them.
  add_thresholds(out, counted("30s", login, "11s", amount), true, true);
  add_thresholds(out, counted("11s", R"(App::"view"::request {} since within 20s App::"login"::request {})", "30s", copy),
                 true, true);
  // S binding k (a join, compiled as one), and a for-list of two names, not this form.
  out.push_back({"S binds k", parsed(counted("30s", R"(App::"view"::request { copy: k })", "11s", amount) + " >= 1"), true});
  out.push_back({"two binders",
                 parsed(R"((count for (k: Long), (w: Long). where formerly within 30s (App::"login"::request {} && formerly within 11s (App::"pay"::request { amount: k }))) >= 1)"),
                 false});
  return out;
}

TEST(InnerCounts, AnswerAsTheInterpreterDoes) { EXPECT_EQ(differences(inner_cases(), 90), ""); }

// The same bodies summed (`sum_within`): per S-position in the outer window, the distinct Long
// values of its inner window; amounts that are not Long add nothing, and totals past 64 bits
// saturate once, at the end.
std::string summed(const std::string& outer, const std::string& s, const std::string& inner, const std::string& p) {
  return "(sum a for (a: Long), (t: Timepoint). where formerly within " + outer + " (((" + s + ") && formerly within " + inner +
         " (" + p + ")) && tp(t)))";
}

void add_sum_thresholds(std::vector<Case>& out, const std::string& sum, bool relative = false) {
  for (const char* test : {" > 25", " > 90", " == 0", " < -5"}) {
    const std::string text = sum + test;
    out.push_back({relative ? "relativized " + text : text, relative ? relativized(text) : parsed(text), true});
  }
}

std::vector<Case> inner_sum_cases() {
  std::vector<Case> out;
  const std::string login = R"(App::"login"::request {})";
  const std::string amount = R"(App::"pay"::request { amount: a })";
  for (const auto& [outer, inner] : std::vector<std::pair<std::string, std::string>>{
           {"30s", "11s"}, {"20s", "20s"}, {"11s", "30s"}, {"30s", "0s"}, {"1h", "1h"}}) {
    add_sum_thresholds(out, summed(outer, login, inner, amount));
    add_sum_thresholds(out, summed(outer, login, inner, R"(App::"pay"::request { copy: a })"));
  }
  add_sum_thresholds(out, summed("30s", R"(App::"view"::request {} since within 20s App::"login"::request {})", "11s", amount));
  add_sum_thresholds(out, summed("20s", R"(!App::"view"::request {})", "30s", amount));
  add_sum_thresholds(out, summed("1h", login, "30s", R"(App::"pay"::request { big: a })"));
  add_sum_thresholds(out, summed("30s", R"(App::"pay"::request { callerPrincipal: principal })", "20s", amount));
  add_sum_thresholds(out, summed("30s", login, "11s", amount), true);
  return out;
}

TEST(InnerCounts, SumAsTheInterpreterDoes) {
  EXPECT_EQ(differences(inner_sum_cases(), 90), "");
  std::vector<Case> sessions_table;
  const std::string login_or_pay = R"(!(!App::"login"::request {} && !App::"pay"::request { session: context.session }))";
  add_sum_thresholds(sessions_table, summed("20s", R"(App::"pay"::request { session: context.session })", "30s", R"(App::"pay"::request { amount: a })"));
  add_sum_thresholds(sessions_table, summed("11s", login_or_pay, "30s", R"(App::"pay"::request { copy: a })"));
  add_sum_thresholds(sessions_table, summed("30s", login_or_pay, "11s", R"(App::"pay"::request { amount: a })"));
  for (int length : {1, 3}) EXPECT_EQ(differences(sessions_table, 40, sessions(length)), "") << "sessions of " << length;
}

// Keys new on most requests: more sets of request values than the engine keeps entries for, each
// past them counted from the first position.
std::vector<Case> session_inner_cases() {
  std::vector<Case> out;
  add_thresholds(out, counted("30s", R"(App::"view"::request { session: context.session })", "20s", R"(App::"pay"::request { amount: k })"),
                 true);
  add_thresholds(out, counted("20s", R"(App::"login"::request {})", "30s", R"(App::"pay"::request { copy: k, session: context.session })"),
                 true);
  // S and P at one event, so the event where a session is first held both covers and binds; the
  // inner window longer and shorter than the outer, values new and repeated.
  const std::string pay_session = R"(App::"pay"::request { session: context.session })";
  for (const auto& [outer, inner] : std::vector<std::pair<std::string, std::string>>{{"20s", "30s"}, {"30s", "11s"}, {"1h", "1h"}}) {
    add_thresholds(out, counted(outer, pay_session, inner, R"(App::"pay"::request { amount: k })"), true);
    add_thresholds(out, counted(outer, pay_session, inner, R"(App::"pay"::request { copy: k })"), true);
  }
  // S holding without the session too (a login), so the entry without it covers and closes.
  const std::string login_or_pay = R"(!(!App::"login"::request {} && !App::"pay"::request { session: context.session }))";
  for (const auto& [outer, inner] : std::vector<std::pair<std::string, std::string>>{{"11s", "30s"}, {"30s", "11s"}}) {
    add_thresholds(out, counted(outer, login_or_pay, inner, R"(App::"pay"::request { copy: k })"), true);
    add_thresholds(out, counted(outer, login_or_pay, inner, R"(App::"pay"::request { amount: k })"), true);
  }
  return out;
}

TEST(InnerCounts, AnswerForKeysNewOnMostEventsAsTheInterpreterDoes) {
  for (int length : {1, 3}) EXPECT_EQ(differences(session_inner_cases(), 40, sessions(length)), "") << "sessions of " << length;
}

}  // namespace
