#pragma once
// The token matcher's step, defined here so that the lexer's loops compile it in place: the
// longest match at a position.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane_policy_core/parser/lexer.h"
#include "orvane_policy_core/parser/token_shapes.h"

namespace orvane_policy_core::parser::scanning {

using token_shapes::Keyword;
using token_shapes::Match;

// Pattern rows of the fixed tokens and words, by the text they match exactly.
inline constexpr std::size_t pattern_string = 0;
inline constexpr std::size_t pattern_number = 2;
inline constexpr std::size_t pattern_identifier = 3;
inline constexpr std::size_t pattern_other_slot = 4;
inline constexpr std::size_t pattern_principal_slot = 27;
inline constexpr std::size_t pattern_resource_slot = 28;

inline constexpr Keyword keywords[] = {
    {"action", 32}, {"context", 33}, {"else", 34}, {"false", 35},     {"forbid", 36},
    {"has", 37},    {"if", 38},      {"in", 39},   {"is", 40},        {"like", 41},
    {"permit", 42}, {"principal", 43}, {"resource", 44}, {"then", 45}, {"true", 46},
    {"unless", 47}, {"when", 48},
};

// The keywords by a hash of their first and last letters and length, which no two share (the
// table is refused at compile time otherwise): a word is a keyword exactly when it is the one
// in its slot.
constexpr std::size_t keyword_slot(std::string_view word) {
  const auto first = static_cast<unsigned char>(word.front());
  const auto last = static_cast<unsigned char>(word.back());
  return (10 * first + last + 7 * word.size()) % 32;
}
inline constexpr std::array<Keyword, 32> keyword_slots = [] {
  std::array<Keyword, 32> slots{};
  for (const Keyword& keyword : keywords) {
    Keyword& slot = slots[keyword_slot(keyword.word)];
    if (!slot.word.empty()) throw "two keywords share a slot";
    slot = keyword;
  }
  return slots;
}();

// The pattern of the keyword spelled by `word`, or the identifier's.
inline std::size_t word_pattern(std::string_view word) {
  const Keyword& candidate = keyword_slots[keyword_slot(word)];
  if (candidate.word.size() == word.size() && std::equal(word.begin(), word.end(), candidate.word.begin()))
    return candidate.pattern;
  return pattern_identifier;
}

// The longest match at `at`, ties to the highest pattern index. Every pattern starts with a
// character that decides its family, so the candidates are few and each is measured directly.
[[gnu::always_inline]] inline Match longest_match(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const auto next_is = [&](char want) { return at + 1 < text.size() && text[at + 1] == want; };
  const auto one = [](std::size_t pattern) { return Match{pattern, 1}; };
  const auto two = [](std::size_t pattern) { return Match{pattern, 2}; };

  if (c == '"') {
    std::size_t n = token_shapes::string_length(text, at);
    return n ? Match{pattern_string, n} : Match{Patterns::white_space, 0};
  }
  if (token_shapes::is_digit(c)) {
    return Match{pattern_number, token_shapes::digits_length(text, at)};
  }
  if (token_shapes::is_ident_start(c)) {
    // A keyword matches only its own letters, so it ties with the identifier exactly when the
    // whole identifier is the keyword; the keyword's higher index then wins.
    std::size_t n = token_shapes::identifier_length(text, at);
    return Match{word_pattern(text.substr(at, n)), n};
  }
  switch (c) {
    case '?': {
      if (at + 1 >= text.size() || !token_shapes::is_ident_start(static_cast<unsigned char>(text[at + 1])))
        return Match{Patterns::white_space, 0};
      std::size_t n = 1 + token_shapes::identifier_length(text, at + 1);
      std::string_view slot = text.substr(at, n);
      if (slot == "?principal") return Match{pattern_principal_slot, n};
      if (slot == "?resource") return Match{pattern_resource_slot, n};
      return Match{pattern_other_slot, n};
    }
    case '/':
      if (next_is('/')) return Match{Patterns::comment, token_shapes::comment_length(text, at)};
      return one(17);
    case '!': return next_is('=') ? two(7) : one(6);
    case '%': return one(8);
    case '&': return next_is('&') ? two(9) : Match{Patterns::white_space, 0};
    case '(': return one(10);
    case ')': return one(11);
    case '*': return one(12);
    case '+': return one(13);
    case ',': return one(14);
    case '-': return one(15);
    case '.': return one(16);
    case ':': return next_is(':') ? two(19) : one(18);
    case ';': return one(20);
    case '<': return next_is('=') ? two(22) : one(21);
    case '=': return next_is('=') ? two(24) : one(23);
    case '>': return next_is('=') ? two(26) : one(25);
    case '@': return one(29);
    case '[': return one(30);
    case ']': return one(31);
    case '{': return one(49);
    case '|': return next_is('|') ? two(50) : Match{Patterns::white_space, 0};
    case '}': return one(51);
    default: break;
  }
  return Match{Patterns::white_space, token_shapes::white_space_length(text, at)};
}

}  // namespace orvane_policy_core::parser::scanning
