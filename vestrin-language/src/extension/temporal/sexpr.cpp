// The debug form of the temporal tree. Written with an explicit work stack: every node pushes
// its pieces (texts and child nodes) in reverse, so the stack pops them in text order.
#include <string>
#include <variant>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace vestrin_language::extension::temporal::ast {
namespace {

using Piece = std::variant<std::string, const Condition*, const AggExpr*, const Term*, const Call*>;

std::string span_text(Span span) {
  return std::to_string(span.start) + ".." + std::to_string(span.end);
}

// A second span of a node (a refinement's, a call's, a predicate's) shows only when it differs
// from the condition's own.
std::string extra_span(Span own, Span inner) {
  // With a condition at 0..20 and an inner span of 0..12 this gives `@0..12`; equal spans give
  // nothing.
  return own == inner ? std::string() : "@" + span_text(inner);
}

// Depends on the order of the variant's alternatives: Plain, Param, Binder. If they are reordered,
// std::get throws instead of writing the wrong sigil.
std::string slot_text(const BinderSlot& slot) {
  switch (slot.kind.index()) {
    case 0: return std::get<Plain>(slot.kind).name;
    case 1: return "?" + std::get<Param>(slot.kind).name;
    default: return "$" + std::get<Binder>(slot.kind).name;
  }
}

std::string binder_text(const TypedBinder& binder) {
  return "(" + slot_text(binder.slot) + ": " + binder.ty.render() + ")";
}

// Anything but an Interval is taken to be a Param; a third alternative would make std::get throw.
std::string within_text(const WithinSpec& within) {
  if (const auto* interval = std::get_if<Interval>(&within.kind)) return interval->render();
  return "?" + std::get<Param>(within.kind).name;
}

// Turns one tree into text. Node pieces are borrowed pointers, so the tree must stay alive and
// unchanged until run returns. Nesting grows stack_ on the heap instead of the call stack, because
// the write overloads queue child nodes and do not call each other.
class Writer {
 public:
  std::string run(Piece root) {
    stack_.push_back(std::move(root));
    while (!stack_.empty()) {
      // The piece is moved out and popped before it is visited, since write pushes onto stack_ and
      // may reallocate it; a reference to the back element would dangle.
      Piece piece = std::move(stack_.back());
      stack_.pop_back();
      std::visit([this](const auto& item) { write(item); }, piece);
    }
    // Moves the text out, so a Writer serves a single run.
    return std::move(out_);
  }

 private:
  // Queues the pieces of one node in text order.
  void queue(std::vector<Piece> pieces) {
    // For pieces A, B, C the push order is C, B, A. A is popped first, and if it is a node its own
    // pieces land above B, so its whole subtree is written before B.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) stack_.push_back(std::move(*it));
  }

  // The one overload that appends to the output; the others only replace a node with its pieces.
  void write(const std::string& text) { out_ += text; }

  static void add_fields(std::vector<Piece>& pieces, const std::vector<NamedArg>& fields) {
    for (const NamedArg& field : fields) {
      pieces.emplace_back(" (" + field.path + " ");
      // Stores the address of the value inside the tree, which is why the loop binds by reference:
      // a copy would be gone before the piece is written.
      pieces.emplace_back(&field.value);
      pieces.emplace_back(")");
    }
  }

