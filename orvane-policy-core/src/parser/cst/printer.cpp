/*
 * Turns a syntax tree value back into source text and writes it to a sink piece by piece. `run`
 * pops one piece at a time and hands it to `emit`, which either writes it or calls the matching
 * `expand` overload. An `expand` writes nothing itself: it lists the value's pieces in `pieces_`,
 * and `emit` moves them onto the stack. Tree values travel as pointers, so the tree must stay
 * alive and unchanged while printing runs. A refused write ends the run with false, and text
 * already written stays in the sink.
 */
#include <charconv>
#include <vector>

#include "orvane_policy_core/parser/cst_printer.h"

namespace orvane_policy_core::parser::cst {
namespace {

constexpr std::string_view absent_text = "[error]";

// A piece still to be written: fixed text, a run of one sign, a number, or a tree value that
// expands into further pieces.
struct Repeat {
  char sign;
  std::size_t count;
};
using Piece = std::variant<std::string_view, Repeat, std::uint64_t, Printable>;

// Prints from an explicit stack: each value pushes its pieces (in reverse, so they pop in
// order), so depth costs heap, not call stack.
class Printer {
 public:
  explicit Printer(TextSink& sink) : sink_(sink) {}

  bool run(Printable root) {
    stack_.emplace_back(root);
    while (!stack_.empty()) {
      // The piece is copied out before the pop, because `emit` may grow `stack_` and move its
      // storage, which would leave a reference dangling.
      Piece piece = stack_.back();
      stack_.pop_back();
      if (!emit(piece)) return false;
    }
    return true;
  }

 private:
  TextSink& sink_;
  std::vector<Piece> stack_;
  std::vector<Piece> pieces_;  // the pieces of the value being expanded, in writing order

