#include "orvane_policy_core/validator/orvane_schema/lexer.h"

#include <array>

#include "orvane_policy_core/parser/token_shapes.h"

namespace orvane_policy_core::validator::orvane_schema {
namespace {

using namespace parser::token_shapes;

constexpr std::array<std::string_view, terminal_count> terminal_names = {
    "STRINGLIT", "NUMBER",    "IDENTIFIER", "\"(\"",     "\")\"",      "\",\"",      "\":\"",
    "\"::\"",    "\";\"",     "\"<\"",      "\"=\"",     "\">\"",      "\"?\"",      "\"@\"",
    "BOOL",      "LONG",      "SET",        "STRING",    "\"[\"",      "\"]\"",      "ACTION",
    "APPLIESTO", "ATTRIBUTES", "CONTEXT",   "ENTITY",    "ENUM",       "IN",         "NAMESPACE",
    "PRINCIPAL", "RESOURCE",  "TAGS",       "TYPE",      "\"{\"",      "\"}\"",
};

constexpr std::size_t pattern_string = 0;
constexpr std::size_t pattern_number = 2;
constexpr std::size_t pattern_identifier = 3;

struct Keyword {
  std::string_view word;
  std::size_t pattern;
};
constexpr Keyword keywords[] = {
    {"Bool", 16},      {"Long", 17},     {"Set", 18},       {"String", 19},   {"action", 22},    {"appliesTo", 23},
    {"attributes", 24}, {"context", 25}, {"entity", 26},    {"enum", 27},     {"in", 28},        {"namespace", 29},
    {"principal", 30}, {"resource", 31}, {"tags", 32},      {"type", 33},
};

// The longest match at `at`, ties to the highest pattern index. The first character decides
// the family of every pattern, so each candidate is measured directly.
Match longest_match(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const auto one = [](std::size_t pattern) { return Match{pattern, 1}; };
  if (c == '"') {
    std::size_t n = string_length(text, at);
    return n ? Match{pattern_string, n} : Match{white_space_pattern, 0};
  }
  if (is_digit(c)) return Match{pattern_number, digits_length(text, at)};
  if (is_ident_start(c)) {
    // A keyword ties with the identifier exactly when the whole identifier is the keyword.
    std::size_t n = identifier_length(text, at);
    std::string_view word = text.substr(at, n);
    for (const Keyword& keyword : keywords) {
      if (keyword.word == word) return Match{keyword.pattern, n};
    }
    return Match{pattern_identifier, n};
  }
  switch (c) {
    case '/':
      if (at + 1 < text.size() && text[at + 1] == '/') return Match{comment_pattern, comment_length(text, at)};
      return Match{white_space_pattern, 0};
    case '(': return one(5);
    case ')': return one(6);
    case ',': return one(7);
    case ':': return at + 1 < text.size() && text[at + 1] == ':' ? Match{9, 2} : one(8);
    case ';': return one(10);
    case '<': return one(11);
    case '=': return one(12);
    case '>': return one(13);
    case '?': return one(14);
    case '@': return one(15);
    case '[': return one(20);
    case ']': return one(21);
    case '{': return one(34);
    case '}': return one(35);
    default: break;
  }
  return Match{white_space_pattern, white_space_length(text, at)};
}

}  // namespace

std::string_view terminal_name(Terminal terminal) { return terminal_names[terminal_index(terminal)]; }

std::optional<Terminal> terminal_of_pattern(std::size_t pattern) {
  if (pattern == 0) return Terminal::StringLiteral;
  if (pattern == 2 || pattern == 3) return static_cast<Terminal>(pattern - 1);
  if (pattern >= 5 && pattern < token_pattern_count) return static_cast<Terminal>(pattern - 2);
  return std::nullopt;
}

std::size_t pattern_of_terminal(Terminal terminal) {
  const std::size_t index = terminal_index(terminal);
  if (index == 0) return 0;
  if (index <= 2) return index + 1;
  return index + 2;
}

std::expected<std::optional<Token>, InvalidToken> TokenMatcher::next() {
  return parser::token_shapes::next_token<Token, InvalidToken>(text_, offset_, failure_,
                                                               longest_match, pattern_is_skipped);
}

std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text) {
  return all_tokens<Token, InvalidToken>(TokenMatcher(text));
}

}  // namespace orvane_policy_core::validator::orvane_schema
