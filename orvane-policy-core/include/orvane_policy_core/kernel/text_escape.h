#pragma once
// The one escaping of every text that the printers place between double quotes: string values,
// quoted attribute names and record keys, annotation values, entity ids (`Eid::escaped` is
// exactly `escape_debug`), action names in schema text, policy ids in messages. The result fits
// on one line and reads back unchanged through the string decoder of `kernel/unescape.h`.
//
// Rules, first match wins: NUL, tab, CR, LF, backslash, double and single quote take their
// two-character escapes; a Grapheme_Extend character is written as `\u{hex}` when it comes
// first (so it cannot fuse with the opening quote); the space and every character whose general
// category is none of Cc Cf Cs Co Cn Zl Zp Zs stay as they are; everything else is `\u{hex}`
// (lowercase hex, no leading zeros).
#include <span>
#include <string>
#include <string_view>

#include "orvane_policy_core/kernel/pattern_elem.h"

namespace orvane_policy_core::kernel {

// Escapes a UTF-8 text, appending to `out`. Bytes that are not valid UTF-8 are read as U+FFFD,
// one per maximal invalid sequence, since no escape could reproduce them.
void escape_debug_to(std::string& out, std::string_view text);
std::string escape_debug(std::string_view text);

// The per-character variant: the rules above applied to `c` as if it began a text, so a
// Grapheme_Extend character is escaped wherever it stands. Values that are no Unicode scalar
// value (surrogates, above U+10FFFF) take the `\u{hex}` form.
void escape_debug_char_to(std::string& out, char32_t c);
std::string escape_debug_char(char32_t c);

// The developer (debug) form of a string: the text between double quotes, each character escaped
// as `escape_debug_char` does except that a single quote stays as it is (so a combining mark is
// escaped wherever it stands). Names in the schema type printer and policy ids in their
// developer form use it.
void debug_str_to(std::string& out, std::string_view text);
std::string debug_str(std::string_view text);

// The text form of like-pattern elements, without quotes: the wildcard as `*`, a literal star as
// `\*`, every other character with the per-character variant.
void escape_pattern_elem_to(std::string& out, const ast::PatternElem& elem);
std::string escape_pattern(std::span<const ast::PatternElem> elems);

}  // namespace orvane_policy_core::kernel
