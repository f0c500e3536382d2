#pragma once
// Keyed hashing for the engine's hash maps and sets. The key is drawn at random once per
// process, so no caller can come to rely on an iteration order of a hash container.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane_policy_core::ast {

// The per-process random key; drawn on first use, never changed afterwards.
std::uint64_t process_hash_key();

// Accumulates the fields of a value; equal values must feed equal sequences.
class Hasher {
 public:
  Hasher();
  explicit Hasher(std::uint64_t key) : state_(key) {}

  // One folded 128-bit multiply per word: both halves of the product depend on every bit of the
  // state and the word, and `finish` mixes once more. Inline: hashing entity uids is on the hot
  // path of every authorization.
  void write_u64(std::uint64_t word) {
    const unsigned __int128 product = static_cast<unsigned __int128>(state_ ^ word) * 0x9e3779b97f4a7c15ULL;
    state_ = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64) ^ 0xbf58476d1ce4e5b9ULL;
  }
  void write_bool(bool flag) { write_u64(flag ? 1 : 0); }
  // The length first, so that ("ab", "c") and ("a", "bc") feed different sequences.
  void write_str(std::string_view text);

  std::uint64_t finish() const;

 private:
  std::uint64_t state_;
};

// Hash functor for any type with a `void hash_into(Hasher&) const` member.
template <class T>
struct KeyedHash {
  std::size_t operator()(const T& value) const {
    Hasher hasher;
    value.hash_into(hasher);
    return static_cast<std::size_t>(hasher.finish());
  }
};

}  // namespace orvane_policy_core::ast
