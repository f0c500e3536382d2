#pragma once
// What the policy grammar's symbol stack holds, and the reductions that build syntax tree nodes
// from it. Shared by the four start symbols: a production reduces the same way in each.
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/lexer.h"
#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/parser/lr_tables.h"

namespace orvane_policy_core::parser::grammar {

// A shifted terminal: a view of the parse's own copy of the text.
struct TokenText {
  std::string_view text;
};

// Signs after the first four of a run of `!` or `-`; only their number matters.
struct SignRun {
  std::size_t count = 0;
};

// A node on the symbol stack, kept on the heap: tree nodes hold their children by value and
// can be large, while stack entries are moved on every reduction and should stay small.
template <class T>
struct Boxed {
  std::unique_ptr<cst::Node<T>> node;
};

// A repaired syntax error on the symbol stack, boxed: it is rare and large, and every stack
// value is as large as the largest kind.
struct Recovered {
  std::unique_ptr<lr::RecoveryEntry> entry;
};

template <class T>
using NodeList = std::vector<cst::Node<T>>;
using RelOpAdd = std::pair<cst::RelOp, cst::Node<cst::Add>>;
using AddOpMult = std::pair<cst::AddOp, cst::Node<cst::Mult>>;
using MultOpUnary = std::pair<cst::MultOp, cst::Node<cst::Unary>>;

// Every kind of symbol value. A reduction checks the kind of each value it takes.
using Value = std::variant<TokenText, Recovered, SignRun,
                           Boxed<cst::Ident>, NodeList<cst::Ident>, Boxed<cst::Name>, Boxed<cst::Ref>,
                           Boxed<cst::RefInit>, NodeList<cst::RefInit>, Boxed<cst::Literal>, Boxed<cst::Str>,
                           Boxed<cst::Slot>, Boxed<cst::Expr>, NodeList<cst::Expr>, Boxed<cst::Or>,
                           Boxed<cst::And>, NodeList<cst::And>, Boxed<cst::Relation>, NodeList<cst::Relation>,
                           cst::RelOp, std::vector<RelOpAdd>, Boxed<cst::Add>, cst::AddOp, std::vector<AddOpMult>,
                           Boxed<cst::Mult>, cst::MultOp, std::vector<MultOpUnary>, Boxed<cst::Unary>,
                           Boxed<cst::Member>, Boxed<cst::MemAccess>, NodeList<cst::MemAccess>,
                           Boxed<cst::Primary>, Boxed<cst::RecInit>, NodeList<cst::RecInit>,
                           Boxed<cst::VariableDef>, NodeList<cst::VariableDef>, Boxed<cst::Annotation>,
                           NodeList<cst::Annotation>, Boxed<cst::Cond>, NodeList<cst::Cond>, Boxed<cst::Policy>>;

// A node as a stack value, in a new box.
template <class T>
Value node_value(cst::Node<T> node) {
  return Boxed<T>{std::make_unique<cst::Node<T>>(std::move(node))};
}

// The emptied boxes of one parse, reused for the nodes built next: every reduction empties
// boxes and fills new ones, and reusing them keeps a long parse from churning the allocator.
// The spares of each kind sit in a fixed array, so keeping them allocates nothing either.
class BoxPool {
 public:
  template <class T>
  Value value(cst::Node<T> node) {
    auto& spare = std::get<Spares<T>>(spares_);
    if (spare.count == 0) return node_value(std::move(node));
    std::unique_ptr<cst::Node<T>> box = std::move(spare.boxes[--spare.count]);
    *box = std::move(node);
    return Boxed<T>{std::move(box)};
  }

  template <class T>
  void give_back(std::unique_ptr<cst::Node<T>> box) {
    auto& spare = std::get<Spares<T>>(spares_);
    if (box && spare.count < spares_per_type) spare.boxes[spare.count++] = std::move(box);
  }

 private:
  // Enough for the nodes of one kind that a reduction empties at once, and a few more.
  static constexpr std::size_t spares_per_type = 8;
  template <class T>
  struct Spares {
    std::array<std::unique_ptr<cst::Node<T>>, spares_per_type> boxes;
    std::size_t count = 0;
  };
  std::tuple<Spares<cst::Ident>, Spares<cst::Name>, Spares<cst::Ref>, Spares<cst::RefInit>, Spares<cst::Literal>,
             Spares<cst::Str>, Spares<cst::Slot>, Spares<cst::Expr>, Spares<cst::Or>, Spares<cst::And>,
             Spares<cst::Relation>, Spares<cst::Add>, Spares<cst::Mult>, Spares<cst::Unary>, Spares<cst::Member>,
             Spares<cst::MemAccess>, Spares<cst::Primary>, Spares<cst::RecInit>, Spares<cst::VariableDef>,
             Spares<cst::Annotation>, Spares<cst::Cond>, Spares<cst::Policy>>
      spares_;
};

using UserError = cst::Node<std::string>;
using Entry = lr::StackEntry<Value>;

// The grammar's tables: the shared production list and the automaton of each start symbol.
const lr::Grammar& policy_tables();
const lr::Automaton& policy_start_automaton();
const lr::Automaton& ident_start_automaton();
const lr::Automaton& name_start_automaton();
const lr::Automaton& ref_start_automaton();

class Binding {
 public:
  using Value = grammar::Value;
  using UserError = grammar::UserError;

  // `errors` receives the entries of repaired syntax errors as their productions reduce.
  Binding(const lr::Grammar& tables, SourceText src, std::vector<lr::RecoveryEntry>& errors)
      : arena_(src->size()), tables_(tables), src_(std::move(src)), text_(*src_), errors_(errors) {}

  Value token_value(const lr::Token& token) const {
    return TokenText{text_.substr(token.start, token.end - token.start)};
  }
  Value error_value(lr::RecoveryEntry&& entry) const {
    return Recovered{std::make_unique<lr::RecoveryEntry>(std::move(entry))};
  }

  std::expected<Value, lr::ReduceFailure<UserError>> reduce(std::size_t production, std::span<Entry> popped,
                                                            std::size_t start, std::size_t end);

 private:
  Loc loc(std::size_t start, std::size_t end) const { return Loc::make(start, end, src_); }

  // A tree node at `location`; a level held in a box of its own gets its box from the arena.
  template <class T>
  cst::Node<T> make(T value, Loc location) {
    if constexpr (cst::held_on_heap<T>) {
      return cst::Node<T>{cst::HeapOptional<T>(std::move(value), arena_), std::move(location)};
    } else {
      return cst::Node<T>::with_loc(std::move(value), std::move(location));
    }
  }

  // First, so that it closes last: the boxes of the tree outlive the parse anyway.
  cst::BoxArena arena_;
  const lr::Grammar& tables_;
  BoxPool boxes_;
  SourceText src_;
  std::string_view text_;
  std::vector<lr::RecoveryEntry>& errors_;
};

// Feeds the driver from the token matcher.
class MatcherTokens {
 public:
  explicit MatcherTokens(std::string_view text) : matcher_(text) {}
  lr::LexStep next();

 private:
  TokenMatcher matcher_;
};

}  // namespace orvane_policy_core::parser::grammar
