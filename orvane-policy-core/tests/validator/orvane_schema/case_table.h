#pragma once
// Tables of schema texts and their expected outcomes: every case whose outcome differs is
// reported with both texts, so one run shows every fault at once.
#include <string>
#include <vector>

namespace schema_text_test {

struct TextCase {
  std::string text;
  std::string expected;
};

template <class Outcome>
std::string table_faults(const std::vector<TextCase>& cases, Outcome&& outcome) {
  std::string faults;
  for (const auto& c : cases) {
    std::string got = outcome(c.text);
    if (got != c.expected) faults += c.text + "\n   got: " + got + "\n  want: " + c.expected + "\n";
  }
  return faults;
}

}  // namespace schema_text_test
