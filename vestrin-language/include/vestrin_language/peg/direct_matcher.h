#pragma once
// What a grammar's successful run written as direct code is made of: the runtime's combinators
// as the run without failure records runs them in the non-atomic mode, with the shared layout
// (white space and `//` comments skipped implicitly), and the bounds under which such a matcher
// may vouch for the grammar's outcome. A grammar's direct matcher derives from `DirectMatcher`,
// writes each rule of its table as a function of these combinators, and declines (the grammar
// then decides, and alone reports failures):
//  - on any text the grammar refuses;
//  - when its nesting comes within half of `max_rule_nesting` (or the count its grammar's
//    caller vouches for, see `half_rule_nesting`), or near what the stack left allows, so every
//    text it takes is one the grammar takes without reaching its limit;
//  - past a budget of rule calls linear in the text's length, so backtracking never costs more
//    than a constant times the length before the memoised grammar takes over.
//
// The combinators mirror the runtime exactly: the skip before every item of a sequence after
// the first; skipped text kept after an optional item or a repetition that matched nothing,
// given back before a repetition step that fails, and kept after the first match of a `+`.
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "vestrin_language/peg/peg.h"

namespace vestrin_language::peg {

// The nesting a direct matcher may reach where nothing else is known of the text: its rules nest
// as the grammar's do, but a shortcut may skip an alternative that would have nested deeper in
// the grammar, so it keeps this margin.
inline constexpr std::size_t half_rule_nesting = max_rule_nesting / 2;

// How deep a direct matcher allowed `nesting` rule bodies may nest here (see above).
std::size_t direct_nesting_allowed(std::size_t nesting);

// The rule calls a direct matcher may make over `text_size` bytes: `per_byte` for each, and
// `floor` for any text.
constexpr std::size_t direct_call_budget(std::size_t text_size, std::size_t per_byte,
                                         std::size_t floor) {
  return floor + per_byte * text_size;
}

constexpr std::array<bool, 256> byte_set(bool (*in)(unsigned)) {
  std::array<bool, 256> set{};
  for (unsigned byte = 0; byte < 256; ++byte) set[byte] = in(byte);
  return set;
}

// `PEG_PART(x)`: an item of a combinator, evaluated when the combinator reaches it.
#define PEG_PART(...) [&]() -> bool { return __VA_ARGS__; }

class DirectMatcher {
 public:
  static constexpr std::size_t no_match = static_cast<std::size_t>(-1);

  // Matches `text` from `pos`, writing nodes to `nodes`, counting calls off `calls_left` and
  // declining at `nesting` rule bodies running (`max_rule_nesting` only where the caller knows
  // the grammar cannot reach its limit on `text`).
  DirectMatcher(std::string_view text, std::size_t pos, NodeStore& nodes, std::size_t& calls_left,
                std::size_t nesting = half_rule_nesting)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        pos_(pos),
        nodes_(nodes),
        calls_left_(calls_left),
        depth_allowed_(direct_nesting_allowed(nesting)) {}

  std::size_t pos() const { return pos_; }
  // Whether the matcher gave up: what it matched then stands for nothing.
  bool declined() const { return declined_; }

 protected:
  // `[a-zA-Z_]` and `[a-zA-Z0-9_]`, the identifier bytes of every grammar here.
  static constexpr std::array<bool, 256> word_start_bytes = byte_set(
      [](unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; });
  static constexpr std::array<bool, 256> word_bytes = byte_set([](unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });

  struct Mark {
    std::size_t pos;
    std::size_t height;
  };
  Mark mark() const { return {pos_, nodes_.size()}; }
  void restore(const Mark& m) {
    pos_ = m.pos;
    if (nodes_.size() > m.height) nodes_.cut_back(m.height);
  }

  // Counts a rule call (with `extra` more nested inside it); false, and declined, past the
  // nesting or the call budget.
  bool enter(std::size_t extra = 0) {
    if (declined_) return false;
    if (depth_ + extra >= depth_allowed_ || calls_left_ == 0) {
      declined_ = true;
      return false;
    }
    --calls_left_;
    return true;
  }

  // A rule that makes its node: begun now, completed when the body matches.
  template <class RuleEnum, class Body>
  bool rule(RuleEnum r, Body&& body) {
    if (!enter()) return false;
    const Mark start = mark();
    nodes_.push_back(NodeRecord(static_cast<RuleId>(r), start.pos, start.pos, 0));
    ++depth_;
    const bool matched = body();
    --depth_;
    if (!matched) {
      restore(start);
      return false;
    }
    NodeRecord& node = nodes_[start.height];
    node.end = static_cast<std::uint32_t>(pos_);
    node.subtree_end = static_cast<std::uint32_t>(nodes_.size());
    return true;
  }

