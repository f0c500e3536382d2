/*
 * Replays text traces through a small decider backed by a real temporal engine. The replay parses
 * the trace, hands the events to `decide` in trace order and writes a line for each Allow or Deny;
 * an undecided event leaves no line but still uses up a time point. `replay` reads the whole trace
 * before deciding anything, while `replay_as_read` decides as it goes, and a randomized test holds
 * the two to the same results.
 */
#include "vestrin_language/trace_api/replay.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temporal_trees.h"
#include "vestrin_language/engine/temporal_engine.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::trace_api;
using vestrin_language::engine::InMemoryTemporalEngine;
using vestrin_language::engine::PreparedField;

// A stand-in authorizer: records every event in a temporal engine and decides "request" events,
// allowing them when the prepared field "ok" holds.
class EngineDecider : public EventDecider {
 public:
  // `decide` looks the result up under `ok`, so the field passed in must have that name.
  explicit EngineDecider(PreparedField field) {
    std::vector<PreparedField> fields;
    fields.push_back(std::move(field));
    (void)engine_.prepare(std::move(fields));
  }
  std::expected<Outcome, orvane_policy_core::kernel::InternalError> decide(std::shared_ptr<const Event> event) override {
    ++calls;
    // Read before the event is moved into the engine on the next line. Undecided events are
    // observed too, since later conditions may look back at them.
    bool decided = event->data.kind == "request";
    engine_.observe(std::move(event));
    if (!decided) return Outcome::NotDecided;
    auto results = engine_.evaluate_detailed();
    if (!results) {
      // An internal error is passed on to the caller; any other evaluation error counts as a
      // denial.
      if (results.error().internal()) return std::unexpected(*results.error().internal());
      return Outcome::Deny;
    }
    return results->at("ok") ? Outcome::Allow : Outcome::Deny;
  }
  // Counts the events handed over, undecided ones included, so tests can tell how far a replay
  // got.
  int calls = 0;

 private:
  InMemoryTemporalEngine engine_;
};

// "ok" when no `A::"stop"` event happened in the last 10 seconds.
PreparedField no_recent_stop() {
  // The event being decided is already in the history, so a `stop` request is itself denied.
  return {"ok", not_(formerly(within(10), pred({"A"}, "stop", "request")))};
}

TEST(Replay, WritesOneLinePerDecidedEvent) {
  EngineDecider decider(no_recent_stop());
  // The stop at 5 denies itself and the request at 12, 7 seconds later; at 16 it is 11 seconds old
  // and no longer counts. The last line goes back to time 3 and keeps its place in the output, so
  // events are not sorted by time.
  auto text = replay(decider,
                     "@1 A::\"go\"::request()\n"
                     "@2 A::\"go\"::response()\n"
                     "\n"
                     "@5 A::\"stop\"::request()\n"
                     "@12 A::\"go\"::request()\n"
                     "@16 A::\"go\"::request()\n"
                     "@3 A::\"go\"::request()");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "@1 (time point 0): true\n"
            "@5 (time point 2): false\n"
            "@12 (time point 3): false\n"
            "@16 (time point 4): true\n"
            "@3 (time point 5): true");
  EXPECT_EQ(decider.calls, 6);
}

TEST(Replay, PositionsCountUndecidedEvents) {
  EngineDecider decider(no_recent_stop());
  // The response takes time point 0 silently, which makes the request time point 1.
  auto text = replay(decider, "@0 A::\"go\"::response()\n\n@7 A::\"go\"::request()\n");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "@7 (time point 1): true");
}

TEST(Replay, EmptyAndBlankTraces) {
  EngineDecider decider(no_recent_stop());
  EXPECT_EQ(replay(decider, "").value(), "");
  EXPECT_EQ(replay(decider, " \n\t\r\n").value(), "");
  // Holds a real event, but one that is not decided, so the text is empty here as well.
  EXPECT_EQ(replay(decider, "@1 A::\"go\"::response()").value(), "");
}

