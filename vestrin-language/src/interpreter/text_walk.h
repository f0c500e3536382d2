#pragma once
// What the trace reader's text routines share: the quoted state and bracket depth every splitter
// tracks, the table of matching brackets that lets a nested value's levels skip their inner
// levels, and the one reading of integers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vestrin_language/interpreter/log_parse.h"

namespace vestrin_language::interpreter::log_parse {

// The bytes that change a walk's state outside quotes: the quote and the brackets.
inline constexpr std::array<bool, 256> walk_marks = [] {
  std::array<bool, 256> marks{};
  for (unsigned char c : std::string_view("\"([{)]}")) marks[c] = true;
  return marks;
}();

// The walk every splitter shares: the quoted state and the bracket depth, one byte at a time.
// Bytes of a multi-byte character are never quotes, brackets or backslashes, so bytes suffice.
struct Walk {
  bool quoted = false;
  bool escaped = false;  // inside a quoted stretch, right after a backslash
  std::int64_t depth = 0;

  // Advances over byte `c`; true when `c` stands at top level (outside quotes, depth 0) before
  // any depth change it causes.
  bool step(char c) {
    if (quoted) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
      return false;
    }
    bool top = depth == 0;
    if (!walk_marks[static_cast<unsigned char>(c)]) return top;
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    }
    return top;
  }
};

// For each opening bracket that the walk of a text meets outside quotes, the closing bracket that
// brings the walk's depth back to where it was before it (any kind closes any kind, as in the
// walk). A walk over a piece of that text which starts outside quotes sees the same quoted
// stretches, so from such an opener at its own depth 0 it may jump straight to this closer: every
// byte between stands deeper, none at its top level. The levels of a nested value then cost their
// own bytes only, not every inner level's again. Held per opener (not per byte), so the table
// costs in proportion to the brackets, which the values read from them outweigh.
class BracketTable {
 public:
  explicit BracketTable(std::string_view text);

  // The closer paired with the opener at `at` (a byte of the text), or nullptr when none closes it.
  const char* closer(const char* at) const;

 private:
  static constexpr std::uint32_t unclosed = 0xFFFFFFFFu;
  const char* base_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;  // (opener, closer) offsets by opener
};

// `parse_value_depth` and `parse_args` splitting on a reading's scratch.
Result<value::Value> parse_value_depth(std::string_view text, std::size_t depth, ReadScratch& scratch);
Result<value::Record> parse_args(std::string_view text, ReadScratch& scratch);

// The value and argument readers on their simple road: no bracket table (every level walks all
// of its text), no one-pass reading of simple fields and no shared stack of pieces (each level
// splits into a vector of its own). The reference for all three.
Result<value::Value> parse_value_walking(std::string_view text, std::size_t depth);
Result<value::Record> parse_args_walking(std::string_view text);

inline bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }

// The bytes a walk at the top level stops at: the marks and the targets.
template <char... Targets>
inline constexpr std::array<bool, 256> top_level_stops = [] {
  std::array<bool, 256> stops = walk_marks;
  ((stops[static_cast<unsigned char>(Targets)] = true), ...);
  return stops;
}();

// Calls `at(i)` for each index of a target byte (not a quote or backslash) at the text's top
// level, in order, until it returns true: what a `Walk` over the text finds, with plain bytes and
// quoted stretches skipped in tight loops. With a table, each bracketed stretch that opens at
// depth 0 is jumped over whole.
template <char... Targets, class At>
void for_each_top_level(std::string_view text, const BracketTable* table, At&& at) {
  const std::size_t n = text.size();
  const char* const data = text.data();
  std::int64_t depth = 0;
  std::size_t i = 0;
  while (i < n) {
    // A tight loop to the next byte that counts: at the top level a target, a quote or a
    // bracket; below it only a quote or a bracket.
    const std::array<bool, 256>& stops = depth == 0 ? top_level_stops<Targets...> : walk_marks;
    while (i < n && !stops[static_cast<unsigned char>(data[i])]) ++i;
    if (i == n) break;
    const char c = data[i];
    const bool targeted = depth == 0 && ((c == Targets) || ...);
    if (c == '"') {
      // A quoted stretch: to the next quote that no backslash escapes.
      for (++i; i < n && data[i] != '"'; i += data[i] == '\\' ? 2 : 1) {
      }
      ++i;
      continue;
    }
    if (targeted && at(i)) return;
    if (is_opener(c)) {
      if (table != nullptr && depth == 0) {
        if (const char* close = table->closer(data + i); close != nullptr && close < data + n) {
          i = static_cast<std::size_t>(close - data) + 1;  // back at depth 0, outside quotes
          continue;
        }
      }
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    }
    ++i;
  }
}

// The pieces of `split_top_level` (a bracket table, if any, jumping over nested stretches), added
// at the end of `pieces`.
void split_top_level_onto(std::string_view text, const BracketTable* table, std::vector<std::string_view>& pieces);

// The pieces one level adds on top of a stack, dropped when the level is done, however it ends;
// the levels it reads in between drop theirs first, so the level's own stay where they were put.
class PiecesOnStack {
 public:
  // None yet: the level adds its own and then calls `take_added`.
  explicit PiecesOnStack(std::vector<std::string_view>& stack) : stack_(stack), base_(stack.size()), end_(base_) {}
  // The pieces of `split_top_level`.
  PiecesOnStack(std::vector<std::string_view>& stack, std::string_view text, const BracketTable* table)
      : PiecesOnStack(stack) {
    split_top_level_onto(text, table, stack_);
    take_added();
  }
  PiecesOnStack(const PiecesOnStack&) = delete;
  PiecesOnStack& operator=(const PiecesOnStack&) = delete;
  ~PiecesOnStack() { stack_.resize(base_); }

  // What was added to the stack since this level began is the level's.
  void take_added() { end_ = stack_.size(); }

  std::size_t size() const { return end_ - base_; }
  // By index, not by reference: a deeper level's pieces may move the stack.
  std::string_view operator[](std::size_t i) const { return stack_[base_ + i]; }

 private:
  std::vector<std::string_view>& stack_;
  std::size_t base_;
  std::size_t end_;
};

// In the text that follows an opening "(": the index of the ")" that closes it (`matching_paren`),
// with the stretch before it split at its top-level commas into `pieces` (`split_top_level`), in
// one walk; nullopt, with `pieces` unspecified, when nothing closes it.
std::optional<std::size_t> split_to_closing_paren(std::string_view text, std::vector<std::string_view>& pieces);

// The parts of a uid text (trimmed) whose id needs no unescaping: the first `::"`, then bytes
// without a quote or backslash up to the closing quote, the text's last byte. The value reader
// reads such a text to the reference of these parts (its entity rule, the quotes dropped and
// nothing to decode), so an entities entry's key and parents take this road and leave the rest
// to it.
struct PlainRef {
  std::string_view type;
  std::string_view id;
  bool as_written;  // the id holds nothing the uid text escapes
};
std::optional<PlainRef> plain_ref_parts(std::string_view text);

// That reference, made.
std::optional<value::EntityRef> plain_ref(std::string_view text);

// The canonical uid text (`value::uid_string`) of the reference: the text itself when the id is
// as written.
std::string plain_ref_key(std::string_view text, const PlainRef& parts);

// An optional "+" or "-", then ASCII digits, within the signed 64-bit range (time points and
// logged integers).
std::optional<std::int64_t> read_long(std::string_view token);

}  // namespace vestrin_language::interpreter::log_parse
