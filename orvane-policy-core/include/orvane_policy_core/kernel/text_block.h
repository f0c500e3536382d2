#pragma once
// A text's characters in the same heap block as its header: one allocation holding a `Header`
// (a count and whatever the holder reads), then a copy of the characters right after it, and,
// when asked, a zero byte after those as a string's. Shared source texts and long immutable
// texts are such blocks; each keeps its own header, so neither pays for what only the other reads.
//
// The block is `text_block_bytes` long exactly: nothing is added for alignment (the header's size
// is a multiple of its alignment, so the characters start right after it). The header is built
// in place from a function given the characters' view, so a header that cannot be moved (a
// count) is fine. A block made here is freed only through `delete_text_block`.
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace orvane_policy_core::kernel {

// Whether a zero byte follows the characters (for readers that need a C string).
enum class TextEnd : unsigned char { bare, zero };

// The bytes one block holding `size` characters takes.
template <class Header>
constexpr std::size_t text_block_bytes(std::size_t size, TextEnd end) noexcept {
  return sizeof(Header) + size + (end == TextEnd::zero ? 1 : 0);
}

// The characters that follow `block`.
template <class Header>
const char* text_block_chars(const Header* block) noexcept {
  return reinterpret_cast<const char*>(block + 1);
}

// One block: `make_header(chars)` builds the header in place, given the view of the copied
// characters inside the block.
template <class Header, class MakeHeader>
Header* new_text_block(std::string_view text, TextEnd end, MakeHeader&& make_header) {
  static_assert(std::is_nothrow_invocable_v<MakeHeader, std::string_view> &&
                    std::is_same_v<std::invoke_result_t<MakeHeader, std::string_view>, Header>,
                "the header is built in the block once it is allocated, and must not throw");
  void* storage = ::operator new(text_block_bytes<Header>(text.size(), end));
  char* chars = static_cast<char*>(storage) + sizeof(Header);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  if (end == TextEnd::zero) chars[text.size()] = '\0';
  return ::new (storage) Header(make_header(std::string_view(chars, text.size())));
}

// Destroys the header and frees the block.
template <class Header>
void delete_text_block(const Header* block) noexcept {
  block->~Header();
  ::operator delete(const_cast<Header*>(block));
}

}  // namespace orvane_policy_core::kernel
