#pragma once
// The pieces both policy text printers share (the one over the policy tree and the one straight
// over the data-model tree), so the two write the same text by construction: quoting, bounded
// lists, calls, and the walk over the tree from an explicit stack.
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

// What a node's next step goes on with: the child to write next (written in operand position,
// parenthesised when compound, or whole), or none when the node's text is complete.
template <class Node>
struct Next {
  const Node* child = nullptr;
  Limit limit;
  bool as_operand = false;
};

template <class Node>
Next<Node> operand_next(const Node& child, Limit limit) {
  return Next<Node>{&child, limit, true};
}
template <class Node>
Next<Node> whole_next(const Node& child, Limit limit) {
  return Next<Node>{&child, limit, false};
}
template <class Node>
Next<Node> done() {
  return Next<Node>{};
}

// A node being written: how many of its children are written (`stage`), where a walk over its
// record fields is (`cursor`), and whether it closes a parenthesis of its parent's.
template <class Node, class Cursor>
struct Frame {
  const Node* node;
  Limit limit;
  std::size_t stage;
  Cursor cursor;
  bool closes_paren;
};

// Where a printer is in the tree: the nodes being written, innermost last, kept here so one
// print allocates them once. The whole walk is this explicit stack, so a tree of any depth
// prints without a native frame per level.
template <class Node, class Cursor>
struct WriterState {
  // The nodes the printer may still write, each use of a shared node counted; past them it fails
  // with `PrintError::node_limit()`.
  std::size_t nodes_left = static_cast<std::size_t>(-1);
  // The longest the text being written may grow: past it, at the next node, the printer fails
  // with `PrintError::node_limit()` too (one node's own text at most is written beyond it).
  std::size_t text_limit = static_cast<std::size_t>(-1);
  std::vector<Frame<Node, Cursor>> frames;
};

// A set's or record's step: "[a, b, ..]" with at most `frame.limit` items, each followed by
// ", " when some are left out. `item(index)` writes what precedes item `index` (a record's key)
// and gives it.
template <class Node, class Cursor, class Item>
std::expected<Next<Node>, PrintError> list_step(std::string& out, Frame<Node, Cursor>& frame, std::size_t count,
                                                char open, char close, Item item) {
  const std::size_t k = frame.stage++;
  const bool cut = frame.limit && count > *frame.limit;
  const std::size_t shown = cut ? *frame.limit : count;
  if (k == 0) {
    out += open;
  } else if (cut) {
    out += ", ";
  }
  if (k < shown) {
    if (k > 0 && !cut) out += ", ";
    return whole_next(item(k), frame.limit);
  }
  if (cut) out += "..";
  out += close;
  return done<Node>();
}

// A call's step: `name(a, b)`, or `a.name(b)` in method style (the receiver in operand position
// under the frame's limit, the listed arguments whole and unbounded).
template <class Node, class Cursor, class Args>
std::expected<Next<Node>, PrintError> call_step(std::string& out, Frame<Node, Cursor>& frame, std::string_view name,
                                                bool method_style, const Args& args) {
  const std::size_t k = frame.stage++;
  const bool method = method_style && !args.empty();
  const std::size_t first_listed = method ? 1 : 0;
  if (method && k == 0) return operand_next(args.front(), frame.limit);
  if (k == first_listed) {
    if (method) out += '.';
    out += name;
    out += '(';
  }
  if (k < args.size()) {
    if (k > first_listed) out += ", ";
    return whole_next(args[k], std::nullopt);
  }
  out += ')';
  return done<Node>();
}

// Writes `root` and everything under it from the explicit stack in `state`: each step of the
// innermost node writes its text up to its next child (`parts.step(frame)`), which is then
// entered, parenthesised when it stands as a compound operand (`parts.is_compound(node)`).
// Every node entered counts against `state.nodes_left` and `state.text_limit`.
template <class Node, class Cursor, class Parts>
Result write_tree(WriterState<Node, Cursor>& state, std::string& text, const Node& root, Limit limit, Parts& parts) {
  auto& frames = state.frames;
  const std::size_t base = frames.size();
  const auto enter = [&](const Node& node, Limit node_limit, bool parens) -> Result {
    if (state.nodes_left == 0 || text.size() > state.text_limit) return std::unexpected(PrintError::node_limit());
    --state.nodes_left;
    if (parens) text += '(';
    frames.push_back({&node, node_limit, 0, Cursor{}, parens});
    return {};
  };
  Result result = enter(root, limit, false);
  while (result && frames.size() > base) {
    auto next = parts.step(frames.back());
    if (!next) {
      result = std::unexpected(std::move(next.error()));
      break;
    }
    if (next->child == nullptr) {
      if (frames.back().closes_paren) text += ')';
      frames.pop_back();
      continue;
    }
    result = enter(*next->child, next->limit, next->as_operand && parts.is_compound(*next->child));
  }
  frames.resize(base);
  return result;
}

}  // namespace orvane_policy_core::est::text_parts
