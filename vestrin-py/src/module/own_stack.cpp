#include "module/own_stack.h"

#include <cstdlib>
#include <exception>

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
#include <link.h>
#define VESTRIN_TOUCH_EVERY_TLS_BLOCK 1
#endif

#ifdef VESTRIN_TOUCH_EVERY_TLS_BLOCK
extern "C" {
// The C library's entry for the general-dynamic model; its argument is laid out as below on
// both architectures.
struct VestrinTlsIndex {
  unsigned long module;
  unsigned long offset;
};
void* __tls_get_addr(VestrinTlsIndex* index);
}
#endif

namespace vestrin_py_native::own_stack {

namespace {

struct ThreadStack {
  std::optional<orvane_policy_core::kernel::StackMapping> stack;
  bool in_use = false;
};

ThreadStack& thread_stack() {
  thread_local ThreadStack mine;
  return mine;
}

// Initial-exec: set aside when the thread starts, so reading it never allocates, unlike the
// module's other thread-local objects.
thread_local bool prepared __attribute__((tls_model("initial-exec"))) = false;

// A heap probe of this size must succeed before a thread is readied: readying allocates far less
// (thread-local blocks, a destructor entry), so it cannot be what exhausts memory.
constexpr std::size_t probe_bytes = std::size_t{64} << 10;

#ifdef VESTRIN_TOUCH_EVERY_TLS_BLOCK

struct Modules {
  static constexpr std::size_t capacity = 256;
  unsigned long ids[capacity];
  std::size_t count = 0;
};

// The loaded objects with a thread-local block not yet allocated on this thread. Only gathered
// here: the block is taken outside the loader's lock.
int gather_unallocated(dl_phdr_info* info, std::size_t, void* raw) {
  auto* modules = static_cast<Modules*>(raw);
  if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr && modules->count < Modules::capacity) {
    modules->ids[modules->count++] = static_cast<unsigned long>(info->dlpi_tls_modid);
  }
  return 0;
}

void allocate_every_tls_block() {
  Modules modules;
  dl_iterate_phdr(gather_unallocated, &modules);
  for (std::size_t i = 0; i < modules.count; ++i) {
    VestrinTlsIndex index{modules.ids[i], 0};
    (void)__tls_get_addr(&index);
  }
}

#endif

}  // namespace

bool prepare_thread() noexcept {
  if (prepared) return true;
  void* probe = std::malloc(probe_bytes);
  if (probe == nullptr) return false;
  std::free(probe);
#ifdef VESTRIN_TOUCH_EVERY_TLS_BLOCK
  allocate_every_tls_block();
#endif
  (void)std::uncaught_exceptions();  // the C++ runtime's exception globals, wherever TLS is laid out
  (void)thread_stack();              // registers its destructor, which allocates
  prepared = true;
  return true;
}

const orvane_policy_core::kernel::StackMapping* available() {
  ThreadStack& mine = thread_stack();
  if (mine.in_use) return nullptr;
  if (!mine.stack) {
    mine.stack = orvane_policy_core::kernel::StackMapping::make(own_stack_size);
    if (!mine.stack) throw std::bad_alloc();
  }
  return &*mine.stack;
}

InUse::InUse() { thread_stack().in_use = true; }
InUse::~InUse() { thread_stack().in_use = false; }

}  // namespace vestrin_py_native::own_stack
