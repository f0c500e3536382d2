#pragma once
// Message text that quotes input as it stands. The C0 control characters other than tab and line
// feed, and DEL, are written as the debug escaping writes them (`escape_debug_char` of
// `kernel/text_escape.h`: `\0`, `\r`, `\u{1b}`, `\u{7f}`), so printing a message cannot steer a
// terminal; every other byte is kept, valid UTF-8 or not, so the wording stays as it was. Tab
// and line feed lay out multi-line messages and their caret lines.
#include <string>
#include <string_view>

namespace orvane_policy_core::kernel {

// Whether `byte` is one of the characters escaped here.
bool is_escaped_control(unsigned char byte);
// Appends the escaped text to `out`.
void escape_controls_to(std::string& out, std::string_view text);
std::string escape_controls(std::string_view text);

}  // namespace orvane_policy_core::kernel
