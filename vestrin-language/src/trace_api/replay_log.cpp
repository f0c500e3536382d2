#include "vestrin_language/trace_api/replay_log.h"

#include "vestrin_language/interpreter/log_parse.h"
#include "vestrin_language/trace_api/replay.h"

namespace vestrin_language::trace_api {

namespace {

// The authorizer as replay sees it: every event observed, decision kinds decided.
class AuthorizerDecider final : public EventDecider {
 public:
  explicit AuthorizerDecider(authorize::Authorizer& authorizer) : authorizer_(authorizer) {}
  std::expected<Outcome, orvane_policy_core::kernel::InternalError> decide(std::shared_ptr<const Event> event) override {
    auto response = authorizer_.is_authorized(std::move(event));
    if (!response) return Outcome::NotDecided;
    return response->decision == authorize::Decision::Allow ? Outcome::Allow : Outcome::Deny;
  }

 private:
  authorize::Authorizer& authorizer_;
};

}  // namespace

std::expected<std::string, api::Error> replay_log(api::Lowered lowered, std::string_view trace_text) {
  return replay_log(authorize::LoweredParts::from_lowered(std::move(lowered)), trace_text);
}

std::expected<std::string, api::Error> replay_log(authorize::LoweredParts lowered, std::string_view trace_text) {
  // The whole trace is read before the authorizer is built: a bad line replays nothing.
  auto events = interpreter::log_parse::parse_trace(trace_text);
  if (!events) return std::unexpected(api::Error{api::Error::TraceParse{std::move(events.error())}});
  authorize::Authorizer authorizer = authorize::Authorizer::create(std::move(lowered));
  AuthorizerDecider decider(authorizer);
  auto replayed = replay(decider, std::move(*events));
  // The authorizer turns every failure into a Deny, so replaying it cannot fail.
  return *std::move(replayed);
}

}  // namespace vestrin_language::trace_api
