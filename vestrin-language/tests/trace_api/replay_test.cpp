#include "vestrin_language/trace_api/replay.h"

#include <gtest/gtest.h>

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
  explicit EngineDecider(PreparedField field) {
    std::vector<PreparedField> fields;
    fields.push_back(std::move(field));
    (void)engine_.prepare(std::move(fields));
  }
  std::expected<Outcome, orvane_policy_core::kernel::InternalError> decide(std::shared_ptr<const Event> event) override {
    ++calls;
    bool decided = event->data.kind == "request";
    engine_.observe(std::move(event));
    if (!decided) return Outcome::NotDecided;
    auto results = engine_.evaluate_detailed();
    if (!results) {
      if (results.error().internal()) return std::unexpected(*results.error().internal());
      return Outcome::Deny;
    }
    return results->at("ok") ? Outcome::Allow : Outcome::Deny;
  }
  int calls = 0;

 private:
  InMemoryTemporalEngine engine_;
};

// "ok" when no `A::"stop"` event happened in the last 10 seconds.
PreparedField no_recent_stop() {
  return {"ok", not_(formerly(within(10), pred({"A"}, "stop", "request")))};
}

TEST(Replay, WritesOneLinePerDecidedEvent) {
  EngineDecider decider(no_recent_stop());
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
  auto text = replay(decider, "@0 A::\"go\"::response()\n\n@7 A::\"go\"::request()\n");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "@7 (time point 1): true");
}

TEST(Replay, EmptyAndBlankTraces) {
  EngineDecider decider(no_recent_stop());
  EXPECT_EQ(replay(decider, "").value(), "");
  EXPECT_EQ(replay(decider, " \n\t\r\n").value(), "");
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
  EngineDecider decider({"ok", cond(ast::Sigil{"s", false})});
  auto text = replay(decider, "@1 A::\"go\"::request()");
  ASSERT_FALSE(text);
  EXPECT_EQ(std::get<orvane_policy_core::kernel::InternalError>(text.error()).detail(),
            "eval reached unresolved condition sigil `?s` — expansion did not run");
}

TEST(Replay, LineFormat) {
  EXPECT_EQ(replay_line(-4, 0, false), "@-4 (time point 0): false");
  EXPECT_EQ(replay_line(9223372036854775807, 12, true), "@9223372036854775807 (time point 12): true");
}

}  // namespace
