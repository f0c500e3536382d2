#pragma once
// A location in a source text: a byte span plus a shared copy of the whole text. Every node of
// a parsed tree and every located error carries one; copying a Loc copies the reference only.
//
// `SourceText` is our own 8-byte handle rather than a shared pointer (16 bytes): one heap block
// holds an atomic count and the text, so a location is 16 bytes, and a deep tree pays for it
// once per node. Counts are atomic because trees and their texts are shared across threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace orvane_policy_core::parser {

namespace source_detail {
struct Block {
  std::atomic<std::size_t> count;
  std::string text;
};
// True while the process has never started a second thread; it never turns back. Until then,
// as the standard library's shared pointer does, counts change without locked instructions.
inline bool single_threaded() noexcept {
#if __has_include(<sys/single_threaded.h>)
  return ::__libc_single_threaded != 0;
#else
  return false;
#endif
}

// The block of `SourceText::marker()`: immortal and constant, its count never read nor written.
inline constinit const Block marker_block{{0}, {}};
}  // namespace source_detail

// A shared immutable text, or none. Copies share the text; equality is identity, as for the
// shared pointer it replaces. Besides a shared text and none, a handle can hold the marker: a
// fixed empty text that owns nothing, so holders can tell "no location" apart from every real
// text without a flag of their own.
class SourceText {
 public:
  constexpr SourceText() noexcept = default;
  constexpr SourceText(std::nullptr_t) noexcept {}
  SourceText(const SourceText& other) noexcept : block_(other.block_) { retain(); }
  SourceText(SourceText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SourceText& operator=(const SourceText& other) noexcept {
    SourceText(other).swap(*this);
    return *this;
  }
  SourceText& operator=(SourceText&& other) noexcept {
    SourceText(std::move(other)).swap(*this);
    return *this;
  }
  ~SourceText() { release(); }

  // One block holding `text`, counted once.
  static SourceText share(std::string text);
  // The marker: never counted, never freed; its text is empty.
  static SourceText marker() noexcept { return SourceText(&source_detail::marker_block); }
  bool is_marker() const noexcept { return block_ == &source_detail::marker_block; }

  const std::string* get() const noexcept { return block_ ? &block_->text : nullptr; }
  const std::string& operator*() const noexcept { return block_->text; }
  const std::string* operator->() const noexcept { return &block_->text; }
  explicit operator bool() const noexcept { return block_ != nullptr; }

  // The holders of this text (0 for none and for the marker, which nothing owns).
  std::size_t use_count() const noexcept {
    return counted() ? block_->count.load(std::memory_order_relaxed) : 0;
  }

  void swap(SourceText& other) noexcept { std::swap(block_, other.block_); }

  friend bool operator==(const SourceText& a, const SourceText& b) { return a.block_ == b.block_; }
  friend bool operator==(const SourceText& a, std::nullptr_t) { return a.block_ == nullptr; }

 private:
  explicit SourceText(const source_detail::Block* block) noexcept : block_(block) {}

  bool counted() const noexcept { return block_ != nullptr && !is_marker(); }
  void retain() const noexcept {
    if (!counted()) return;
    std::atomic<std::size_t>& count = mutable_block()->count;
    if (source_detail::single_threaded()) {
      count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      count.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void release() noexcept {
    if (!counted()) return;
    std::atomic<std::size_t>& count = mutable_block()->count;
    std::size_t before;
    if (source_detail::single_threaded()) {
      before = count.load(std::memory_order_relaxed);
      count.store(before - 1, std::memory_order_relaxed);
    } else {
      before = count.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (before == 1) destroy(block_);
  }
  // Only counted blocks, which `share` made on the heap, are ever written.
  source_detail::Block* mutable_block() const noexcept { return const_cast<source_detail::Block*>(block_); }
  static void destroy(const source_detail::Block* block) noexcept;

  const source_detail::Block* block_ = nullptr;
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

inline SourceText share_source(std::string text) { return SourceText::share(std::move(text)); }

}  // namespace orvane_policy_core::parser
