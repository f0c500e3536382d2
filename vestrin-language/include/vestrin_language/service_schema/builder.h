#pragma once
// Building a service schema: the event schema from its text (or the built-in one), the macro
// library (the built-in one unless a text is given) and optional provider declarations, handed
// on unchanged.
//
// An event schema text that is empty or white space only is refused with a fixed message: it
// would declare no events, so no request could ever be decided. Every other problem is the event
// schema parser's message. Both come back as `api::Error::EventSchema`.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vestrin_language/api/error.h"
#include "vestrin_language/api/service_schema.h"

namespace vestrin_language::service_schema {

// The message of an empty event schema text (shown after "event schema error: ").
inline constexpr std::string_view empty_event_schema_message =
    "event_schema_str was given an empty event schema, which declares no events (so authorization could never run); "
    "omit event_schema_str to use the default request/response schema, or pass a schema that declares a "
    "`decision` event";

class ServiceSchemaBuilder {
 public:
  // Replaces any text set before.
  ServiceSchemaBuilder event_schema_str(std::string_view text) &&;
  ServiceSchemaBuilder macros_str(std::string_view text) &&;
  ServiceSchemaBuilder providers(ProviderTable table) &&;

  std::expected<ServiceSchema, api::Error> build() &&;

 private:
  std::optional<ProviderTable> providers_;
  std::optional<std::string> event_schema_text_;
  std::optional<std::string> macros_text_;
};

// The built-in event schema and macro library, no provider declarations. Never fails.
ServiceSchema defaults();

}  // namespace vestrin_language::service_schema
