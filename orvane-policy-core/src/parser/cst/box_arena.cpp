#include "orvane_policy_core/parser/cst_arena.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OPC_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define OPC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define OPC_POISON(p, n) ((void)(p), (void)(n))
#define OPC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvane_policy_core::parser::cst {
namespace {

constexpr std::size_t page_size = 4096;
// Each page starts with its block's address, padded to the boxes' alignment.
constexpr std::size_t page_header = 16;
constexpr std::size_t box_alignment = 16;
// Blocks after the first: small enough that the unused end of the last one stays small next to
// the tree, large enough that a big tree takes few of them.
constexpr std::size_t block_pages = 8;
// Box bytes a parse builds per byte of text, about: sizes the first block so that a typical
// policy fits in it.
constexpr std::size_t box_bytes_per_text_byte = 64;
// The count a block starts with: the boxes not yet handed out hold it up, so the count cannot
// reach zero before the arena lets the block go, whatever order boxes die in.
constexpr std::size_t unopened = std::numeric_limits<std::size_t>::max() / 2;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct ArenaBlock {
  std::atomic<std::size_t> live;
  std::size_t pages;
};

// The first page holds the page header, then the block's own record.
static_assert(sizeof(ArenaBlock*) <= page_header);
constexpr std::size_t first_page_header = page_header + 16;

namespace {

ArenaBlock*& block_of_page(char* page) { return *reinterpret_cast<ArenaBlock**>(page); }

void free_block(ArenaBlock* block) {
  const std::size_t bytes = block->pages * page_size;
  char* start = reinterpret_cast<char*>(block) - page_header;
  block->~ArenaBlock();
  OPC_UNPOISON(start, bytes);
  ::operator delete(static_cast<void*>(start), bytes, std::align_val_t{page_size});
}

}  // namespace

BoxArena::BoxArena(std::size_t expected_bytes) {
  const std::size_t bytes = expected_bytes * box_bytes_per_text_byte + first_page_header;
  next_pages_ = std::clamp<std::size_t>(round_up(bytes, page_size) / page_size, 1, block_pages);
}

BoxArena::~BoxArena() { close(); }

void BoxArena::open() {
  const std::size_t pages = next_pages_;
  next_pages_ = block_pages;
  char* start = static_cast<char*>(::operator new(pages * page_size, std::align_val_t{page_size}));
  block_of_page(start) = nullptr;
  block_ = new (start + page_header) ArenaBlock{{unopened}, pages};
  block_of_page(start) = block_;
  handed_out_ = 0;
  next_ = start + first_page_header;
  page_end_ = start + page_size;
  block_end_ = start + pages * page_size;
  OPC_POISON(next_, static_cast<std::size_t>(block_end_ - next_));
}

void BoxArena::close() noexcept {
  if (!block_) return;
  const std::size_t unused = unopened - handed_out_;
  ArenaBlock* block = std::exchange(block_, nullptr);
  if (block->live.fetch_sub(unused, std::memory_order_acq_rel) == unused) free_block(block);
  next_ = page_end_ = block_end_ = nullptr;
}

void* BoxArena::allocate(std::size_t size) {
  size = round_up(std::max<std::size_t>(size, 1), box_alignment);
  // The first page of a block has the least room; a box must fit on any page.
  if (size > page_size - first_page_header) return nullptr;
  if (static_cast<std::size_t>(page_end_ - next_) < size) {
    if (page_end_ != block_end_) {
      // The next page of the block: its header names the block.
      OPC_UNPOISON(page_end_, page_header);
      block_of_page(page_end_) = block_;
      next_ = page_end_ + page_header;
      page_end_ += page_size;
    } else {
      close();
      open();
    }
  }
  void* box = next_;
  next_ += size;
  ++handed_out_;
  OPC_UNPOISON(box, size);
  return box;
}

void BoxArena::release(void* box, std::size_t size) noexcept {
  OPC_POISON(box, round_up(std::max<std::size_t>(size, 1), box_alignment));
  char* page = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(box) & ~std::uintptr_t{page_size - 1});
  ArenaBlock* block = block_of_page(page);
  if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(block);
}

}  // namespace orvane_policy_core::parser::cst
