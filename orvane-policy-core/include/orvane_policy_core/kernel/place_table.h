#pragma once
// Places (positions in a caller's list) of distinct text keys, found by hash: one buffer for the
// whole table rather than a node per key, and the places stay true when the list's items move or
// the list grows. The caller keeps the keys; `key_at(place)` gives the key at a place. Kept at
// most half full, so a probe meets an empty slot soon.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace orvane_policy_core::kernel {

class PlaceTable {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  // The place of `key` when the first `place` places hold it; else `place` becomes its place
  // (the caller appends that item) and the answer is `none`. When the table grows it is sized
  // for `room` places, so items that come as foreseen are placed once.
  template <class KeyAt>
  std::size_t find_or_insert(std::string_view key, std::size_t place, std::size_t room, const KeyAt& key_at) {
    if (2 * (place + 1) > slots_.size()) {
      rehash(std::bit_ceil(std::max<std::size_t>(16, 2 * std::max(place + 1, room))), place, key_at);
    }
    const std::size_t slot = find_slot(key, key_at);
    if (slots_[slot] != none) return slots_[slot];
    slots_[slot] = place;
    return none;
  }

 private:
  // The slot that holds `key`'s place, or the empty slot where it would go.
  template <class KeyAt>
  std::size_t find_slot(std::string_view key, const KeyAt& key_at) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == none || std::string_view(key_at(slots_[slot])) == key) return slot;
    }
  }

  // `size` slots (a power of two) holding the first `count` places.
  template <class KeyAt>
  void rehash(std::size_t size, std::size_t count, const KeyAt& key_at) {
    slots_.assign(size, none);
    for (std::size_t place = 0; place < count; ++place) slots_[find_slot(key_at(place), key_at)] = place;
  }

  std::vector<std::size_t> slots_;
};

}  // namespace orvane_policy_core::kernel
