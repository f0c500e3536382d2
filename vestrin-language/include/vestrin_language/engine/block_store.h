#pragma once
// The storage of one level of a time order (or of the totals that follow it): an append-only
// sequence read one aligned block of 2^k entries at a time, each block contiguous. A vector
// would copy every level at once when they all double together (milliseconds in one push at
// 100,000 entries); here nothing moves once large. Blocks up to a chunk's size live in chunks,
// larger ones each in an allocation of its own, left uninitialised so pages are touched as the
// merge writes them.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "vestrin_language/interpreter/chunked.h"

namespace vestrin_language::engine {

template <class T>
class BlockStore {
 public:
  explicit BlockStore(std::size_t k = 0) : k_(k) {}
  BlockStore(const BlockStore& other) : k_(other.k_), small_(other.small_) { copy_large(other); }
  BlockStore& operator=(const BlockStore& other) {
    if (this != &other) {
      k_ = other.k_;
      small_ = other.small_;
      copy_large(other);
    }
    return *this;
  }
  BlockStore(BlockStore&&) noexcept = default;
  BlockStore& operator=(BlockStore&&) noexcept = default;

  std::size_t size() const { return large() ? size_ : small_.size(); }
  void push_back(T value) {
    if (!large()) return small_.push_back(value);
    const std::size_t width = std::size_t{1} << k_;
    if (size_ % width == 0) large_.push_back(std::make_unique_for_overwrite<T[]>(width));
    large_.back()[size_ % width] = value;
    ++size_;
  }
  const T& operator[](std::size_t at) const { return large() ? large_[at >> k_][at & ((std::size_t{1} << k_) - 1)] : small_[at]; }
  const T& back() const { return (*this)[size() - 1]; }
  // The block starting at entry `first` (a multiple of 2^k), its entries in a row.
  const T* block(std::size_t first) const { return &(*this)[first]; }

 private:
  using Small = interpreter::Chunked<T>;
  bool large() const { return (std::size_t{1} << k_) > Small::chunk; }
  void copy_large(const BlockStore& other) {
    large_.clear();
    size_ = other.size_;
    const std::size_t width = std::size_t{1} << k_;
    for (std::size_t b = 0; b < other.large_.size(); ++b) {
      large_.push_back(std::make_unique_for_overwrite<T[]>(width));
      const T* from = other.large_[b].get();
      std::copy(from, from + std::min(width, size_ - b * width), large_.back().get());  // written entries only
    }
  }
  std::size_t k_;
  Small small_;
  std::vector<std::unique_ptr<T[]>> large_;
  std::size_t size_ = 0;  // large blocks only
};

}  // namespace vestrin_language::engine
