#pragma once
// Literals: booleans, 64-bit integers, strings and entity identifiers. A literal is 24 bytes:
// every value holds one, so its string is an immutable text (short ones inline, long ones shared
// by every copy) rather than a full string.
#include <compare>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/immutable_text.h"

namespace orvane_policy_core::ast {

// The variants in their order; the order is the first key of the literal order.
enum class LiteralKind : std::uint8_t { Bool, Long, String, EntityUID };

class Literal {
 public:
  using Variant = std::variant<bool, std::int64_t, ImmutableText, std::shared_ptr<const EntityUID>>;

  explicit Literal(bool value) : value_(value) {}
  explicit Literal(std::int64_t value) : value_(value) {}
  explicit Literal(int value) : value_(static_cast<std::int64_t>(value)) {}
  explicit Literal(ImmutableText value) : value_(std::move(value)) {}
  explicit Literal(const std::string& value) : value_(ImmutableText(value)) {}
  explicit Literal(std::string_view value) : value_(ImmutableText(value)) {}
  explicit Literal(const char* value) : value_(ImmutableText(value)) {}
  explicit Literal(EntityUID uid) : value_(std::make_shared<const EntityUID>(std::move(uid))) {}
  // A null pointer is not an identifier; callers hand over a held one.
  explicit Literal(std::shared_ptr<const EntityUID> uid) : value_(std::move(uid)) {}

  LiteralKind kind() const { return static_cast<LiteralKind>(value_.index()); }
  const Variant& variant() const { return value_; }

  const bool* as_bool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* as_long() const { return std::get_if<std::int64_t>(&value_); }
  // The string, or null for the other variants; it views as a `std::string_view`.
  const ImmutableText* as_string() const { return std::get_if<ImmutableText>(&value_); }
  // The identifier, or null for the other variants.
  const EntityUID* as_entity_uid() const {
    auto* held = std::get_if<std::shared_ptr<const EntityUID>>(&value_);
    return held ? held->get() : nullptr;
  }
  const std::shared_ptr<const EntityUID>* shared_entity_uid() const {
    return std::get_if<std::shared_ptr<const EntityUID>>(&value_);
  }

  // true, -5, "it\'s", Ns::User::"alice".
  std::string to_string() const;

  friend bool operator==(const Literal& a, const Literal& b);
  friend std::strong_ordering operator<=>(const Literal& a, const Literal& b);
  void hash_into(Hasher& hasher) const;

 private:
  Variant value_;
};
static_assert(sizeof(Literal) == 24);

inline std::ostream& operator<<(std::ostream& out, const Literal& lit) { return out << lit.to_string(); }

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::Literal> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::Literal> {};
