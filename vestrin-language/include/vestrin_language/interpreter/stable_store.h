#pragma once
// A growing sequence whose elements never move: a reference to one stays valid while the store
// only grows, so tables keyed elsewhere may point at them. The elements live in segments, each
// twice the size of the one before (4, 8, 16, ...), so an empty store holds no heap block and a
// small one a small block (a `std::deque` allocates a map and a 512-byte block on construction,
// which a table made per partition key or per distinct count cannot afford). Reading element i is
// a bit scan and two loads; nothing is ever copied by a push.
#include <bit>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vestrin_language::interpreter {

template <class T>
class StableStore {
 public:
  static constexpr std::size_t first_shift = 2;  // the first segment holds 4

  StableStore() = default;
  StableStore(const StableStore& other) { copy_from(other); }
  StableStore& operator=(const StableStore& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  StableStore(StableStore&& other) noexcept
      : segments_(std::move(other.segments_)), size_(std::exchange(other.size_, 0)) {}
  StableStore& operator=(StableStore&& other) noexcept {
    if (this != &other) {
      clear();
      segments_ = std::move(other.segments_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~StableStore() { clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t at) const {
    const auto [segment, offset] = locate(at);
    return segments_[segment][offset];
  }
  T& operator[](std::size_t at) { return const_cast<T&>(std::as_const(*this)[at]); }
  const T& back() const { return (*this)[size_ - 1]; }
  T& back() { return (*this)[size_ - 1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    const auto [segment, offset] = locate(size_);
    if (segment == segments_.size()) {
      segments_.reserve(segment + 1);  // before the block, so a failure leaks nothing
      segments_.push_back(std::allocator<T>().allocate(capacity(segment)));
    }
    T* place = segments_[segment] + offset;
    std::construct_at(place, std::forward<Args>(args)...);
    ++size_;
    return *place;
  }
  void clear() {
    for (std::size_t at = size_; at-- > 0;) std::destroy_at(&(*this)[at]);
    for (std::size_t s = 0; s < segments_.size(); ++s) std::allocator<T>().deallocate(segments_[s], capacity(s));
    segments_.clear();
    segments_.shrink_to_fit();
    size_ = 0;
  }

 private:
  static constexpr std::size_t capacity(std::size_t segment) { return std::size_t{1} << (segment + first_shift); }
  // Segment s starts at element 4 * (2^s - 1).
  static std::pair<std::size_t, std::size_t> locate(std::size_t at) {
    const std::size_t segment = static_cast<std::size_t>(std::bit_width((at >> first_shift) + 1)) - 1;
    return {segment, at - (((std::size_t{1} << segment) - 1) << first_shift)};
  }
  void copy_from(const StableStore& other) {
    for (std::size_t at = 0; at < other.size_; ++at) emplace_back(other[at]);
  }

  std::vector<T*> segments_;
  std::size_t size_ = 0;
};

}  // namespace vestrin_language::interpreter
