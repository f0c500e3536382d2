#include "orvane_policy_core/ast/hashing.h"

#include <cstring>
#include <random>

namespace orvane_policy_core::ast {
namespace {

// A strong 64-bit finaliser: every input bit affects every output bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::uint64_t process_hash_key() {
  static const std::uint64_t key = [] {
    std::random_device device;
    std::uint64_t high = device();
    std::uint64_t low = device();
    return (high << 32) ^ low ^ 0x9e3779b97f4a7c15ULL;
  }();
  return key;
}

Hasher::Hasher() : state_(process_hash_key()) {}

namespace {

std::uint64_t load8(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

std::uint64_t load4(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

}  // namespace

// Whole words, the last one the text's last eight bytes (overlapping the word before it where the
// length is no multiple of eight); a text shorter than a word in one word of loads that together
// cover every byte. The length comes first, so for a given length every byte is read: texts of
// one length that differ in any byte feed different words. No loop over the last few bytes.
void Hasher::write_str(std::string_view text) {
  const char* chars = text.data();
  const std::size_t size = text.size();
  write_u64(size);
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) write_u64(load8(chars + i));
    write_u64(load8(chars + size - 8));
  } else if (size >= 4) {
    write_u64((load4(chars) << 32) | load4(chars + size - 4));
  } else if (size > 0) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(chars[at])); };
    write_u64(byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16));
  }
}

std::uint64_t Hasher::finish() const { return mix(state_); }

}  // namespace orvane_policy_core::ast
