/*
 * Keeps a name either inline, with its length in the tag byte, or, when longer than the inline
 * capacity, as a shared immutable string built in the same bytes under `long_tag`. Copies of a
 * long name share one string.
 */
#include "orvane_policy_core/ast/attr_name.h"

#include <cstring>
#include <new>
#include <utility>

namespace orvane_policy_core::ast {

AttrName::AttrName(std::string_view text) {
  if (text.size() <= inline_capacity) set_inline(text);
  else set_long(std::make_shared<const std::string>(text));
}

AttrName::AttrName(std::string&& text) {
  if (text.size() <= inline_capacity) set_inline(text);
  else set_long(std::make_shared<const std::string>(std::move(text)));
}

AttrName::AttrName(const AttrName& other) {
  if (other.is_long()) set_long(other.long_text());
  else std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
}

AttrName::AttrName(AttrName&& other) noexcept {
  if (other.is_long()) {
    set_long(std::move(*std::launder(reinterpret_cast<LongText*>(other.bytes_))));
    // A moved-from shared pointer is still a live object, so it is destroyed before the source
    // becomes the empty inline name.
    other.drop();
    other.set_inline({});
  } else {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  }
}

AttrName& AttrName::operator=(const AttrName& other) {
  if (this != &other) {
    AttrName copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AttrName& AttrName::operator=(AttrName&& other) noexcept {
  if (this != &other) {
    drop();
    new (this) AttrName(std::move(other));
  }
  return *this;
}

void AttrName::set_inline(std::string_view text) {
  // Clearing the whole buffer gives equal short names equal bytes, whatever was stored before.
  std::memset(bytes_, 0, sizeof(bytes_));
  if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
  bytes_[tag_at] = static_cast<std::uint8_t>(text.size());
}

void AttrName::set_long(LongText text) {
  new (bytes_) LongText(std::move(text));
  bytes_[tag_at] = long_tag;
}

void AttrName::drop() noexcept {
  if (is_long()) std::launder(reinterpret_cast<LongText*>(bytes_))->~LongText();
  bytes_[tag_at] = 0;
}

}  // namespace orvane_policy_core::ast
