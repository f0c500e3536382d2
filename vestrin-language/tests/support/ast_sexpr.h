/*
 * Turns an expression tree into one line of text by recursion: `to_sexpr` picks a form by node
 * kind, prints the node's span, then calls itself on the children in a fixed order. Strings pass
 * through shared quoting helpers, and temporal conditions go to their own printer. Recursion
 * follows the depth of the tree, so extremely deep trees can exhaust the stack.
 */
#pragma once
// Writes Vestrin syntax trees as S-expressions with spans, so builder tests can state a whole
// expected tree on one line: `(Or@0..6 principal@0..9 true@5..6)`. A leaf is its value and span;
// a node is `(Kind@start..end children...)`. Temporal blocks show their spans and condition.
#include <string>

#include "orvane_policy_core/kernel/text_escape.h"
#include "vestrin_language/ast/ast.h"

namespace vestrin_language::ast::testing {

inline std::string span_text(const Span& s) { return "@" + std::to_string(s.start) + ".." + std::to_string(s.end); }

inline std::string sq(std::string_view text) {
  return "\"" + orvane_policy_core::kernel::escape_debug(text) + "\"";
}

// A wildcard prints as a bare `*` and a literal star as `\*`, so a wildcard followed by a literal
// star gives `"*\*"` and the two can't be confused.
inline std::string pattern_text(const std::vector<orvane_policy_core::ast::PatternElem>& pattern) {
  std::string out;
  for (const auto& e : pattern) {
    if (e.is_wildcard()) {
      out += '*';
    } else if (*e.as_char() == U'*') {
      out += "\\*";
    } else {
      orvane_policy_core::kernel::escape_debug_char_to(out, *e.as_char());
    }
  }
  return "\"" + out + "\"";
}

inline std::string to_sexpr(const Expr& e) {
  const std::string at = span_text(e.span);
  return e.kind.visit(
      [&](const auto& node) -> std::string {
        using T = std::remove_cvref_t<decltype(node)>;
        // Puts a space before each element, so the result can follow the span directly and an
        // empty list adds nothing: an empty set at 0..2 prints `(Set@0..2)`.
        auto list = [&](const std::vector<Expr>& xs) {
          std::string out;
          for (const auto& x : xs) out += " " + to_sexpr(x);
          return out;
        };
        if constexpr (std::is_same_v<T, ExprKind::Lit>) {
          // String values are quoted and escaped; other literals print as their plain value, so
          // the string `true` and the boolean stay distinct.
          if (auto* s = node.value.as_string()) return sq(*s) + at;
          return node.value.to_string() + at;
        } else if constexpr (std::is_same_v<T, ExprKind::Var>) {
          return std::string(to_string(node.var)) + at;
        } else if constexpr (std::is_same_v<T, ExprKind::Slot>) {
          return std::string(to_string(node.slot)) + at;
        } else if constexpr (std::is_same_v<T, ExprKind::Param>) {
          return "?" + node.name + at;
        } else if constexpr (std::is_same_v<T, ExprKind::Temporal>) {
          // The body span is printed as well because spans inside the condition may count from the
          // body's start: with `body@25..91`, an inner `0..66` ends at 25 + 66 = 91 in the source.
          return "(Temporal" + at + " body" + span_text(node.body_span) + " " +
                 extension::temporal::ast::to_sexpr(node.condition) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Unary>) {
          return "(" + std::string(to_string(node.op)) + at + " " + to_sexpr(*node.operand) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Binary>) {
          return "(" + std::string(to_string(node.op)) + at + " " + to_sexpr(*node.lhs) + " " + to_sexpr(*node.rhs) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::GetAttr>) {
          return "(GetAttr" + at + " " + to_sexpr(*node.receiver) + " " + sq(node.attr) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Has>) {
          std::string out = "(Has" + at + " " + to_sexpr(*node.receiver);
          for (const auto& p : node.path) out += " " + sq(p);
          return out + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Like>) {
          return "(Like" + at + " " + to_sexpr(*node.receiver) + " " + pattern_text(node.pattern) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Is>) {
          // The `in` operand is optional; without it the node has one child fewer, with no
          // placeholder.
          return "(Is" + at + " " + to_sexpr(*node.receiver) + " " + node.entity_type.get().to_string() +
                 (node.in ? " " + to_sexpr(*node.in) : std::string()) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::If>) {
          return "(If" + at + " " + to_sexpr(*node.cond) + " " + to_sexpr(*node.then) + " " + to_sexpr(*node.else_) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Set>) {
          return "(Set" + at + list(node.elements) + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Record>) {
          std::string out = "(Record" + at;
          for (const auto& [k, v] : node.entries) out += " (" + sq(k) + " " + to_sexpr(v) + ")";
          return out + ")";
        } else if constexpr (std::is_same_v<T, ExprKind::Call>) {
          return "(Call" + at + " " + sq(node.name) + list(node.args) + ")";
        } else {
          // Takes every kind not matched above, so a newly added kind needs its own branch before
          // this one; without it, the code compiles only if that kind also has `receiver`, `name`
          // and `args`, and would then print as a method call.
          return "(MethodCall" + at + " " + to_sexpr(*node.receiver) + " " + sq(node.name) + list(node.args) + ")";
        }
      });
}

}  // namespace vestrin_language::ast::testing
