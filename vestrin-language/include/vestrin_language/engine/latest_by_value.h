#pragma once
// The latest entry holding each value, for one of many tallies that number their values through
// one table they share (`CompiledConditions::Memo::values`): a tally keeps 32-bit numbers, not a
// copy of every value's text (a distinct count of a value new on every event, kept for six sets
// of request values, held six copies of each text with their places and hash slots: over 200
// bytes an event).
//
// Two forms, chosen by density. Dense: an array indexed by the shared number, 4 bytes per number
// up to the greatest this tally has met; for a tally that meets most of the values the table
// holds (the common case: every entry of one node meets the same stream of values). Sparse: the
// tally numbers its own values (the shared number of each, and the latest entry of each, 8
// bytes) and finds them through hash slots; for one that meets few of them (one entry per
// session, say, each with a handful of values among millions), where an array spanning the table
// would cost its whole width per tally. A tally turns dense once its values are at least a
// quarter of the span the array needs (at most 16 bytes per value), and sparse again when a value
// far past the array would make the span more than eight times its values (32 bytes per value):
// memory stays within a small multiple of the values met. A switch visits each value once, and
// from one dense spell to the next the values at least double, so the switches cost a few steps
// per value added, spread out. A copy is a deep copy: it shares nothing with its source.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vestrin_language/interpreter/chunked.h"
#include "vestrin_language/interpreter/growing_index.h"

namespace vestrin_language::engine {

class LatestByValue {
 public:
  // The latest entry recorded for value number `value`, or none.
  std::optional<std::uint32_t> find(std::uint32_t value) const;
  // Records `entry` as the latest entry of value number `value`, adding the value if it is new.
  void set(std::uint32_t value, std::uint32_t entry);
  // The values recorded.
  std::size_t size() const { return count_; }
  // Whether the dense form holds them (for tests).
  bool dense() const { return dense_; }

 private:
  static constexpr std::size_t dense_share = 4;   // dense once values * 4 >= span
  static constexpr std::size_t sparse_share = 8;  // sparse again once values * 8 < span

  std::optional<std::uint32_t> own_number(std::uint32_t value) const;
  void add_sparse(std::uint32_t value, std::uint32_t entry);
  void to_dense();
  void to_sparse();

  // Dense: per shared number, its latest entry plus one (0: not met).
  interpreter::Chunked<std::uint32_t> by_value_;
  // Sparse: per own number, the shared number and its latest entry; the slots find own numbers.
  interpreter::Chunked<std::uint32_t> values_;
  interpreter::Chunked<std::uint32_t> latest_;
  interpreter::GrowingSlots slots_;
  std::uint32_t greatest_ = 0;  // the greatest shared number met (sparse)
  std::size_t count_ = 0;
  bool dense_ = false;
};

}  // namespace vestrin_language::engine
