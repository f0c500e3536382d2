/*
 * Ties a span of byte offsets to its shared source text, and quotes the text under it when the
 * span fits. Otherwise the developer form falls back to the raw numbers and the escaped source.
 */
#include "orvane_policy_core/kernel/loc.h"

#include "orvane_policy_core/kernel/text_block.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::parser {
namespace {

bool is_continuation_byte(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

Loc Loc::make(std::size_t start, std::size_t end, SourceText src) {
  // An end before the start gives an empty span, where the unsigned subtraction would wrap.
  return Loc{SourceSpan{start, end >= start ? end - start : 0}, std::move(src)};
}

std::optional<std::string_view> Loc::snippet() const {
  if (!src) return std::nullopt;
  const std::string_view text = *src;
  std::size_t offset = span.offset;
  std::size_t stop = span.end();
  if (stop > text.size()) return std::nullopt;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Neither edge may cut a UTF-8 character: in a text of just `é`, two bytes long, a span starting
  // at 1 gives nothing. An edge at the text's end has no byte to test.
  if (offset != 0 && offset != text.size() && is_continuation_byte(at(offset))) return std::nullopt;
  if (stop != text.size() && is_continuation_byte(at(stop))) return std::nullopt;
  return text.substr(offset, span.length);
}

std::string Loc::developer_form() const {
  if (auto text = snippet()) return "Loc(`" + std::string(*text) + "`)";
  return "Loc(span: SourceSpan { offset: " + std::to_string(span.offset) +
         ", length: " + std::to_string(span.length) + " }, src: \"" +
         (src ? kernel::escape_debug(*src) : std::string()) + "\")";
}

SourceText SourceText::share(std::string_view text) {
  // The characters right after the block, ended by a zero byte as a string's are.
  return SourceText(Handle(kernel::new_text_block<source_detail::Block>(
      text, kernel::TextEnd::zero,
      [](std::string_view chars) noexcept { return source_detail::Block{{}, chars}; })));
}

namespace source_detail {
// Pairs with `new_text_block` in `share`.
void Block::destroy(const Block* block) noexcept { kernel::delete_text_block(block); }
}  // namespace source_detail

}  // namespace orvane_policy_core::parser
