#pragma once
// A list of positions in a history, ascending, as the history index keeps one per signature and
// per key value. An index may hold a list for every principal a service has seen, most of them
// one or two events long, so a list is 16 bytes and a list of one position holds it in place (no
// heap block); longer ones hold one block that doubles from 4 positions up to a chunk of 4,096,
// then chunks that never move, so a push copies at most one chunk (as `interpreter::Chunked`).
// Entries are read by position and through random-access iterators, so the standard searches
// work on it as on a vector.
//
// Beside its positions a list carries a number its owner gives it (`tag`, 0 until given): the
// index finds what it keeps beside a list through it, and a copy of the list keeps it.
#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "vestrin_language/interpreter/index_iterator.h"

namespace vestrin_language::engine {

class Positions {
 public:
  using value_type = std::size_t;
  using size_type = std::size_t;
  static constexpr std::size_t chunk_shift = 12;
  static constexpr std::size_t chunk = std::size_t{1} << chunk_shift;
  static constexpr std::size_t first_block = 4;
  // Positions in one list: its size is 32 bits (the positions alone would fill 32 GB).
  static constexpr std::size_t max_size = std::numeric_limits<std::uint32_t>::max();

  using iterator = interpreter::IndexIterator<Positions, std::size_t>;
  using const_iterator = iterator;

  Positions() = default;
  Positions(const Positions& other) : tag_(other.tag_) { append(other.begin(), other.end()); }
  Positions& operator=(const Positions& other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.end());
      tag_ = other.tag_;
    }
    return *this;
  }
  Positions(Positions&& other) noexcept : data_(other.data_), size_(other.size_), tag_(other.tag_) {
    other.size_ = 0;
  }
  Positions& operator=(Positions&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      tag_ = other.tag_;
      other.size_ = 0;
    }
    return *this;
  }
  ~Positions() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::size_t& operator[](std::size_t at) const {
    if (size_ <= 1) return data_.one;
    if (size_ <= chunk) return data_.block[at];
    return data_.chunks[at >> chunk_shift][at & (chunk - 1)];
  }
  const std::size_t& back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

  void push_back(std::size_t position);
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  // Forgets the positions (the tag stays).
  void clear() {
    release();
    size_ = 0;
  }

  std::uint32_t tag() const { return tag_; }
  void set_tag(std::uint32_t tag) { tag_ = tag; }

 private:
  // By size: one position in place; up to a chunk, one block of `block_capacity(size)`; beyond,
  // chunks of `chunk`, their addresses in an array of `chunk_slots(size)`.
  union Data {
    std::size_t one;
    std::size_t* block;
    std::size_t** chunks;
  };
  static std::size_t block_capacity(std::size_t size) { return size <= first_block ? first_block : std::bit_ceil(size); }
  static std::size_t chunk_count(std::size_t size) { return (size + chunk - 1) >> chunk_shift; }
  static std::size_t chunk_slots(std::size_t size) { return std::bit_ceil(chunk_count(size)); }
  void release();

  Data data_{0};
  std::uint32_t size_ = 0;
  std::uint32_t tag_ = 0;
};

inline void Positions::push_back(std::size_t position) {
  const std::size_t size = size_;
  if (size == 0) {
    data_.one = position;
  } else if (size == 1) {
    auto* block = new std::size_t[first_block];
    block[0] = data_.one;
    block[1] = position;
    data_.block = block;
  } else if (size < chunk) {
    if (size == block_capacity(size)) {
      // The block doubles: at most one chunk is ever copied.
      auto* wider = new std::size_t[2 * size];
      std::copy_n(data_.block, size, wider);
      delete[] data_.block;
      data_.block = wider;
    }
    data_.block[size] = position;
  } else {
    if (size == max_size) throw std::bad_alloc();
    if (size % chunk == 0) {
      // A new chunk; its address goes in the slot array, which doubles when full.
      const std::size_t used = chunk_count(size);
      auto* fresh = new std::size_t[chunk];
      std::size_t** slots = size == chunk ? nullptr : data_.chunks;
      if (size == chunk || used == chunk_slots(size)) {
        try {
          slots = new std::size_t*[2 * used];
        } catch (...) {
          delete[] fresh;
          throw;
        }
        if (size == chunk) {
          slots[0] = data_.block;
        } else {
          std::copy_n(data_.chunks, used, slots);
          delete[] data_.chunks;
        }
        data_.chunks = slots;
      }
      data_.chunks[used] = fresh;
    }
    data_.chunks[size >> chunk_shift][size & (chunk - 1)] = position;
  }
  ++size_;
}

inline void Positions::release() {
  if (size_ <= 1) return;
  if (size_ <= chunk) {
    delete[] data_.block;
    return;
  }
  for (std::size_t c = 0; c < chunk_count(size_); ++c) delete[] data_.chunks[c];
  delete[] data_.chunks;
}

}  // namespace vestrin_language::engine
