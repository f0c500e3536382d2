#pragma once
// `IndexedSubset<T>`: an immutable ordered set held as positions into a shared sorted list.
//
// Built for the closed hierarchies of a schema: a closed hierarchy holds a pair for every
// ancestor and descendant, so a chain of n types holds n²/2 pairs, and each pair must cost a
// few bytes. A set is a sorted list of positions (4 bytes each) into one sorted list of names
// that the whole schema shares; sets that are equal (the members of one cycle) may share their
// positions too. It reads as an ordered set: iteration follows the names' order, `contains` is
// two binary searches, copying shares everything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace orvane_policy_core::kernel {

template <class T>
class IndexedSubset {
 public:
  using Positions = std::vector<std::uint32_t>;

  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    iterator() = default;
    iterator(const std::vector<T>* names, Positions::const_iterator at) : names_(names), at_(at) {}
    reference operator*() const { return (*names_)[*at_]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return (*names_)[at_[n]]; }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) { return iterator(names_, at_++); }
    iterator& operator--() { return --at_, *this; }
    iterator operator--(int) { return iterator(names_, at_--); }
    iterator& operator+=(difference_type n) { return at_ += n, *this; }
    iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const std::vector<T>* names_ = nullptr;
    Positions::const_iterator at_;
  };
  using const_iterator = iterator;

  IndexedSubset() : IndexedSubset(std::set<T>{}) {}
  // A set that stands alone (its own list of names).
  IndexedSubset(std::set<T> names)  // NOLINT(google-explicit-constructor): read as the set it holds
      : names_(std::make_shared<const std::vector<T>>(std::make_move_iterator(names.begin()),
                                                      std::make_move_iterator(names.end()))) {
    Positions all(names_->size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    positions_ = std::make_shared<const Positions>(std::move(all));
  }
  IndexedSubset(std::initializer_list<T> names) : IndexedSubset(std::set<T>(names)) {}
  // `positions` ascending, each below the size of `names` (sorted, no repeats).
  IndexedSubset(std::shared_ptr<const std::vector<T>> names, std::shared_ptr<const Positions> positions)
      : names_(std::move(names)), positions_(std::move(positions)) {}

  const std::shared_ptr<const std::vector<T>>& names() const { return names_; }
  const Positions& positions() const { return *positions_; }
  std::size_t size() const { return positions_->size(); }
  bool empty() const { return positions_->empty(); }
  iterator begin() const { return iterator(names_.get(), positions_->begin()); }
  iterator end() const { return iterator(names_.get(), positions_->end()); }

  bool contains(const T& name) const {
    if (positions_->empty()) return false;
    auto at = std::lower_bound(names_->begin(), names_->end(), name);
    if (at == names_->end() || !(*at == name)) return false;
    return std::binary_search(positions_->begin(), positions_->end(),
                              static_cast<std::uint32_t>(at - names_->begin()));
  }

  // Adds `name` when it is missing; the set then stands alone. Costs the set's size: meant for
  // small sets built one name at a time, not for building large ones.
  void insert(T name) {
    if (contains(name)) return;
    std::set<T> all(begin(), end());
    all.insert(std::move(name));
    *this = IndexedSubset(std::move(all));
  }

  friend bool operator==(const IndexedSubset& a, const IndexedSubset& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const std::vector<T>> names_;
  std::shared_ptr<const Positions> positions_;
};

}  // namespace orvane_policy_core::kernel
