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

// The leftmost place in `chars[from, to)` where `segment` (the characters `pattern[first, last)`)
// begins, by Knuth-Morris-Pratt: linear in the searched length, whatever the two hold.
template <class Chars>
std::optional<std::size_t> find_leftmost(const std::vector<PatternElem>& pattern, std::size_t first, std::size_t last,
                                         const Chars& chars, std::size_t from, std::size_t to) {
  const std::size_t length = last - first;
  if (length > to - from) return std::nullopt;
  auto at = [&](std::size_t i) { return *pattern[first + i].as_char(); };
  // border[i]: the length of the longest proper border of the segment's first i + 1 characters.
  std::vector<std::size_t> border(length, 0);
  for (std::size_t i = 1, k = 0; i < length; ++i) {
    while (k > 0 && at(i) != at(k)) k = border[k - 1];
    if (at(i) == at(k)) ++k;
    border[i] = k;
  }
  for (std::size_t t = from, k = 0; t < to; ++t) {
    const auto c = static_cast<char32_t>(chars[t]);
    while (k > 0 && c != at(k)) k = border[k - 1];
    if (c == at(k) && ++k == length) return t + 1 - length;
  }
  return std::nullopt;
}

// Whether `chars[from, from + last - first)` holds the characters `pattern[first, last)`.
template <class Chars>
bool holds_at(const std::vector<PatternElem>& pattern, std::size_t first, std::size_t last, const Chars& chars,
              std::size_t from) {
  for (std::size_t i = first; i < last; ++i, ++from) {
    if (*pattern[i].as_char() != static_cast<char32_t>(chars[from])) return false;
  }
  return true;
}

// The match over any sequence of code points (`Chars` indexes to one). The pattern is literal
// segments between wildcards: the first must begin the text and the last end it; each one
// between is taken at its leftmost place after the one before, which leaves the most room for
// the rest, so no choice is ever revisited and the time is linear in both lengths.
template <class Chars>
bool match(const std::vector<PatternElem>& pattern, const Chars& chars) {
  const std::size_t n = chars.size();
  auto is_star = [&](std::size_t i) { return pattern[i].is_wildcard(); };
  std::size_t head = 0;  // the first segment: pattern[0, head)
  while (head < pattern.size() && !is_star(head)) ++head;
  if (head == pattern.size()) return n == head && holds_at(pattern, 0, head, chars, 0);
  std::size_t tail = pattern.size();  // the last segment: pattern[tail, size)
  while (!is_star(tail - 1)) --tail;
  const std::size_t tail_length = pattern.size() - tail;
  if (head + tail_length > n || !holds_at(pattern, 0, head, chars, 0) ||
      !holds_at(pattern, tail, pattern.size(), chars, n - tail_length)) {
    return false;
  }
  std::size_t t = head;
  const std::size_t end = n - tail_length;
  for (std::size_t p = head; p < tail;) {
    if (is_star(p)) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (!is_star(q)) ++q;
    auto found = find_leftmost(pattern, p, q, chars, t, end);
    if (!found) return false;
    t = *found + (q - p);
    p = q;
  }
  return true;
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
