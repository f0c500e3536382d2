#pragma once
// `insert_ordered`: `try_emplace` into an ordered map (or `insert` into an ordered set) for keys
// that usually arrive in the container's own order, as when one sorted map is copied into another.
//
// Insertion is hinted at the end: a key above every key held goes there after a comparison or
// two; any other key takes the ordinary search. The result is exactly that of `try_emplace` /
// `insert`, whatever the order: the first value given for a key stays, and `second` tells
// whether this one was added. Schemas of tens of thousands of types pass every name through
// several such maps, where the search's comparisons of long names were most of the cost.
//
// `assign_sorted`: `insert_or_assign` of a list of pairs in any order (a later pair replaces an
// earlier one of the same key), done as one sort of the positions and inserts at the end.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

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

// Ordered maps: every pair of `pairs` (a vector of key-value pairs, moved from) assigned in
// list order.
template <class Map, class Pairs>
void assign_sorted(Map& map, Pairs& pairs) {
  const auto less = map.key_comp();
  // Pairs already in key order (names written in order) go in as they come, without the sort.
  if (std::is_sorted(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); })) {
    for (auto& [key, value] : pairs) map.insert_or_assign(map.end(), std::move(key), std::move(value));
    return;
  }
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(pairs[a].first, pairs[b].first); });
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Of equal keys the last in list order wins, as with assignments one by one.
    if (k + 1 < order.size() && !less(pairs[order[k]].first, pairs[order[k + 1]].first)) continue;
    auto& [key, value] = pairs[order[k]];
    map.insert_or_assign(map.end(), std::move(key), std::move(value));
  }
}

}  // namespace orvane_policy_core::kernel
