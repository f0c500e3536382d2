#include "orvane_policy_core/parser/lexer.h"

#include <algorithm>

namespace orvane_policy_core::parser {
namespace {

constexpr std::array<std::string_view, terminal_count> terminal_names = {
    "STRINGLIT", "NUMBER",   "IDENTIFIER", "OTHER_SLOT", "\"!\"",  "\"!=\"",  "\"%\"",
    "\"&&\"",    "\"(\"",    "\")\"",      "\"*\"",      "\"+\"",  "\",\"",   "\"-\"",
    "\".\"",     "\"/\"",    "\":\"",      "\"::\"",     "\";\"",  "\"<\"",   "\"<=\"",
    "\"=\"",     "\"==\"",   "\">\"",      "\">=\"",     "PRINCIPAL_SLOT", "RESOURCE_SLOT",
    "\"@\"",     "\"[\"",    "\"]\"",      "ACTION",     "CONTEXT", "ELSE",   "FALSE",
    "FORBID",    "HAS",      "IF",         "IN",         "IS",     "LIKE",    "PERMIT",
    "PRINCIPAL", "RESOURCE", "THEN",       "TRUE",       "UNLESS", "WHEN",    "\"{\"",
    "\"||\"",    "\"}\"",
};

// Pattern rows of the fixed tokens and words, by the text they match exactly.
constexpr std::size_t pattern_string = 0;
constexpr std::size_t pattern_number = 2;
constexpr std::size_t pattern_identifier = 3;
constexpr std::size_t pattern_other_slot = 4;
constexpr std::size_t pattern_principal_slot = 27;
constexpr std::size_t pattern_resource_slot = 28;

struct Keyword {
  std::string_view word;
  std::size_t pattern;
};
constexpr Keyword keywords[] = {
    {"action", 32}, {"context", 33}, {"else", 34}, {"false", 35},     {"forbid", 36},
    {"has", 37},    {"if", 38},      {"in", 39},   {"is", 40},        {"like", 41},
    {"permit", 42}, {"principal", 43}, {"resource", 44}, {"then", 45}, {"true", 46},
    {"unless", 47}, {"when", 48},
};

bool is_ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_continue(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Decodes one well-formed UTF-8 character at `at` and returns its byte length, or 0 when the
// bytes there are not a well-formed character (truncated, overlong, surrogate, past U+10FFFF).
// Ill-formed bytes match no pattern, so they end strings and comments and are invalid tokens.
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t left = text.size() - at;
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  auto continuation = [&](std::size_t i) { return i < left && (byte(at + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1)) return 0;
    code_point = (char32_t(b0 & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    code_point = cp;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(at + 1) & 0x3F) << 12) |
                  (char32_t(byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    code_point = cp;
    return 4;
  }
  return 0;
}

// The 25 code points of Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// One match: the winning pattern and the length of its prefix. A zero length means only the
// empty white-space match was possible, which is an invalid token.
struct Match {
  std::size_t pattern = white_space_pattern;
  std::size_t length = 0;
};

std::size_t identifier_length(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ident_continue(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}

// A string: quote, items, quote; an item is a backslash with any character but a line feed, or
// any character but a quote or a backslash. The first unescaped quote ends it, so there is only
// one candidate length; no closing quote means no match.
std::size_t string_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  char32_t c = 0;
  while (i < text.size()) {
    const char byte = text[i];
    if (byte == '"') return i + 1 - at;
    if (byte == '\\') {
      if (i + 1 >= text.size()) return 0;
      std::size_t n = decode(text, i + 1, c);
      if (n == 0 || c == U'\n') return 0;
      i += 1 + n;
      continue;
    }
    std::size_t n = decode(text, i, c);
    if (n == 0) return 0;
    i += n;
  }
  return 0;
}

// `//`, every character up to the first line feed or carriage return, then every line feed and
// carriage return that follows.
std::size_t comment_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  char32_t c = 0;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
    std::size_t n = decode(text, i, c);
    if (n == 0) break;
    i += n;
  }
  while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
  return i - at;
}

std::size_t white_space_length(std::string_view text, std::size_t at) {
  std::size_t i = at;
  char32_t c = 0;
  while (i < text.size()) {
    std::size_t n = decode(text, i, c);
    if (n == 0 || !is_white_space(c)) break;
    i += n;
  }
  return i - at;
}

// The longest match at `at`, ties to the highest pattern index. Every pattern starts with a
// character that decides its family, so the candidates are few and each is measured directly.
Match longest_match(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const auto next_is = [&](char want) { return at + 1 < text.size() && text[at + 1] == want; };
  const auto one = [](std::size_t pattern) { return Match{pattern, 1}; };
  const auto two = [](std::size_t pattern) { return Match{pattern, 2}; };

  if (c == '"') {
    std::size_t n = string_length(text, at);
    return n ? Match{pattern_string, n} : Match{};
  }
  if (is_digit(c)) {
    std::size_t end = at;
    while (end < text.size() && is_digit(static_cast<unsigned char>(text[end]))) ++end;
    return Match{pattern_number, end - at};
  }
  if (is_ident_start(c)) {
    // A keyword matches only its own letters, so it ties with the identifier exactly when the
    // whole identifier is the keyword; the keyword's higher index then wins.
    std::size_t n = identifier_length(text, at);
    std::string_view word = text.substr(at, n);
    for (const Keyword& keyword : keywords)
      if (keyword.word == word) return Match{keyword.pattern, n};
    return Match{pattern_identifier, n};
  }
  switch (c) {
    case '?': {
      if (at + 1 >= text.size() || !is_ident_start(static_cast<unsigned char>(text[at + 1]))) return Match{};
      std::size_t n = 1 + identifier_length(text, at + 1);
      std::string_view slot = text.substr(at, n);
      if (slot == "?principal") return Match{pattern_principal_slot, n};
      if (slot == "?resource") return Match{pattern_resource_slot, n};
      return Match{pattern_other_slot, n};
    }
    case '/':
      if (next_is('/')) return Match{comment_pattern, comment_length(text, at)};
      return one(17);
    case '!': return next_is('=') ? two(7) : one(6);
    case '%': return one(8);
    case '&': return next_is('&') ? two(9) : Match{};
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
    case '|': return next_is('|') ? two(50) : Match{};
    case '}': return one(51);
    default: break;
  }
  return Match{white_space_pattern, white_space_length(text, at)};
}

}  // namespace

std::optional<Terminal> terminal_from_index(std::size_t index) {
  if (index >= terminal_count) return std::nullopt;
  return static_cast<Terminal>(index);
}

std::string_view terminal_name(Terminal terminal) { return terminal_names[terminal_index(terminal)]; }

std::optional<Terminal> terminal_of_pattern(std::size_t pattern) {
  if (pattern == 0) return Terminal::StringLiteral;
  if (pattern >= 2 && pattern <= 4) return static_cast<Terminal>(pattern - 1);
  if (pattern >= 6 && pattern < token_pattern_count) return static_cast<Terminal>(pattern - 2);
  return std::nullopt;
}

std::size_t pattern_of_terminal(Terminal terminal) {
  const std::size_t index = terminal_index(terminal);
  if (index == 0) return 0;
  if (index <= 3) return index + 1;
  return index + 2;
}

std::expected<std::optional<Token>, InvalidToken> TokenMatcher::next() {
  if (failure_) return std::unexpected(*failure_);
  while (offset_ < text_.size()) {
    const std::size_t start = offset_;
    const Match match = longest_match(text_, start);
    if (match.length == 0) {
      failure_ = InvalidToken{start};
      return std::unexpected(*failure_);
    }
    offset_ = start + match.length;
    if (pattern_is_skipped(match.pattern)) continue;
    return Token{start, match.pattern, text_.substr(start, match.length), offset_};
  }
  return std::optional<Token>{};
}

std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text) {
  TokenMatcher matcher(text);
  std::vector<Token> tokens;
  for (;;) {
    auto next = matcher.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return tokens;
    tokens.push_back(**next);
  }
}

}  // namespace orvane_policy_core::parser
