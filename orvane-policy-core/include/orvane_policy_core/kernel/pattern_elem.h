#pragma once
// One element of a like-pattern: a single character, or the wildcard that matches any run of
// characters. Lives in the kernel because the string decoder produces these elements and the
// data model, the policy trees and the printers all share them.
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>

namespace orvane_policy_core::ast {

class PatternElem {
 public:
  static constexpr PatternElem character(char32_t c) { return PatternElem(false, c); }
  static constexpr PatternElem wildcard() { return PatternElem(true, 0); }

  constexpr bool is_wildcard() const { return is_wildcard_; }
  constexpr bool is_char() const { return !is_wildcard_; }
  // The character of a `Char` element; nothing for the wildcard.
  constexpr std::optional<char32_t> as_char() const {
    if (is_wildcard_) return std::nullopt;
    return ch_;
  }

  // A wildcard equals only a wildcard. Order: every character before the wildcard, characters
  // by code point; this is the order expression shapes use when they compare patterns.
  friend constexpr bool operator==(const PatternElem&, const PatternElem&) = default;
  friend constexpr std::strong_ordering operator<=>(const PatternElem& a, const PatternElem& b) {
    if (a.is_wildcard_ != b.is_wildcard_) return a.is_wildcard_ ? std::strong_ordering::greater
                                                                : std::strong_ordering::less;
    return a.ch_ <=> b.ch_;
  }

 private:
  constexpr PatternElem(bool wildcard, char32_t c) : is_wildcard_(wildcard), ch_(c) {}

  // Field order matters for the defaulted equality only; the wildcard always holds 0.
  bool is_wildcard_;
  char32_t ch_;
};

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::PatternElem> {
  std::size_t operator()(const orvane_policy_core::ast::PatternElem& e) const noexcept {
    // Whether it is the wildcard, then its character, as the expression hash feeds them.
    if (e.is_wildcard()) return ~std::size_t{0};
    return std::hash<char32_t>{}(*e.as_char());
  }
};
