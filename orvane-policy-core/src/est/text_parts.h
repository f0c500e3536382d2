#pragma once
// The pieces both policy text printers share (the one over the policy tree and the one straight
// over the data-model tree), so the two write the same text by construction: quoting, bounded
// lists, and the walk down a chain of first operands.
#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/est/expr_printer.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::est::text_parts {

using Result = std::expected<void, PrintError>;
using Limit = std::optional<std::size_t>;

inline void quoted(std::string& out, std::string_view text) {
  out += '"';
  kernel::escape_debug_to(out, text);
  out += '"';
}

// An attribute name or key, bare when it is a normalized identifier.
inline void ident_or_quoted(std::string& out, std::string_view name) {
  if (ast::is_normalized_ident(name)) {
    out += name;
  } else {
    quoted(out, name);
  }
}

// "[a, b, ..]": at most `limit` items, each followed by ", " when some are left out.
template <class Sink, class Range, class Print>
Result bounded_list(Sink& out, const Range& items, Limit limit, char open, char close, Print print) {
  out += open;
  std::size_t count = static_cast<std::size_t>(std::distance(items.begin(), items.end()));
  if (limit && count > *limit) {
    std::size_t i = 0;
    for (const auto& item : items) {
      if (i++ == *limit) break;
      if (auto r = print(item); !r) return r;
      out += ", ";
    }
    out += "..";
  } else {
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ", ";
      first = false;
      if (auto r = print(item); !r) return r;
    }
  }
  out += close;
  return {};
}

// The first operand of a node that is written before the rest of it, and how: in operand
// position, or in full (the operand of `-(...)`, unbounded).
template <class Node>
struct FirstOperand {
  const Node* child;
  bool full;
};

// Where a printer is in the tree: how deeply the expression being printed nests (a count, so
// whether a tree prints depends on the tree alone), and the nodes whose first operand is being
// written, kept here so one print allocates them once.
template <class Node>
struct ChainState {
  std::size_t depth = 0;
  // The nodes the printer may still write, each use of a shared node counted; past them it fails
  // with `PrintError::node_limit()`.
  std::size_t nodes_left = static_cast<std::size_t>(-1);
  // The longest the text being written may grow: past it, at the next node, the printer fails
  // with `PrintError::node_limit()` too (one node's own text at most is written beyond it).
  std::size_t text_limit = static_cast<std::size_t>(-1);
  struct Pending {
    const Node* node;
    Limit limit;
    bool closes_paren;
  };
  std::vector<Pending> pending;
};

// A chain of first operands (`((a + b) + c) + d`, `((x.a).b).c`, `!(!(x))`) is written
// without recursion: down the chain, each node's text before its first operand; the node at
// the bottom; then back up, each node's text after it. Only the other operands recurse, each
// one level deeper, except the last operand of the outermost node when its text ends with it
// (the `else` branch of `if`): that one is written in the same loop, so an `else if` chain of
// any length prints without a frame per level. The text is the same as writing each node around
// its operands' texts.
//
// `parts` gives `first_operand(node)` (an optional `FirstOperand<Node>`), `is_compound(node)`,
// `before(node)`, `leaf(node, limit)`, `after(node, limit)`, `last_operand(node)` (the operand
// the node's text ends with, or null) and `after_but_last(node, limit)` (`after` without that
// operand), and `text` is where it writes.
template <class Node, class Parts>
Result write_chain(ChainState<Node>& state, std::string& text, const Node& expr, Limit limit, Parts& parts) {
  if (state.depth >= max_print_nesting || kernel::stack_is_low()) {
    return std::unexpected(PrintError::recursion_limit());
  }
  ++state.depth;
  const std::size_t base = state.pending.size();
  const Node* current = &expr;
  Limit current_limit = limit;
  // The parentheses opened around last operands written in the loop, closed at the end.
  std::size_t open_tails = 0;
  Result result;
  while (true) {
    while (true) {
      if (state.nodes_left == 0 || text.size() > state.text_limit) {
        result = std::unexpected(PrintError::node_limit());
        break;
      }
      --state.nodes_left;
      auto first = parts.first_operand(*current);
      if (!first) {
        result = parts.leaf(*current, current_limit);
        break;
      }
      parts.before(*current);
      const bool parens = !first->full && parts.is_compound(*first->child);
      if (parens) text += '(';
      state.pending.push_back({current, current_limit, parens});
      current = first->child;
      if (first->full) current_limit = std::nullopt;
    }
    while (result && state.pending.size() > base + 1) {
      const auto level = state.pending.back();
      state.pending.pop_back();
      if (level.closes_paren) text += ')';
      result = parts.after(*level.node, level.limit);
    }
    if (!result || state.pending.size() == base) break;
    const auto outermost = state.pending.back();
    state.pending.pop_back();
    if (outermost.closes_paren) text += ')';
    const Node* last = parts.last_operand(*outermost.node);
    if (last == nullptr) {
      result = parts.after(*outermost.node, outermost.limit);
      break;
    }
    result = parts.after_but_last(*outermost.node, outermost.limit);
    if (!result) break;
    if (parts.is_compound(*last)) {
      text += '(';
      ++open_tails;
    }
    current = last;
    current_limit = outermost.limit;
  }
  if (result) text.append(open_tails, ')');
  state.pending.resize(base);
  --state.depth;
  return result;
}

}  // namespace orvane_policy_core::est::text_parts
