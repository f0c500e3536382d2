#include "vestrin_language/trace_api/replay.h"

#include "vestrin_language/interpreter/log_parse.h"

namespace vestrin_language::trace_api {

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

std::expected<std::string, orvane_policy_core::kernel::InternalError> replay(EventDecider& decider,
                                                                             std::vector<Event> events) {
  std::string out;
  for (std::size_t position = 0; position < events.size(); ++position) {
    auto event = std::make_shared<const Event>(std::move(events[position]));
    std::int64_t timestamp = event->timestamp;
    auto outcome = decider.decide(std::move(event));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == Outcome::NotDecided) continue;
    if (!out.empty()) out += '\n';
    out += replay_line(timestamp, position, *outcome == Outcome::Allow);
  }
  return out;
}

}  // namespace vestrin_language::trace_api
