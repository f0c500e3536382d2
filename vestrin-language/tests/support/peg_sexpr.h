#pragma once
// Writes parse trees and failure reports as S-expressions, so grammar tests can state a whole
// expected outcome on one line.
//
// A node is `(rule start..end children...)`; a node without children shows its text quoted in
// place of the children: `(number 4..7 "007")`. A node whose only child has exactly the same
// span is written as a chain `outer/inner`, e.g. `(rel/add 0..1 ...)`; the chain is lossless
// (every node in it has exactly one child and the same span) and keeps expression ladders short.
// A failure is `(fail position (expected names...) (unexpected names...))`, or
// `(fail position recursion-limit)` when the text nested too deeply, or
// `(internal-error "detail")` when the parse could not run.
#include <string>
#include <string_view>

#include "vestrin_language/peg/peg.h"

namespace vestrin_language::peg::testing {

inline void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
}

inline void append_span(std::string& out, std::size_t start, std::size_t end) {
  out += std::to_string(start);
  out += "..";
  out += std::to_string(end);
}

// Iterative, so that trees of any depth print without deep recursion.
inline std::string to_sexpr(const ParseTree& tree, const Grammar& grammar) {
  struct Pending {
    Node node;
    bool close;  // true: write the closing parenthesis of a node already opened
  };
  std::string out;
  std::vector<Pending> stack;
  std::vector<Node> top(tree.top_level().begin(), tree.top_level().end());
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back({*it, false});
  bool first = true;
  while (!stack.empty()) {
    Pending item = stack.back();
    stack.pop_back();
    if (item.close) {
      out += ')';
      continue;
    }
    if (!first && out.back() != '(') out += ' ';
    first = false;
    Node node = item.node;
    out += '(';
    out += grammar.rule_name(node.rule());
    while (node.child_count() == 1) {
      Node only = *node.first_child();
      if (only.start() != node.start() || only.end() != node.end()) break;
      node = only;
      out += '/';
      out += grammar.rule_name(node.rule());
    }
    out += ' ';
    append_span(out, node.start(), node.end());
    if (node.child_count() == 0) {
      out += ' ';
      append_quoted(out, node.text());
      out += ')';
      continue;
    }
    stack.push_back({node, true});
    std::vector<Node> children(node.children().begin(), node.children().end());
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
  }
  return out;
}

inline std::string to_sexpr(const FailureReport& report, const Grammar& grammar) {
  if (report.internal_error) {
    std::string out = "(internal-error ";
    append_quoted(out, report.internal_error->detail());
    return out + ")";
  }
  std::string out = "(fail " + std::to_string(report.position);
  if (report.recursion_limit_reached) return out + " recursion-limit)";
  auto list = [&](std::string_view label, const std::vector<RuleId>& rules) {
    out += " (";
    out += label;
    for (RuleId rule : rules) {
      out += ' ';
      out += grammar.rule_name(rule);
    }
    out += ')';
  };
  list("expected", report.expected);
  list("unexpected", report.unexpected);
  return out + ")";
}

inline std::string to_sexpr(const ParseResult& result, const Grammar& grammar) {
  return result ? to_sexpr(*result, grammar) : to_sexpr(result.error(), grammar);
}

}  // namespace vestrin_language::peg::testing
