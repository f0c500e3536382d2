#pragma once
// An immutable text in 16 bytes: the attribute names expression nodes read, and the strings of
// literals and values.
//
// Texts up to 15 bytes (nearly every name, most strings) are held inside the value. A longer one
// is held once on the heap, in one block with its count and its characters, and every copy
// shares that block: copying a value never copies its string. The count is a `kernel::RefCount`,
// atomic since trees and values are shared across threads.
//
// A node of a field-access chain is allocated per two bytes of text and a literal sits in every
// value, so neither may cost the room of a full string nor a heap block for a short text.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "orvane_policy_core/kernel/ref_count.h"
#include "orvane_policy_core/kernel/text_block.h"

namespace orvane_policy_core::ast {

class ImmutableText {
 public:
  // The longest text held inside the value; a longer one costs one heap block.
  static constexpr std::size_t inline_capacity = 15;

  ImmutableText() noexcept { set_empty(); }
  ImmutableText(std::string_view text);
  ImmutableText(const std::string& text) : ImmutableText(std::string_view(text)) {}
  ImmutableText(const char* text) : ImmutableText(std::string_view(text)) {}
  ImmutableText(const ImmutableText& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    if (is_long()) retain();
  }
  // The moved-from text is empty.
  ImmutableText(ImmutableText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.set_empty();
  }
  ImmutableText& operator=(const ImmutableText& other) noexcept {
    ImmutableText copy(other);
    swap(copy);
    return *this;
  }
  ImmutableText& operator=(ImmutableText&& other) noexcept {
    ImmutableText taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~ImmutableText() {
    if (is_long()) release();
  }

  std::string_view view() const noexcept {
    if (is_long()) {
      const Block* held = block();
      return {held->chars(), held->size};
    }
    return {bytes_, static_cast<std::size_t>(tag())};
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return tag() == 0; }

  void swap(ImmutableText& other) noexcept {
    char held[sizeof(bytes_)];
    std::memcpy(held, bytes_, sizeof(bytes_));
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    std::memcpy(other.bytes_, held, sizeof(bytes_));
  }

  // By the text; one overload each, so a text, a string or a literal on either side is no
  // ambiguity.
  friend bool operator==(const ImmutableText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ImmutableText& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::string operator+(std::string a, const ImmutableText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const ImmutableText& a, std::string_view b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& out, const ImmutableText& text) { return out << text.view(); }

 private:
  // A long text: the count of the texts sharing it, its size, then its characters
  // (`kernel/text_block.h`).
  struct Block {
    kernel::RefCount count;
    std::size_t size;
    const char* chars() const noexcept { return kernel::text_block_chars(this); }
  };
  // The last byte tells the forms apart: a length up to `inline_capacity`, or `long_tag`.
  static constexpr std::size_t tag_at = 15;
  static constexpr unsigned char long_tag = 0xFF;

  unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[tag_at]); }
  bool is_long() const noexcept { return tag() == long_tag; }
  Block* block() const noexcept {
    Block* held;
    std::memcpy(&held, bytes_, sizeof(held));
    return held;
  }
  void set_empty() noexcept { std::memset(bytes_, 0, sizeof(bytes_)); }
  void retain() const noexcept { block()->count.retain(); }
  void release() noexcept;

  // The inline characters, or the block's address at the front; the tag last. A 15-byte text
  // fills the characters up to the tag, whose value (15) is then its length.
  alignas(Block*) char bytes_[16];
};
static_assert(sizeof(ImmutableText) == 16);

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::ImmutableText> {
  std::size_t operator()(const orvane_policy_core::ast::ImmutableText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
