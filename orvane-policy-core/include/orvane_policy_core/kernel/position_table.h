#pragma once
// Positions of distinct keys in a list the caller keeps, found by hash. A slot holds a record's
// position plus one (0 for a free slot); the key is read back from the record through the
// caller's `key_at(position)`. So the table holds no copy of a key and makes no allocation per
// key, its positions stay true when the records move or their list grows, and copying it (a store
// copied per request) copies one flat array of 4-byte slots.
//
// Linear probing over a power of two of slots, kept at most half full, so a probe meets a free
// slot soon. The home slot is the hash's top bits after a multiply by the golden ratio: a weak
// hash (a pointer, whose low bits are alignment) spreads as well as a strong one.
//
// `Hash` is called on a looked-up key and on what `key_at` gives, and `key_at(p) == key` decides
// equality, so a lookup may take a view (a `std::string_view` of a stored text). The list holds
// fewer than 2^32 - 1 records. Nothing is ever removed but all at once (`clear`).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane_policy_core::kernel {

// What a lookup gives for a key no position holds.
inline constexpr std::size_t no_position = static_cast<std::size_t>(-1);

template <class Hash>
class PositionTable {
  static_assert(sizeof(std::size_t) == 8, "the home slot is taken from a 64-bit product");

 public:
  static constexpr std::size_t none = no_position;

  // The position of `key`, or `none`.
  template <class Key, class KeyAt>
  std::size_t find(const Key& key, const KeyAt& key_at) const {
    if (slots_.empty()) return none;
    const std::uint32_t held = slots_[probe(key, key_at)];
    return held == 0 ? none : held - 1;
  }

  // The position of `key` when one of the first `count` positions holds it; else `count` becomes
  // its position (the caller appends that record next) and the answer is `none`.
  template <class Key, class KeyAt>
  std::size_t find_or_insert(const Key& key, std::size_t count, const KeyAt& key_at) {
    if (2 * (count + 1) > slots_.size()) rehash(std::max(2 * slots_.size(), slots_for(count + 1)), count, key_at);
    std::uint32_t& held = slots_[probe(key, key_at)];
    if (held != 0) return held - 1;
    held = static_cast<std::uint32_t>(count + 1);
    return none;
  }

  // Room for `room` positions in all, so inserting up to that many grows nothing; the first
  // `count` positions are the ones held. A key held at two positions keeps the first.
  template <class KeyAt>
  void reserve(std::size_t room, std::size_t count, const KeyAt& key_at) {
    if (2 * room > slots_.size()) rehash(slots_for(room), count, key_at);
  }

  // No positions, no slots.
  void clear() { slots_ = {}; }
  // The slots held (a power of two, or none): what the table costs, for tests and sizing.
  std::size_t slot_count() const { return slots_.size(); }

 private:
  // Slots for `count` positions: a power of two, at least twice the count, at least 8.
  static std::size_t slots_for(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(8, 2 * count)); }

  std::size_t home(std::size_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  // The slot holding `key`'s position, or the free slot where it belongs; `slots_` is not empty.
  template <class Key, class KeyAt>
  std::size_t probe(const Key& key, const KeyAt& key_at) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = home(hash_(key));; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      if (held == 0 || key_at(held - 1) == key) return slot;
    }
  }

  // `size` slots holding the first `count` positions, each key at its first.
  template <class KeyAt>
  void rehash(std::size_t size, std::size_t count, const KeyAt& key_at) {
    slots_.assign(size, 0);
    shift_ = 64 - std::countr_zero(size);
    for (std::size_t position = 0; position < count; ++position) {
      std::uint32_t& held = slots_[probe(key_at(position), key_at)];
      if (held == 0) held = static_cast<std::uint32_t>(position + 1);
    }
  }

  [[no_unique_address]] Hash hash_;
  std::vector<std::uint32_t> slots_;  // empty, or a power of two at least twice the positions held
  int shift_ = 64;                    // 64 - log2 of the slot count
};

}  // namespace orvane_policy_core::kernel
