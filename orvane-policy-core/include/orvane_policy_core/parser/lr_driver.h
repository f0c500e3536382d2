#pragma once
// The LR parse loop with error recovery (or, in the `StopAtFirstError` mode, none: the first
// syntax error ends the parse), generic over the grammar (its tables, `lr_tables.h`),
// the token source and the values its reductions build.
//
// The loop keeps a state stack and a symbol stack and never recurses, so nesting depth costs
// heap, not call stack. A syntax error is recovered from when some state on the stack shifts the
// error token into a state that can go on with the lookahead; otherwise tokens are dropped until
// one fits or the input ends. Expected-terminal lists are computed over the whole state stack by
// simulating reductions, so a state that reduces on a terminal only to reject it after the goto
// does not list it.
//
// A binding supplies the grammar-specific parts:
//   using Value = ...;       // what the symbol stack holds
//   using UserError = ...;   // the error an action may fail with
//   Value token_value(const Token&);
//   Value error_value(RecoveryEntry&&);
//   std::expected<Value, ReduceFailure<UserError>> reduce(std::size_t production,
//       std::span<StackEntry<Value>> popped, std::size_t start, std::size_t end);
// A token source supplies `LexStep next()`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/parser/lr_tables.h"

namespace orvane_policy_core::parser::lr {

// A token as the driver sees it: its terminal and its byte span.
struct Token {
  std::uint16_t terminal = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

// No token starts at `location`.
struct LexError {
  std::size_t location = 0;
  friend bool operator==(const LexError&, const LexError&) = default;
};

struct EndOfInput {};

using LexStep = std::variant<Token, EndOfInput, LexError>;

// A token that no action takes, with the terminals that could have stood there.
struct UnrecognizedToken {
  Token token;
  std::vector<std::string> expected;
};

// The input ended too early; `location` is the end of the last token read (0 if none).
struct UnrecognizedEof {
  std::size_t location = 0;
  std::vector<std::string> expected;
};

// A token after a complete parse (the tables accept only at end of input, so this is unusual).
struct ExtraToken {
  Token token;
};

// A broken invariant of the tables or the reductions; never caused by input.
struct InternalError {
  std::string message;
};

// One repaired syntax error: the error met, and the tokens dropped to get past it.
struct RecoveryEntry {
  std::variant<UnrecognizedToken, UnrecognizedEof> error;
  std::vector<Token> dropped;
};

template <class UserError>
using DriverError =
    std::variant<LexError, UnrecognizedToken, UnrecognizedEof, ExtraToken, UserError, InternalError>;

template <class UserError>
using ReduceFailure = std::variant<UserError, InternalError>;

template <class Value>
struct StackEntry {
  std::size_t start = 0;
  Value value;
  std::size_t end = 0;
};

inline constexpr std::string_view symbol_type_mismatch_message = "symbol type mismatch";

inline InternalError invalid_reduction_index(std::size_t production) {
  return InternalError{"invalid reduction index " + std::to_string(production)};
}

// Answers "would this stack shift or accept that lookahead?" by simulating reductions, without
// copying the stack: the states pushed by the simulation live in a small overlay above the part
// of the real stack still in use.
class ReductionSimulator {
 public:
  ReductionSimulator(const Automaton& automaton, std::span<const std::int16_t> base)
      : automaton_(automaton), base_(base) {}

