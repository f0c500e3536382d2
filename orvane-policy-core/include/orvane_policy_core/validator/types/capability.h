#pragma once
// What the checker knows holds whenever an expression evaluated to true: an attribute or a tag
// is present on the value of some expression. Targets and keys compare by shape, so one
// expression written twice in a condition names one capability.
#include <compare>
#include <cstdint>
#include <memory>
#include <set>

#include "orvane_policy_core/ast/expr.h"

namespace orvane_policy_core::validator::types {

enum class CapabilityKind : std::uint8_t { Attribute, Tag };

struct Capability {
  ast::ExprShapeOnly target;
  // An attribute: a string literal of its name; a tag: the tag expression.
  ast::ExprShapeOnly key;
  CapabilityKind kind = CapabilityKind::Attribute;

  // Borrows `target` (which must outlive the capability: the condition being checked).
  static Capability attribute(const ast::Expr& target, std::string attr);
  static Capability tag(const ast::Expr& target, const ast::Expr& tag);

  friend bool operator==(const Capability&, const Capability&) = default;
  // Target, then key (both by shape), then kind (attributes first).
  friend std::strong_ordering operator<=>(const Capability&, const Capability&) = default;
};

using CapabilitySet = std::set<Capability>;

CapabilitySet capability_union(CapabilitySet a, const CapabilitySet& b);
CapabilitySet capability_intersection(const CapabilitySet& a, const CapabilitySet& b);

}  // namespace orvane_policy_core::validator::types
