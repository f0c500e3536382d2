// Keyed `previous` and `since` (relativization's nodes) against the expanded forms that define
// them: over generated nestings of `previous`, `since`, `formerly`, `!` and `&&` over a few
// predicates, with and without variables, relativized for a key of the principal, the
// interpreter's answers and rows on the keyed tree equal its answers and rows on
// `expand_keyed` of it, at every position of histories with rising, tied, stepped-back and
// all-zero timestamps and some stamped ahead, from several principals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "relativized.h"
#include "support/temporal_trees.h"
#include "vestrin_language/event_schema/relativize.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/interpreter/eval.h"

namespace {

using namespace temporal_trees;
namespace es = vestrin_language::event_schema;
namespace eval = vestrin_language::interpreter::eval;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Value;

C parsed(const std::string& text) {
  auto result = vestrin_language::extension::temporal::parse_macro_body(text);
  if (!result || !std::holds_alternative<C>(*result)) throw std::runtime_error("does not build: " + text);
  return std::get<C>(*result);
}

// Keyed over three actions (an event of a fourth belongs to no key).
C relativized(const C& condition) { return engine_tests::relativized_for(condition, {"pay", "login", "view"}); }

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : seed_(seed) {}

  int next(int range) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed_ >> 33) % static_cast<std::uint64_t>(range));
  }

  // Predicates pinned to the key or not (so G holds where the key does not), binding `a` or
  // comparing with it where it is bound, comparisons reading it (bound or not).
  std::string leaf() {
    static const char* const leaves[] = {
        R"(App::"pay"::request { callerPrincipal: principal })",
        R"(App::"login"::request { callerPrincipal: principal })",
        R"(App::"pay"::request {})",
        R"(App::"view"::request { amount: 3 })",
        R"(App::"pay"::request { amount: a, callerPrincipal: principal })",
        R"(App::"view"::request { amount: a })",
        R"((App::"pay"::request { amount: a } && a > 4))",
        R"(!(a == 3))",
        R"(App::"other"::request {})",
    };
    return leaves[next(9)];
  }
  std::string window() {
    static const char* const windows[] = {"5s", "11s", "0s", "1m", "-5s", "30s"};
    return windows[next(6)];
  }
  std::string condition(int depth) {
    if (depth == 0) return leaf();
    switch (next(7)) {
      case 0: return "previous within " + window() + " (" + condition(depth - 1) + ")";
      case 1: return "(" + condition(depth - 1) + ") since within " + window() + " (" + condition(depth - 1) + ")";
      case 2: return "formerly within " + window() + " (" + condition(depth - 1) + ")";
      case 3: return "!(" + condition(depth - 1) + ")";
      case 4: return "(" + condition(depth - 1) + ") && (" + condition(depth - 1) + ")";
      case 5: return "(" + leaf() + ") since within " + window() + " (" + condition(depth - 1) + ")";
      default: return "previous within " + window() + " (" + leaf() + ")";
    }
  }

 private:
  std::uint64_t seed_;
};

// Jumping: every third event stamped ahead of those after it, so it lies outside their windows
// (a position to skip, not a stopping point).
enum class Times { Rising, Tied, SteppedBack, Zero, Jumping };

std::vector<Event> history(Times times, int n, std::uint64_t seed) {
  Generator g(seed);
  std::vector<Event> events;
  const char* actions[] = {"pay", "login", "view", "pay", "other"};
  std::int64_t clock = 100;
  for (int k = 0; k < n; ++k) {
    Event e = Event::from_action_parts({"App"}, actions[g.next(5)], "request");
    const int who = g.next(5) < 3 ? 0 : g.next(3);
    Value user = Value::entity("App::User", std::string(1, static_cast<char>('a' + who)));
    e.scope.principal = user;
    if (g.next(6) != 0) e.data.fields.insert("callerPrincipal", user);
    if (g.next(4) != 0) e.data.fields.insert("amount", Value::long_(g.next(7)));
    switch (times) {
      case Times::Rising: clock += 1 + g.next(6); break;
      case Times::Tied: clock += g.next(2) == 0 ? 0 : 5; break;
      case Times::SteppedBack: clock += g.next(3) == 0 ? -7 : 1 + g.next(6); break;
      case Times::Zero: clock = 0; break;
      case Times::Jumping: clock += 1 + g.next(3); break;
    }
    e.timestamp = times == Times::Jumping && k % 3 == 1 ? clock + 100 : clock;
    events.push_back(std::move(e));
  }
  return events;
}

