/*
 * Keeps named boolean results in a vector sorted by name, so a lookup is a binary search. Only the
 * first size_ entries count; those past them are spares whose strings later inserts and refills
 * reuse. The used names must stay ascending and unique, or find misses names that are there.
 */
#include "vestrin_language/engine/field_results.h"

#include <algorithm>
#include <stdexcept>

namespace vestrin_language::engine {

// Pairs may come in any order; of a repeated name the last value stays.
FieldResults::FieldResults(std::initializer_list<value_type> pairs) {
  for (const auto& [name, holds] : pairs) insert_or_assign(name, holds);
}

FieldResults::const_iterator FieldResults::find(std::string_view name) const {
  auto at = std::lower_bound(begin(), end(), name,
                             [](const value_type& entry, std::string_view probe) { return std::string_view(entry.first) < probe; });
  return at != end() && at->first == name ? at : end();
}

bool FieldResults::at(std::string_view name) const {
  auto found = find(name);
  if (found == end()) throw std::out_of_range("no temporal field of that name");
  return found->second;
}

bool FieldResults::insert_or_assign(std::string_view name, bool holds) {
  const auto used = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto at = std::lower_bound(entries_.begin(), used, name,
                             [](const value_type& entry, std::string_view probe) { return std::string_view(entry.first) < probe; });
  if (at != used && at->first == name) {
    at->second = holds;
    return false;
  }
  // A kept entry past the used ones takes the new name; it is turned into its place.
  const std::ptrdiff_t index = at - entries_.begin();
  if (size_ == entries_.size()) entries_.emplace_back();
  auto spare = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  // With a and c in use and a spare at 2, inserting b gives index 1, and the rotation yields a,
  // spare, c.
  std::rotate(entries_.begin() + index, spare, spare + 1);
  entries_[static_cast<std::size_t>(index)].first.assign(name);
  entries_[static_cast<std::size_t>(index)].second = holds;
  ++size_;
  return true;
}

// Names must come sorted and unique: they are stored as given, unchecked. A shorter list only
// lowers size_.
void FieldResults::assign_names(std::span<const std::string> names) {
  if (entries_.size() < names.size()) entries_.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (entries_[i].first != names[i]) entries_[i].first.assign(names[i]);
    entries_[i].second = false;
  }
  size_ = names.size();
}

bool operator==(const FieldResults& a, const FieldResults& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vestrin_language::engine
