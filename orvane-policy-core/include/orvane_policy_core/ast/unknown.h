#pragma once
// A named placeholder for a value that is not yet known (partial evaluation).
#include <compare>
#include <optional>
#include <string>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/types.h"

namespace orvane_policy_core::ast {

struct Unknown {
  std::string name;
  std::optional<types::Type> type_annotation;

  friend bool operator==(const Unknown&, const Unknown&) = default;
  // The name, then an absent annotation before a present one, then the types' own order.
  friend std::strong_ordering operator<=>(const Unknown& a, const Unknown& b) {
    if (auto c = a.name.compare(b.name) <=> 0; c != 0) return c;
    if (a.type_annotation.has_value() != b.type_annotation.has_value())
      return a.type_annotation.has_value() ? std::strong_ordering::greater
                                           : std::strong_ordering::less;
    if (!a.type_annotation) return std::strong_ordering::equal;
    return *a.type_annotation <=> *b.type_annotation;
  }
  // The name, whether there is an annotation, and the annotation.
  void hash_into(Hasher& hasher) const {
    hasher.write_str(name);
    hasher.write_bool(type_annotation.has_value());
    if (type_annotation) type_annotation->hash_into(hasher);
  }
};

}  // namespace orvane_policy_core::ast
