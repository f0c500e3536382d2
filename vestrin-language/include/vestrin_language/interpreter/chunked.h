#pragma once
// An append-only sequence that never moves what it holds once it is large: the per-event arrays
// of a history grow by one entry per event for ever, and a vector doubling its block copies the
// whole array inside one call, fresh pages and all (tens of milliseconds at 100,000 events). Here
// the entries live in chunks of `chunk` entries each; a new chunk is allocated uninitialised, so
// its pages are touched one entry at a time as it fills. The first chunk starts small and doubles
// up to `chunk` (a short list, of which an index may hold very many, stays small), copying at most
// one chunk. Entries are read by position (a shift and a mask) and through random-access
// iterators, so the standard searches work on it as on a vector.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include "vestrin_language/interpreter/index_iterator.h"

namespace vestrin_language::interpreter {

template <class T, std::size_t ChunkShift = 12>
class Chunked {
  static_assert(std::is_trivially_copyable_v<T>, "entries are copied as bytes and left uninitialised");

 public:
  using value_type = T;
  using size_type = std::size_t;
  static constexpr std::size_t chunk = std::size_t{1} << ChunkShift;
  static constexpr std::size_t first_capacity = 4;

  using iterator = IndexIterator<Chunked, T>;
  using const_iterator = iterator;

  Chunked() = default;
  Chunked(const Chunked& other) { append_from(other); }
  Chunked& operator=(const Chunked& other) {
    if (this != &other) {
      clear();
      append_from(other);
    }
    return *this;
  }
  Chunked(Chunked&&) noexcept = default;
  Chunked& operator=(Chunked&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t at) const { return chunks_[at >> ChunkShift][at & (chunk - 1)]; }
  T& operator[](std::size_t at) { return chunks_[at >> ChunkShift][at & (chunk - 1)]; }
  const T& back() const { return (*this)[size_ - 1]; }
  T& back() { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

  void push_back(const T& value) {
    if (size_ == capacity_) grow();
    (*this)[size_] = value;
    ++size_;
  }
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
    capacity_ = 0;
  }

 private:
  void grow() {
    if (capacity_ < chunk) {
      // The first chunk doubles: at most one chunk is ever copied.
      const std::size_t wider = capacity_ == 0 ? first_capacity : capacity_ * 2;
      auto block = std::make_unique_for_overwrite<T[]>(wider);
      if (size_ != 0) std::copy_n(chunks_[0].get(), size_, block.get());
      if (chunks_.empty()) {
        chunks_.push_back(std::move(block));
      } else {
        chunks_[0] = std::move(block);
      }
      capacity_ = wider;
      return;
    }
    chunks_.push_back(std::make_unique_for_overwrite<T[]>(chunk));
    capacity_ += chunk;
  }
  void append_from(const Chunked& other) {
    for (std::size_t at = 0; at < other.size_; at += chunk) {
      const std::size_t n = std::min(chunk, other.size_ - at);
      for (std::size_t i = 0; i < n; ++i) push_back(other.chunks_[at >> ChunkShift][i]);
    }
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vestrin_language::interpreter
