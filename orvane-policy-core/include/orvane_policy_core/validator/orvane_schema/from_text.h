#pragma once
// Schema text to schema document: the entry every reader of a policy schema takes. It parses
// the text (parse.h), converts the tree into a fragment whose names are as written
// (to_json_schema.h) and returns it with the shadowing warnings (warnings.h).
//
// Any failure is one `schema::OrvaneSchemaError` of the parse variant: the syntax error, or
// every error of the first conversion step that failed, as diagnostics in order; its text is
// "error parsing schema: " and the first error's message. `suspect_json_format` is set when
// the text, after leading white space, begins with "{"; it changes no message.
#include <expected>
#include <string_view>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/to_json_schema.h"
#include "orvane_policy_core/validator/schema/err.h"

namespace orvane_policy_core::validator::orvane_schema {

// The fragment and its warnings (which no caller needs to read). `extensions` names the
// extension types that the warnings treat as built-in names.
std::expected<ConvertedSchema, schema::OrvaneSchemaError> from_orvaneschema_str(
    std::string_view text, const extensions::Extensions& extensions = extensions::Extensions::all_available());

}  // namespace orvane_policy_core::validator::orvane_schema
