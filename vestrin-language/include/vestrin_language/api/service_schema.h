#pragma once
// The service schema (the event schema, the macro library text and optional provider
// declarations) and the policy schema (the Orvane schema text policies are lowered against).
//
// The front end reads only the macro text; it keeps the rest as it was given. The event schema
// and the provider declarations are immutable once made and are shared, so copying a service
// schema is a full copy of its value at the cost of two reference counts.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vestrin_language::event_schema {
struct EventSchema;
}
namespace vestrin_language::extension::provider::declarations {
struct ProviderDecl;
}

namespace vestrin_language::service_schema {

using ProviderTable = std::map<std::string, std::shared_ptr<const extension::provider::declarations::ProviderDecl>>;

struct ServiceSchema {
  // Provider name to declaration, handed on unchanged; absent when none were given.
  std::optional<ProviderTable> providers;
  // The parsed event schema.
  std::shared_ptr<const event_schema::EventSchema> event_schema;
  // The macro library source, merged into every parsed policy set.
  std::string macros;
};

}  // namespace vestrin_language::service_schema

namespace vestrin_language::policy_schema {

struct PolicySchema {
  // The Orvane schema text, without a leading byte-order mark.
  std::string text;

  // Copies the text without a leading UTF-8 byte-order mark (exactly one). Never fails.
  static PolicySchema from_orvaneschema_str(std::string_view text);
};

}  // namespace vestrin_language::policy_schema
