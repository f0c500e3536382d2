#pragma once
// Counts the allocations a test's thread makes while counting is on, for tests that show a cost
// to be linear by counting work rather than timing it. It replaces the global allocation
// functions, so one file per test binary includes it.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counted_allocations {
inline thread_local bool counting = false;
inline thread_local std::size_t count = 0;

// The allocations `work` makes on this thread.
template <class Work>
std::size_t of(Work&& work) {
  count = 0;
  counting = true;
  work();
  counting = false;
  return count;
}
}  // namespace counted_allocations

void* operator new(std::size_t size) {
  if (counted_allocations::counting) ++counted_allocations::count;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The library's temporary buffers come from the nothrow forms: they too must pair with `free`.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counted_allocations::counting) ++counted_allocations::count;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
