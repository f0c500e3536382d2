#pragma once
// What the trace reader's text routines share: the quoted state and bracket depth every splitter
// tracks, and the one reading of integers.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vestrin_language::interpreter::log_parse {

// The bytes that change a walk's state outside quotes: the quote and the brackets.
inline constexpr std::array<bool, 256> walk_marks = [] {
  std::array<bool, 256> marks{};
  for (unsigned char c : std::string_view("\"([{)]}")) marks[c] = true;
  return marks;
}();

// The walk every splitter shares: the quoted state and the bracket depth, one byte at a time.
// Bytes of a multi-byte character are never quotes, brackets or backslashes, so bytes suffice.
struct Walk {
  bool quoted = false;
  bool escaped = false;  // inside a quoted stretch, right after a backslash
  std::int64_t depth = 0;

  // Advances over byte `c`; true when `c` stands at top level (outside quotes, depth 0) before
  // any depth change it causes.
  bool step(char c) {
    if (quoted) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
      return false;
    }
    bool top = depth == 0;
    if (!walk_marks[static_cast<unsigned char>(c)]) return top;
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    }
    return top;
  }
};

// An optional "+" or "-", then ASCII digits, within the signed 64-bit range (time points and
// logged integers).
std::optional<std::int64_t> read_long(std::string_view token);

}  // namespace vestrin_language::interpreter::log_parse
