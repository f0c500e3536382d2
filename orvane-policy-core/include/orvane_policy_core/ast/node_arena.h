#pragma once
// Shared expression nodes made in a few large blocks instead of one heap block each. A reader
// that makes a tree of many small nodes takes them from one arena: making a node is a pointer
// bump, and freeing the tree gives back a handful of blocks rather than one per node.
//
// Nodes stay ordinary shared nodes: they may be copied into other trees, outlive their maker and
// be dropped on any thread. The blocks live while the arena or any node made in it lives; the
// last of them to go frees them all. An arena serves one maker (one read) only, so the room a
// long-lived node keeps is that read's nodes at most.
#include <cstddef>

#include "orvane_policy_core/ast/expr.h"

namespace orvane_policy_core::ast {

class NodeArena {
 public:
  // Nothing is taken from the heap until the first node is made.
  NodeArena() noexcept = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  // Lets go of the blocks; they are freed now when no node made here is alive, else with the last.
  ~NodeArena();

  // `e` moved into a new shared node in this arena. Called from the thread that owns the arena.
  Expr::Ref share(Expr&& e);

  // A text shorter than this makes too few nodes for an arena to pay: the room its last block
  // leaves unused would outweigh what it saves, and the allocator's per-thread cache already
  // makes and frees a few nodes cheaply. Readers of such texts make their nodes on the heap.
  static constexpr std::size_t min_text_bytes = 2048;

  class Pool;

 private:
  Pool* pool_ = nullptr;
};

}  // namespace orvane_policy_core::ast