  // `column` is a terminal or the error column; std::nullopt is the end of input. With an
  // extra state on top (`pushed`), the stack is `base` followed by it.
  bool proceeds(std::optional<std::size_t> column, std::optional<std::int16_t> pushed = std::nullopt) {
    const Grammar& grammar = *automaton_.grammar;
    std::size_t base_size = base_.size();
    popped_base_ = false;
    overlay_.clear();
    if (pushed) overlay_.push_back(*pushed);
    // Each step either shifts, accepts, fails or reduces; a sane table never reduces forever,
    // the bound only keeps a broken one from hanging.
    for (std::size_t steps = 0; steps < 1000000; ++steps) {
      if (base_size == 0 && overlay_.empty()) return false;
      const std::int16_t state = overlay_.empty() ? base_[base_size - 1] : overlay_.back();
      if (state < 0 || static_cast<std::size_t>(state) >= automaton_.state_count) return false;
      const std::int16_t code = column ? automaton_.action(static_cast<std::size_t>(state), *column)
                                       : automaton_.end_action(static_cast<std::size_t>(state));
      if (is_shift(code)) return column.has_value();
      if (!is_reduce(code)) return false;
      const std::size_t production = reduced_production(code);
      if (production >= grammar.productions.size()) return false;
      if (production == automaton_.accept_production) return true;
      std::size_t pops = grammar.productions[production].pop_count;
      const std::size_t from_overlay = std::min(pops, overlay_.size());
      overlay_.resize(overlay_.size() - from_overlay);
      pops -= from_overlay;
      if (pops >= base_size) return false;
      if (pops > 0) popped_base_ = true;
      base_size -= pops;
      const std::int16_t exposed = overlay_.empty() ? base_[base_size - 1] : overlay_.back();
      const std::int16_t next =
          automaton_.goto_state(static_cast<std::size_t>(exposed), grammar.productions[production].lhs);
      if (next < 0) return false;
      overlay_.push_back(next);
    }
    return false;
  }

 private:
  const Automaton& automaton_;
  std::span<const std::int16_t> base_;
  std::vector<std::int16_t> overlay_;
  bool popped_base_ = false;

 public:
  // Whether the last simulation popped states of the base below its top: when it did not, its
  // answer depends on the base's top state alone.
  bool looked_below_top() const { return popped_base_; }
};

// The names of the terminals that the stack would shift (or accept with) next, in terminal
// order. The end of input and the error token are never listed.
inline std::vector<std::string> expected_terminals(const Automaton& automaton,
                                                   std::span<const std::int16_t> states) {
  std::vector<std::string> expected;
  ReductionSimulator simulator(automaton, states);
  const Grammar& grammar = *automaton.grammar;
  for (std::size_t t = 0; t < grammar.terminal_count; ++t) {
    if (simulator.proceeds(t)) expected.emplace_back(grammar.terminal_names[t]);
  }
  return expected;
}

// What a syntax error does: `Repair` recovers through the error token where the grammar has one
// (and otherwise reads on to the end, a later token error winning); `StopAtFirstError` ends the
// parse at once.
enum class Recovery : std::uint8_t { Repair, StopAtFirstError };

template <class Binding, class TokenSource>
class Driver {
 public:
  using Value = typename Binding::Value;
  using UserError = typename Binding::UserError;
  using Error = DriverError<UserError>;
  using Result = std::expected<Value, Error>;

  Driver(const Automaton& automaton, Binding& binding, TokenSource& tokens, Recovery mode = Recovery::Repair)
      : automaton_(automaton), grammar_(*automaton.grammar), binding_(binding), tokens_(tokens), mode_(mode) {}