  void write(const Condition* condition) {
    const std::string span = span_text(condition->span);
    std::vector<Piece> pieces;
    // Starts a node as `(name start..end` and leaves it open; the closing parenthesis is added
    // once, after the chain of kinds.
    auto open = [&](std::string_view name) {
      pieces.emplace_back("(" + std::string(name) + " " + span);
    };
    auto child = [&](const Condition& c) {
      pieces.emplace_back(" ");
      pieces.emplace_back(&c);
    };
    // The chain has no final else, so a new condition kind would compile and write only a closing
    // parenthesis. Give each new kind its own branch.
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            open(std::is_same_v<K, And> ? "and" : "or");
            child(*kind.left);
            child(*kind.right);
          } else if constexpr (std::is_same_v<K, Not>) {
            open("not");
            child(*kind.body);
          } else if constexpr (std::is_same_v<K, Formerly>) {
            open("formerly");
            pieces.emplace_back(" " + within_text(kind.within));
            child(*kind.body);
          } else if constexpr (std::is_same_v<K, Previous>) {
            // A keyed node prints its key test last: `(keyed-previous S W body key)`.
            const Condition* key = key_of(kind);
            open(key != nullptr ? "keyed-previous" : "previous");
            pieces.emplace_back(" " + within_text(kind.within));
            child(*kind.body);
            if (key != nullptr) child(*key);
          } else if constexpr (std::is_same_v<K, Since>) {
            // The key changes the name and comes last: `(keyed-since S left W anchor key)`,
            // against `(since S left W anchor)` when key_of returns null.
            const Condition* key = key_of(kind);
            open(key != nullptr ? "keyed-since" : "since");
            child(*kind.left);
            pieces.emplace_back(" " + within_text(kind.within));
            child(*kind.anchor);
            if (key != nullptr) child(*key);
          } else if constexpr (std::is_same_v<K, Predicate>) {
            std::string action = orvane_policy_core::kernel::joined(kind.action_path, "::");
            // The separator is added only after a non-empty path: A and B with the id x give
            // `A::B::"x"`, while an empty path gives just `"x"`.
            if (!action.empty()) action += "::";
            pieces.emplace_back("(pred " + span + extra_span(condition->span, kind.span) + " " +
                                action + "\"" + kind.action_id + "\" " + kind.event_kind);
            add_fields(pieces, kind.args);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            open("cmp");
            pieces.emplace_back(" " + std::string(cmp_op_text(kind.op)) + " ");
            pieces.emplace_back(&kind.lhs);
            pieces.emplace_back(" ");
            pieces.emplace_back(&kind.rhs);
          } else if constexpr (std::is_same_v<K, Exists>) {
            open("exists");
            pieces.emplace_back(" " + binder_text(kind.binder));
            child(*kind.body);
          } else if constexpr (std::is_same_v<K, Tp>) {
            open("tp");
            pieces.emplace_back(" " + slot_text(kind.binder));
          } else if constexpr (std::is_same_v<K, Call>) {
            pieces.emplace_back(&kind);
            // A call that spans its whole condition is written as the call alone, and the early
            // return skips the shared closing parenthesis, which would otherwise be one too many.
            if (kind.span == condition->span) {
              queue(std::move(pieces));
              return;
            }
            // The wrapper keeps both spans visible: a condition at 0..8 around a call at 1..7
            // reads `(call-cond 0..8 (call 1..7 f))`. It goes in at the front because the call is
            // already in the list.
            pieces.insert(pieces.begin(), "(call-cond " + span + " ");
          } else if constexpr (std::is_same_v<K, Sigil>) {
            open("sigil");
            pieces.emplace_back(std::string(" ") + (kind.is_binder ? "$" : "?") + kind.name);
          } else if constexpr (std::is_same_v<K, Refined>) {
            pieces.emplace_back("(refined " + span + extra_span(condition->span, kind.span));
            child(*kind.base);
            add_fields(pieces, kind.fields);
          }
          // Closes whichever node was opened above; the bare call has already returned.
          pieces.emplace_back(")");
          queue(std::move(pieces));
        },
        condition->kind);
  }

  void write(const Call* call) {
    std::vector<Piece> pieces;
    pieces.emplace_back("(call " + span_text(call->span) + " " + call->name);
    for (const CallArg& arg : call->args) {
      pieces.emplace_back(" ");
      // Goes by the order of the argument's alternatives: condition, interval, term. An interval
      // is rendered to text at once, while the other two are queued as nodes.
      switch (arg.kind.index()) {
        case 0: pieces.emplace_back(std::get<Box<Condition>>(arg.kind).get()); break;
        case 1: pieces.emplace_back(std::get<Interval>(arg.kind).render()); break;
        default: pieces.emplace_back(&std::get<Term>(arg.kind)); break;
      }
    }
    pieces.emplace_back(")");
    queue(std::move(pieces));
  }

  void write(const AggExpr* aggregate) {
    const std::string span = span_text(aggregate->span);
    std::vector<Piece> pieces;
    // Joins all binders into one text piece, such as ` (for (x: T) (y: U))`, since they hold no
    // child conditions or terms to queue.
    auto binders = [&](const std::vector<TypedBinder>& list) {
      std::string out = " (for";
      for (const TypedBinder& binder : list) out += " " + binder_text(binder);
      pieces.emplace_back(out + ")");
    };
    if (const auto* sum = std::get_if<Sum>(&aggregate->kind)) {
      // The summed variable stands between the span and the binders: `(sum S x (for (x: T))
      // body)`. A count has no such variable.
      pieces.emplace_back("(sum " + span + " " + slot_text(sum->bound_var));
      binders(sum->binders);
      pieces.emplace_back(" ");
      pieces.emplace_back(sum->body.get());
    } else if (const auto* count = std::get_if<Count>(&aggregate->kind)) {
      pieces.emplace_back("(count " + span);
      binders(count->binders);
      pieces.emplace_back(" ");
      pieces.emplace_back(count->body.get());
    } else {
      // What is neither a sum nor a count must be a call. It is wrapped so that the aggregate's
      // span shows beside the call's own, even where the two are equal.
      pieces.emplace_back("(agg-call " + span + " ");
      pieces.emplace_back(&std::get<Call>(aggregate->kind));
    }
    pieces.emplace_back(")");
    queue(std::move(pieces));
  }

  void write(const Term* term) {
    std::vector<Piece> pieces;
    // Terms are written without a span. As with conditions there is no final else, so a new kind
    // of term without a branch would vanish from the output.
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, Long>) {
            pieces.emplace_back("(long " + std::to_string(kind.value) + ")");
          } else if constexpr (std::is_same_v<K, Decimal>) {
            pieces.emplace_back("(decimal \"" + kind.text + "\")");
          } else if constexpr (std::is_same_v<K, String>) {
            pieces.emplace_back("(string \"" + kind.as_written() + "\")");
          } else if constexpr (std::is_same_v<K, Bool>) {
            pieces.emplace_back(std::string("(bool ") + (kind.value ? "true" : "false") + ")");
          } else if constexpr (std::is_same_v<K, ContextField>) {
            pieces.emplace_back("(context " + orvane_policy_core::kernel::joined(kind.path, " ") + ")");
          } else if constexpr (std::is_same_v<K, ScopeField>) {
            pieces.emplace_back("(scope " + orvane_policy_core::kernel::joined(kind.path, " ") + ")");
          } else if constexpr (std::is_same_v<K, Var>) {
            pieces.emplace_back("(var " + kind.name + ")");
          } else if constexpr (std::is_same_v<K, Wildcard>) {
            pieces.emplace_back("*");
          } else if constexpr (std::is_same_v<K, Array>) {
            pieces.emplace_back("[");
            bool first = true;
            // Items are separated by single spaces, and an empty array gives `[]`. The loop takes
            // references because the queued addresses must point into the tree.
            for (const Term& item : *kind.items) {
              if (!first) pieces.emplace_back(" ");
              first = false;
              pieces.emplace_back(&item);
            }
            pieces.emplace_back("]");
          } else if constexpr (std::is_same_v<K, Agg>) {
            // An aggregate used as a term gets no wrapper of its own, so it reads the same as one
            // at the top.
            pieces.emplace_back(kind.agg.get());
          } else if constexpr (std::is_same_v<K, Param>) {
            pieces.emplace_back("?" + kind.name);
          } else if constexpr (std::is_same_v<K, Binder>) {
            pieces.emplace_back("$" + kind.name);
          } else if constexpr (std::is_same_v<K, Entity>) {
            pieces.emplace_back("(entity " + kind.type + " \"" + kind.id + "\")");
          }
        },
        term->kind);
    queue(std::move(pieces));
  }

  // Work still to be written, with the next piece at the back: texts are owned, nodes only
  // borrowed.
  std::vector<Piece> stack_;
  std::string out_;
};

}  // namespace

// Each entry uses a fresh Writer, and the returned string owns its text, so the tree is needed
// only for the length of the call.
std::string to_sexpr(const Condition& condition) { return Writer().run(&condition); }
std::string to_sexpr(const AggExpr& aggregate) { return Writer().run(&aggregate); }
std::string to_sexpr(const Term& term) { return Writer().run(&term); }

}  // namespace vestrin_language::extension::temporal::ast
