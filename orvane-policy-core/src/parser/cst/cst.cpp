/*
 * Implements copying, moving and destroying Expr so that deep nesting does not use up the call
 * stack, and gives the spelling of identifiers. for_each_nested_expr finds the expressions
 * directly inside one box: copying runs it on source and copy side by side, and dropping runs it
 * to detach nested boxes before their parent is freed. hollow copies a single box and leaves an
 * empty slot for each nested expression. The walk and hollow must agree on the shape of each
 * level, since the copy pairs slots by position.
 */
#include "orvane_policy_core/parser/cst.h"

#include <array>

namespace orvane_policy_core::parser::cst {
namespace {

// Every path of nesting in the tree runs through an `Expr`, and between one `Expr` and the next
// the levels are fixed (Or, And, Relation, ... Primary). So a walk that stops at the nested
// `Expr`s of one `ExprData` has bounded depth, and copying or dropping a tree can go from box to
// box with an explicit worklist instead of recursing once per nesting level.

template <class T, class U>
using like_const = std::conditional_t<std::is_const_v<T>, const U, U>;

// Calls `f` on every `Expr` directly nested in one `ExprData` (not inside those), in a fixed
// order; `Data` is `ExprData` or `const ExprData`.
template <class F>
struct NestedExprs {
  F& f;

  // Nodes without content are passed over. hollow leaves them without content too, which keeps the
  // walks over source and copy in step.
  template <class T>
  void node(Node<T>& n) { if (n.node) level(*n.node); }
  template <class T>
  void node(const Node<T>& n) { if (n.node) level(*n.node); }
  template <class T>
  void nodes(T& list) { for (auto& n : list) node(n); }
  template <class T>
  void pairs(T& list) { for (auto& p : list) node(p.second); }