  Result run() {
    states_.clear();
    // Room for a typical policy's nesting, so the stacks rarely grow while parsing.
    states_.reserve(initial_depth);
    symbols_.reserve(initial_depth);
    error_positions_.clear();
    for (auto& entry : error_states_) entry.positions.clear();
    push_state(0);
    symbols_.clear();
    last_end_ = 0;
    if (auto failed = read()) return std::unexpected(std::move(*failed));
    for (;;) {
      const std::int16_t top = states_.back();
      if (top < 0 || static_cast<std::size_t>(top) >= automaton_.state_count) {
        return fail(InternalError{"invalid action code " + std::to_string(top)});
      }
      const std::int16_t code = lookahead_ ? automaton_.action(static_cast<std::size_t>(top), lookahead_->terminal)
                                           : automaton_.end_action(static_cast<std::size_t>(top));
      if (is_shift(code)) {
        const std::size_t target = shift_target(code);
        if (!lookahead_ || target >= automaton_.state_count) {
          return fail(InternalError{"invalid action code " + std::to_string(code)});
        }
        push_state(static_cast<std::int16_t>(target));
        symbols_.push_back(StackEntry<Value>{lookahead_->start, binding_.token_value(*lookahead_), lookahead_->end});
        if (auto failed = read()) return std::unexpected(std::move(*failed));
        continue;
      }
      if (is_reduce(code)) {
        const std::size_t production = reduced_production(code);
        if (production == automaton_.accept_production) {
          if (lookahead_) return std::unexpected(Error{ExtraToken{*lookahead_}});
          if (symbols_.empty()) return fail(InternalError{std::string(symbol_type_mismatch_message)});
          return std::move(symbols_.back().value);
        }
        if (auto failed = reduce(production)) return std::unexpected(std::move(*failed));
        continue;
      }
      if (auto failed = recover()) return std::unexpected(std::move(*failed));
    }
  }

 private:
  // Reads the next token into the lookahead; a token error ends the parse.
  std::optional<Error> read() {
    LexStep step = tokens_.next();
    if (auto* token = std::get_if<Token>(&step)) {
      if (token->terminal >= grammar_.terminal_count) {
        // A token no terminal stands for: report it where it stands.
        lookahead_ = *token;
        last_end_ = token->end;
        return Error{UnrecognizedToken{*token, expected_terminals(automaton_, states_)}};
      }
      lookahead_ = *token;
      last_end_ = token->end;
      return std::nullopt;
    }
    if (auto* lex = std::get_if<LexError>(&step)) return Error{*lex};
    lookahead_.reset();
    return std::nullopt;
  }

  Result fail(InternalError error) { return std::unexpected(Error{std::move(error)}); }

  std::optional<Error> reduce(std::size_t production) {
    if (production >= grammar_.productions.size()) return Error{invalid_reduction_index(production)};
    const Production& p = grammar_.productions[production];
    const std::size_t pops = p.pop_count;
    if (symbols_.size() < pops || states_.size() <= pops) {
      return Error{InternalError{std::string(symbol_type_mismatch_message)}};
    }
    std::size_t start = 0;
    std::size_t end = 0;
    if (pops > 0) {
      start = symbols_[symbols_.size() - pops].start;
      end = symbols_.back().end;
    } else if (lookahead_) {
      start = end = lookahead_->start;
    } else if (!symbols_.empty()) {
      start = end = symbols_.back().end;
    }
    auto popped = std::span<StackEntry<Value>>(symbols_).last(pops);
    auto value = binding_.reduce(production, popped, start, end);
    if (!value) {
      return std::visit([](auto&& failure) { return Error{std::move(failure)}; }, std::move(value.error()));
    }
    symbols_.erase(symbols_.end() - static_cast<std::ptrdiff_t>(pops), symbols_.end());
    truncate_states(states_.size() - pops);
    const std::int16_t next = automaton_.goto_state(static_cast<std::size_t>(states_.back()), p.lhs);
    if (next < 0 || static_cast<std::size_t>(next) >= automaton_.state_count) {
      return Error{invalid_reduction_index(production)};
    }
    push_state(next);
    symbols_.push_back(StackEntry<Value>{start, std::move(*value), end});
    return std::nullopt;
  }

  // Pushes a state, noting it when it shifts the error token: recovery looks for those.
  void push_state(std::int16_t state) {
    states_.push_back(state);
    if (error_shift(state) < 0) return;
    error_positions_.push_back(states_.size() - 1);
    positions_of(state).push_back(states_.size() - 1);
  }

  // The stack positions of one error-shifting state. Few states shift the error token, so a
  // short list searched in place is cheaper than a slot for every state of the automaton.
  std::vector<std::size_t>& positions_of(std::int16_t state) {
    for (auto& entry : error_states_) {
      if (entry.state == state) return entry.positions;
    }
    error_states_.push_back(ErrorStatePositions{state, {}});
    return error_states_.back().positions;
  }

