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

// One folded 128-bit multiply per word: both halves of the product depend on every bit of the
// state and the word, and `finish` mixes once more. Hashing entity uids is on the hot path of
// every authorization, so a word costs one multiply, not two full mixes.
void Hasher::write_u64(std::uint64_t word) {
  unsigned __int128 product = static_cast<unsigned __int128>(state_ ^ word) * 0x9e3779b97f4a7c15ULL;
  state_ = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64) ^ 0xbf58476d1ce4e5b9ULL;
}

void Hasher::write_str(std::string_view text) {
  write_u64(text.size());
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    write_u64(word);
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    write_u64(word);
  }
}

std::uint64_t Hasher::finish() const { return mix(state_); }

}  // namespace orvane_policy_core::ast
