#include "orvane_policy_core/ast/record_map.h"

#include <stdexcept>

namespace orvane_policy_core::ast {

namespace {

// `a < b` byte-wise, deciding most pairs by their first bytes alone.
bool name_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

bool strictly_ordered(const std::vector<RecordMap::value_type>& pairs) {
  return std::adjacent_find(pairs.begin(), pairs.end(),
                            [](const auto& a, const auto& b) { return !name_less(a.first, b.first); }) == pairs.end();
}

// The positions of the pairs sorted by name, equal names in their given order.
std::vector<std::size_t> by_name(const std::vector<RecordMap::value_type>& pairs) {
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = pairs[a].first.compare(pairs[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  return order;
}

}  // namespace

namespace {

// The pairs' places sorted by name (of equal names, given order), with only the last of equal
// names left: each pair is then moved once into its place, a name and a value being costly to
// swap about.
std::vector<std::size_t> kept_order(const std::vector<RecordMap::value_type>& pairs) {
  std::vector<std::size_t> order = by_name(pairs);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && pairs[order[i + 1]].first == pairs[order[i]].first) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  return order;
}

}  // namespace

RecordMap RecordMap::from_pairs(std::vector<value_type> pairs) {
  RecordMap out;
  if (strictly_ordered(pairs)) {
    out.entries_.assign(std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
    return out;
  }
  const std::vector<std::size_t> order = kept_order(pairs);
  out.entries_.reserve(order.size());
  for (std::size_t i : order) out.entries_.push_back(std::move(pairs[i]));
  return out;
}

std::shared_ptr<const RecordMap> RecordMap::shared_from_pairs(std::vector<value_type> pairs) {
  if (strictly_ordered(pairs)) {
    return make_shared(pairs.size(), [&](RecordMap& map) {
      for (value_type& pair : pairs) map.entries_.push_back(std::move(pair));
    });
  }
  const std::vector<std::size_t> order = kept_order(pairs);
  return make_shared(order.size(), [&](RecordMap& map) {
    for (std::size_t i : order) map.entries_.push_back(std::move(pairs[i]));
  });
}

const Value& RecordMap::at(std::string_view name) const {
  const std::size_t index = index_of(name);
  if (index == entries_.size()) throw std::out_of_range("no record attribute of that name");
  return entries_[index].second;
}

std::expected<RecordMap, std::string> RecordMap::from_distinct_pairs(std::vector<value_type> pairs) {
  if (!strictly_ordered(pairs)) {
    // Among equal names in given order, each after the first repeats it; the earliest such
    // position is the repeat met first.
    const std::vector<std::size_t> order = by_name(pairs);
    std::size_t repeat = pairs.size();
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (pairs[order[i]].first == pairs[order[i - 1]].first) repeat = std::min(repeat, order[i]);
    }
    if (repeat != pairs.size()) return std::unexpected(std::move(pairs[repeat].first));
  }
  return from_pairs(std::move(pairs));
}

}  // namespace orvane_policy_core::ast
