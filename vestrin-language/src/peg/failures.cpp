// Failure reports: what a failed parse expected or did not expect at the farthest position
// it reached, and where that position stands as a line and column.
#include <algorithm>

#include "peg/peg_internal.h"

namespace vestrin_language::peg {

FailureReport farthest_failure_report(const std::vector<std::uint32_t>& codes,
                                      std::int64_t farthest) {
  FailureReport report;
  report.position = farthest < 0 ? 0 : static_cast<std::size_t>(farthest);
  for (std::uint32_t code : codes) {
    (code % 2 == 1 ? report.unexpected : report.expected).push_back(static_cast<RuleId>(code / 2));
  }
  std::sort(report.expected.begin(), report.expected.end());
  std::sort(report.unexpected.begin(), report.unexpected.end());
  return report;
}

FailureReport recursion_limit_report(std::size_t position) {
  FailureReport report;
  report.position = position;
  report.recursion_limit_reached = true;
  return report;
}

LineColumn line_column(std::string_view text, std::size_t position) {
  LineColumn where;
  position = std::min(position, text.size());
  for (std::size_t i = 0; i < position; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++where.line;
      where.column = 1;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The carriage return of a CRLF pair belongs to the line break.
    } else if ((c & 0xC0) != 0x80) {
      ++where.column;
    }
  }
  return where;
}

}  // namespace vestrin_language::peg
