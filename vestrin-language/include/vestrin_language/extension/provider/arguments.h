#pragma once
// The values of provider and method arguments, taken from the event being decided. Literal
// arguments become the matching values; a field path reads the caller's principal or resource
// (and their attributes) or the request context, and gives `Null` for anything it cannot find.
#include <span>
#include <string>
#include <vector>

#include "vestrin_language/extension/provider/ast.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::api {

// The path with its leading `context` segments removed.
std::vector<std::string> resolve_field_path(std::span<const std::string> path);

// The value of one argument; never fails.
interpreter::value::Value resolve_provider_arg(const extension::provider::ast::Arg& arg,
                                               const interpreter::value::EventData& event);

}  // namespace vestrin_language::api
