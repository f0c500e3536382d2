#pragma once
// The input of the module's `authorize_request` entry points: of the four texts a Python caller
// passes (the action text, the principal and resource uid texts and a JSON object), the JSON read
// in the form the authorizer takes; the authorizer then makes the request event, whose `input`
// field group and request-context `input` entry hold its members (`Authorizer::decide_request`).
//
// Only the JSON can be refused (the reader's error, or a document that is not an object); action,
// principal and resource texts are taken as they come, and an unusable principal or resource
// leaves its scope entry absent, which the authorizer then decides as a denial.
#include <expected>
#include <string>
#include <string_view>

#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_py_native {

// The message of an `input_json` that is valid JSON but not an object.
inline constexpr std::string_view not_an_object_message = "input_json must be a JSON object";

// The members of `input_json` as runtime values (the form every authorizer takes, the one
// `read_request_input` falls back to): read in one pass where `read_input_object` takes the text,
// else by the full reader, whose words and positions are then every error; or the text of the
// `ValueError` to raise.
std::expected<vestrin_language::interpreter::value::Record, std::string> read_input_record(std::string_view input_json);

using RequestInput = vestrin_language::authorize::Authorizer::RequestInput;

// The input in the form `authorizer` takes at least cost: the engine's form where it reads no
// event field; split (`SplitInput`) where its history reads only some paths of the input; else
// `read_input_record`'s members. The same errors. Where the decision reads no input
// (`Authorizer::decision_reads_input`), the engine's form is the text checked and an empty
// record standing in for its members (none for an empty object): no value of it is made.
std::expected<RequestInput, std::string> read_request_input(std::string_view input_json,
                                                            const vestrin_language::authorize::Authorizer& authorizer);

}  // namespace vestrin_py_native
