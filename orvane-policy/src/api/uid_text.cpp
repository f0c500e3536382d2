#include "api/uid_text.h"

#include <cstdint>
#include <cstring>

#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"

namespace orvane_policy::uid_text {

namespace oast = orvane_policy_core::ast;

std::optional<oast::EntityUID> read_fast(std::string_view text) {
  // The type holds no quote, so the first `::"` ends it.
  const std::size_t separator = text.find("::\"");
  if (separator == std::string_view::npos || text.size() < separator + 4 || text.back() != '"') return std::nullopt;
  const std::string_view id = text.substr(separator + 3, text.size() - separator - 4);
  if (id.find_first_of("\\\"") != std::string_view::npos) return std::nullopt;
  auto name = oast::read_normalized_name_fast(text.substr(0, separator));
  if (!name) return std::nullopt;
  oast::EntityUID uid(oast::EntityType(*std::move(name)), oast::Eid(std::string(id)));
  // An id holding characters the printer escapes is not in normalized form.
  if (uid.to_string() != text) return std::nullopt;
  return uid;
}

namespace {

// `well_formed` from the first byte that is not ASCII, at `i`; out of line, so the ASCII road
// saves no registers for it.
[[gnu::noinline]] bool well_formed_from(std::string_view text, std::size_t i) {
  std::string again;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = orvane_policy_core::kernel::decode_next(text, i);
    again.clear();
    orvane_policy_core::kernel::append_utf8(again, c);
    if (again != text.substr(start, i - start)) return false;
  }
  return true;
}

}  // namespace

// Every character read re-encodes to the bytes it was read from.
bool well_formed(std::string_view text) {
  // Plain ASCII, the common id, is well formed as it stands: eight bytes at a time, the last
  // eight overlapping the word before, a short id in two words of four.
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const char* chars = text.data();
  const std::size_t size = text.size();
  const auto word8 = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, chars + at, 8);
    return word;
  };
  const auto word4 = [&](std::size_t at) {
    std::uint32_t word;
    std::memcpy(&word, chars + at, 4);
    return word;
  };
  if (size >= 8) {
    std::size_t at = 0;
    for (; at + 8 < size; at += 8) {
      if ((word8(at) & highs) != 0) return well_formed_from(text, at);
    }
    return (word8(size - 8) & highs) == 0 || well_formed_from(text, at);
  }
  if (size >= 4) return ((word4(0) | word4(size - 4)) & 0x80808080U) == 0 || well_formed_from(text, 0);
  for (std::size_t at = 0; at < size; ++at) {
    if (static_cast<unsigned char>(chars[at]) >= 0x80) return well_formed_from(text, at);
  }
  return true;
}

std::optional<oast::EntityUID> from_parts_fast(std::string_view type, std::string_view id) {
  if (!well_formed(id)) return std::nullopt;
  auto name = oast::read_normalized_name_fast(type);
  if (!name) return std::nullopt;
  return oast::EntityUID(oast::EntityType(*std::move(name)), oast::Eid(std::string(id)));
}

std::string uid_text(std::string_view type, std::string_view id) {
  std::string out(type);
  out += "::\"";
  orvane_policy_core::kernel::escape_debug_to(out, id);
  out += '"';
  return out;
}

std::expected<oast::EntityUID, orvane_policy_core::parser::ParseErrors> read(std::string_view text) {
  if (auto fast = read_fast(text)) return *std::move(fast);
  return orvane_policy_core::parser::cst_to_ast::from_normalized_str<oast::EntityUID>(text);
}

}  // namespace orvane_policy::uid_text
