/*
 * Gathers optional inputs through setters that consume the builder and return it, then has `build`
 * turn them into a ServiceSchema. An event schema that was not given falls back to the built-in
 * one, and macros to the default text. Of these inputs, only the event schema can make `build`
 * fail.
 */
#include "vestrin_language/service_schema/builder.h"

#include <memory>
#include <utility>

#include "vestrin_language/event_schema/ast.h"
#include "vestrin_language/event_schema/parse.h"
#include "vestrin_language/interpreter/log_parse.h"
#include "vestrin_language/policy_set/default_macros.h"

namespace vestrin_language::service_schema {

ServiceSchemaBuilder ServiceSchemaBuilder::event_schema_str(std::string_view text) && {
  event_schema_text_ = std::string(text);
  return std::move(*this);
}

ServiceSchemaBuilder ServiceSchemaBuilder::macros_str(std::string_view text) && {
  macros_text_ = std::string(text);
  return std::move(*this);
}

ServiceSchemaBuilder ServiceSchemaBuilder::providers(ProviderTable table) && {
  providers_ = std::move(table);
  return std::move(*this);
}

std::expected<ServiceSchema, api::Error> ServiceSchemaBuilder::build() && {
  ServiceSchema schema;
  if (event_schema_text_) {
    // Blank text that was given is refused, unlike text never given, which selects the built-in
    // schema.
    if (interpreter::log_parse::trim(*event_schema_text_).empty()) {
      return std::unexpected(api::Error{api::Error::EventSchema{std::string(empty_event_schema_message)}});
    }
    auto parsed = event_schema::parse_event_schema(*event_schema_text_);
    if (!parsed) return std::unexpected(api::Error{api::Error::EventSchema{std::move(parsed.error())}});
    schema.event_schema = std::make_shared<const event_schema::EventSchema>(std::move(*parsed));
  } else {
    const auto& builtin = event_schema::builtin_event_schema();
    if (!builtin) return std::unexpected(api::Error{api::Error::EventSchema{builtin.error()}});
    schema.event_schema = *builtin;
  }
  schema.providers = std::move(providers_);
  // Given macros replace the defaults rather than add to them, so an empty string still counts as
  // given. The text is not parsed here.
  schema.macros = macros_text_ ? std::move(*macros_text_) : std::string(policy_set::DEFAULT_MACROS);
  return schema;
}

ServiceSchema defaults() {
  auto built = ServiceSchemaBuilder{}.build();
  // The built-in event schema always parses; its tests hold that.
  return built ? std::move(*built) : ServiceSchema{};
}

}  // namespace vestrin_language::service_schema
