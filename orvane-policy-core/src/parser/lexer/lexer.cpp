/*
 * Turns policy text into tokens and gives each terminal its display name. The matcher's step
 * passes its state and the longest-match function to the loop in token_shapes, and tokenize hands
 * that loop's collecting form a fresh matcher over the whole text.
 */
#include "orvane_policy_core/parser/lexer.h"

#include <array>
#include <string_view>

#include "orvane_policy_core/parser/token_shapes.h"
#include "scanning.h"

namespace orvane_policy_core::parser {
namespace {

// Indexed by terminal_index, so the order must follow the terminals' numbering. An entry too many
// fails to compile, but one too few leaves the last name empty.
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

}  // namespace

std::string_view terminal_name(Terminal terminal) { return terminal_names[terminal_index(terminal)]; }

template <>
std::expected<std::optional<Token>, InvalidToken> TokenMatcher::next() {
  // longest_match reads the byte at its position unchecked, so it may be called only while the
  // offset lies inside the text.
  return token_shapes::next_token<Token, InvalidToken>(text_, offset_, failure_, scanning::longest_match,
                                                       Patterns::is_skipped);
}

std::expected<std::vector<Token>, InvalidToken> tokenize(std::string_view text) {
  return token_shapes::all_tokens<Token, InvalidToken>(TokenMatcher(text));
}

}  // namespace orvane_policy_core::parser
