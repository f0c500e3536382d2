#pragma once
// The attributes of a record value: name -> value, each name once, in byte-wise name order, with
// the interface of the ordered map records used to be (iteration in name order, `find`,
// `contains`, `try_emplace`, `insert_or_assign`, `emplace_hint`, the range constructor, equality).
//
// The entries sit in one sorted array: most records hold a few attributes and are read far more
// often than built, so a lookup is a short scan or a binary search, building one costs one block
// and dropping it frees one. An insert after the last name appends; an insert elsewhere moves the
// names after it, so records of many attributes given in any order are built whole
// (`from_pairs`, the range and list constructors): sorted once, at n log n whatever the order.
// Every reader of input builds that way; one-by-one inserts are for names that come in order or
// for a few names. Keys must not be changed through an iterator.
#include <algorithm>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::ast {

namespace record_detail {

// The allocator of a map's entries: the heap, except for the first block a map made by
// `RecordMap::make_shared` asks for, which is room left for it right behind the map in the map's
// own shared block (freeing that room is left to the block). A copy of a map never takes the room.
template <class T>
class EntryAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  EntryAllocator() noexcept = default;
  explicit EntryAllocator(T* room) noexcept : room_(room), fresh_(room != nullptr) {}
  template <class U>
  EntryAllocator(const EntryAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (fresh_) {
      fresh_ = false;
      return room_;
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (p != room_) std::allocator<T>().deallocate(p, n);
  }
  EntryAllocator select_on_container_copy_construction() const noexcept { return EntryAllocator(); }
  friend bool operator==(const EntryAllocator& a, const EntryAllocator& b) noexcept { return a.room_ == b.room_; }

 private:
  T* room_ = nullptr;
  bool fresh_ = false;  // the room not yet handed out
};

}  // namespace record_detail

class RecordMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
 private:
  using Entries = std::vector<value_type, record_detail::EntryAllocator<value_type>>;
 public:
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;
  using const_reverse_iterator = Entries::const_reverse_iterator;

  RecordMap() = default;
  // A shared map and room for `room` entries in one heap block, filled by `fill(map)` before it
  // is shared (with any of the inserts; entries past the room go to a block of their own). Most
  // records are made once at a size known before and only read after: one allocation instead of
  // two, and one free.
  template <class Fill>
  static std::shared_ptr<const RecordMap> make_shared(std::size_t room, Fill&& fill) {
    RoomSlot slot{room, nullptr};
    std::shared_ptr<RecordMap> map = std::allocate_shared<RecordMap>(BlockAllocator<RecordMap>(&slot), Room{&slot});
    std::forward<Fill>(fill)(*map);
    return map;
  }
  // The pairs in any order, moved from; of a repeated name the pair given last is kept.
  static std::shared_ptr<const RecordMap> shared_from_pairs(std::vector<value_type> pairs);
  // The pairs in any order; of a repeated name the pair given last is kept.
  static RecordMap from_pairs(std::vector<value_type> pairs);
  // The pairs when their names are distinct; else the first name given again after an equal one.
  static std::expected<RecordMap, std::string> from_distinct_pairs(std::vector<value_type> pairs);
  template <class It>
  RecordMap(It first, It last) : RecordMap(from_pairs(std::vector<value_type>(first, last))) {}
  RecordMap(std::initializer_list<value_type> pairs) : RecordMap(pairs.begin(), pairs.end()) {}

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator cbegin() const { return entries_.begin(); }
  const_iterator cend() const { return entries_.end(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const_iterator find(std::string_view name) const { return begin() + static_cast<std::ptrdiff_t>(index_of(name)); }
  iterator find(std::string_view name) { return begin() + static_cast<std::ptrdiff_t>(index_of(name)); }
  bool contains(std::string_view name) const { return index_of(name) != entries_.size(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  // The value under `name`; `std::out_of_range` when there is none, as the map's.
  const Value& at(std::string_view name) const;

  // As the map's: the entry of `name` and false when there is one (nothing changes), else the
  // new entry made of `args` and true.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& name, Args&&... args) {
    auto [at, found] = place(name);
    if (found) return {at, false};
    return {entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(name)),
                             std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& name, V&& value) {
    return try_emplace(std::forward<K>(name), std::forward<V>(value));
  }
  // The value under `name` replaced, or a new entry; true when new.
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& name, V&& value) {
    auto [at, found] = place(name);
    if (found) {
      at->second = std::forward<V>(value);
      return {at, false};
    }
    return {entries_.emplace(at, std::forward<K>(name), std::forward<V>(value)), true};
  }
  // The hint is not needed: an insert at the end is found first.
  template <class K, class... Args>
  iterator emplace_hint(const_iterator, K&& name, Args&&... args) {
    return try_emplace(std::forward<K>(name), std::forward<Args>(args)...).first;
  }

  // A new entry after every other: `name` is past the last name (the caller's word for it).
  template <class K, class V>
  void append_sorted(K&& name, V&& value) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(name)),
                          std::forward_as_tuple(std::forward<V>(value)));
  }

  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear() { entries_.clear(); }

  friend bool operator==(const RecordMap& a, const RecordMap& b) { return a.entries_ == b.entries_; }

 private:
  // Up to this many entries a lookup compares names for equality one by one.
  static constexpr std::size_t scanned = 8;

  // The index of `name`'s entry, or `size()`.
  std::size_t index_of(std::string_view name) const {
    if (entries_.size() <= scanned) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (std::string_view(entries_[i].first) == name) return i;
      }
      return entries_.size();
    }
    auto at = lower(name);
    return at != entries_.end() && std::string_view(at->first) == name ? static_cast<std::size_t>(at - entries_.begin())
                                                                        : entries_.size();
  }
  const_iterator lower(std::string_view name) const {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const value_type& entry, std::string_view probe) { return std::string_view(entry.first) < probe; });
  }
  // Where `name` stands or would stand, and whether it is there; the end is tried first.
  std::pair<iterator, bool> place(std::string_view name) {
    if (entries_.empty() || std::string_view(entries_.back().first) < name) return {entries_.end(), false};
    auto at = entries_.begin() + (lower(name) - entries_.cbegin());
    return {at, std::string_view(at->first) == name};
  }

  // Where `make_shared` puts the entries: asked for `count`, set to the room once the block is made.
  struct RoomSlot {
    std::size_t count;
    value_type* room;
  };
  // Only `make_shared` names it, so only it reaches the constructor taking it.
  struct Room {
    RoomSlot* slot;
  };

 public:
  explicit RecordMap(Room room) : entries_(record_detail::EntryAllocator<value_type>(room.slot->room)) {
    if (room.slot->count != 0) entries_.reserve(room.slot->count);
  }

 private:
  // The shared block's allocator: the block as asked for, then room for `count` entries.
  template <class T>
  struct BlockAllocator {
    using value_type = T;
    RoomSlot* slot;  // read while the block is made, never after
    explicit BlockAllocator(RoomSlot* s) noexcept : slot(s) {}
    template <class U>
    BlockAllocator(const BlockAllocator<U>& other) noexcept : slot(other.slot) {}
    T* allocate(std::size_t n) {
      constexpr std::size_t align = alignof(RecordMap::value_type);
      const std::size_t head = (n * sizeof(T) + align - 1) / align * align;
      static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
      char* block = static_cast<char*>(::operator new(head + slot->count * sizeof(RecordMap::value_type)));
      slot->room = slot->count != 0 ? reinterpret_cast<RecordMap::value_type*>(block + head) : nullptr;
      return reinterpret_cast<T*>(block);
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(static_cast<void*>(p)); }
    template <class U>
    friend bool operator==(const BlockAllocator&, const BlockAllocator<U>&) noexcept { return true; }
  };

  Entries entries_;  // sorted by name, names distinct
};

}  // namespace orvane_policy_core::ast