  void truncate_states(std::size_t size) {
    const std::size_t columns = grammar_.column_count() + 1;
    while (!error_positions_.empty() && error_positions_.back() >= size) {
      const auto state = static_cast<std::size_t>(states_[error_positions_.back()]);
      auto& positions = positions_of(static_cast<std::int16_t>(state));
      positions.pop_back();
      error_positions_.pop_back();
      // What was known about the positions below stays true; the removed one is forgotten.
      if (!known_refusing_.empty()) {
        for (std::size_t c = 0; c < columns; ++c) {
          auto& known = known_refusing_[state * columns + c];
          if (known > positions.size()) known = static_cast<std::uint32_t>(positions.size());
        }
      }
    }
    states_.resize(size);
  }

  // The state reached by shifting the error token from `state`, or -1 when it does not. A plain
  // number, not an optional: this runs on every push, and a small optional returned through
  // memory stalls the caller.
  std::int16_t error_shift(std::int16_t state) const {
    if (!grammar_.has_error_token) return -1;
    const std::int16_t code = automaton_.action(static_cast<std::size_t>(state), grammar_.error_column());
    if (!is_shift(code) || shift_target(code) >= automaton_.state_count) return -1;
    return static_cast<std::int16_t>(shift_target(code));
  }

  // Handles a syntax error at the lookahead: either the parse resumes (nothing returned) or the
  // error that ends it is returned.
  std::optional<Error> recover() {
    std::variant<UnrecognizedToken, UnrecognizedEof> met =
        lookahead_ ? std::variant<UnrecognizedToken, UnrecognizedEof>(
                         UnrecognizedToken{*lookahead_, expected_terminals(automaton_, states_)})
                   : std::variant<UnrecognizedToken, UnrecognizedEof>(
                         UnrecognizedEof{last_end_, expected_terminals(automaton_, states_)});
    // In the stopping mode the first syntax error ends the parse, and nothing after it is read.
    if (mode_ == Recovery::StopAtFirstError) {
      return std::visit([](auto&& error) { return Error{std::move(error)}; }, std::move(met));
    }
    // Reductions the tables make on the error token come first, as in normal parsing.
    while (grammar_.has_error_token) {
      const std::int16_t code = automaton_.action(static_cast<std::size_t>(states_.back()), grammar_.error_column());
      if (!is_reduce(code) || reduced_production(code) == automaton_.accept_production) break;
      if (auto failed = reduce(reduced_production(code))) return failed;
    }
    std::vector<Token> dropped;
    for (;;) {
      if (auto position = resume_position()) {
        resume(*position, error_shift(states_[*position]), std::move(met), std::move(dropped));
        return std::nullopt;
      }
      if (!lookahead_) {
        return std::visit([](auto&& error) { return Error{std::move(error)}; }, std::move(met));
      }
      dropped.push_back(*lookahead_);
      LexStep step = tokens_.next();
      if (auto* lex = std::get_if<LexError>(&step)) return Error{*lex};
      if (auto* token = std::get_if<Token>(&step)) {
        lookahead_ = *token;
        last_end_ = token->end;
        if (token->terminal >= grammar_.terminal_count) {
          return Error{UnrecognizedToken{*token, expected_terminals(automaton_, states_)}};
        }
      } else {
        lookahead_.reset();
      }
    }
  }

