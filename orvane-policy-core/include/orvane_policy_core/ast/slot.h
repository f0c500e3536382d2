/*
 * Wraps a two-valued enum in a small class that prints, compares, orders and hashes by that value
 * alone, and pairs it with an optional source location for one occurrence.
 */
#pragma once
// Template slots: `?principal` and `?resource`.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {

// The declaration order sets the sort order (Principal, 0, before Resource, 1) and the numbers
// that are hashed.
enum class ValidSlotId : std::uint8_t { Principal, Resource };

class SlotId {
 public:
  static SlotId principal() { return SlotId(ValidSlotId::Principal); }
  static SlotId resource() { return SlotId(ValidSlotId::Resource); }
  explicit SlotId(ValidSlotId id) : id_(id) {}

  ValidSlotId id() const { return id_; }
  // `to_string` tests only this, so a third enumerator would print as "?resource".
  bool is_principal() const { return id_ == ValidSlotId::Principal; }
  // "?principal" or "?resource".
  std::string_view to_string() const { return is_principal() ? "?principal" : "?resource"; }

  friend bool operator==(const SlotId&, const SlotId&) = default;
  friend std::strong_ordering operator<=>(const SlotId&, const SlotId&) = default;
  // Hashes the same field that equality compares, so equal ids feed the hasher alike.
  void hash_into(Hasher& hasher) const { hasher.write_u64(static_cast<std::uint64_t>(id_)); }

 private:
  ValidSlotId id_;
};

// One occurrence of a slot; its location is carried, never compared.
struct Slot {
  SlotId id;
  std::optional<parser::Loc> loc;
};

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::SlotId> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::SlotId> {};
