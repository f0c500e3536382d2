#include "module/pipeline.h"

#include <utility>

#include "module/lowering.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/trace_api/replay_log.h"
#include "vestrin_py/request/decision.h"
#include "vestrin_py/request/request_event.h"

namespace vestrin_py_native::pipeline {

namespace {

using vestrin_language::authorize::Authorizer;
using vestrin_language::api::Kept;
using vestrin_language::policy_set::LoweredPolicySet;

// What each call reads of its lowering: the text only the policies; the schema text the document;
// an authorizer the validated schema. The authorizers here run the built-in temporal engine,
// which learns each event's signature from the event itself and is handed none: a large schema's
// signatures (three events an action) would be made only to be dropped.
constexpr Kept policies_only{.schema_fragment = false, .event_schema = false, .event_signatures = false, .schema = false};
constexpr Kept document_only{.schema_fragment = true, .event_schema = false, .event_signatures = false, .schema = false};
constexpr Kept for_authorizer{.schema_fragment = false, .event_schema = false, .event_signatures = false, .schema = true};


// The input first (a bad `input_json` is the caller's `ValueError`), then the decision. One road
// for every request: the authorizer records the event and decides it, however the input was read
// (straight into the engine's values where nothing reads the event's fields and that reading
// takes the text, beside a runtime record of the paths the history reads where it reads only
// those, else as runtime values).
Result<std::string_view> decide(Authorizer& authorizer, const RequestTexts& request) {
  auto input = read_request_input(request.input_json, authorizer);
  if (!input) return std::unexpected(Failure{Raise::ValueError, std::move(input.error())});
  return decision_string_of(authorizer.decide_request_decision(
      {request.action, request.principal, request.resource}, *std::move(input)));
}

}  // namespace

struct Session::State {
  Authorizer authorizer;
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::~Session() = default;

Result<std::string> lower_to_orvane(const Sources& sources) {
  auto lowered = lower(sources, policies_only);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto text = vestrin_language::api::policy_set_text(lowered->lowered());
  if (!text) return std::unexpected(api_failure(text.error()));
  return std::move(*text);
}

Result<std::string> orvane_schema(const Sources& sources) {
  auto lowered = lower(sources, document_only);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto text = lowered->orvane_schema_str();
  if (!text) return std::unexpected(api_failure(text.error()));
  return std::move(*text);
}

Result<std::string> replay(const Sources& sources, std::string_view trace) {
  auto lowered = lower(sources, for_authorizer);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  // The set is this call's own: handed over, not copied (its event signatures grow with the schema).
  auto text = vestrin_language::trace_api::replay_log(std::move(*lowered).into_lowered(), trace);
  if (!text) return std::unexpected(api_failure(text.error()));
  return std::move(*text);
}

Result<std::string> authorize_request(const Sources& sources, const RequestTexts& request) {
  auto lowered = lower(sources, for_authorizer);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto authorizer = Authorizer::create(std::move(*lowered).into_lowered());
  if (!authorizer) return std::unexpected(api_failure(authorizer.error()));
  auto decision = decide(*authorizer, request);
  if (!decision) return std::unexpected(std::move(decision.error()));
  return std::string(*decision);
}

Result<std::unique_ptr<Session>> Session::open(const Sources& sources) {
  auto lowered = lower(sources, for_authorizer);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  auto authorizer = Authorizer::create(std::move(*lowered).into_lowered());
  if (!authorizer) return std::unexpected(api_failure(authorizer.error()));
  return std::unique_ptr<Session>(new Session(std::make_unique<State>(State{std::move(*authorizer)})));
}

Result<std::string_view> Session::authorize(const RequestTexts& request) { return decide(state_->authorizer, request); }

}  // namespace vestrin_py_native::pipeline
