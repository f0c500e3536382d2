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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::ast {

class RecordMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

  RecordMap() = default;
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

  std::vector<value_type> entries_;  // sorted by name, names distinct
};

}  // namespace orvane_policy_core::ast
