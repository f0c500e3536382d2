#include "orvane_policy_core/ast/pattern.h"

#include <algorithm>
#include <optional>

#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::ast {

Pattern::Pattern(std::vector<PatternElem> elems)
    : elems_(std::make_shared<const std::vector<PatternElem>>(std::move(elems))) {}

Pattern::Pattern(std::initializer_list<PatternElem> elems)
    : Pattern(std::vector<PatternElem>(elems)) {}

namespace {

// The match over any sequence of code points (`Chars` indexes to one).
template <class Chars>
bool match(const std::vector<PatternElem>& pattern, const Chars& chars) {
  std::size_t p = 0, t = 0;
  // The most recent wildcard and the text position it was last resumed at.
  std::optional<std::size_t> star;
  std::size_t resumed_at = 0;
  while (t < chars.size()) {
    if (p < pattern.size() && pattern[p].is_wildcard()) {
      star = p;
      resumed_at = t;
      ++p;
      if (p == pattern.size()) return true;  // a trailing wildcard absorbs the rest
    } else if (p < pattern.size() && pattern[p].as_char() == static_cast<char32_t>(chars[t])) {
      ++p;
      ++t;
    } else if (star) {
      ++resumed_at;
      t = resumed_at;
      p = *star + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].is_wildcard()) ++p;
  return p == pattern.size();
}

// ASCII text read byte by byte: each byte is its own code point.
struct AsciiChars {
  std::string_view text;
  std::size_t size() const { return text.size(); }
  unsigned char operator[](std::size_t i) const { return static_cast<unsigned char>(text[i]); }
};

}  // namespace

bool Pattern::wildcard_match(std::string_view text) const {
  const auto& pattern = *elems_;
  if (pattern.empty()) return text.empty();
  // ASCII needs no decoding (and no decoded copy): the common case of `like` on names and ids.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return match(pattern, AsciiChars{text});
  return match(pattern, kernel::decode_utf8(text));
}

std::string Pattern::to_string() const { return kernel::escape_pattern(*elems_); }

bool operator==(const Pattern& a, const Pattern& b) {
  return a.elems_ == b.elems_ || *a.elems_ == *b.elems_;
}

std::strong_ordering operator<=>(const Pattern& a, const Pattern& b) {
  if (a.elems_ == b.elems_) return std::strong_ordering::equal;
  return std::lexicographical_compare_three_way(a.elems_->begin(), a.elems_->end(),
                                                b.elems_->begin(), b.elems_->end());
}

void Pattern::hash_into(Hasher& hasher) const {
  hasher.write_u64(elems_->size());
  for (const auto& elem : *elems_) {
    hasher.write_bool(elem.is_wildcard());
    hasher.write_u64(elem.as_char().value_or(0));
  }
}

}  // namespace orvane_policy_core::ast
