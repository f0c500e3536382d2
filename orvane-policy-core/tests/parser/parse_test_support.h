#pragma once
// Helpers shared by the parser tests: a parse error boiled down to what a test compares.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "orvane_policy_core/parser/err.h"

namespace parser_test {

using orvane_policy_core::parser::ParseErrors;
using orvane_policy_core::parser::ToCSTError;

struct ErrorSummary {
  std::string message;
  std::size_t offset = 0;  // start of the error's location
  std::vector<std::string> expected;

  friend bool operator==(const ErrorSummary&, const ErrorSummary&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ErrorSummary& e) {
    out << "{" << e.message << " @" << e.offset << " [";
    for (const auto& t : e.expected) out << t << " ";
    return out << "]}";
  }
};

inline std::vector<ErrorSummary> summarize(const ParseErrors& errors) {
  std::vector<ErrorSummary> out;
  for (const auto& error : errors) {
    const auto& cst_error = std::get<ToCSTError>(error.error);
    ErrorSummary summary;
    summary.message = error.message();
    if (auto loc = cst_error.loc()) summary.offset = loc->start();
    if (auto* expected = cst_error.expected()) summary.expected = *expected;
    out.push_back(std::move(summary));
  }
  return out;
}

// The 18 terminals a name component can be, in terminal order.
inline std::vector<std::string> word_terminals() {
  return {"IDENTIFIER", "ACTION", "CONTEXT", "ELSE",      "FALSE",    "FORBID", "HAS",    "IF",     "IN",
          "IS",         "LIKE",   "PERMIT",  "PRINCIPAL", "RESOURCE", "THEN",   "TRUE",   "UNLESS", "WHEN"};
}

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace parser_test