  // A rule whose body makes no nodes (an atomic rule): one node for [pos, end) when `end` is
  // not `no_match`.
  template <class RuleEnum>
  bool token(RuleEnum r, std::size_t end) {
    if (!enter() || end == no_match) return false;
    nodes_.push_back(NodeRecord(static_cast<RuleId>(r), pos_, end, nodes_.size() + 1));
    pos_ = end;
    return true;
  }

  template <class First, class... Rest>
  bool seq(First&& first, Rest&&... rest) {
    // A failed sequence is given back by whatever tried it (a rule, choice, option or
    // repetition), so it need not restore here.
    return first() && ((skip(), rest()) && ...);
  }
  template <class... Alternatives>
  bool choice(Alternatives&&... alternatives) {
    const Mark before = mark();
    return ((alternatives() || (restore(before), false)) || ...);
  }
  template <class Item>
  bool opt(Item&& item) {
    const Mark before = mark();
    if (!item()) restore(before);
    return true;
  }
  template <class Item>
  bool star(Item&& item, bool matched_once = false) {
    for (;;) {
      const Mark before = mark();
      if (matched_once) skip();
      if (!item()) {
        restore(before);
        return true;
      }
      if (pos_ == before.pos) return true;
      matched_once = true;
    }
  }
  template <class Item>
  bool plus(Item&& item) {
    const Mark before = mark();
    if (!item()) {
      restore(before);
      return false;
    }
    skip();
    return star(item);
  }
  // `item (separator item)*`.
  template <class Item>
  bool separated(Item&& item, std::string_view separator) {
    return seq(item, PEG_PART(star(PEG_PART(seq(PEG_PART(lit(separator)), item)))));
  }

  bool lit(std::string_view text) {
    if (n_ - pos_ < text.size() || std::memcmp(s_ + pos_, text.data(), text.size()) != 0) return false;
    pos_ += text.size();
    return true;
  }
  bool next_is(unsigned char byte) const { return pos_ < n_ && s_[pos_] == byte; }
  bool at_end() const { return pos_ == n_; }

  // The implicit skip: white space and line comments.
  void skip() { pos_ = skipped_from(pos_); }
  std::size_t skipped_from(std::size_t at) const {
    for (;;) {
      while (at < n_ && (s_[at] == ' ' || s_[at] == '\t' || s_[at] == '\r' || s_[at] == '\n')) ++at;
      if (n_ - at < 2 || s_[at] != '/' || s_[at + 1] != '/') return at;
      at += 2;
      while (at < n_ && s_[at] != '\n' && s_[at] != '\r') ++at;
    }
  }

  // Tokens. A character of several bytes never holds a byte below 0x80, so scanning bytes finds
  // the same quotes, braces and backslashes as reading characters.

  // The end of the identifier word at `at` (`at` itself where none begins).
  std::size_t word_end(std::size_t at) const {
    if (at >= n_ || !word_start_bytes[s_[at]]) return at;
    ++at;
    while (at < n_ && word_bytes[s_[at]]) ++at;
    return at;
  }
  std::string_view text_between(std::size_t from, std::size_t to) const {
    return {reinterpret_cast<const char*>(s_) + from, to - from};
  }
  // The end of `"text" !word_char` here.
  std::size_t whole_word_end(std::string_view text) const {
    const std::size_t end = word_end(pos_);
    return end - pos_ == text.size() && text_between(pos_, end) == text ? end : no_match;
  }
  // Where a chain of words joined by "::" here (the longest) is followed by "::": the position
  // after that "::" and the skip after it, or `no_match`. Names and entity references read such
  // chains greedily, so a reference can only follow where this finds one.
  std::size_t after_chain_and_colons() const {
    std::size_t at = word_end(pos_);
    if (at == pos_) return no_match;
    for (;;) {
      const std::size_t colons = skipped_from(at);
      if (n_ - colons < 2 || s_[colons] != ':' || s_[colons + 1] != ':') return no_match;
      const std::size_t next = skipped_from(colons + 2);
      const std::size_t end = word_end(next);
      if (end == next) return next;
      at = end;
    }
  }
  // The end of a string literal at `at`: `"` (`\` ANY | !`"` !`\` ANY)* `"`.
  std::size_t string_end(std::size_t at) const {
    if (at >= n_ || s_[at] != '"') return no_match;
    for (++at; at < n_;) {
      if (s_[at] == '"') return at + 1;
      at += s_[at] == '\\' ? 2 : 1;
    }
    return no_match;
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t pos_;
  NodeStore& nodes_;

 private:
  std::size_t& calls_left_;
  std::size_t depth_allowed_;
  std::size_t depth_ = 0;
  bool declined_ = false;
};

}  // namespace vestrin_language::peg
