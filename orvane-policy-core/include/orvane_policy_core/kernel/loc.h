#pragma once
// A location in a source text: a byte span plus a shared copy of the whole text. Every node of
// a parsed tree and every located error carries one; copying a Loc copies the reference only.
//
// `SourceText` is our own 8-byte handle rather than a shared pointer (16 bytes): one heap block
// holds an atomic count and the text's characters, so a location is 16 bytes, a deep tree pays
// for it once per node, and sharing a text costs one allocation (a policy read alone makes one
// per policy). The count is a `kernel::RefCount`, atomic because trees and their texts are
// shared across threads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane_policy_core/kernel/counted_handle.h"
#include "orvane_policy_core/kernel/ref_count.h"

namespace orvane_policy_core::parser {

namespace source_detail {
// The count and a view of the characters, which follow the block in the same allocation
// (`kernel/text_block.h`).
struct Block {
  kernel::RefCount count;
  std::string_view text;

  static void destroy(const Block* block) noexcept;
};

// The block of `SourceText::marker()`: immortal and constant, its count never read nor written.
inline constinit const Block marker_block{kernel::RefCount(0), {}};
}  // namespace source_detail

// A shared immutable text, or none. Copies share the text; equality is identity, as for the
// shared pointer it replaces. Besides a shared text and none, a handle can hold the marker: a
// fixed empty text that owns nothing, so holders can tell "no location" apart from every real
// text without a flag of their own.
class SourceText {
 public:
  constexpr SourceText() noexcept = default;
  constexpr SourceText(std::nullptr_t) noexcept {}

  // One block holding a copy of `text`, counted once.
  static SourceText share(std::string_view text);
  // The marker: never counted, never freed; its text is empty.
  static SourceText marker() noexcept { return SourceText(Handle(&source_detail::marker_block)); }
  bool is_marker() const noexcept { return handle_.block() == &source_detail::marker_block; }

  const std::string_view* get() const noexcept { return handle_.block() ? &handle_.block()->text : nullptr; }
  const std::string_view& operator*() const noexcept { return handle_.block()->text; }
  const std::string_view* operator->() const noexcept { return &handle_.block()->text; }
  explicit operator bool() const noexcept { return handle_.block() != nullptr; }

  // The holders of this text (0 for none and for the marker, which nothing owns).
  std::size_t use_count() const noexcept { return handle_.use_count(); }

  void swap(SourceText& other) noexcept { handle_.swap(other.handle_); }

  friend bool operator==(const SourceText& a, const SourceText& b) = default;
  friend bool operator==(const SourceText& a, std::nullptr_t) { return !a; }

 private:
  using Handle = kernel::CountedHandle<const source_detail::Block, &source_detail::marker_block>;
  explicit SourceText(Handle handle) noexcept : handle_(std::move(handle)) {}

  Handle handle_;
};
static_assert(sizeof(SourceText) == 8);

// A byte offset and a byte length into UTF-8 text, in 32 bits each: every tree node carries one.
// Values past 4 GiB saturate rather than wrap, so a clamped location points past every shorter
// text instead of into it.
struct SourceSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  SourceSpan() = default;
  SourceSpan(std::size_t offset, std::size_t length) : offset(saturate(offset)), length(saturate(length)) {}

  std::size_t end() const { return std::size_t{offset} + length; }

  static std::uint32_t saturate(std::size_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
  }
};

struct Loc {
  SourceSpan span;
  SourceText src;

  // The span start..end over `src`; a range whose end lies before its start is empty.
  static Loc make(std::size_t start, std::size_t end, SourceText src);

  std::size_t start() const { return span.offset; }
  std::size_t end() const { return span.end(); }

  // The spanned text, when the span lies inside the text and on character boundaries.
  std::optional<std::string_view> snippet() const;

  // "Loc(`snippet`)", or the long form showing the span and the whole text.
  std::string developer_form() const;

  // The same span over the same text (one shared copy or two equal ones). Located values
  // compare without their locations; errors that are told apart by where they arose use this.
  friend bool operator==(const Loc& a, const Loc& b) {
    return a.span.offset == b.span.offset && a.span.length == b.span.length &&
           (a.src == b.src || (a.src && b.src && *a.src == *b.src));
  }
};

static_assert(sizeof(Loc) == 16);

inline SourceText share_source(std::string_view text) { return SourceText::share(text); }

}  // namespace orvane_policy_core::parser
