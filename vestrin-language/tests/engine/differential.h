#pragma once
// The engine tests' differential check: conditions decided by `evaluate` (compiled where it can)
// and by `evaluate_reference` (the rule interpreter) after every event of generated histories,
// with timestamps rising with ties, stepping back, all 0, shuffled and at the 64-bit bounds, flat
// and partitioned, prepared before the events and in the middle of them.
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace engine_tests {

using namespace temporal_trees;
using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::Record;

struct Case {
  std::string name;
  C condition;
  bool compiled;
};

// Built without the static checks, so open conditions (free variables) are decided too.
inline C parsed(std::string_view text) {
  auto result = vestrin_language::extension::temporal::parse_macro_body(text);
  if (!result || !std::holds_alternative<C>(*result)) throw std::runtime_error("does not build: " + std::string(text));
  return std::get<C>(*result);
}

enum class Times { Rising, SteppedBack, Zero, Shuffled, Extreme };
enum class Split { Flat, Partitioned, Repartitioned };

// A history of `n` events from three principals (and none), with amounts as longs, decimals,
// strings or missing, a record field, and a request context with a limit and a dotted key.
inline std::vector<Event> history(Times times, int n) {
  std::vector<Event> events;
  std::uint64_t seed = 12345;
  auto next = [&](int range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(range));
  };
  const char* actions[] = {"pay", "pay", "login", "logout", "view", "pay"};
  std::int64_t clock = 0;
  for (int k = 0; k < n; ++k) {
    Event e = Event::from_action_parts({next(9) == 0 ? "Other" : "App"}, actions[next(6)], next(7) == 0 ? "response" : "request");
    int who = next(4);
    if (who < 3) {
      Value user = Value::entity("App::User", std::string(1, static_cast<char>('a' + who)));
      e.scope.principal = user;
      if (next(8) != 0) e.data.fields.insert("callerPrincipal", user);
    }
    switch (next(6)) {
      case 0: break;
      case 1: e.data.fields.insert("amount", Value::decimal(next(2) ? "1.5" : "1.50")); break;
      case 2: e.data.fields.insert("amount", Value::string("x")); break;
      default: e.data.fields.insert("amount", Value::long_(next(30) - 3));
    }
    if (next(2)) e.data.fields.insert("copy", Value::long_(next(3)));
    // Now and then a value whose sums leave 64 bits.
    if (next(4) == 0) {
      e.data.fields.insert("big", Value::long_(next(3) == 0 ? next(9) - 4
                                             : next(2) == 0 ? std::numeric_limits<std::int64_t>::max() - next(3)
                                                            : std::numeric_limits<std::int64_t>::min() + next(3)));
    }
    if (next(3) == 0) e.data.fields.insert("tags", Value::set({Value::long_(next(4)), Value::long_(1)}));
    Record group;
    group.insert("id", Value::long_(next(3)));
    e.data.fields.insert("group", Value::record(group));
    e.data.request_context.insert("limit", Value::long_(next(5)));
    Record input;
    if (next(3)) input.insert("amount", next(2) ? Value::decimal("1.5") : Value::long_(3));
    e.data.request_context.insert("input", Value::record(input));
    switch (times) {
      case Times::Rising: clock += next(3) == 0 ? 0 : next(12); break;
      // One step back at a third; from the middle on, one every other event: the index then
      // builds its time orders over the history it holds by then, a few entries per event.
      case Times::SteppedBack:
        clock += k == n / 3 || (k >= n / 2 && k % 2 == 0) ? -50 : next(3) == 0 ? 0 : next(12);
        break;
      case Times::Zero: clock = 0; break;
      case Times::Shuffled: clock = next(120); break;
      case Times::Extreme:
        clock = next(3) == 0   ? std::numeric_limits<std::int64_t>::min() + next(5)
                : next(2) == 0 ? std::numeric_limits<std::int64_t>::max() - next(5)
                               : next(50);
        break;
    }
    e.timestamp = clock;
    events.push_back(std::move(e));
  }
  return events;
}

inline std::string error_text(const EvaluateError& e) { return e.text(); }
inline std::string error_text(const std::string& e) { return e; }

template <class Error>
std::string show(const std::expected<FieldResults, Error>& r) {
  if (!r) return "error: " + error_text(r.error());
  std::string out;
  for (const auto& [name, holds] : *r) out += holds ? '1' : '0';
  return out;
}

