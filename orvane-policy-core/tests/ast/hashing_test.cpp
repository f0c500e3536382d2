// The hasher's texts: every byte of a text of any length counts, and where the text lies does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/hashing.h"

namespace {

using orvane_policy_core::ast::Hasher;

std::uint64_t hash_of(std::string_view text) {
  Hasher hasher(5);
  hasher.write_str(text);
  return hasher.finish();
}

// For each length up to a few words (each way the last word and the short forms read a text),
// changing any one byte changes the hash, and the same text at another address (unaligned)
// hashes alike; texts that split alike but differ in where the split falls hash apart.
TEST(Hasher, EveryByteOfATextCounts) {
  std::string faults;
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    const std::uint64_t base = hash_of(text);
    const std::string shifted = "?" + text;
    if (hash_of(std::string_view(shifted).substr(1)) != base) faults += "size " + std::to_string(size) + ": moved\n";
    for (std::size_t at = 0; at < size; ++at) {
      for (char other : {'A', '\0', '\xff'}) {
        std::string changed = text;
        changed[at] = other;
        if (hash_of(changed) == base) faults += "size " + std::to_string(size) + ": byte " + std::to_string(at) + "\n";
      }
    }
    // The length counts: a text and the same text with a zero byte more.
    if (hash_of(text + std::string(1, '\0')) == base) faults += "size " + std::to_string(size) + ": length\n";
  }
  Hasher ab_c(5), a_bc(5);
  ab_c.write_str("ab");
  ab_c.write_str("c");
  a_bc.write_str("a");
  a_bc.write_str("bc");
  EXPECT_NE(ab_c.finish(), a_bc.finish());
  EXPECT_EQ(faults, "");
}

}  // namespace
