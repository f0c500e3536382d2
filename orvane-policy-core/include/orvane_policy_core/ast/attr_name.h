#pragma once
// The name of an attribute an expression node reads or tests: an immutable text in 24 bytes.
// Names up to 23 bytes (nearly every one) are held inside the value; a longer one is held once
// on the heap and shared by every copy. A node of a field-access chain is allocated per two
// bytes of text, so the name must not cost a heap block of its own nor the room of a full
// string.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace orvane_policy_core::ast {

class AttrName {
 public:
  AttrName() { set_inline({}); }
  AttrName(std::string_view text);
  AttrName(const std::string& text) : AttrName(std::string_view(text)) {}
  AttrName(std::string&& text);
  AttrName(const char* text) : AttrName(std::string_view(text)) {}
  AttrName(const AttrName& other);
  AttrName(AttrName&& other) noexcept;
  AttrName& operator=(const AttrName& other);
  AttrName& operator=(AttrName&& other) noexcept;
  ~AttrName() { drop(); }

  std::string_view view() const {
    if (is_long()) return *long_text();
    return {reinterpret_cast<const char*>(bytes_), bytes_[tag_at]};
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  // By the text; one overload each, so a name, a string or a literal on either side is no
  // ambiguity.
  friend bool operator==(const AttrName& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const AttrName& a, std::string_view b) { return a.view() <=> b; }
  friend std::string operator+(std::string a, const AttrName& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const AttrName& a, std::string_view b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& out, const AttrName& name) { return out << name.view(); }

 private:
  using LongText = std::shared_ptr<const std::string>;
  // The last byte tells the forms apart: a length up to `inline_capacity`, or `long_tag`.
  static constexpr std::size_t tag_at = 23;
  static constexpr std::size_t inline_capacity = 23;
  static constexpr std::uint8_t long_tag = 0xFF;
  static_assert(sizeof(LongText) <= tag_at);

  bool is_long() const { return bytes_[tag_at] == long_tag; }
  const LongText& long_text() const { return *std::launder(reinterpret_cast<const LongText*>(bytes_)); }
  void set_inline(std::string_view text);
  void set_long(LongText text);
  void drop() noexcept;

  // The inline characters, or a `LongText` at the front; the tag last. A 23-byte name fills the
  // characters up to the tag, whose value (23) is then its length.
  alignas(LongText) std::uint8_t bytes_[24];
};
static_assert(sizeof(AttrName) == 24);

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::AttrName> {
  std::size_t operator()(const orvane_policy_core::ast::AttrName& name) const noexcept {
    return std::hash<std::string_view>{}(name.view());
  }
};
