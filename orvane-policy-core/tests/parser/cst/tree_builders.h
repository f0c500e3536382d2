/*
 * Assembles syntax trees from the inside out: leaf builders give primaries, `member` and `unary`
 * add accesses and operators, and `lift` climbs the remaining levels. The overloads of `up` each
 * cover one step of that climb, and `ex` and `ad` fix its end at a whole expression or an addition
 * operand. Arguments are taken by value and moved into the new node, so a tree owns its parts. All
 * nodes made here go through `n` and carry no source location.
 */
#pragma once
// Short builders for syntax trees in tests: leaves, accesses and a `lift` that wraps a value
// into the single-operand chain of every looser level, as the grammar does for a lone operand.
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/parser/cst.h"

namespace tree_builders {

using namespace orvane_policy_core::parser::cst;

template <class T>
Node<T> n(T value) {
  return Node<T>{std::move(value), std::nullopt};
}

inline Node<Ident> id(std::string text) { return n(Ident::identifier(std::move(text))); }
inline Node<Ident> kw(Ident::Kind kind) { return n(Ident::keyword(kind)); }

// The path comes first and the final identifier last, so {A, B} with c stands for A::B::c. The
// overload below passes an empty path for a plain one-word name.
inline Node<Name> name(std::vector<Node<Ident>> path, Node<Ident> last) {
  return n(Name{std::move(path), std::move(last)});
}
inline Node<Name> name(std::string last) { return name({}, id(std::move(last))); }

// Primaries.
inline Node<Primary> prim(Node<Name> value) { return n(Primary{std::move(value)}); }
inline Node<Primary> var(std::string word) { return prim(name(std::move(word))); }
inline Node<Primary> var(Ident::Kind keyword) { return prim(name({}, kw(keyword))); }
inline Node<Primary> num(std::uint64_t value) { return n(Primary{n(Literal{Literal::Num{value}})}); }
inline Node<Primary> boolean(bool value) {
  return n(Primary{n(value ? Literal{Literal::True{}} : Literal{Literal::False{}})});
}
// Takes the text between the quotes with its escapes unresolved: a backslash followed by n stays
// two characters in the tree.
inline Node<Str> raw_str(std::string raw) { return n(Str::string(std::move(raw))); }
inline Node<Primary> str(std::string raw) { return n(Primary{n(Literal{raw_str(std::move(raw))})}); }
inline Node<Primary> slot(Slot value) { return n(Primary{n(std::move(value))}); }
inline Node<Primary> paren(Node<Expr> inner) { return n(Primary{std::move(inner)}); }
inline Node<Primary> set(std::vector<Node<Expr>> elements) {
  return n(Primary{Primary::EList{std::move(elements)}});
}
// Taken by value because each key and value is moved out of its pair; entry order is kept.
inline Node<Primary> record(std::vector<std::pair<Node<Expr>, Node<Expr>>> entries) {
  Primary::RInits inits;
  for (auto& [key, value] : entries) inits.entries.push_back(n(RecInit{std::move(key), std::move(value)}));
  return n(Primary{std::move(inits)});
}
inline Node<Primary> uid(Node<Name> type, std::string raw_id) {
  return n(Primary{n(Ref{Ref::Uid{std::move(type), raw_str(std::move(raw_id))}})});
}

// Member accesses.
inline Node<MemAccess> field(Node<Ident> ident) { return n(MemAccess{MemAccess::Field{std::move(ident)}}); }
inline Node<MemAccess> call(std::vector<Node<Expr>> args) { return n(MemAccess{MemAccess::Call{std::move(args)}}); }
inline Node<MemAccess> index(Node<Expr> at) { return n(MemAccess{MemAccess::Index{std::move(at)}}); }

inline Node<Member> member(Node<Primary> item, std::vector<Node<MemAccess>> access) {
  return n(Member{std::move(item), std::move(access)});
}
inline Node<Unary> unary(NegOp op, Node<Member> item) { return n(Unary{op, std::move(item)}); }

// One level up the single-operand chain.
inline Node<Member> up(Node<Primary> v) { return n(Member{std::move(v), {}}); }
inline Node<Unary> up(Node<Member> v) { return n(Unary{std::nullopt, std::move(v)}); }
inline Node<Mult> up(Node<Unary> v) { return n(Mult{std::move(v), {}}); }
inline Node<Add> up(Node<Mult> v) { return n(Add{std::move(v), {}}); }
inline Node<Relation> up(Node<Add> v) { return n(Relation{Relation::Common{std::move(v), {}}}); }
inline Node<And> up(Node<Relation> v) { return n(And{std::move(v), {}}); }
inline Node<Or> up(Node<And> v) { return n(Or{std::move(v), {}}); }
inline Node<Expr> up(Node<Or> v) { return n(Expr(ExprData{std::move(v)})); }

// Calls `up` until the type matches: lift<Mult> of a primary passes through Member and Unary to
// Mult. The `if constexpr` ends the recursion at compile time. A target tighter than the argument
// does not compile, because the climb reaches Expr, which no `up` accepts. The `up` overloads must
// stay declared above this template to be found.
template <class Target, class T>
Node<Target> lift(Node<T> value) {
  if constexpr (std::is_same_v<Target, T>) {
    return value;
  } else {
    return lift<Target>(up(std::move(value)));
  }
}
template <class T>
Node<Expr> ex(Node<T> value) {
  return lift<Expr>(std::move(value));
}
template <class T>
Node<Add> ad(Node<T> value) {
  return lift<Add>(std::move(value));
}

// The result is already a whole expression, so using it as an operand of a tighter level requires
// `paren` first.
inline Node<Expr> if_then_else(Node<Expr> c, Node<Expr> t, Node<Expr> e) {
  return n(Expr(ExprData{ExprData::If{std::move(c), std::move(t), std::move(e)}}));
}

// The primary at the bottom of an expression made of single-operand levels.
inline Primary& sole_primary(Node<Expr>& e) {
  Relation& relation = *std::get<Node<Or>>(e.node->data().value).node->initial.node->initial.node;
  Add& add = *std::get<Relation::Common>(relation.value).initial.node;
  return *add.initial.node->initial.node->item.node->item.node;
}

}  // namespace tree_builders
