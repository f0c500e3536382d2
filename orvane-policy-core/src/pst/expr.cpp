/*
 * Maps extension operators to function names, tears down expression nodes and converts literals to
 * their AST form. The two lookups subtract the first extension operator from the given one and use
 * the difference as an index into a table built on first use, so table order and enumerator order
 * must agree. The destructor hands child expressions to the kernel's release helpers before the
 * node's own members go.
 */
#include "orvane_policy_core/pst/expr.h"

#include <array>

#include "orvane_policy_core/kernel/deep_release.h"

namespace orvane_policy_core::pst {

namespace {

ast::Name unqualified(std::string_view text) {
  // The texts below are identifiers, none of them the reserved namespace word.
  return ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(std::string(text))));
}

// Made once, on first use, and kept for the life of the process.
const std::array<ast::Name, 15>& unary_functions() {
  // Entry i belongs to the operator i places after UnaryOp::Datetime. Adding, removing or moving a
  // name without the same change in the enumeration makes later operators resolve to the wrong
  // function.
  static const std::array<ast::Name, 15> names = {
      unqualified("datetime"),       unqualified("decimal"),   unqualified("duration"),
      unqualified("ip"),             unqualified("isIpv4"),    unqualified("isIpv6"),
      unqualified("isLoopback"),     unqualified("isMulticast"), unqualified("toDate"),
      unqualified("toTime"),         unqualified("toMilliseconds"), unqualified("toSeconds"),
      unqualified("toMinutes"),      unqualified("toHours"),   unqualified("toDays"),
  };
  return names;
}

const std::array<ast::Name, 7>& binary_functions() {
  // The same pairing holds here, counted from BinaryOp::IsInRange.
  static const std::array<ast::Name, 7> names = {
      unqualified("isInRange"), unqualified("offset"),          unqualified("durationSince"),
      unqualified("lessThan"),  unqualified("lessThanOrEqual"), unqualified("greaterThan"),
      unqualified("greaterThanOrEqual"),
  };
  return names;
}

}  // namespace

// Returns null for operators placed before Datetime, which have no extension function. Otherwise
// the pointer leads into the static table, so the caller must not free it and may keep it. The
// operator two places after Datetime gets index 2, "duration". The operators from Datetime on must
// not outnumber the table's entries, since only the lower bound is tested.
const ast::Name* extension_function(UnaryOp op) {
  auto index = static_cast<std::size_t>(op);
  auto first = static_cast<std::size_t>(UnaryOp::Datetime);
  return index < first ? nullptr : &unary_functions()[index - first];
}

const ast::Name* extension_function(BinaryOp op) {
  auto index = static_cast<std::size_t>(op);
  auto first = static_cast<std::size_t>(BinaryOp::IsInRange);
  return index < first ? nullptr : &binary_functions()[index - first];
}

// Child expressions are passed on by node kind, before member destruction would reach them. Kinds
// that match no branch fall through without a diagnostic, so a new kind that holds child
// expressions needs a branch of its own here.
Expr::~Expr() {
  std::visit(
      [](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, UnaryApp>) {
          kernel::release_children(k.arg);
        } else if constexpr (std::is_same_v<K, BinaryApp>) {
          kernel::release_children(k.left, k.right);
        } else if constexpr (std::is_same_v<K, GetAttr> || std::is_same_v<K, HasAttr> || std::is_same_v<K, Like>) {
          kernel::release_children(k.left);
        } else if constexpr (std::is_same_v<K, Is>) {
          kernel::release_children(k.left, k.in_entity);
        } else if constexpr (std::is_same_v<K, If>) {
          kernel::release_children(k.test_expr, k.then_expr, k.else_expr);
        } else if constexpr (std::is_same_v<K, Set>) {
          kernel::release_children(k.elems);
        } else if constexpr (std::is_same_v<K, Record>) {
          // One scope spans the whole loop, so it takes the values of all fields before it ends.
          kernel::DeferredRelease scope;
          for (auto& [name, value] : k.fields) scope.take(value);
        }
      },
      value_);
}

}  // namespace orvane_policy_core::pst

#include "orvane_policy_core/pst/expr_conversion.h"

namespace orvane_policy_core::pst {

// Only an entity UID needs a conversion of its own; other literal kinds go straight to the
// ast::Literal constructor, so a new kind must be one that constructor accepts.
ast::Literal to_ast_literal(const Literal& lit) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, EntityUID>) {
          return ast::Literal(v.to_ast());
        } else {
          return ast::Literal(v);
        }
      },
      lit.value);
}

}  // namespace orvane_policy_core::pst
