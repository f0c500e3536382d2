/*
 * Prints, compares, orders and hashes literals, each time by first looking at which kind the
 * variant holds. The three comparisons and the hash agree: the kind counts as well as the value,
 * and entity ids count by content and not by pointer. A change to one of them must be carried to
 * the others.
 */
#include "orvane_policy_core/ast/literal.h"

#include <charconv>

#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {

std::string Literal::to_string() const {
  switch (kind()) {
    case LiteralKind::Bool:
      return std::get<bool>(value_) ? "true" : "false";
    case LiteralKind::Long: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot
      // run out of room.
      char buf[24];
      auto result = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(value_));
      return std::string(buf, result.ptr);
    }
    case LiteralKind::String: {
      // Quoted and escaped as every quoted text of the policy language.
      std::string out = "\"";
      kernel::escape_debug_to(out, std::get<ImmutableText>(value_).view());
      out += '"';
      return out;
    }
    case LiteralKind::EntityUID:
      return std::get<std::shared_ptr<const EntityUID>>(value_)->to_string();
  }
  return {};
}

bool operator==(const Literal& a, const Literal& b) {
  // Literals of different kinds are never equal: false and 0 differ.
  if (a.value_.index() != b.value_.index()) return false;
  if (a.kind() == LiteralKind::EntityUID) {
    const auto& x = std::get<std::shared_ptr<const EntityUID>>(a.value_);
    const auto& y = std::get<std::shared_ptr<const EntityUID>>(b.value_);
    // Literals sharing one entity id are settled by the pointer; otherwise the ids themselves are
    // compared.
    return x == y || *x == *y;
  }
  if (a.kind() == LiteralKind::String) return std::get<ImmutableText>(a.value_) == std::get<ImmutableText>(b.value_).view();
  return a.value_ == b.value_;
}

std::strong_ordering operator<=>(const Literal& a, const Literal& b) {
  // The variant's order of alternatives ranks the kinds, so reordering them changes how mixed
  // literals sort.
  if (auto c = a.value_.index() <=> b.value_.index(); c != 0) return c;
  switch (a.kind()) {
    case LiteralKind::Bool:
      return std::get<bool>(a.value_) <=> std::get<bool>(b.value_);
    case LiteralKind::Long:
      return std::get<std::int64_t>(a.value_) <=> std::get<std::int64_t>(b.value_);
    case LiteralKind::String:
      return std::get<ImmutableText>(a.value_) <=> std::get<ImmutableText>(b.value_).view();
    case LiteralKind::EntityUID: {
      const auto& x = std::get<std::shared_ptr<const EntityUID>>(a.value_);
      const auto& y = std::get<std::shared_ptr<const EntityUID>>(b.value_);
      return x == y ? std::strong_ordering::equal : *x <=> *y;
    }
  }
  return std::strong_ordering::equal;
}

void Literal::hash_into(Hasher& hasher) const {
  // The kind goes in first, so that false and 0 feed the hasher differently.
  hasher.write_u64(value_.index());
  switch (kind()) {
    case LiteralKind::Bool: hasher.write_bool(std::get<bool>(value_)); break;
    // The cast wraps modulo 2^64, so -1 becomes 2^64 - 1 and distinct values stay distinct.
    case LiteralKind::Long: hasher.write_u64(static_cast<std::uint64_t>(std::get<std::int64_t>(value_))); break;
    case LiteralKind::String: hasher.write_str(std::get<ImmutableText>(value_).view()); break;
    case LiteralKind::EntityUID: std::get<std::shared_ptr<const EntityUID>>(value_)->hash_into(hasher); break;
  }
}

}  // namespace orvane_policy_core::ast