TEST(Replay, ABadLineReplaysNothing) {
  EngineDecider decider(no_recent_stop());
  auto text = replay(decider, "@1 A::\"go\"::request()\n@2 A::\"go\"::request(x)");
  ASSERT_FALSE(text);
  EXPECT_EQ(std::get<TraceParseError>(text.error()).text, "line 2: argument `x` missing `:`");
  EXPECT_EQ(decider.calls, 0);
}

TEST(Replay, InternalErrorsStopTheReplay) {
  // The engine cannot evaluate a condition sigil that was never expanded and answers with an
  // internal error. This takes the branch of `decide` that returns the error instead of denying.
  EngineDecider decider({"ok", cond(ast::Sigil{"s", false})});
  auto text = replay(decider, "@1 A::\"go\"::request()");
  ASSERT_FALSE(text);
  EXPECT_EQ(std::get<orvane_policy_core::kernel::InternalError>(text.error()).detail(),
            "eval reached unresolved condition sigil `?s` — expansion did not run");
}

// Deciding each line as it is read gives what reading the whole trace first gives, over
// generated traces of decided and undecided events, blank lines and now and then a bad line:
// the same text, or the same error after the decider saw exactly the events before the bad line.
TEST(Replay, AsReadMatchesReadingFirst) {
  // `{}` marks where a random time from 0 to 49 goes; the blank lines have no such mark.
  const std::vector<std::string> lines = {"@{} A::\"go\"::request()", "@{} A::\"stop\"::request(a: [1, 2])",
                                          "@{} A::\"go\"::response(n: {k: 1})", "", "  \r",
                                          "@{} A::\"go\"::request(tags: [1, [2], {a: 3}])"};
  const std::vector<std::string> bad_lines = {"@{} A::\"go\"::request(x)", "go", "@{} A::\"go\"::request(a: {b})"};
  // The fixed seed gives the same traces on each run, so a failure can be repeated.
  std::mt19937_64 next(0xA0761D6478BD642Fu);
  // Collects the mismatches of all rounds, so one run reports every failing trace and not just the
  // first.
  std::string faults;
  std::size_t failed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string trace;
    std::size_t events_before_bad = 0;
    bool bad = false;
    for (std::size_t count = next() % 30; count > 0; --count) {
      const bool last_bad = next() % 40 == 0;
      std::string line = last_bad ? bad_lines[next() % bad_lines.size()] : lines[next() % lines.size()];
      if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, std::to_string(next() % 50));
      trace += line + "\n";
      // Set before the count below, so the bad line itself is left out even when it starts with
      // `@`, as are the lines after it.
      if (!bad && last_bad) bad = true;
      if (!bad && line.starts_with("@")) ++events_before_bad;
    }
    // The engine keeps history, so each replay needs a decider of its own.
    EngineDecider first(no_recent_stop());
    EngineDecider as_read(no_recent_stop());
    auto want = replay(first, trace);
    auto got = replay_as_read(as_read, trace);
    const auto text = [](const auto& r) {
      return r ? *r : std::holds_alternative<TraceParseError>(r.error()) ? "error: " + std::get<TraceParseError>(r.error()).text
                                                                          : std::string("internal");
    };
    if (text(got) != text(want)) faults += trace + "\n  -> " + text(got) + "\n  want " + text(want) + "\n";
    // On a bad trace `first` decided nothing, so its count is no guide and the events before the
    // first bad line are used instead.
    const int calls = bad ? static_cast<int>(events_before_bad) : first.calls;
    if (as_read.calls != calls) faults += trace + "\n  decided " + std::to_string(as_read.calls) + " events\n";
    failed += bad;
  }
  EXPECT_EQ(faults, "");
  // Guards against a generator that hardly ever produces bad lines, which would leave the error
  // path untested.
  EXPECT_GT(failed, 30u);
}

TEST(Replay, LineFormat) {
  // Times are signed and print in full, from negative values up to the largest 64-bit integer.
  EXPECT_EQ(replay_line(-4, 0, false), "@-4 (time point 0): false");
  EXPECT_EQ(replay_line(9223372036854775807, 12, true), "@9223372036854775807 (time point 12): true");
}

}  // namespace
