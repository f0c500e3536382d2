// The six-line rendering of a failed event-schema parse.
#include <algorithm>
#include <string>

#include "orvane_policy_core/kernel/control_escape.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/event_schema/grammar.h"

namespace vestrin_language::event_schema {
namespace {

namespace kernel = orvane_policy_core::kernel;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The source line shown in the third line. The line runs from the byte after the previous line
// feed through its own line feed; its line breaks are removed, unless the failure sits on one,
// in which case they are made visible so the marker has something to point at. Other control
// characters are shown escaped, so printing the message cannot steer a terminal.
std::string shown_line(std::string_view text, std::size_t line_start, std::size_t position) {
  std::size_t line_end = text.find('\n', std::min(position, text.size()));
  line_end = line_end == std::string_view::npos ? text.size() : line_end + 1;
  const std::string_view line = text.substr(line_start, line_end - line_start);
  const bool on_break = position < text.size() && (text[position] == '\r' || text[position] == '\n');
  std::string out;
  std::size_t kept = 0;  // the start of the run of bytes not yet written
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\r' && line[i] != '\n') continue;
    kernel::escape_controls_to(out, line.substr(kept, i - kept));
    if (on_break) out += line[i] == '\r' ? "\u240D" : "\u240A";
    kept = i + 1;
  }
  kernel::escape_controls_to(out, line.substr(kept));
  return out;
}

// One space per character before the failure (a tab stays a tab, an escaped control character
// takes the width of its escape), then the arrow. The carriage return of a CRLF pair is part of
// the line break and takes no column.
std::string marker(std::string_view text, std::size_t line_start, std::size_t position) {
  std::string out;
  for (std::size_t i = line_start; i < position; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_continuation(c)) continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\t') {
      out += '\t';
    } else if (const std::size_t length = c == '\r' ? 0 : kernel::escaped_control_length(text, i); length > 0) {
      out.append(kernel::escape_controls(text.substr(i, length)).size(), ' ');
      i += length - 1;
    } else {
      out += ' ';
    }
  }
  return out + "^---";
}

}  // namespace

std::string expected_message(std::span<const peg::RuleId> rules) {
  std::string out = "expected ";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += event_schema_rule_name(static_cast<Rule>(rules[i]));
  }
  return out;
}

std::string render_failure(const peg::FailureReport& report, std::string_view text) {
  if (report.internal_error) return report.internal_error->message();
  const std::size_t position = std::min(report.position, text.size());
  const peg::LineColumn where = peg::line_column(text, position);
  const std::size_t line_start = [&] {
    const std::size_t before = position == 0 ? std::string_view::npos
                                             : text.rfind('\n', position - 1);
    return before == std::string_view::npos ? 0 : before + 1;
  }();
  const std::string number = std::to_string(where.line);
  const std::string gutter(number.size(), ' ');
  const std::string message = report.limit_exceeded ? *report.limit_exceeded
                              : report.recursion_limit_reached
                                  ? std::string(orvane_policy_core::kernel::recursion_limit_message)
                                  : expected_message(report.expected);
  std::string out;
  out += gutter + "--> " + number + ":" + std::to_string(where.column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + shown_line(text, line_start, position) + "\n";
  out += gutter + " | " + marker(text, line_start, position) + "\n";
  out += gutter + " |\n";
  out += gutter + " = " + message;
  return out;
}

}  // namespace vestrin_language::event_schema
