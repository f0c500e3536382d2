#pragma once
// Replaying a trace: its events, in order, through one authorizer, one line per decided event:
// "@{timestamp} (time point {position}): {true|false}", lines joined by line feeds.
//
// The authorizer is reached through `EventDecider`, so this layer needs only what replay asks of
// it: observe every event into the history and decide it when its kind is a decision kind. The
// Vestrin authorizer implements it and `replay_log` (built with the authorizer) is
// `replay(decider built from the lowered set with the builder's defaults, text)`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::trace_api {

using interpreter::value::Event;

enum class Outcome { Allow, Deny, NotDecided };

class EventDecider {
 public:
  virtual ~EventDecider() = default;
  // Observes the event and, when it is to be decided, decides it. Errors inside a decision are
  // the decider's (they end the decision as Deny); only broken invariants come back as errors.
  virtual std::expected<Outcome, orvane_policy_core::kernel::InternalError> decide(
      std::shared_ptr<const Event> event) = 0;
};

// The trace did not parse: "line {n}: {message}". The authorizer's API reports it as its
// trace-parse error.
struct TraceParseError {
  std::string text;
  friend bool operator==(const TraceParseError&, const TraceParseError&) = default;
};
using ReplayError = std::variant<TraceParseError, orvane_policy_core::kernel::InternalError>;

// "@{timestamp} (time point {position}): {true|false}".
std::string replay_line(std::int64_t timestamp, std::size_t position, bool allowed);

// Parses the whole trace first (a bad line refuses it and replays nothing), then decides every
// event in order; positions count every event, decided or not.
std::expected<std::string, ReplayError> replay(EventDecider& decider, std::string_view trace_text);
// Reads and decides line by line, so only one line's values are held at a time: the decider
// sees the events before a bad line, and the result is then the bad line's error alone. For a
// decider that nothing else sees (a fresh authorizer) the result is `replay`'s.
std::expected<std::string, ReplayError> replay_as_read(EventDecider& decider, std::string_view trace_text);
// The same for events already read, in trace order.
std::expected<std::string, orvane_policy_core::kernel::InternalError> replay(EventDecider& decider,
                                                                             std::vector<Event> events);

}  // namespace vestrin_language::trace_api
