/*
 * Splits schema text into tokens by measuring, at each offset, the one pattern family that the
 * first character allows. longest_match does the choosing, and the shared next_token helper calls
 * it for TokenMatcher, telling it through Patterns::is_skipped which patterns yield no token.
 * tokenize collects the whole run, while the parser draws tokens one at a time from the same
 * matcher.
 */
#include "orvane_policy_core/validator/orvane_schema/lexer.h"

#include <array>

#include "orvane_policy_core/parser/token_shapes.h"

namespace orvane_policy_core::validator::orvane_schema {
namespace {

using namespace parser::token_shapes;

// Indexed by terminal_index, so the order must follow the terminal numbering. Punctuation names
// include their quotation marks.
constexpr std::array<std::string_view, terminal_count> terminal_names = {
    "STRINGLIT", "NUMBER",    "IDENTIFIER", "\"(\"",     "\")\"",      "\",\"",      "\":\"",
    "\"::\"",    "\";\"",     "\"<\"",      "\"=\"",     "\">\"",      "\"?\"",      "\"@\"",
    "BOOL",      "LONG",      "SET",        "STRING",    "\"[\"",      "\"]\"",      "ACTION",
    "APPLIESTO", "ATTRIBUTES", "CONTEXT",   "ENTITY",    "ENUM",       "IN",         "NAMESPACE",
    "PRINCIPAL", "RESOURCE",  "TAGS",       "TYPE",      "\"{\"",      "\"}\"",
};

// Pattern numbers are not positions in terminal_names: the opening parenthesis is pattern 5 but
// sits at index 3 there, and Bool is pattern 16 at index 14.
constexpr std::size_t pattern_string = 0;
constexpr std::size_t pattern_number = 2;
constexpr std::size_t pattern_identifier = 3;

// Words are compared whole and with case: Bool is a keyword, while bool and Bool2 are identifiers.
constexpr Keyword keywords[] = {
    {"Bool", 16},      {"Long", 17},     {"Set", 18},       {"String", 19},   {"action", 22},    {"appliesTo", 23},
    {"attributes", 24}, {"context", 25}, {"entity", 26},    {"enum", 27},     {"in", 28},        {"namespace", 29},
    {"principal", 30}, {"resource", 31}, {"tags", 32},      {"type", 33},
};

// The longest match at `at`, ties to the highest pattern index. The first character decides
// the family of every pattern, so each candidate is measured directly.
Match longest_match(std::string_view text, std::size_t at) {
  // The offset must lie inside the text, since this reads a byte without a check. The cast keeps
  // bytes above 127 from turning negative.
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const auto one = [](std::size_t pattern) { return Match{pattern, 1}; };
  if (c == '"') {
    std::size_t n = string_length(text, at);
    // A string that cannot be measured gives a match of length zero, the same answer as a lone
    // slash.
    return n ? Match{pattern_string, n} : Match{Patterns::white_space, 0};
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
      // The bounds test comes first, so a slash as the last character is not read past.
      if (at + 1 < text.size() && text[at + 1] == '/') return Match{Patterns::comment, comment_length(text, at)};
      return Match{Patterns::white_space, 0};
    case '(': return one(5);
    case ')': return one(6);
    case ',': return one(7);
    // The double colon has to be tried before the single one, or it would split into two tokens. A
    // colon at the very end of the text is a single one.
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
  // Any other character is measured as white space; where it is none, the length tells the caller
  // that nothing matched.
  return Match{Patterns::white_space, white_space_length(text, at)};
}

}  // namespace

std::string_view terminal_name(Terminal terminal) { return terminal_names[terminal_index(terminal)]; }

// Gives either all the tokens or the invalid token error, with no partial list.
std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text) {
  return all_tokens<Token, InvalidToken>(TokenMatcher(text));
}

}  // namespace orvane_policy_core::validator::orvane_schema

// The schema table's matcher: the template is the policy lexer's, so its member is defined in
// that namespace.
namespace orvane_policy_core::parser {

// The offset and the failure are members, so they carry the matcher's progress from one call to
// the next.
template <>
std::expected<std::optional<validator::orvane_schema::Token>, InvalidToken>
validator::orvane_schema::TokenMatcher::next() {
  namespace schema = validator::orvane_schema;
  return token_shapes::next_token<schema::Token, InvalidToken>(text_, offset_, failure_, schema::longest_match,
                                                               schema::Patterns::is_skipped);
}

}  // namespace orvane_policy_core::parser
