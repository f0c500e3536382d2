#include "orvane_policy_core/ast/immutable_text.h"

#include <new>

namespace orvane_policy_core::ast {

ImmutableText::ImmutableText(std::string_view text) {
  if (text.size() <= inline_capacity) {
    set_empty();
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[tag_at] = static_cast<char>(text.size());
    return;
  }
  // One allocation: the block's header, then the characters.
  void* storage = ::operator new(sizeof(Block) + text.size());
  Block* held = new (storage) Block{{}, text.size()};
  std::memcpy(held->chars(), text.data(), text.size());
  std::memcpy(bytes_, &held, sizeof(held));
  bytes_[tag_at] = static_cast<char>(long_tag);
}

void ImmutableText::release() noexcept {
  Block* held = block();
  if (held->count.release()) {
    held->~Block();
    ::operator delete(held);
  }
}

}  // namespace orvane_policy_core::ast