  // Handles one level and comes back through node for the levels below it. The branch is picked at
  // compile time from the type, const or not.
  template <class T>
  void level(T& value) {
    using V = std::remove_const_t<T>;
    // The walk ends here: f gets the expression, and looking into its box is left to the caller.
    if constexpr (std::is_same_v<V, Expr>) {
      f(value);
    } else if constexpr (std::is_same_v<V, ExprData>) {
      std::visit(
          [&](auto& alt) {
            using A = std::remove_cvref_t<decltype(alt)>;
            if constexpr (std::is_same_v<A, ExprData::If>) {
              node(alt.condition);
              node(alt.then_branch);
              node(alt.else_branch);
            } else {
              node(alt);
            }
          },
          value.value);
    } else if constexpr (std::is_same_v<V, Or> || std::is_same_v<V, And>) {
      node(value.initial);
      nodes(value.extended);
    } else if constexpr (std::is_same_v<V, Relation>) {
      std::visit(
          [&](auto& alt) {
            using A = std::remove_cvref_t<decltype(alt)>;
            if constexpr (std::is_same_v<A, Relation::Common>) {
              node(alt.initial);
              pairs(alt.extended);
            } else if constexpr (std::is_same_v<A, Relation::Has>) {
              node(alt.target);
              node(alt.field);
            } else if constexpr (std::is_same_v<A, Relation::Like>) {
              node(alt.target);
              node(alt.pattern);
            } else {
              // The remaining alternative is IsIn, whose in_entity may be absent.
              node(alt.target);
              node(alt.entity_type);
              if (alt.in_entity) node(*alt.in_entity);
            }
          },
          value.value);
    } else if constexpr (std::is_same_v<V, Add> || std::is_same_v<V, Mult>) {
      node(value.initial);
      pairs(value.extended);
    } else if constexpr (std::is_same_v<V, Unary>) {
      node(value.item);
    } else if constexpr (std::is_same_v<V, Member>) {
      node(value.item);
      nodes(value.access);
    } else if constexpr (std::is_same_v<V, MemAccess>) {
      std::visit(
          [&](auto& alt) {
            using A = std::remove_cvref_t<decltype(alt)>;
            // Other alternatives are skipped without a compile error, so a new one that holds an
            // expression has to be added here as well as in hollow. The same goes for Primary
            // below.
            if constexpr (std::is_same_v<A, MemAccess::Call>) nodes(alt.args);
            else if constexpr (std::is_same_v<A, MemAccess::Index>) node(alt.index);
          },
          value.value);
    } else if constexpr (std::is_same_v<V, Primary>) {
      std::visit(
          [&](auto& alt) {
            using A = std::remove_cvref_t<decltype(alt)>;
            if constexpr (std::is_same_v<A, Node<Expr>>) node(alt);
            else if constexpr (std::is_same_v<A, Primary::EList>) nodes(alt.elements);
            else if constexpr (std::is_same_v<A, Primary::RInits>) nodes(alt.entries);
            // literals, references, names and slots hold no expression
          },
          value.value);
    } else if constexpr (std::is_same_v<V, RecInit>) {
      node(value.key);
      node(value.value);
    } else {
      // The condition depends on V, so it fires only when a level type without its own branch is
      // reached. A new level type then fails to build instead of being skipped.
      static_assert(std::is_same_v<V, void>, "level without nested expressions reached");
    }
  }
};

template <class Data, class F>
void for_each_nested_expr(Data& data, F&& f) {
  NestedExprs<F> walk{f};
  walk.level(data);
}

// Copies of the levels between two boxes with every nested `Expr` left empty; the worklist of
// the `Expr` copy fills them in.
Expr hollow(const Expr&) { return Expr(); }
// Declared ahead because the overloads call one another, and the templates below are defined
// before the overloads they use.
template <class T>
Node<T> hollow(const Node<T>& n);
Or hollow(const Or& v);
And hollow(const And& v);
Relation hollow(const Relation& v);
Add hollow(const Add& v);
Mult hollow(const Mult& v);
Unary hollow(const Unary& v) ;
Member hollow(const Member& v);
MemAccess hollow(const MemAccess& v);
Primary hollow(const Primary& v);
RecInit hollow(const RecInit& v);
ExprData hollow(const ExprData& v);

template <class T>
Node<T> hollow(const Node<T>& n) {
  Node<T> out;
  // The location is kept, and content is made only where the source has some. When T is Expr, that
  // content is a present but empty Expr, the slot which the copy constructor fills later.
  out.loc = n.loc;
  if (n.node) out.node.emplace(hollow(*n.node));
  return out;
}
template <class T>
std::vector<Node<T>> hollow_nodes(const std::vector<Node<T>>& list) {
  std::vector<Node<T>> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(hollow(n));
  return out;
}
template <class Op, class T>
std::vector<std::pair<Op, Node<T>>> hollow_pairs(const std::vector<std::pair<Op, Node<T>>>& list) {
  std::vector<std::pair<Op, Node<T>>> out;
  out.reserve(list.size());
  for (const auto& [op, n] : list) out.emplace_back(op, hollow(n));
  return out;
}

Or hollow(const Or& v) { return Or{hollow(v.initial), hollow_nodes(v.extended)}; }
And hollow(const And& v) { return And{hollow(v.initial), hollow_nodes(v.extended)}; }
Add hollow(const Add& v) { return Add{hollow(v.initial), hollow_pairs(v.extended)}; }
Mult hollow(const Mult& v) { return Mult{hollow(v.initial), hollow_pairs(v.extended)}; }
Unary hollow(const Unary& v) { return Unary{v.op, hollow(v.item)}; }
Member hollow(const Member& v) { return Member{hollow(v.item), hollow_nodes(v.access)}; }
RecInit hollow(const RecInit& v) { return RecInit{hollow(v.key), hollow(v.value)}; }

Relation hollow(const Relation& v) {
  return std::visit(
      [](const auto& alt) -> Relation {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Relation::Common>) {
          return Relation{Relation::Common{hollow(alt.initial), hollow_pairs(alt.extended)}};
        } else if constexpr (std::is_same_v<A, Relation::Has>) {
          return Relation{Relation::Has{hollow(alt.target), hollow(alt.field)}};
        } else if constexpr (std::is_same_v<A, Relation::Like>) {
          return Relation{Relation::Like{hollow(alt.target), hollow(alt.pattern)}};
        } else {
          std::optional<Node<Add>> in_entity;
          if (alt.in_entity) in_entity = hollow(*alt.in_entity);
          return Relation{Relation::IsIn{hollow(alt.target), hollow(alt.entity_type), std::move(in_entity)}};
        }
      },
      v.value);
}

MemAccess hollow(const MemAccess& v) {
  return std::visit(
      [](const auto& alt) -> MemAccess {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, MemAccess::Call>) return MemAccess{MemAccess::Call{hollow_nodes(alt.args)}};
        else if constexpr (std::is_same_v<A, MemAccess::Index>) return MemAccess{MemAccess::Index{hollow(alt.index)}};
        else return MemAccess{alt};
      },
      v.value);
}

Primary hollow(const Primary& v) {
  return std::visit(
      [](const auto& alt) -> Primary {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Node<Expr>>) return Primary{hollow(alt)};
        else if constexpr (std::is_same_v<A, Primary::EList>) return Primary{Primary::EList{hollow_nodes(alt.elements)}};
        else if constexpr (std::is_same_v<A, Primary::RInits>) return Primary{Primary::RInits{hollow_nodes(alt.entries)}};
        else return Primary{alt};  // leaves copy as they are
      },
      v.value);
}

