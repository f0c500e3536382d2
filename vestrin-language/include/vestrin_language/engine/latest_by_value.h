#pragma once
// The latest entry holding each value, for the many tallies of one history that count distinct
// values (`CompiledConditions::Memo::Tally`). They number their values through one table they
// share (`TallyValues`) and keep 32-bit numbers, not a copy of every value's text: a distinct
// count of a value new on every event, kept for six sets of request values, held six copies of
// each text with their places and hash slots (over 200 bytes an event).
//
// Where each value is met by one tally alone (the entries split the events between them), the
// tally's latest entry sits beside the value in the table itself: the first tally to meet a
// value keeps its latest entry there, 8 bytes with the tally's number. Every other tally that
// meets the value keeps it in a `LatestByValue` of its own, in one of two forms chosen by
// density. Dense: an array indexed by the shared number, 4 bytes per number up to the greatest
// the tally has met; for a tally that meets most of the values the table holds (every entry of a
// node meeting the same stream of values). Sparse: the tally numbers its own values (the shared
// number and the latest entry of each, 8 bytes) and finds them through hash slots; for one that
// meets few of them (one entry per session, say, each with a handful of values among millions),
// where an array spanning the table would cost its whole width per tally. A tally turns dense
// once its values are at least a quarter of the span the array needs (at most 16 bytes per
// value), and sparse again when a value far past the array would make the span more than eight
// times its values (32 bytes per value): memory stays within a small multiple of the values met.
// A switch visits each value once, and from one dense spell to the next the values at least
// double, so the switches cost a few steps per value added, spread out.
//
// A tally is copied only with the table it numbers through (a `Memo` copied whole): the copies
// then read and write each other alone, sharing nothing with their sources.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vestrin_language/interpreter/chunked.h"
#include "vestrin_language/interpreter/event_store.h"
#include "vestrin_language/interpreter/growing_index.h"

namespace vestrin_language::engine {

class LatestByValue;

// The values the tallies of one history have met (`domain_key` texts), numbered in order of
// first sight; beside each, the first tally to meet it and that tally's latest entry holding it.
class TallyValues {
 public:
  // The number of `text`, added if new.
  std::uint32_t intern(std::string_view text);
  // The number of `text`, or none.
  std::optional<std::uint32_t> find(std::string_view text) const { return texts_.find(text); }
  std::size_t size() const { return texts_.size(); }

 private:
  friend class LatestByValue;
  interpreter::value::TextTable texts_;
  interpreter::Chunked<std::uint32_t> first_tally_;   // per value: that tally's number, 0 for none
  interpreter::Chunked<std::uint32_t> first_latest_;  // per value: its latest entry there
  std::uint32_t tallies_ = 0;                         // tally numbers given, from 1
};

class LatestByValue {
 public:
  // The latest entry recorded for value number `value` of `values`, or none.
  std::optional<std::uint32_t> find(const TallyValues& values, std::uint32_t value) const;
  // Records `entry` as the latest entry of value number `value` of `values`.
  void set(TallyValues& values, std::uint32_t value, std::uint32_t entry);
  // The values kept here: those met, less those this tally met first (kept in the table).
  std::size_t size() const { return count_; }
  // Whether the dense form holds them (for tests).
  bool dense() const { return dense_; }

 private:
  static constexpr std::size_t dense_share = 4;   // dense once values * 4 >= span
  static constexpr std::size_t sparse_share = 8;  // sparse again once values * 8 < span

  std::optional<std::uint32_t> own_find(std::uint32_t value) const;
  void own_set(std::uint32_t value, std::uint32_t entry);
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
  std::uint32_t number_ = 0;    // this tally's number in the table, given at its first value
  std::size_t count_ = 0;
  bool dense_ = false;
};

}  // namespace vestrin_language::engine
