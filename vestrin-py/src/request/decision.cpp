/*
 * Maps an optional decision to a string literal, so the returned view needs no owner.
 */
#include "vestrin_py/request/decision.h"

namespace vestrin_py_native {

std::string_view decision_string_of(std::optional<vestrin_language::authorize::Decision> decision) {
  if (!decision) return "NoDecision";
  switch (*decision) {
    case vestrin_language::authorize::Decision::Allow:
      return "Allow";
    // Falls to the final return, so a value other than Allow answers Deny.
    case vestrin_language::authorize::Decision::Deny:
      break;
  }
  return "Deny";
}

}  // namespace vestrin_py_native
