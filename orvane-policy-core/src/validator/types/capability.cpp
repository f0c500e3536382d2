/*
 * Builds capabilities, each keyed by the shape of a target expression and of its attribute or tag,
 * and combines sets of them. Expressions passed in are borrowed, so they must outlive the
 * capability.
 */
#include "orvane_policy_core/validator/types/capability.h"

#include <algorithm>
#include <iterator>

namespace orvane_policy_core::validator::types {

namespace {
// A non-owning handle: the condition being checked outlives every capability set of its check.
std::shared_ptr<const ast::Expr> borrow(const ast::Expr& e) { return std::shared_ptr<const ast::Expr>(&e, [](const ast::Expr*) {}); }
}  // namespace

Capability Capability::attribute(const ast::Expr& target, std::string attr) {
  // The name arrives as a string, not as an expression that could be borrowed, so the capability
  // owns a literal made from it.
  auto key = std::make_shared<const ast::Expr>(ast::Expr::Lit{ast::Literal(std::move(attr))});
  return Capability{ast::ExprShapeOnly{borrow(target)}, ast::ExprShapeOnly{std::move(key)}, CapabilityKind::Attribute};
}

Capability Capability::tag(const ast::Expr& target, const ast::Expr& tag) {
  return Capability{ast::ExprShapeOnly{borrow(target)}, ast::ExprShapeOnly{borrow(tag)}, CapabilityKind::Tag};
}

CapabilitySet capability_union(CapabilitySet a, const CapabilitySet& b) {
  a.insert(b.begin(), b.end());
  return a;
}

CapabilitySet capability_intersection(const CapabilitySet& a, const CapabilitySet& b) {
  CapabilitySet out;
  // Both inputs must be sorted alike; the output comes in that order too, which makes the end the
  // right insertion hint.
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

}  // namespace orvane_policy_core::validator::types
