#include "vestrin_language/trace_api/replay_log.h"

#include <utility>
#include <variant>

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

std::expected<std::string, api::Error> replay_with(authorize::AuthorizerBuilder builder, std::string_view trace_text);

}  // namespace

std::expected<std::string, api::Error> replay_log(api::Lowered lowered, std::string_view trace_text) {
  return replay_with(authorize::AuthorizerBuilder(std::move(lowered)), trace_text);
}

std::expected<std::string, api::Error> replay_log(authorize::LoweredParts lowered, std::string_view trace_text) {
  return replay_with(authorize::AuthorizerBuilder(std::move(lowered)), trace_text);
}

namespace {

std::expected<std::string, api::Error> replay_with(authorize::AuthorizerBuilder builder, std::string_view trace_text) {
  auto authorizer = std::move(builder).build();
  if (!authorizer) {
    // A bad line is the answer before a schema that fails, as when the trace is read first.
    interpreter::log_parse::TraceReader reader(trace_text);
    while (true) {
      auto event = reader.next();
      if (!event) return std::unexpected(api::Error{api::Error::TraceParse{std::move(event.error())}});
      if (!*event) return std::unexpected(std::move(authorizer.error()));
    }
  }
  // Each line is decided as it is read: the authorizer is this call's own, so a bad line still
  // replays nothing that anyone sees, and one line's values are held at a time.
  AuthorizerDecider decider(*authorizer);
  auto replayed = replay_as_read(decider, trace_text);
  if (replayed) return *std::move(replayed);
  // This decider never fails (the authorizer turns every failure inside a decision into a Deny),
  // so a replay fails on a bad line alone; the other alternative, a broken invariant, would throw
  // here and reach Python as an internal error.
  return std::unexpected(api::Error{api::Error::TraceParse{std::get<TraceParseError>(std::move(replayed.error())).text}});
}

}  // namespace

}  // namespace vestrin_language::trace_api
