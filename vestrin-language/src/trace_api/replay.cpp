/*
 * Feeds trace events to an EventDecider in order and joins the lines of the decided ones. `replay`
 * on text parses the whole trace before deciding anything, so a bad line leaves the decider
 * untouched. `replay_as_read` decides each event as it is read, so events ahead of a bad line have
 * already reached the decider. In both, an error discards the lines gathered so far.
 */
#include "vestrin_language/trace_api/replay.h"

#include "vestrin_language/interpreter/log_parse.h"

namespace vestrin_language::trace_api {

// For example, timestamp 5 at position 0, allowed, gives "@5 (time point 0): true".
std::string replay_line(std::int64_t timestamp, std::size_t position, bool allowed) {
  return "@" + std::to_string(timestamp) + " (time point " + std::to_string(position) +
         "): " + (allowed ? "true" : "false");
}

std::expected<std::string, ReplayError> replay(EventDecider& decider, std::string_view trace_text) {
  auto events = interpreter::log_parse::parse_trace(trace_text);
  if (!events) return std::unexpected(TraceParseError{std::move(events.error())});
  auto replayed = replay(decider, *std::move(events));
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  return *std::move(replayed);
}

namespace {

// Decides the event at `position` and writes its line, if any, to `out`.
std::expected<void, orvane_policy_core::kernel::InternalError> replay_one(EventDecider& decider, Event&& event,
                                                                         std::size_t position, std::string& out) {
  // Copied out first, because the event is moved from on the next line.
  const std::int64_t timestamp = event.timestamp;
  auto outcome = decider.decide(std::make_shared<const Event>(std::move(event)));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // An undecided event writes nothing but still uses up its position, so the printed time points
  // can skip numbers.
  if (*outcome == Outcome::NotDecided) return {};
  // The separator goes before each later line, so the result has no trailing newline.
  if (!out.empty()) out += '\n';
  out += replay_line(timestamp, position, *outcome == Outcome::Allow);
  return {};
}

}  // namespace

std::expected<std::string, orvane_policy_core::kernel::InternalError> replay(EventDecider& decider,
                                                                             std::vector<Event> events) {
  std::string out;
  for (std::size_t position = 0; position < events.size(); ++position) {
    if (auto done = replay_one(decider, std::move(events[position]), position, out); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return out;
}

std::expected<std::string, ReplayError> replay_as_read(EventDecider& decider, std::string_view trace_text) {
  interpreter::log_parse::TraceReader reader(trace_text);
  std::string out;
  for (std::size_t position = 0;; ++position) {
    auto event = reader.next();
    if (!event) return std::unexpected(TraceParseError{std::move(event.error())});
    // An empty optional marks the end of the trace, not an error.
    if (!*event) return out;
    if (auto done = replay_one(decider, std::move(**event), position, out); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
}

}  // namespace vestrin_language::trace_api
