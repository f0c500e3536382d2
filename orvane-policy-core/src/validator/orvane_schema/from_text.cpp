/*
 * Turns schema text into the converted schema in two stages, parsing and then conversion, and
 * reports a failure of either as one OrvaneSchemaError. Conversion runs only on a tree that
 * parsed, so syntax errors and conversion errors are not reported together.
 */
#include "orvane_policy_core/validator/orvane_schema/from_text.h"

#include "validator/orvane_schema/direct_read.h"

namespace orvane_policy_core::validator::orvane_schema {

std::expected<ConvertedSchema, schema::OrvaneSchemaError> from_orvaneschema_str(std::string_view text,
                                                                               const extensions::Extensions& extensions) {
  auto parsed = parse_for_conversion(text);
  if (!parsed) {
    // Both failure paths also pass the original text to suspect_json_format, so the caller's view
    // must stay valid for the whole call.
    return std::unexpected(schema::OrvaneSchemaError(schema::OrvaneSchemaParseError{
        {schema::OrvaneSchemaParseErrors::SyntaxError{parsed.error().to_diagnostics()}},
        schema::suspect_json_format(text)}));
  }
  auto converted = orvane_schema_to_json_schema(std::move(*parsed), extensions);
  if (!converted) {
    std::vector<kernel::Diagnostic> errors;
    errors.reserve(converted.error().size());
    for (const auto& e : converted.error()) errors.push_back(e.to_diagnostic());
    return std::unexpected(schema::OrvaneSchemaError(schema::OrvaneSchemaParseError{
        {schema::OrvaneSchemaParseErrors::JsonError{std::move(errors)}}, schema::suspect_json_format(text)}));
  }
  return std::move(*converted);
}

}  // namespace orvane_policy_core::validator::orvane_schema
