#pragma once
// Message text that quotes input as it stands. The characters that can steer a terminal are
// written as the debug escaping writes them (`escape_debug_char` of `kernel/text_escape.h`:
// `\0`, `\r`, `\u{1b}`, `\u{7f}`, `\u{9b}`, `\u{202e}`): the C0 controls other than tab and
// line feed, DEL, the C1 controls (U+0080-U+009F) and the bidi controls (U+202A-U+202E,
// U+2066-U+2069). Every other byte is kept, valid UTF-8 or not, so the wording stays as it was.
// Tab and line feed lay out multi-line messages and their caret lines.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_policy_core::kernel {

// Whether `byte` is one of the one-byte characters escaped here (C0 and DEL).
bool is_escaped_control(unsigned char byte);
// The length in bytes of the escaped character that starts at `at` in `text`, 0 when none does.
std::size_t escaped_control_length(std::string_view text, std::size_t at);
// Appends the escaped text to `out`.
void escape_controls_to(std::string& out, std::string_view text);
std::string escape_controls(std::string_view text);

}  // namespace orvane_policy_core::kernel
