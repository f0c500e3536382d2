#pragma once
// `insert_ordered`: `try_emplace` into an ordered map (or `insert` into an ordered set) for keys
// that usually arrive in the container's own order, as when one sorted map is copied into another.
//
// Insertion is hinted at the end: a key above every key held goes there after a comparison or
// two; any other key takes the ordinary search. The result is exactly that of `try_emplace` /
// `insert`, whatever the order: the first value given for a key stays, and `second` tells
// whether this one was added. Schemas of tens of thousands of types pass every name through
// several such maps, where the search's comparisons of long names were most of the cost.
#include <cstddef>
#include <utility>

namespace orvane_policy_core::kernel {

// Ordered maps: the value is built from `args` only when the key is added.
template <class Map, class Key, class... Args>
std::pair<typename Map::iterator, bool> insert_ordered(Map& map, Key&& key, Args&&... args) {
  const std::size_t before = map.size();
  auto at = map.try_emplace(map.end(), std::forward<Key>(key), std::forward<Args>(args)...);
  return {at, map.size() != before};
}

// Ordered sets.
template <class Set, class Key>
std::pair<typename Set::iterator, bool> insert_ordered_key(Set& set, Key&& key) {
  const std::size_t before = set.size();
  auto at = set.insert(set.end(), std::forward<Key>(key));
  return {at, set.size() != before};
}

}  // namespace orvane_policy_core::kernel
