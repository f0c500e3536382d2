#pragma once
// Room for the boxes of one parse, cut from a few large blocks instead of one heap allocation
// per box: a parse builds a box for nearly every level of every operand, and freeing them one by
// one cost as much as building them.
//
// A block is freed when its last box is, after the arena that fills it has moved on or gone, so
// boxes may outlive their parse, move between trees and die on any thread. Each block counts its
// live boxes (an atomic count, decremented once per freed box); every page of a block starts with
// a pointer to the block, so a box finds its block from its own address.
#include <cstddef>

namespace orvane_policy_core::parser::cst {

// One block of pages; defined where the arena is.
struct ArenaBlock;

class BoxArena {
 public:
  // `expected_bytes` (the text's length) sizes the first block.
  explicit BoxArena(std::size_t expected_bytes = 0);
  BoxArena(const BoxArena&) = delete;
  BoxArena& operator=(const BoxArena&) = delete;
  ~BoxArena();

  // Room for `size` bytes aligned to 16, or null for a size too large for a page (the caller
  // then uses the heap).
  void* allocate(std::size_t size);

  // Gives back the room of a box of `size` bytes that `allocate` handed out.
  static void release(void* box, std::size_t size) noexcept;

 private:
  void open();
  void close() noexcept;

  ArenaBlock* block_ = nullptr;
  char* next_ = nullptr;       // the free room of the current page
  char* page_end_ = nullptr;
  char* block_end_ = nullptr;
  std::size_t handed_out_ = 0;  // boxes taken from `block_`
  std::size_t next_pages_ = 1;  // the size of the block opened next
};

}  // namespace orvane_policy_core::parser::cst
