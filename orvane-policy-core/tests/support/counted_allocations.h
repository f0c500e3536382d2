#pragma once
// Counts the allocations a test's thread makes while counting is on, and the most bytes they
// held at once, for tests that show a cost to be linear by counting work rather than timing it.
// It replaces the global allocation functions, so one file per test binary includes it.
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counted_allocations {
inline thread_local bool counting = false;
inline thread_local std::size_t count = 0;
// Bytes allocated while counting and not yet freed (blocks freed that were allocated before
// count as nothing), and the most of them at once.
inline thread_local std::size_t live = 0;
inline thread_local std::size_t peak = 0;

inline void allocated(void* p) {
  if (!counting || p == nullptr) return;
  ++count;
  live += malloc_usable_size(p);
  peak = std::max(peak, live);
}
inline void freed(void* p) {
  if (counting && p != nullptr) live -= std::min(live, malloc_usable_size(p));
}

// The allocations `work` makes on this thread.
template <class Work>
std::size_t of(Work&& work) {
  count = 0;
  counting = true;
  work();
  counting = false;
  return count;
}

// The most bytes `work`'s allocations on this thread held at once.
template <class Work>
std::size_t peak_bytes_of(Work&& work) {
  live = 0;
  peak = 0;
  counting = true;
  work();
  counting = false;
  return peak;
}
}  // namespace counted_allocations

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    counted_allocations::allocated(p);
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The library's temporary buffers come from the nothrow forms: they too must pair with `free`.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  counted_allocations::allocated(p);
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept {
  counted_allocations::freed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
