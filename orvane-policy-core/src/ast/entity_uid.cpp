#include "orvane_policy_core/ast/entity_uid.h"

#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {

// Ids are escaped exactly like every other quoted text of the policy language.
std::string Eid::escaped() const { return kernel::escape_debug(text_); }

std::string EntityUID::to_string() const {
  std::string out = type_.to_string();
  out += "::\"";
  kernel::escape_debug_to(out, eid_.as_str());
  out += '"';
  return out;
}

}  // namespace orvane_policy_core::ast