// Every difference between `evaluate` and `evaluate_reference` over the histories of `length`
// events, and every condition compiled otherwise than the table says.
inline std::string differences(const std::vector<Case>& table, int length,
                        const std::function<std::vector<Event>(Times, int)>& make = history) {
  std::vector<PreparedField> fields;
  for (std::size_t n = 0; n < table.size(); ++n) {
    // Names in table order (the results map sorts by name).
    fields.push_back({"f" + std::to_string(100 + n), table[n].condition});
  }
  std::string faults;
  int differences = 0;
  for (Times times : {Times::Rising, Times::SteppedBack, Times::Zero, Times::Shuffled, Times::Extreme}) {
    const std::vector<Event> events = make(times, length);
    // The interpreter's answer after an event depends on the history alone, not on when the
    // fields were prepared: the run that prepares first asks it, the late run reads that answer
    // back. A history repartitioned at a third is the flat one up to there.
    std::map<Split, std::vector<std::string>> references;
    // Partitioned from the start, or from a third of the way in (the history dropped there).
    for (Split split : {Split::Flat, Split::Partitioned, Split::Repartitioned}) {
      std::vector<std::string>& known = references[split];
      known.resize(events.size());
      for (bool prepare_late : {false, true}) {
        const bool partitioned = split != Split::Flat;
        // Prepared once, as an authorizer's: the last event is held as its conditions read it.
        InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);
        if (split == Split::Partitioned) engine.set_partition_keys({{{"callerPrincipal"}, {"principal"}, 'p'}});
        if (!prepare_late) (void)engine.prepare(fields);
        for (std::size_t k = 0; k < events.size(); ++k) {
          if (prepare_late && k == events.size() / 2) (void)engine.prepare(fields);
          if (split == Split::Repartitioned && k == events.size() / 3) {
            engine.set_partition_keys({{{"callerPrincipal"}, {"principal"}, 'p'}});
            if (show(engine.evaluate()) != "error: no event observed") faults += "evaluated a dropped history\n";
          }
          engine.observe(events[k]);
          if (prepare_late && k < events.size() / 2) continue;
          std::string fast = show(engine.evaluate());
          if (!prepare_late) {
            known[k] = split == Split::Repartitioned && k < events.size() / 3 ? references[Split::Flat][k]
                                                                               : show(engine.evaluate_reference());
          }
          const std::string& reference = known[k];
          // A second decision on the same history, with no event between, answers alike.
          std::string again = show(engine.evaluate());
          if (again != fast) faults += "a second decision differs after event " + std::to_string(k) + "\n";
          if (fast == reference) continue;
          if (++differences > 20) continue;  // enough to see the pattern
          std::string which;
          for (std::size_t n = 0; n < table.size() && n < fast.size() && n < reference.size(); ++n) {
            if (fast[n] != reference[n]) which += "  " + table[n].name + "\n";
          }
          faults += "times " + std::to_string(static_cast<int>(times)) + (partitioned ? " partitioned" : " flat") +
                    (prepare_late ? " late" : "") + " after event " + std::to_string(k) + ": " + fast + " vs " +
                    reference + "\n" + which;
        }
      }
    }
  }
  if (differences > 20) faults += std::to_string(differences) + " differences in all\n";

  InMemoryTemporalEngine engine;
  for (const Case& c : table) {
    std::vector<PreparedField> one;
    one.push_back({"f", c.condition});
    (void)engine.prepare(std::move(one));
    if ((engine.compiled_fields() == 1) != c.compiled) faults += c.name + (c.compiled ? " was not compiled\n" : " was compiled\n");
  }
  return faults;
}

// `history` with a request value of its own on most events (`context.session`: sessions
// of `length` events), which most events' `session` field holds too, some holding an earlier
// session's or none: keys new on most events, each held first by an event well inside the history.
inline std::function<std::vector<Event>(Times, int)> sessions(int length) {
  return [length](Times times, int n) {
    std::vector<Event> events = history(times, n);
    for (int k = 0; k < n; ++k) {
      const int session = k / length;
      events[k].data.request_context.insert("session", Value::string("s" + std::to_string(session)));
      if (k % 5 == 4) continue;
      const int held = k % 7 == 3 && session > 0 ? session - 1 : session;
      events[k].data.fields.insert("session", Value::string("s" + std::to_string(held)));
    }
    return events;
  };
}

}  // namespace engine_tests
