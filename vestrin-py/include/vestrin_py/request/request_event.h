#pragma once
// The request event of the module's `authorize_request` entry points, made from the four texts a
// Python caller passes: the action text, the principal and resource uid texts and a JSON object
// whose members become the event's `input` field group and the request context's `input` entry.
//
// Only the JSON can be refused (the reader's error, or a document that is not an object); action,
// principal and resource texts are taken as they come, and an unusable principal or resource
// leaves its scope entry absent, which the authorizer then decides as a denial.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane_policy/api/values.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_py_native {

// The message of an `input_json` that is valid JSON but not an object.
inline constexpr std::string_view not_an_object_message = "input_json must be a JSON object";

// The event of kind "request", timestamp 0, no entities; or the text of the `ValueError` to raise.
// Made shared, as the authorizer's history keeps it.
std::expected<std::shared_ptr<const vestrin_language::interpreter::value::Event>, std::string> request_event(
    std::string_view action, std::string_view principal, std::string_view resource, std::string_view input_json);

// The same event without its top-level fields (`callerPrincipal`, `callerResource`, `input`),
// which only a history or a provider reads: for an authorizer that reads neither
// (`Authorizer::reads_event_fields`). Made by value, as nothing keeps it; the same errors.
std::expected<vestrin_language::interpreter::value::Event, std::string> decision_event(std::string_view action,
                                                                                      std::string_view principal,
                                                                                      std::string_view resource,
                                                                                      std::string_view input_json);

// The input of `input_json` as the authorizer's request road takes it
// (`Authorizer::decide_request`): read straight into the engine's values where `engine_form`
// allows and that reading takes the text, else the members `request_event` reads; the same
// errors. Either form makes the same event, recorded and decided the same.
using RequestInput = vestrin_language::authorize::Authorizer::RequestInput;
std::expected<RequestInput, std::string> read_request_input(std::string_view input_json, bool engine_form);
// The input in the form `authorizer` takes at least cost: the engine's form where it reads no
// event field; split (`SplitInput`) where its history reads only some paths of the input; else
// the members `request_event` reads. The same errors. Where the decision reads no input
// (`Authorizer::decision_reads_input`), the engine's form is the text checked and an empty
// record standing in for its members (none for an empty object): no value of it is made.
std::expected<RequestInput, std::string> read_request_input(std::string_view input_json,
                                                            const vestrin_language::authorize::Authorizer& authorizer);

}  // namespace vestrin_py_native
