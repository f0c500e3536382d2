#pragma once
// Hash tables for the sets that grow with the distinct values a traffic names (interned texts,
// the keys of position lists, the values a distinct count has seen). A table that doubles in one
// step rehashes every entry inside one call: milliseconds once it holds tens of thousands. Here a
// grow only allocates the wider slots (zeroed by the allocator, so large ones come as untouched
// pages); the entries of the narrower slots then move over a few per insert, both slot arrays
// answering lookups meanwhile. An entry moved stays in the narrower slots too, so their probe
// runs are never broken and a lookup there stays right until they are dropped. The narrower
// slots are empty of unmoved entries well before the wider ones fill: no insert moves more than
// `moves_per_add` entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "vestrin_language/interpreter/stable_store.h"

namespace vestrin_language::interpreter {

// The numbers of entries the caller keeps (0, 1, 2... in order of addition), found by hash and by
// an equality the caller gives; at most half the slots are ever full.
class GrowingSlots {
 public:
  // Old slots moved per `add` while a grow is in progress. A grow starts when the entries reach
  // half the old slots and the next when they reach all of them: that leaves as many adds as
  // half the old slots, 2 moves each would do, 8 leave room.
  static constexpr std::size_t moves_per_add = 8;

  GrowingSlots() = default;
  GrowingSlots(const GrowingSlots& other) { copy_from(other); }
  GrowingSlots& operator=(const GrowingSlots& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  GrowingSlots(GrowingSlots&&) noexcept = default;
  GrowingSlots& operator=(GrowingSlots&&) noexcept = default;

  // The number of the entry with this hash that `same(number)` accepts, or none.
  template <class Same>
  std::optional<std::uint32_t> find(std::size_t hash, Same same) const {
    const std::size_t mixed = mix(hash);
    if (const std::uint32_t* slot = probe(slots_.get(), mask_, mixed, same); slot != nullptr && *slot != 0) return *slot - 1;
    if (const std::uint32_t* slot = probe(old_.get(), old_mask_, mixed, same); slot != nullptr && *slot != 0) return *slot - 1;
    return std::nullopt;
  }
  // Adds entry `number` with this hash; `find` must not hold an equal one. `hash_of(n)` gives the
  // hash of an entry added before, for those it moves.
  template <class HashOf>
  void add(std::size_t hash, std::uint32_t number, HashOf hash_of) {
    if (slots_ == nullptr) {
      slots_ = zeroed(first_capacity);
      mask_ = first_capacity - 1;
    } else if ((size_ + 1) * 2 > mask_ + 1) {
      move(hash_of, static_cast<std::size_t>(-1));  // never left over, but a grow needs none
      old_ = std::move(slots_);
      old_mask_ = mask_;
      moved_ = 0;
      slots_ = zeroed(2 * (mask_ + 1));
      mask_ = 2 * mask_ + 1;
    }
    place(mix(hash), number);
    ++size_;
    move(hash_of, moves_per_add);
  }
  std::size_t size() const { return size_; }
  // Whether a grow is in progress (the narrower slots still answer).
  bool moving() const { return old_ != nullptr; }
  void clear() {
    slots_.reset();
    old_.reset();
    mask_ = old_mask_ = moved_ = size_ = 0;
  }

 private:
  static constexpr std::size_t first_capacity = 16;
  struct Free {
    void operator()(std::uint32_t* p) const { std::free(p); }
  };
  using Slots = std::unique_ptr<std::uint32_t[], Free>;

  static Slots zeroed(std::size_t n) {
    auto* p = static_cast<std::uint32_t*>(std::calloc(n, sizeof(std::uint32_t)));
    if (p == nullptr) throw std::bad_alloc();
    return Slots(p);
  }
  // Spreads every bit of the hash over the low ones the mask keeps (a pointer's hash is itself).
  static std::size_t mix(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }
  // The slot holding the entry `same` accepts, or the empty slot ending its run; null for no slots.
  template <class Same>
  static const std::uint32_t* probe(const std::uint32_t* slots, std::size_t mask, std::size_t mixed, Same& same) {
    if (slots == nullptr) return nullptr;
    for (std::size_t at = mixed & mask;; at = (at + 1) & mask) {
      if (slots[at] == 0 || same(slots[at] - 1)) return slots + at;
    }
  }
  void place(std::size_t mixed, std::uint32_t number) {
    std::size_t at = mixed & mask_;
    while (slots_[at] != 0) at = (at + 1) & mask_;
    slots_[at] = number + 1;
  }
  template <class HashOf>
  void move(HashOf& hash_of, std::size_t limit) {
    if (old_ == nullptr) return;
    const std::size_t end = old_mask_ + 1;
    for (std::size_t n = 0; n < limit && moved_ < end; ++n, ++moved_) {
      const std::uint32_t entry = old_[moved_];
      if (entry != 0) place(mix(hash_of(entry - 1)), entry - 1);
    }
    if (moved_ == end) old_.reset();
  }
  void copy_from(const GrowingSlots& other) {
    auto copy = [](const Slots& from, std::size_t mask) {
      if (from == nullptr) return Slots();
      Slots to = zeroed(mask + 1);
      std::memcpy(to.get(), from.get(), (mask + 1) * sizeof(std::uint32_t));
      return to;
    };
    slots_ = copy(other.slots_, other.mask_);
    old_ = copy(other.old_, other.old_mask_);
    mask_ = other.mask_;
    old_mask_ = other.old_mask_;
    moved_ = other.moved_;
    size_ = other.size_;
  }

  Slots slots_;  // entry number + 1, 0 for an empty slot; mask_ + 1 of them
  std::size_t mask_ = 0;
  Slots old_;  // the narrower slots while a grow is in progress; [0, moved_) moved already
  std::size_t old_mask_ = 0;
  std::size_t moved_ = 0;
  std::size_t size_ = 0;
};

// Values by key, each placed once and never moved: a reference to one stays valid while the map
// only grows (`StableStore`). An empty map holds no heap block. Entries are read in order of
// addition through `entries()`. `Hash` and `Equal` may take other forms of the key
// (a view of a text) when both are transparent.
template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<>>
class GrowingMap {
 public:
  using Entry = std::pair<Key, Value>;

  template <class K>
  const Value* find(const K& key) const {
    const auto number = slots_.find(Hash()(key), [&](std::uint32_t n) { return Equal()(entries_[n].first, key); });
    return number ? &entries_[*number].second : nullptr;
  }
  template <class K>
  Value* find(const K& key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
  }
  // The value under `key`, value-initialised and added if there was none; true if added.
  template <class K>
  std::pair<Value*, bool> try_emplace(const K& key) {
    const std::size_t hash = Hash()(key);
    if (const auto number = slots_.find(hash, [&](std::uint32_t n) { return Equal()(entries_[n].first, key); })) {
      return {&entries_[*number].second, false};
    }
    const auto number = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back(Key(key), Value());
    slots_.add(hash, number, [&](std::uint32_t n) { return Hash()(entries_[n].first); });
    return {&entries_.back().second, true};
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const StableStore<Entry>& entries() const { return entries_; }
  bool moving() const { return slots_.moving(); }
  void clear() {
    entries_.clear();
    slots_.clear();
  }

 private:
  StableStore<Entry> entries_;
  GrowingSlots slots_;
};

// A text hash that also takes views, for `GrowingMap`s keyed by `std::string`.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

}  // namespace vestrin_language::interpreter
