// Internal to the PEG runtime: the body expression nodes built by the notation, the compiled
// program the matcher runs, and the failure records it keeps at the farthest position.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vestrin_language/peg/peg.h"

namespace vestrin_language::peg {

enum class Op : std::uint8_t {
  literal,
  range,
  any_char,
  start_of_input,
  end_of_input,
  rule_ref,
  sequence,
  choice,
  optional,
  zero_or_more,
  one_or_more,
  negative_look_ahead,
  positive_look_ahead,
  // Compiled forms only. One byte out of a set, for single-byte literals, ASCII ranges and
  // choices of them (each of which reads exactly one byte when it matches):
  byte_class,
  // a look-ahead at such a set (`b`: 1 when negative):
  byte_class_ahead,
  // one character whose first byte is not in a set, for `!x !y ANY` with x and y such sets
  // where nothing is skipped between the items (`b`: the sequence, run where skipping is on).
  any_char_except,
};

struct ExprNode {
  explicit ExprNode(Op op) : op(op) {}
  Op op;
  std::string text;  // literal
  char32_t first = 0, last = 0;  // range
  RuleId rule = 0;  // rule_ref
  std::vector<Expr> items;  // sequence, choice; one item for the unary forms
};

struct ExprFactory {
  static Expr make(ExprNode node) {
    return Expr(std::make_shared<const ExprNode>(std::move(node)));
  }
  static Expr unary(Op op, Expr item) {
    ExprNode node{op};
    node.items.push_back(std::move(item));
    return make(std::move(node));
  }
  // Nested sequences (or choices) are flattened so `a >> b >> c` is one three-item sequence.
  static Expr nary(Op op, std::initializer_list<Expr> items) {
    ExprNode node{op};
    for (const Expr& item : items) {
      if (item.node()->op == op) {
        node.items.insert(node.items.end(), item.node()->items.begin(), item.node()->items.end());
      } else {
        node.items.push_back(item);
      }
    }
    if (node.items.size() == 1) return node.items.front();
    return make(std::move(node));
  }
};

// ---------------------------------------------------------------------------------------------
// The compiled program: every body flattened into one instruction array.

struct Instr {
  Op op;
  std::uint32_t a = 0;  // literal: offset in the literal pool; range: first; rule_ref: rule;
                        // n-ary: first index in the item list; unary: the item's instruction
  std::uint32_t b = 0;  // literal: length; range: last; n-ary: item count
  unsigned char first = 0;  // literal: its first byte, checked before the rest
  std::uint32_t shortcut = no_shortcut;  // choice: its table of alternatives to start from
  std::uint32_t viable = no_shortcut;  // choice: its tables of alternatives that may match
  static constexpr std::uint32_t no_shortcut = UINT32_MAX;
};

// For a choice whose first alternatives invoke atomic rules that fail without a trace where
// they cannot begin: by next byte (256: the end of the text), the first of those alternatives
// that may match, or their count. The ones before it only leave their failure records.
using ChoiceShortcut = std::array<std::uint8_t, 257>;

// For a choice of at most 64 alternatives, in a run that keeps no failure records: by next byte
// (256: the end of the text), the alternatives that may match there, one bit each. An
// alternative left out is a literal or a byte set that cannot match there, or a rule that cannot
// begin there and whose calls there are at most `viable_chain_bound` deep, so that it fails
// without a trace while the nesting depth is that far below the limit. Two tables per choice:
// for the non-atomic mode, then for the others.
using ChoiceViable = std::array<std::uint64_t, 257>;
inline constexpr std::uint32_t viable_chain_bound = 64;

struct CompiledRule {
  // What every rule call reads comes first, the names (read for messages only) last.
  RuleKind kind = RuleKind::normal;
  bool memoised = false;  // bodies that invoke rules; leaf bodies are cheaper to re-run
  bool plain_body = false;  // the body invokes no rules
  // Where the body runs in atomic mode and can invoke no compound-atomic rule, it makes no
  // nodes and no failure records, so at a byte that cannot begin it (and when it cannot match
  // empty) its failure is known without running it.
  bool fails_quietly_in_atomic_mode = false;
  bool can_be_empty = true;
  // A rule that cannot recurse and makes nodes: where its run cannot reach the nesting limit,
  // its result at a position is the same however it is reached, so a parse that keeps no
  // failure records may run it again rather than remember it, or reuse a recent result.
  bool recallable = false;
  // A recallable rule that the grammar may invoke twice at one position without backtracking
  // over a rule that consumed (identifiers are read by several alternatives): the parse that
  // keeps no failure records keeps its recent results. Keeping those of the others costs more
  // than it saves.
  bool reread = false;
  std::uint32_t body = 0;
  // The longest chain of rule calls its body can make where it cannot begin (UINT32_MAX: not
  // bounded by the grammar). A run that fails there leaves no trace but its failure records,
  // so a parse that keeps none may fail it without running it while the chain cannot reach
  // the nesting limit.
  std::uint32_t start_chain = UINT32_MAX;
  // The longest chain of rule calls a whole run of it can make (UINT32_MAX: it may recurse).
  std::uint32_t run_chain = UINT32_MAX;
  std::bitset<256> starts;
  // The bytes it can begin with where its body runs in the non-atomic mode, skipping.
  std::bitset<256> starts_skipping;
  std::string name;
  std::string display_name;
};

constexpr std::uint32_t no_rule = UINT32_MAX;

struct Grammar::Program {
  std::vector<CompiledRule> rules;
  std::vector<Instr> instrs;
  std::vector<std::uint32_t> items;  // instruction indices of n-ary items
  std::vector<Instr> item_instrs;  // the instructions of `items`, in place: one load less per item
  std::string literals;
  std::vector<std::bitset<256>> byte_classes;
  std::vector<ChoiceShortcut> choice_shortcuts;
  std::vector<ChoiceViable> choice_viable;
  std::uint32_t whitespace = no_rule;
  std::uint32_t comment = no_rule;
  // When the WHITESPACE and COMMENT bodies invoke no rules, skipping has no effect but moving
  // the position, and it can only move when the next byte is one of these; the matcher then
  // skips without running the bodies at every other byte.
  bool skip_is_plain = false;
  std::array<bool, 256> skip_starts{};
  // Then, when WHITESPACE is one byte out of a set, that set (else `no_rule`); and the bytes a
  // comment can begin with.
  std::uint32_t whitespace_class = no_rule;
  std::array<bool, 256> comment_starts{};
};

// ---------------------------------------------------------------------------------------------
// Failure reports.

// The report of a parse that failed with the failure records `codes` (`rule * 2 + 1` for
// unexpected) at `farthest` (-1: nothing was recorded).
FailureReport farthest_failure_report(const std::vector<std::uint32_t>& codes,
                                      std::int64_t farthest);

// The report of a parse that stopped at `position` because it nested too deep.
FailureReport recursion_limit_report(std::size_t position);

}  // namespace vestrin_language::peg
