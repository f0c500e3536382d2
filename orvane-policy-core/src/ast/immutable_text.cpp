#include "orvane_policy_core/ast/immutable_text.h"

#include "orvane_policy_core/kernel/text_block.h"

namespace orvane_policy_core::ast {

ImmutableText::ImmutableText(std::string_view text) {
  if (text.size() <= inline_capacity) {
    set_empty();
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[tag_at] = static_cast<char>(text.size());
    return;
  }
  // One allocation: the block's header, then the characters (no zero byte: the size is kept).
  Block* held = kernel::new_text_block<Block>(
      text, kernel::TextEnd::bare, [](std::string_view chars) noexcept { return Block{{}, chars.size()}; });
  std::memcpy(bytes_, &held, sizeof(held));
  bytes_[tag_at] = static_cast<char>(long_tag);
}

void ImmutableText::release() noexcept {
  Block* held = block();
  if (held->count.release()) kernel::delete_text_block(held);
}

}  // namespace orvane_policy_core::ast