  // The topmost stack position whose state shifts the error token into a state that goes on
  // with the lookahead, if any.
  //
  // Positions are grouped by their state. When a simulation from a position never pops below
  // it, the answer holds for every position of that state, for the whole parse; so each error
  // costs a look per state rather than a walk down the whole stack.
  std::optional<std::size_t> resume_position() {
    const std::size_t columns = grammar_.column_count() + 1;
    const std::size_t column = lookahead_ ? lookahead_->terminal : grammar_.column_count();
    const std::optional<std::size_t> lookahead_column =
        lookahead_ ? std::optional<std::size_t>(lookahead_->terminal) : std::nullopt;
    if (local_answers_.empty() && !error_positions_.empty()) {
      local_answers_.assign(automaton_.state_count * columns, Answer::Unknown);
      known_refusing_.assign(automaton_.state_count * columns, 0);
    }
    std::optional<std::size_t> best;
    for (const auto& entry : error_states_) {
      const auto state = static_cast<std::size_t>(entry.state);
      const auto& positions = entry.positions;
      if (positions.empty() || (best && positions.back() <= *best)) continue;
      Answer& local = local_answers_[state * columns + column];
      if (local == Answer::Refuses) continue;
      if (local == Answer::Proceeds) {
        best = positions.back();
        continue;
      }
      // The answer depends on the stack below each position. A position keeps what lies below
      // it for as long as it is on the stack, so refusals found once are not tried again:
      // `known` counts the bottom positions of this state known to refuse this column.
      auto& known = known_refusing_[state * columns + column];
      const std::int16_t resumed = error_shift(static_cast<std::int16_t>(state));
      bool all_refused = true;
      for (std::size_t k = positions.size(); k-- > known;) {
        const std::size_t position = positions[k];
        if (best && position <= *best) {
          all_refused = false;
          break;
        }
        ReductionSimulator simulator(automaton_, std::span<const std::int16_t>(states_).first(position + 1));
        const bool proceeds = simulator.proceeds(lookahead_column, resumed);
        if (!simulator.looked_below_top()) {
          local = proceeds ? Answer::Proceeds : Answer::Refuses;
          if (proceeds) best = position;
          all_refused = !proceeds;
          break;
        }
        if (proceeds) {
          best = position;
          all_refused = false;
          break;
        }
      }
      if (all_refused) known = static_cast<std::uint32_t>(positions.size());
    }
    return best;
  }

  // Cuts both stacks back to `position` and pushes the error token's state and entry.
  void resume(std::size_t position, std::int16_t resumed, std::variant<UnrecognizedToken, UnrecognizedEof> met,
              std::vector<Token> dropped) {
    const bool removes_symbols = symbols_.size() > position;
    std::size_t start;
    if (removes_symbols) {
      start = symbols_[position].start;
    } else if (!dropped.empty()) {
      start = dropped.front().start;
    } else {
      start = symbols_.empty() ? 0 : symbols_.back().end;
    }
    std::size_t end;
    if (!dropped.empty()) {
      end = dropped.back().end;
    } else if (removes_symbols) {
      end = symbols_.back().end;
    } else {
      end = lookahead_ ? lookahead_->start : start;
    }
    truncate_states(position + 1);
    symbols_.erase(symbols_.begin() + static_cast<std::ptrdiff_t>(position), symbols_.end());
    push_state(resumed);
    symbols_.push_back(
        StackEntry<Value>{start, binding_.error_value(RecoveryEntry{std::move(met), std::move(dropped)}), end});
  }

  const Automaton& automaton_;
  const Grammar& grammar_;
  Binding& binding_;
  TokenSource& tokens_;
  Recovery mode_;
  enum class Answer : std::uint8_t { Unknown, Proceeds, Refuses };
  static constexpr std::size_t initial_depth = 64;

  std::vector<std::int16_t> states_;
  // Positions of the states that shift the error token, all of them and by state.
  std::vector<std::size_t> error_positions_;
  struct ErrorStatePositions {
    std::int16_t state;
    std::vector<std::size_t> positions;
  };
  std::vector<ErrorStatePositions> error_states_;
  // Per state and lookahead column: what resuming there answers when it depends on that state
  // alone.
  std::vector<Answer> local_answers_;
  // Per state and lookahead column: how many of the state's lowest positions refuse it.
  std::vector<std::uint32_t> known_refusing_;
  std::vector<StackEntry<Value>> symbols_;
  std::optional<Token> lookahead_;
  std::size_t last_end_ = 0;
};

}  // namespace orvane_policy_core::parser::lr
