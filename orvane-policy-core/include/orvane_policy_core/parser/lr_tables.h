#pragma once
// Constant LR tables as tools/lalr/lalr_gen.py writes them: one production list shared by every
// start symbol of a grammar, and one automaton (action table, end-of-input table, goto table) per
// start symbol. The tables are plain constant data; nothing here is computed at run time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane_policy_core::parser::lr {

// Action codes: v > 0 shifts to state v - 1, v < 0 reduces production -(v + 1), 0 is an error.
constexpr bool is_shift(std::int16_t code) { return code > 0; }
constexpr bool is_reduce(std::int16_t code) { return code < 0; }
constexpr std::size_t shift_target(std::int16_t code) { return static_cast<std::size_t>(code - 1); }
constexpr std::size_t reduced_production(std::int16_t code) {
  return static_cast<std::size_t>(-(static_cast<std::int32_t>(code) + 1));
}

// The action number of the accept productions (one `__S -> S` per start symbol S).
inline constexpr std::uint16_t accept_action = 0xFFFF;

struct Production {
  std::uint16_t lhs;         // nonterminal number
  std::uint8_t pop_count;    // symbols on the right-hand side
  std::uint16_t action;      // the grammar's action number, or `accept_action`
  std::uint16_t rhs_offset;  // first symbol in `Grammar::rhs_symbols`
};

struct Grammar {
  // Terminal names in terminal order, then the error token's name when the grammar has one.
  std::span<const char* const> terminal_names;
  std::size_t terminal_count;  // real terminals, without the error token
  bool has_error_token;
  std::span<const char* const> nonterminal_names;
  std::span<const char* const> action_names;
  std::span<const Production> productions;
  // Right-hand-side symbols: a terminal's number (the error token is `terminal_count`), or
  // `column_count()` plus a nonterminal's number.
  std::span<const std::int16_t> rhs_symbols;

  // Columns of an action-table row: the terminals, then the error token if any.
  std::size_t column_count() const { return terminal_names.size(); }
  std::size_t error_column() const { return terminal_count; }

  std::span<const std::int16_t> rhs(std::size_t production) const {
    const Production& p = productions[production];
    return rhs_symbols.subspan(p.rhs_offset, p.pop_count);
  }
  bool symbol_is_terminal(std::int16_t symbol) const {
    return symbol >= 0 && static_cast<std::size_t>(symbol) < column_count();
  }
};

struct Automaton {
  const Grammar* grammar;
  const char* start_symbol;
  std::size_t state_count;
  std::uint16_t accept_production;
  std::span<const std::int16_t> actions;       // state_count rows of column_count() entries
  std::span<const std::int16_t> end_of_input;  // one entry per state
  std::span<const std::int16_t> gotos;         // state_count rows of one entry per nonterminal, -1 none

  std::int16_t action(std::size_t state, std::size_t column) const {
    return actions[state * grammar->column_count() + column];
  }
  std::int16_t end_action(std::size_t state) const { return end_of_input[state]; }
  // The state entered after reducing to `nonterminal` with `state` on top, or -1.
  std::int16_t goto_state(std::size_t state, std::size_t nonterminal) const {
    return gotos[state * grammar->nonterminal_names.size() + nonterminal];
  }
};

}  // namespace orvane_policy_core::parser::lr
