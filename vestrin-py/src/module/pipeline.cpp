#include "module/pipeline.h"

#include <utility>

#include "module/lowering.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/trace_api/replay_log.h"
#include "vestrin_py/request/decision.h"
#include "vestrin_py/request/json_input.h"
#include "vestrin_py/request/request_event.h"

namespace vestrin_py_native::pipeline {

namespace {

using vestrin_language::authorize::Authorizer;
using vestrin_language::policy_set::LoweredPolicySet;


// The event first (a bad `input_json` is the caller's `ValueError`), then the decision.
Result<std::string> decide(Authorizer& authorizer, const RequestTexts& request) {
  if (!authorizer.reads_event_fields()) {
    // Nothing reads the event's fields, context or scope but the decision: its input read
    // straight into the engine's values where that reading takes it, the rest from the texts;
    // else the event is made without its fields, and not shared.
    if (auto input = read_input_value(request.input_json)) {
      return std::string(decision_string_of(authorizer.decide_request_decision(
          {request.action, request.principal, request.resource}, std::move(input->record))));
    }
    auto event = decision_event(request.action, request.principal, request.resource, request.input_json);
    if (!event) return std::unexpected(Failure{Raise::ValueError, std::move(event.error())});
    return std::string(decision_string(authorizer.is_authorized(*event)));
  }
  auto event = request_event(request.action, request.principal, request.resource, request.input_json);
  if (!event) return std::unexpected(Failure{Raise::ValueError, std::move(event.error())});
  // Handed over shared: the history keeps the event itself, no copy.
  return std::string(decision_string(authorizer.is_authorized(*std::move(event))));
}

}  // namespace

struct Session::State {
  Authorizer authorizer;
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::~Session() = default;

Result<std::string> lower_to_orvane(const Sources& sources) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto text = vestrin_language::api::policy_set_text(lowered->lowered());
  if (!text) return std::unexpected(api_failure(text.error()));
  return std::move(*text);
}

Result<std::string> orvane_schema(const Sources& sources) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto text = lowered->orvane_schema_str();
  if (!text) return std::unexpected(api_failure(text.error()));
  return std::move(*text);
}

Result<std::string> replay(const Sources& sources, std::string_view trace) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto text = vestrin_language::trace_api::replay_log(lowered->lowered(), trace);
  if (!text) return std::unexpected(api_failure(text.error()));
  return std::move(*text);
}

Result<std::string> authorize_request(const Sources& sources, const RequestTexts& request) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto authorizer = Authorizer::create(std::move(*lowered).into_lowered());
  if (!authorizer) return std::unexpected(api_failure(authorizer.error()));
  return decide(*authorizer, request);
}

Result<std::unique_ptr<Session>> Session::open(const Sources& sources) {
  auto lowered = lower(sources);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto authorizer = Authorizer::create(std::move(*lowered).into_lowered());
  if (!authorizer) return std::unexpected(api_failure(authorizer.error()));
  return std::unique_ptr<Session>(new Session(std::make_unique<State>(State{std::move(*authorizer)})));
}

Result<std::string> Session::authorize(const RequestTexts& request) { return decide(state_->authorizer, request); }

}  // namespace vestrin_py_native::pipeline
