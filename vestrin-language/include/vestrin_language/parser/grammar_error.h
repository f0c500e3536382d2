#pragma once
// The one message a failed parse of Vestrin text shows: what was found where the parse got
// farthest, and what the grammar would have taken there.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vestrin_language/parser/grammar.h"
#include "vestrin_language/peg/peg.h"

namespace vestrin_language::parser {

// The piece of source text quoted in a message, cut at byte `position`: a word, a `?` slot, a
// run of digits, a string up to its next quotation mark (an unterminated one shows its first
// 21 bytes, whole characters), a two-character operator, or one character. None at or past
// the end of the text, or inside a character.
std::optional<std::string_view> extract_token(std::string_view text, std::size_t position);

// The message for a failed parse of `text` (a whole policy text or a `def orvane` body). It
// points at the report's position; callers locate it at bytes [position, position + 1).
// Never fails. A report of too-deep nesting gives "recursion limit reached", one of a text past
// a parser limit that limit's message (at position 0). A report whose
// `internal_error` is set is no syntax error: callers report that error as it is (it reads
// "internal error: ..." here, for callers that only show a message), and locate nothing.
std::string format_grammar_error(const peg::FailureReport& report, std::string_view text);

}  // namespace vestrin_language::parser