ExprData hollow(const ExprData& v) {
  return std::visit(
      [](const auto& alt) -> ExprData {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, ExprData::If>) {
          return ExprData{ExprData::If{hollow(alt.condition), hollow(alt.then_branch), hollow(alt.else_branch)}};
        } else {
          return ExprData{hollow(alt)};
        }
      },
      v.value);
}

// Drops a chain of boxes one box at a time: the nested boxes of each are detached before it is
// freed, so freeing it never descends further. An expression without nested ones (most of them)
// is freed without allocating a worklist.
void release(HeapOptional<ExprData> root) {
  // This return also ends the chain: when a box is freed below, the destructors of its emptied
  // expressions come back here with nothing to drop.
  if (!root) return;
  std::vector<HeapOptional<ExprData>> pending;
  auto detach = [&](Expr& nested) {
    // Ownership moves into the worklist, and expressions that are already empty are not queued.
    if (nested.impl.expr) pending.push_back(std::move(nested.impl.expr));
  };
  for_each_nested_expr(*root, detach);
  root.reset();
  while (!pending.empty()) {
    // Taken out of the vector first, since detach pushes onto that same vector. The box is freed
    // at the end of each round, after its nested boxes have been queued.
    HeapOptional<ExprData> box = std::move(pending.back());
    pending.pop_back();
    for_each_nested_expr(*box, detach);
  }
}

}  // namespace

Expr::Expr() = default;

Expr::Expr(ExprData data) : impl{HeapOptional<ExprData>(std::move(data))} {}
Expr::Expr(ExprData data, BoxArena& arena) : impl{HeapOptional<ExprData>(std::move(data), arena)} {}

Expr::Expr(const Expr& other) {
  // An empty source leaves the new expression empty. Queued sources must have a box, because the
  // loop dereferences it unchecked.
  if (!other.impl.expr) return;
  std::vector<std::pair<const Expr*, Expr*>> pending{{&other, this}};
  std::vector<const Expr*> from;
  std::vector<Expr*> to;
  while (!pending.empty()) {
    // Copied out by value, because pop_back destroys the entry.
    auto [source, target] = pending.back();
    pending.pop_back();
    // For an if with three simple parts, this makes one box with three empty slots, and the round
    // then queues three pairs. The else part is copied first, as pairs are taken from the back;
    // the order does not matter, since each pair fills its own slot.
    target->impl.expr.emplace(hollow(*source->impl.expr));
    from.clear();
    to.clear();
    for_each_nested_expr(*source->impl.expr, [&](const Expr& e) { from.push_back(&e); });
    // These pointers stay good because the target's box is already in place and its lists no
    // longer grow; later rounds only fill the slots.
    for_each_nested_expr(*target->impl.expr, [&](Expr& e) { to.push_back(&e); });
    // Both walks see the same shape, so the nested expressions pair up in order.
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i)
      if (from[i]->impl.expr) pending.emplace_back(from[i], to[i]);
  }
}

Expr::Expr(Expr&& other) noexcept = default;

Expr& Expr::operator=(const Expr& other) {
  // The copy is finished before this expression is touched, so the old value stays if copying
  // throws. The temporary then goes through the move assignment below.
  if (this != &other) *this = Expr(other);
  return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
  if (this != &other) {
    // The order lets other lie inside this tree, as when an expression is replaced by one of its
    // own parts: the old box is held until the box of other has been taken, and is dropped last.
    HeapOptional<ExprData> old = std::move(impl.expr);
    impl.expr = std::move(other.impl.expr);
    release(std::move(old));
  }
  return *this;
}

// Takes the box away before the member's own destructor runs, so that nested boxes are freed
// through the worklist and not by recursion.
Expr::~Expr() { release(std::move(impl.expr)); }

std::string_view keyword_spelling(Ident::Kind kind) {
  // The position of each word must match the value of its Ident::Kind enumerator: value 0 gives
  // principal and 16 gives else. Values past the table give an empty view.
  static constexpr std::array<std::string_view, 17> words = {
      "principal", "action", "resource", "context", "true", "false", "permit", "forbid", "when",
      "unless",    "in",     "has",      "like",    "is",   "if",    "then",   "else",
  };
  const auto index = static_cast<std::size_t>(kind);
  return index < words.size() ? words[index] : std::string_view();
}

// A keyword's spelling lives in the static table; any other is a view of text, valid only while
// that text is alive and unchanged.
std::string_view Ident::spelling() const { return is_keyword() ? keyword_spelling(kind) : std::string_view(text); }

}  // namespace orvane_policy_core::parser::cst
