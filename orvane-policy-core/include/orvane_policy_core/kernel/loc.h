#pragma once
// A location in a source text: a byte span plus a shared copy of the whole text. Every node of
// a parsed tree and every located error carries one; copying a Loc copies the reference only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_policy_core::parser {

using SourceText = std::shared_ptr<const std::string>;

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

SourceText share_source(std::string text);

}  // namespace orvane_policy_core::parser
