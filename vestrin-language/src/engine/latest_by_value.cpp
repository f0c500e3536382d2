/*
 * Remembers, per tally, the latest entry set for each interned value. The first tally to set a
 * value claims its place in tables shared through `TallyValues`; any other tally setting that
 * value keeps the entry in its own storage. That storage switches between a dense array indexed by
 * value and hashed sparse lists, depending on how filled the range is. Values index the shared
 * tables unchecked, so they must come from `intern` on the same `TallyValues`.
 */
#include "vestrin_language/engine/latest_by_value.h"

#include <functional>
#include <limits>
#include <new>

namespace vestrin_language::engine {

namespace {

std::size_t hash_of(std::uint32_t value) { return std::hash<std::uint32_t>()(value); }

}  // namespace

// ---- TallyValues ----

std::uint32_t TallyValues::intern(std::string_view text) {
  const std::uint32_t number = texts_.intern(text);
  if (number == first_tally_.size()) {
    first_tally_.push_back(0);
    first_latest_.push_back(0);
  }
  return number;
}

// ---- LatestByValue ----

std::optional<std::uint32_t> LatestByValue::find(const TallyValues& values, std::uint32_t value) const {
  // Zero marks an unclaimed value, so a tally that has set nothing, still numbered 0, must not
  // match it.
  if (number_ != 0 && values.first_tally_[value] == number_) return values.first_latest_[value];
  return own_find(value);
}

void LatestByValue::set(TallyValues& values, std::uint32_t value, std::uint32_t entry) {
  if (number_ == 0) {
    // Checked before counting up, since wrapping would hand out 0, the unclaimed mark.
    if (values.tallies_ == std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    number_ = ++values.tallies_;
  }
  std::uint32_t& first = values.first_tally_[value];
  if (first == 0) first = number_;
  if (first == number_) {
    values.first_latest_[value] = entry;
    return;
  }
  own_set(value, entry);
}

std::optional<std::uint32_t> LatestByValue::own_number(std::uint32_t value) const {
  return slots_.find(hash_of(value), [&](std::uint32_t n) { return values_[n] == value; });
}

std::optional<std::uint32_t> LatestByValue::own_find(std::uint32_t value) const {
  if (dense_) {
    if (value >= by_value_.size() || by_value_[value] == 0) return std::nullopt;
    return by_value_[value] - 1;
  }
  if (const auto n = own_number(value)) return latest_[*n];
  return std::nullopt;
}

void LatestByValue::own_set(std::uint32_t value, std::uint32_t entry) {
  if (dense_) {
    if (value < by_value_.size()) {
      count_ += by_value_[value] == 0;
      by_value_[value] = entry + 1;
      return;
    }
    // Grows only while enough places would be filled: with `count_` 3 and value 15, 4 *
    // `sparse_share` must reach 16.
    if ((count_ + 1) * sparse_share >= std::size_t{value} + 1) {
      while (by_value_.size() < value) by_value_.push_back(0);
      by_value_.push_back(entry + 1);
      ++count_;
      return;
    }
    to_sparse();
  }
  if (const auto n = own_number(value)) {
    latest_[*n] = entry;
    return;
  }
  add_sparse(value, entry);
  if (count_ * dense_share >= std::size_t{greatest_} + 1) to_dense();
}

// Does not look for duplicates: `own_set` searches first, and `to_sparse` visits each value once.
void LatestByValue::add_sparse(std::uint32_t value, std::uint32_t entry) {
  const auto n = static_cast<std::uint32_t>(values_.size());
  values_.push_back(value);
  latest_.push_back(entry);
  slots_.add(hash_of(value), n, [&](std::uint32_t m) { return hash_of(values_[m]); });
  if (value > greatest_ || count_ == 0) greatest_ = value;
  ++count_;
}

void LatestByValue::to_dense() {
  by_value_.clear();
  for (std::uint32_t v = 0; v <= greatest_; ++v) by_value_.push_back(0);
  // Stored one higher because 0 means absent: entry 0 becomes 1, and `own_find` subtracts it
  // again.
  for (std::size_t n = 0; n < values_.size(); ++n) by_value_[values_[n]] = latest_[n] + 1;
  values_.clear();
  latest_.clear();
  slots_.clear();
  dense_ = true;
}

void LatestByValue::to_sparse() {
  // Reset because `add_sparse` counts every moved value again and finds the greatest anew, which
  // dense writes do not track.
  count_ = 0;
  greatest_ = 0;
  interpreter::Chunked<std::uint32_t> dense = std::move(by_value_);
  by_value_.clear();
  for (std::size_t v = 0; v < dense.size(); ++v) {
    if (dense[v] != 0) add_sparse(static_cast<std::uint32_t>(v), dense[v] - 1);
  }
  dense_ = false;
}

}  // namespace vestrin_language::engine
