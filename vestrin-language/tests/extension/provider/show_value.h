/*
 * Tests a value's kinds in turn and returns text for the first that fits, calling itself for set
 * items and record fields, so a set of 1 and true gives `[1, true]`.
 */
#pragma once
// A compact, unambiguous rendering of runtime values for test expectations.
#include <string>

#include "vestrin_language/interpreter/value.h"

namespace provider_test {

inline std::string show_value(const vestrin_language::interpreter::value::Value& value) {
  namespace v = vestrin_language::interpreter::value;
  if (value.kind() == v::Kind::Null) return "null";
  if (const auto* b = value.get_if<bool>()) return *b ? "true" : "false";
  if (const auto* n = value.get_if<std::int64_t>()) return std::to_string(*n);
  if (const auto* d = value.get_if<v::Decimal>()) return "decimal(" + d->text + ")";
  // The quotes keep the string `'1'` apart from the integer `1`.
  if (const auto* s = value.get_if<std::string>()) return "'" + *s + "'";
  if (const auto* e = value.get_if<v::EntityRef>()) return "entity " + e->type + "::" + e->id;
  if (const auto* items = value.get_if<v::Value::Set>()) {
    std::string out = "[";
    for (std::size_t i = 0; i < items->size(); ++i) out += (i ? ", " : "") + show_value((*items)[i]);
    return out + "]";
  }
  // Only a record may get this far, as the pointer below is dereferenced unchecked; a new kind
  // needs its own branch above.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, item] : *value.get_if<v::Record>()) {
    out += (first ? "" : ", ") + key + ": " + show_value(item);
    first = false;
  }
  return out + "}";
}

}  // namespace provider_test
