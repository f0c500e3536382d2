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
// earlier one of the same key), done as one ordering of the positions and inserts at the end.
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
// list order. Pairs in key order (names written in order) go in as they come; a list of a few
// ascending runs (names numbered in text order, `a0` ... `a9`, `a10` ... `a99`, one run per
// count of digits) has its runs' positions merged, a comparison or so per pair and merge level
// instead of a sort's log n; any other list takes a sort of its positions.
template <class Map, class Pairs>
void assign_sorted(Map& map, Pairs& pairs) {
  constexpr std::size_t max_merged_runs = 64;
  const auto less = map.key_comp();
  std::vector<std::size_t> starts{0};  // where each ascending run begins
  for (std::size_t i = 1; i < pairs.size() && starts.size() <= max_merged_runs; ++i) {
    if (less(pairs[i].first, pairs[i - 1].first)) starts.push_back(i);
  }
  if (starts.size() == 1) {
    for (auto& [key, value] : pairs) map.insert_or_assign(map.end(), std::move(key), std::move(value));
    return;
  }
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto by_key = [&](std::size_t a, std::size_t b) { return less(pairs[a].first, pairs[b].first); };
  if (starts.size() > max_merged_runs) {
    std::stable_sort(order.begin(), order.end(), by_key);
  } else {
    // Neighbouring runs merged pairwise until one is left; a merge keeps equal keys in list order.
    const auto at = [&order](std::size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
    starts.push_back(pairs.size());
    while (starts.size() > 2) {
      std::vector<std::size_t> merged;
      for (std::size_t r = 0; r + 1 < starts.size(); r += 2) {
        merged.push_back(starts[r]);
        if (r + 2 < starts.size()) std::inplace_merge(at(starts[r]), at(starts[r + 1]), at(starts[r + 2]), by_key);
      }
      merged.push_back(pairs.size());
      starts = std::move(merged);
    }
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Of equal keys the last in list order wins, as with assignments one by one.
    if (k + 1 < order.size() && !less(pairs[order[k]].first, pairs[order[k + 1]].first)) continue;
    auto& [key, value] = pairs[order[k]];
    map.insert_or_assign(map.end(), std::move(key), std::move(value));
  }
}

}  // namespace orvane_policy_core::kernel