  bool emit(const Piece& piece) {
    // Empty text counts as written without calling the sink, so a sink never sees an empty piece
    // from here.
    if (const auto* text = std::get_if<std::string_view>(&piece)) return text->empty() || sink_.write(*text);
    if (const auto* run = std::get_if<Repeat>(&piece)) {
      for (std::size_t i = 0; i < run->count; ++i)
        if (!sink_.write(std::string_view(&run->sign, 1))) return false;
      return true;
    }
    if (const auto* number = std::get_if<std::uint64_t>(&piece)) {
      // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes suffice and the
      // conversion's error code needs no check.
      char buffer[24];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
      return sink_.write(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }
    // One buffer serves every expansion, which works because expansions never nest: `value` merely
    // records a pointer, and the child is expanded in a later `emit`.
    pieces_.clear();
    std::visit([&](const auto* value) { expand(*value); }, std::get<Printable>(piece));
    // For `a || b` the pieces are a, " || ", b, pushed as b, " || ", a. So a pops first, and
    // whatever it expands into lands above " || " and is written before it.
    stack_.insert(stack_.end(), pieces_.rbegin(), pieces_.rend());
    return true;
  }

  void text(std::string_view t) { pieces_.emplace_back(t); }
  template <class T>
  void value(const T& v) { pieces_.emplace_back(Printable(&v)); }
  // Children always print through their optional value.
  template <class T>
  void child(const Node<T>& n) {
    // A node without a value prints the placeholder and printing carries on, so a damaged tree
    // still gives output for its other parts.
    if (n.node) value(*n.node);
    else text(absent_text);
  }
  // The separator goes before each element but the first: three elements give two separators, and
  // an empty list gives none.
  template <class List>
  void separated(const List& list, std::string_view separator) {
    bool first = true;
    for (const auto& n : list) {
      if (!first) text(separator);
      first = false;
      child(n);
    }
  }

  void expand(const Expr& e) {
    // This check must come before `e.data()` below, which is reached just when the expression is
    // present.
    if (!e.impl.expr) return text(absent_text);
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, ExprData::If>) {
            text("if ");
            child(alt.condition);
            text(" then ");
            child(alt.then_branch);
            text(" else ");
            child(alt.else_branch);
          } else {
            child(alt);
          }
        },
        e.data().value);
  }
  void expand(const Or& v) {
    child(v.initial);
    for (const auto& n : v.extended) {
      text(" || ");
      child(n);
    }
  }
  void expand(const And& v) {
    child(v.initial);
    for (const auto& n : v.extended) {
      text(" && ");
      child(n);
    }
  }
  template <class Op, class T>
  void operator_chain(const Node<T>& initial, const std::vector<std::pair<Op, Node<T>>>& extended) {
    child(initial);
    // `op` must be bound by reference: `value` keeps its address until a later `emit`, so a copy
    // made by the loop would be gone by then.
    for (const auto& [op, n] : extended) {
      text(" ");
      value(op);
      text(" ");
      child(n);
    }
  }
  void expand(const Relation& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, Relation::Common>) {
            operator_chain(alt.initial, alt.extended);
          } else if constexpr (std::is_same_v<A, Relation::Has>) {
            child(alt.target);
            text(" has ");
            child(alt.field);
          } else if constexpr (std::is_same_v<A, Relation::Like>) {
            child(alt.target);
            text(" like ");
            child(alt.pattern);
          } else {
            child(alt.target);
            text(" is ");
            child(alt.entity_type);
            if (alt.in_entity) {
              text(" in ");
              child(*alt.in_entity);
            }
          }
        },
        v.value);
  }
  void expand(const RelOp& op) {
    // Indexed by the enumerator's number, so the order must match the enum, and a new operator
    // needs its text here or the lookup runs past the array.
    static constexpr std::string_view texts[] = {"<", "<=", ">=", ">", "!=", "==", "in", "="};
    text(texts[static_cast<std::size_t>(op)]);
  }
  void expand(const Add& v) { operator_chain(v.initial, v.extended); }
  void expand(const AddOp& op) { text(op == AddOp::Plus ? "+" : "-"); }
  void expand(const Mult& v) { operator_chain(v.initial, v.extended); }
  void expand(const MultOp& op) {
    static constexpr std::string_view texts[] = {"*", "/", "%"};
    text(texts[static_cast<std::size_t>(op)]);
  }
  void expand(const Unary& v) {
    if (v.op) value(*v.op);
    child(v.item);
  }
  void expand(const NegOp& op) {
    // The over-limit forms keep no count; ten signs parse back as the same form.
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          // The run stays a single piece until it is written: a count of 3 gives `!!!`, and a
          // count of 0 gives nothing.
          if constexpr (std::is_same_v<A, NegOp::Bang>) pieces_.emplace_back(Repeat{'!', alt.count});
          else if constexpr (std::is_same_v<A, NegOp::OverBang>) text("!!!!!!!!!!");
          else if constexpr (std::is_same_v<A, NegOp::Dash>) pieces_.emplace_back(Repeat{'-', alt.count});
          else text("----------");
        },
        op.value);
  }
  void expand(const Member& v) {
    child(v.item);
    for (const auto& n : v.access) child(n);
  }
  void expand(const MemAccess& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, MemAccess::Field>) {
            text(".");
            child(alt.name);
          } else if constexpr (std::is_same_v<A, MemAccess::Call>) {
            text("(");
            separated(alt.args, ", ");
            text(")");
          } else {
            text("[");
            child(alt.index);
            text("]");
          }
        },
        v.value);
  }
  void expand(const Primary& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          // Parentheses come from the tree: an expression nested in a primary gets them back here,
          // and no other `expand` works out precedence.
          if constexpr (std::is_same_v<A, Node<Expr>>) {
            text("(");
            child(alt);
            text(")");
          } else if constexpr (std::is_same_v<A, Primary::EList>) {
            text("[");
            separated(alt.elements, ", ");
            text("]");
          } else if constexpr (std::is_same_v<A, Primary::RInits>) {
            text("{");
            separated(alt.entries, ", ");
            text("}");
          } else {
            child(alt);
          }
        },
        v.value);
  }
  void expand(const RecInit& v) {
    child(v.key);
    text(": ");
    child(v.value);
  }
  void expand(const RefInit& v) {
    child(v.field);
    text(": ");
    child(v.value);
  }
  void expand(const Name& v) {
    // Each path part brings its own `::`, so parts A and B with name C give `A::B::C`, and an
    // empty path gives just `C`.
    for (const auto& n : v.path) {
      child(n);
      text("::");
    }
    child(v.name);
  }
  void expand(const Ref& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          child(alt.path);
          if constexpr (std::is_same_v<A, Ref::Uid>) {
            text("::");
            child(alt.eid);
          } else {
            text("::{");
            separated(alt.rinits, ", ");
            text("}");
          }
        },
        v.value);
  }
  void expand(const Literal& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, Literal::True>) text("true");
          else if constexpr (std::is_same_v<A, Literal::False>) text("false");
          else if constexpr (std::is_same_v<A, Literal::Num>) pieces_.emplace_back(alt.value);
          else child(alt);
        },
        v.value);
  }
  void expand(const Str& v) {
    text("\"");
    // The body goes out exactly as the tree stores it; nothing is escaped or decoded between the
    // quotes.
    text(v.text);
    text("\"");
  }
  void expand(const Slot& v) {
    switch (v.kind) {
      case Slot::Kind::Principal: return text("?principal");
      case Slot::Kind::Resource: return text("?resource");
      case Slot::Kind::Other: return text(v.text);
    }
  }
  void expand(const Ident& v) { text(v.spelling()); }
  void expand(const VariableDef& v) {
    child(v.variable);
    if (v.unused_type_name) {
      text(": ");
      child(*v.unused_type_name);
    }
    if (v.entity_type) {
      text(" is ");
      child(*v.entity_type);
    }
    // The optional parts keep this fixed order, each bringing its own leading text, so an absent
    // one leaves no stray space.
    if (v.ineq) {
      text(" ");
      value(v.ineq->first);
      text(" ");
      child(v.ineq->second);
    }
  }
};

}  // namespace

// Each call gets a fresh printer, so no pieces carry over from an earlier print that stopped
// early.
bool print_value(TextSink& sink, Printable value) { return Printer(sink).run(value); }

bool print_absent(TextSink& sink) { return sink.write(absent_text); }

}  // namespace orvane_policy_core::parser::cst
