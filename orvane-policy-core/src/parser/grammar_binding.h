#pragma once
// What the policy grammar's symbol stack holds, and the reductions that build syntax tree nodes
// from it. Shared by the four start symbols: a production reduces the same way in each.
#include <cstddef>
#include <expected>
#include <span>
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

template <class T>
using NodeList = std::vector<cst::Node<T>>;
using RelOpAdd = std::pair<cst::RelOp, cst::Node<cst::Add>>;
using AddOpMult = std::pair<cst::AddOp, cst::Node<cst::Mult>>;
using MultOpUnary = std::pair<cst::MultOp, cst::Node<cst::Unary>>;

// Every kind of symbol value. A reduction checks the kind of each value it takes.
using Value = std::variant<TokenText, lr::RecoveryEntry, SignRun,
                           cst::Node<cst::Ident>, NodeList<cst::Ident>, cst::Node<cst::Name>, cst::Node<cst::Ref>,
                           cst::Node<cst::RefInit>, NodeList<cst::RefInit>, cst::Node<cst::Literal>,
                           cst::Node<cst::Str>, cst::Node<cst::Slot>,
                           cst::Node<cst::Expr>, NodeList<cst::Expr>, cst::Node<cst::Or>, cst::Node<cst::And>,
                           NodeList<cst::And>, cst::Node<cst::Relation>, NodeList<cst::Relation>,
                           cst::RelOp, std::vector<RelOpAdd>, cst::Node<cst::Add>, cst::AddOp, std::vector<AddOpMult>,
                           cst::Node<cst::Mult>, cst::MultOp, std::vector<MultOpUnary>, cst::Node<cst::Unary>,
                           cst::Node<cst::Member>, cst::Node<cst::MemAccess>, NodeList<cst::MemAccess>,
                           cst::Node<cst::Primary>, cst::Node<cst::RecInit>, NodeList<cst::RecInit>,
                           cst::Node<cst::VariableDef>, NodeList<cst::VariableDef>, cst::Node<cst::Annotation>,
                           NodeList<cst::Annotation>, cst::Node<cst::Cond>, NodeList<cst::Cond>,
                           cst::Node<cst::Policy>>;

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
      : tables_(tables), src_(std::move(src)), text_(*src_), errors_(errors) {}

  Value token_value(const lr::Token& token) const {
    return TokenText{text_.substr(token.start, token.end - token.start)};
  }
  Value error_value(lr::RecoveryEntry&& entry) const { return std::move(entry); }

  std::expected<Value, lr::ReduceFailure<UserError>> reduce(std::size_t production, std::span<Entry> popped,
                                                            std::size_t start, std::size_t end);

 private:
  Loc loc(std::size_t start, std::size_t end) const { return Loc::make(start, end, src_); }

  const lr::Grammar& tables_;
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
