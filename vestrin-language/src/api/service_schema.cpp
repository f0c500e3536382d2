/*
 * Wraps schema text in a `PolicySchema`, first dropping one leading UTF-8 byte order mark if
 * present.
 */
#include "vestrin_language/api/service_schema.h"

namespace vestrin_language::policy_schema {

PolicySchema PolicySchema::from_orvaneschema_str(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return PolicySchema{std::string(text)};
}

}  // namespace vestrin_language::policy_schema
