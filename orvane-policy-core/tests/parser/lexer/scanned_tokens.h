#pragma once
// `scan_token` rendered as the tests render the token matcher: each token as NAME(start,end),
// separated by spaces, then "!invalid@N" where it stops; so every case checks both.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane_policy_core/parser/lexer.h"
#include "support/token_table_reference.h"

namespace scanned_tokens {

using namespace orvane_policy_core::parser;

// `scan_token` seen as a matcher. It also checks what a matcher leaves implicit, and a breach
// renders differently from any matcher: the end is located at the end of the text (else an
// invalid token past it), and an invalid token leaves the offset at it, so asking again gives it
// again (else the text ends there).
struct ScanningMatcher {
  std::string_view text;
  std::size_t offset = 0;

  struct Token {
    std::uint8_t code;
    std::size_t start;
    std::size_t end;
  };

  std::expected<std::optional<Token>, InvalidToken> next() {
    const ScannedToken token = scan_token(text, offset);
    if (token.code == scanned_invalid) {
      if (offset != token.start || scan_token(text, offset).start != token.start) return std::optional<Token>{};
      return std::unexpected(InvalidToken{token.start});
    }
    if (token.code == scanned_end) {
      if (token.start != text.size() || offset != text.size()) return std::unexpected(InvalidToken{text.size() + 1});
      return std::optional<Token>{};
    }
    return Token{token.code, token.start, offset};
  }
};

inline std::string render(std::string_view text) {
  return token_table_reference::render_tokens(ScanningMatcher{text}, [](const ScanningMatcher::Token& token) {
    return std::string(terminal_name(static_cast<Terminal>(token.code)));
  });
}

}  // namespace scanned_tokens
