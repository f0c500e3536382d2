#pragma once
// What the generators of random grammar texts share: a seeded choice, the text being written,
// and one random edit of a text for its mutations.
#include <random>
#include <string>
#include <string_view>

namespace vestrin_language::testing {

class TextGenerator {
 public:
  explicit TextGenerator(unsigned seed) : random_(seed) {}

  // Deletes a byte of `text`, inserts one of `bytes` or puts one in a byte's place.
  void mutate(std::string& text, std::string_view bytes) {
    if (text.empty()) return;
    const std::size_t at = static_cast<std::size_t>(random_() % text.size());
    const char byte = bytes[pick(static_cast<int>(bytes.size()))];
    switch (pick(3)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, byte); break;
      default: text[at] = byte; break;
    }
  }

 protected:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  void put(std::string_view text) { out_ += text; }

  std::string out_;

 private:
  std::mt19937 random_;
};

}  // namespace vestrin_language::testing
