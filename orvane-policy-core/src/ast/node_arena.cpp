#include "orvane_policy_core/ast/node_arena.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace orvane_policy_core::ast {

// The blocks of one arena, newest first, and how many holds keep them: one per node alive, and
// while the maker has not let go, a large hold of its own. The maker counts the nodes it makes
// without atomics and settles that count once, when it lets go: its hold less the nodes made.
//
// Every node of an arena has one size (a shared node with its counts), so a block holds a whole
// number of them and nothing else. Blocks are small enough for the allocator's per-thread cache
// of recently freed blocks, so taking and freeing one stays cheap and never makes it sort and
// merge its lists of small free blocks, as a large request does.
class NodeArena::Pool {
 public:
  void* take(std::size_t bytes) {
    if (node_bytes_ == 0) node_bytes_ = bytes;
    if (bytes != node_bytes_) throw std::bad_alloc();  // only shared nodes are made here
    if (next_ == end_) grow();
    void* at = next_;
    next_ += bytes;
    ++made_;
    return at;
  }

  void give_back() noexcept {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) free_all();
  }

  void close() noexcept {
    const std::size_t release = maker_hold - made_;
    if (holds_.fetch_sub(release, std::memory_order_acq_rel) == release) free_all();
  }

 private:
  struct Block {
    Block* next;
  };
  static constexpr std::size_t nodes_per_block = 8;
  static constexpr std::size_t maker_hold = std::numeric_limits<std::size_t>::max() / 2;

  void grow() {
    const std::size_t bytes = sizeof(Block) + nodes_per_block * node_bytes_;
    void* memory = ::operator new(bytes);
    newest_ = ::new (memory) Block{newest_};
    next_ = reinterpret_cast<char*>(newest_ + 1);
    end_ = static_cast<char*>(memory) + bytes;
  }

  void free_all() noexcept {
    for (Block* block = newest_; block != nullptr;) {
      Block* older = block->next;
      ::operator delete(block);
      block = older;
    }
    delete this;
  }

  std::atomic<std::size_t> holds_{maker_hold};
  std::size_t made_ = 0;
  std::size_t node_bytes_ = 0;
  char* next_ = nullptr;
  char* end_ = nullptr;
  Block* newest_ = nullptr;
};

namespace {

// Room for shared nodes from one pool. Copies are plain pointers: the pool's holds are counted
// per node (taken on allocation, given back on deallocation), not per allocator.
template <class T>
struct PoolAllocator {
  using value_type = T;
  NodeArena::Pool* pool;

  explicit PoolAllocator(NodeArena::Pool* p) noexcept : pool(p) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool) {}

  T* allocate(std::size_t n) {
    // Blocks hold pointers and nodes only, each a whole number of pointers in size.
    static_assert(alignof(T) == alignof(void*) && sizeof(T) % alignof(void*) == 0);
    return static_cast<T*>(pool->take(n * sizeof(T)));
  }
  void deallocate(T*, std::size_t) noexcept { pool->give_back(); }

  template <class U>
  friend bool operator==(const PoolAllocator& a, const PoolAllocator<U>& b) {
    return a.pool == b.pool;
  }
};

}  // namespace

NodeArena::~NodeArena() {
  if (pool_ != nullptr) pool_->close();
}

Expr::Ref NodeArena::share(Expr&& e) {
  if (pool_ == nullptr) pool_ = new Pool;
  return std::allocate_shared<const Expr>(PoolAllocator<Expr>(pool_), std::move(e));
}

}  // namespace orvane_policy_core::ast
