#include "orvane_policy_core/ast/entity_uid.h"

namespace orvane_policy_core::ast {

std::string EntityUID::to_string() const {
  std::string out = type_.to_string();
  out += "::\"";
  out += eid_.escaped();
  out += '"';
  return out;
}

}  // namespace orvane_policy_core::ast