std::string show_rows(const eval::InternalResult<std::vector<eval::BindingRow>>& rows) {
  if (!rows) return "error: " + rows.error().message();
  std::string out = std::to_string(rows->size()) + " rows:";
  for (const eval::BindingRow& row : *rows) {
    out += " [";
    for (const auto& [name, value] : row) {
      const auto* number = value.get_if<std::int64_t>();
      out += name + "=" + (number != nullptr ? std::to_string(*number) : std::string("?")) + " ";
    }
    out += "]";
  }
  return out;
}

bool same_rows(const std::vector<eval::BindingRow>& a, const std::vector<eval::BindingRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!eval::rows_equal(a[k], b[k])) return false;
  }
  return true;
}

// The first difference between the keyed and the expanded form over the histories, or "".
std::string difference(const std::string& text, int length) {
  const C keyed = relativized(parsed(text));
  const C expanded = es::expand_keyed(keyed);
  for (Times times : {Times::Rising, Times::Tied, Times::SteppedBack, Times::Zero, Times::Jumping}) {
    const std::vector<Event> events = history(times, length, 7 + static_cast<int>(times));
    std::vector<const Event*> pointers;
    for (const Event& e : events) pointers.push_back(&e);
    const eval::History h(pointers);
    for (std::size_t i = 0; i < events.size(); ++i) {
      auto env = eval::request_env(h, i);
      if (!env) return "no environment";
      auto fast = eval::eval_condition(h, i, *env, keyed);
      auto reference = eval::eval_condition(h, i, *env, expanded);
      const std::string where = text + "\n  timestamps " + std::to_string(static_cast<int>(times)) + ", at " + std::to_string(i);
      if (!fast || !reference || *fast != *reference) {
        return where + ": eval " + (fast ? std::to_string(*fast) : fast.error().message()) + " vs " +
               (reference ? std::to_string(*reference) : reference.error().message());
      }
      auto fast_rows = eval::match_occurrences(h, i, *env, keyed);
      auto reference_rows = eval::match_occurrences(h, i, *env, expanded);
      if (!fast_rows || !reference_rows || !same_rows(*fast_rows, *reference_rows)) {
        return where + ": rows " + show_rows(fast_rows) + " vs " + show_rows(reference_rows);
      }
    }
  }
  return "";
}

// Hand-picked cases at the edges: a body bound to the key's latest event or not, bodies holding
// off the key, rows binding what the left operand reads, a body reading a variable before it
// binds it (where the expanded form's second test of the anchor fails).
TEST(KeyedNodes, DecideAsTheirExpandedFormsAtTheEdges) {
  const std::vector<std::string> cases = {
      R"(previous within 1m (App::"pay"::request { callerPrincipal: principal }))",
      R"(previous within 5s (App::"pay"::request {}))",
      R"(previous within 0s (App::"login"::request { callerPrincipal: principal }))",
      R"(previous within -5s (App::"login"::request { callerPrincipal: principal }))",
      R"(previous within 1m (App::"pay"::request { amount: a, callerPrincipal: principal }))",
      R"(previous within 1m (!(a == 3) && App::"pay"::request { amount: a }))",
      R"(App::"pay"::request { amount: a } since within 1m App::"view"::request { amount: a })",
      R"(App::"pay"::request { callerPrincipal: principal } since within 11s App::"login"::request { callerPrincipal: principal })",
      R"(App::"view"::request {} since within 1m (!(a == 3) && App::"pay"::request { amount: a }))",
      R"((a > 2) since within 30s App::"pay"::request { amount: a })",
      R"(previous within 1m (previous within 1m (App::"pay"::request { callerPrincipal: principal })))",
      R"(previous within 1m (App::"pay"::request {} since within 1m App::"login"::request {}))",
      R"(!(App::"pay"::request {} since within 1m App::"login"::request {}) since within 1m App::"view"::request {})",
  };
  for (const std::string& text : cases) EXPECT_EQ(difference(text, 10), "");
}

TEST(KeyedNodes, DecideAsTheirExpandedFormsOverGeneratedNestings) {
  Generator g(2026);
  int keyed_seen = 0;
  for (int n = 0; n < 160; ++n) {
    const std::string text = g.condition(1 + g.next(2));
    const std::string sexpr = vestrin_language::extension::temporal::ast::to_sexpr(relativized(parsed(text)));
    if (sexpr.find("(keyed-") != std::string::npos) ++keyed_seen;
    const std::string found = difference(text, 9);
    EXPECT_EQ(found, "");
    if (!found.empty()) break;
  }
  // Most generated conditions hold a keyed node, so the comparison is never vacuous.
  EXPECT_GT(keyed_seen, 80);
}

}  // namespace
