#pragma once
// A random-access iterator over any sequence read by index (`seq[at]`), for the containers that
// keep their entries in blocks rather than one array, so the standard searches work on them as on
// a vector.
#include <compare>
#include <cstddef>
#include <iterator>

namespace vestrin_language::interpreter {

template <class Seq, class T>
class IndexIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = const T&;

  IndexIterator() = default;
  IndexIterator(const Seq* seq, std::size_t at) : seq_(seq), at_(at) {}
  reference operator*() const { return (*seq_)[at_]; }
  pointer operator->() const { return &(*seq_)[at_]; }
  reference operator[](difference_type n) const { return (*seq_)[at_ + n]; }
  IndexIterator& operator++() { ++at_; return *this; }
  IndexIterator operator++(int) { IndexIterator old = *this; ++at_; return old; }
  IndexIterator& operator--() { --at_; return *this; }
  IndexIterator operator--(int) { IndexIterator old = *this; --at_; return old; }
  IndexIterator& operator+=(difference_type n) { at_ += n; return *this; }
  IndexIterator& operator-=(difference_type n) { at_ -= n; return *this; }
  friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
  friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.at_ == b.at_; }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.at_ <=> b.at_; }

 private:
  const Seq* seq_ = nullptr;
  std::size_t at_ = 0;
};

}  // namespace vestrin_language::interpreter
