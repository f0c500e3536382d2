/*
 * Builds, compares, hashes, prints, walks and frees expression nodes whose kind is a variant over
 * shared child references. Hashing and iteration reach children through `for_each_child`, which
 * fixes their order; equality instead runs `same_leaves` and then `push_child_pairs`, and the
 * second relies on what the first has checked. The walks keep explicit stacks of pending work, so
 * a deep tree costs heap memory and not call stack. Copies share their children, so the destructor
 * and move assignment hand the old kind to `release_children` before it goes away. Locations
 * appear in the debug form but take no part in equality or hashing.
 */
#pragma once
// Template definitions for expr.h; included from there only. The ordinary tree is instantiated
// once in the library; other data types (the validator's typed tree) instantiate from here.
#include <algorithm>
#include <type_traits>

#include "orvane_policy_core/kernel/work_stack.h"

namespace orvane_policy_core::ast {

namespace expr_detail {

// Lets one `if constexpr` branch serve several node kinds that name their child fields alike, such
// as And and Or with `left` and `right`. With no Ks the fold gives false.
template <class K, class... Ks>
inline constexpr bool is_one_of = (std::is_same_v<K, Ks> || ...);

// Calls `f` with each direct child of `kind`, in declaration order (record values in name
// order). Null references (left behind by a release in progress) are skipped.
template <class Expr, class F>
void for_each_child(const typename Expr::Kind& kind, F&& f) {
  // Kinds without children match no branch, so `f` is not called for them. `f` receives references
  // into the tree itself; callers that keep their addresses, as the hash and the iterator do, need
  // the tree to outlive the walk.
  std::visit(
      [&](const auto& k) {
        using K = std::remove_cvref_t<decltype(k)>;
        auto one = [&](const typename Expr::Ref& r) {
          if (r) f(*r);
        };
        if constexpr (std::is_same_v<K, typename Expr::If>) {
          one(k.test_expr());
          one(k.then_expr());
          one(k.else_expr());
        } else if constexpr (is_one_of<K, typename Expr::And, typename Expr::Or>) {
          one(k.left);
          one(k.right);
        } else if constexpr (std::is_same_v<K, typename Expr::UnaryApp>) {
          one(k.arg);
        } else if constexpr (std::is_same_v<K, typename Expr::BinaryApp>) {
          one(k.arg1);
          one(k.arg2);
        } else if constexpr (is_one_of<K, typename Expr::GetAttr, typename Expr::HasAttr,
                                       typename Expr::Like, typename Expr::Is>) {
          one(k.expr);
        } else if constexpr (std::is_same_v<K, typename Expr::ExtensionFunctionApp>) {
          if (k.args)
            for (const auto& e : *k.args) f(e);
        } else if constexpr (std::is_same_v<K, typename Expr::Set>) {
          if (k.elems)
            for (const auto& e : *k.elems) f(e);
        } else if constexpr (std::is_same_v<K, typename Expr::Record>) {
          if (k.fields)
            for (const auto& [name, e] : *k.fields) f(e);
        }
      },
      kind);
}

// Whether the non-child parts of two nodes of the same kind are equal: literals, variables,
// slots, unknowns, operators, names, attribute names, patterns, entity types, list lengths and
// record names.
template <class Expr>
bool same_leaves(const typename Expr::Kind& a, const typename Expr::Kind& b) {
  // Both arguments must hold the same alternative: the visit picks K from `a`, and
  // `std::get<K>(b)` throws when `b` holds another. `equal_trees` compares the variant indexes
  // first for this reason.
  return std::visit(
      [&](const auto& x) -> bool {
        using K = std::remove_cvref_t<decltype(x)>;
        const K& y = std::get<K>(b);
        if constexpr (std::is_same_v<K, typename Expr::Lit>) {
          return x.lit == y.lit;
        } else if constexpr (std::is_same_v<K, typename Expr::Var>) {
          return x.var == y.var;
        } else if constexpr (std::is_same_v<K, typename Expr::Slot>) {
          return x.id == y.id;
        } else if constexpr (std::is_same_v<K, typename Expr::Unknown>) {
          return x.unknown == y.unknown;
        } else if constexpr (std::is_same_v<K, typename Expr::UnaryApp> ||
                             std::is_same_v<K, typename Expr::BinaryApp>) {
          return x.op == y.op;
        } else if constexpr (std::is_same_v<K, typename Expr::ExtensionFunctionApp>) {
          // The argument counts are compared here because `push_child_pairs` later walks both
          // lists with one index bounded by the first. For f(1) against f(1, 2) the sizes 1 and 2
          // differ, so the pairing is not reached.
          return x.fn_name == y.fn_name && x.args->size() == y.args->size();
        } else if constexpr (is_one_of<K, typename Expr::GetAttr, typename Expr::HasAttr>) {
          return x.attr == y.attr;
        } else if constexpr (std::is_same_v<K, typename Expr::Like>) {
          return x.pattern == y.pattern;
        } else if constexpr (std::is_same_v<K, typename Expr::Is>) {
          return x.entity_type == y.entity_type;
        } else if constexpr (std::is_same_v<K, typename Expr::Set>) {
          return x.elems->size() == y.elems->size();
        } else if constexpr (std::is_same_v<K, typename Expr::Record>) {
          // The sizes must match before `std::equal` runs, since its three-iterator form reads as
          // many entries from the second map as the first one has.
          if (x.fields->size() != y.fields->size()) return false;
          // Both maps are sorted by name, so comparing position by position compares the sets of
          // names. {a, b} against {a, c} fails at the second position. The values are left to
          // `push_child_pairs`.
          return std::equal(x.fields->begin(), x.fields->end(), y.fields->begin(),
                            [](const auto& p, const auto& q) { return p.first == q.first; });
        } else {
          return true;  // If, And, Or: children only
        }
      },
      a);
}

// Pushes the pairs of corresponding children of two same-kind nodes whose leaves are equal.
// With `skip_shared`, children that are the very same shared node (or list) are not pushed.
template <class Expr, class Work>
void push_child_pairs(const typename Expr::Kind& a, const typename Expr::Kind& b, Work& work,
                      bool skip_shared) {
  // Relies on `same_leaves` having returned true for `a` and `b`: equal list lengths and equal
  // record names are assumed here and not checked again. The pushed pointers refer into the two
  // trees and are not owned, so both trees must stay alive while `work` is in use.
  std::visit(
      [&](const auto& x) {
        using K = std::remove_cvref_t<decltype(x)>;
        const K& y = std::get<K>(b);
        auto one = [&](const typename Expr::Ref& p, const typename Expr::Ref& q) {
          // Compares the references, not the trees below them. Two separately built but equal
          // children are still pushed and compared node by node.
          if (skip_shared && p == q) return;
          work.emplace_back(p.get(), q.get());
        };
        auto list = [&](const typename Expr::List& p, const typename Expr::List& q) {
          if (skip_shared && p == q) return;
          // One index serves both lists. It is bounded by the first list alone, which is enough
          // only because the lengths are already known to be equal.
          for (std::size_t i = 0; i < p->size(); ++i) work.emplace_back(&(*p)[i], &(*q)[i]);
        };
        if constexpr (std::is_same_v<K, typename Expr::If>) {
          one(x.test_expr(), y.test_expr());
          one(x.then_expr(), y.then_expr());
          one(x.else_expr(), y.else_expr());
        } else if constexpr (is_one_of<K, typename Expr::And, typename Expr::Or>) {
          one(x.left, y.left);
          one(x.right, y.right);
        } else if constexpr (std::is_same_v<K, typename Expr::UnaryApp>) {
          one(x.arg, y.arg);
        } else if constexpr (std::is_same_v<K, typename Expr::BinaryApp>) {
          one(x.arg1, y.arg1);
          one(x.arg2, y.arg2);
        } else if constexpr (is_one_of<K, typename Expr::GetAttr, typename Expr::HasAttr,
                                       typename Expr::Like, typename Expr::Is>) {
          one(x.expr, y.expr);
        } else if constexpr (std::is_same_v<K, typename Expr::ExtensionFunctionApp>) {
          list(x.args, y.args);
        } else if constexpr (std::is_same_v<K, typename Expr::Set>) {
          list(x.elems, y.elems);
        } else if constexpr (std::is_same_v<K, typename Expr::Record>) {
          // A shared map settles all its values at once, so none of its entries are pushed.
          if (skip_shared && x.fields == y.fields) return;
          // The two maps advance in step. As their names are equal and sorted alike, the n-th
          // value of one belongs to the same name as the n-th value of the other.
          auto p = x.fields->begin();
          for (auto q = y.fields->begin(); q != y.fields->end(); ++p, ++q)
            work.emplace_back(&p->second, &q->second);
        }
      },
      a);
}

// Debug text for the parts of a node that do not depend on the data type T. They are ordinary
// functions, so the instantiations of `debug_form` share one definition of each.
std::string loc_debug_form(const std::optional<parser::Loc>& loc);
std::string unknown_debug_form(const Unknown& unknown);
std::string literal_debug_form(const Literal& lit);
std::string quoted_debug(std::string_view text);

}  // namespace expr_detail

template <ExprData T>
BasicExpr<T>::BasicExpr(Kind kind, std::optional<parser::Loc> source_loc, T data)
    : kind_(std::move(kind)), loc_(stored_loc(std::move(source_loc))), data_(std::move(data)) {}

// Copies member by member. The children are shared references, so a copy of a large tree points at
// the same subtrees and does not walk them.
template <ExprData T>
BasicExpr<T>::BasicExpr(const BasicExpr&) = default;

// A moved-from node keeps its variant alternative but has given up its child references. Its
// destructor still runs `release_children`, which is why the code that visits children has to
// accept null ones.
template <ExprData T>
BasicExpr<T>::BasicExpr(BasicExpr&&) noexcept = default;

// Copies first, then moves the copy in. The copy holds its own references before the old children
// are released, so the source may be this node or one of its own descendants: after `x =
// *left_child_of_x`, the grandchildren survive because the copy still refers to them. If copying
// throws, this node is unchanged.
template <ExprData T>
BasicExpr<T>& BasicExpr<T>::operator=(const BasicExpr& other) {
  BasicExpr copy(other);
  return *this = std::move(copy);
}

template <ExprData T>
BasicExpr<T>& BasicExpr<T>::operator=(BasicExpr&& other) noexcept {
  // Without this test a self-move would release the node's own children and then move the emptied
  // kind onto itself.
  if (this != &other) {
    // The old children go through the work list before the new kind overwrites the references to
    // them.
    release_children(kind_);
    kind_ = std::move(other.kind_);
    loc_ = std::move(other.loc_);
    data_ = std::move(other.data_);
  }
  return *this;
}

// Runs before the members are destroyed. By the time `kind_` itself goes, the children this node
// held alone have been moved out of it, so destroying the member does not descend the tree.
template <ExprData T>
BasicExpr<T>::~BasicExpr() {
  release_children(kind_);
}

// Builds a record from pairs in any order; the map sorts them by name, so the given order is not
// kept. An empty vector gives an empty record. The first repeated name ends the build: for (a, 1),
// (b, 2), (a, 3) the third insertion fails and the error names "a".
template <ExprData T>
std::expected<BasicExpr<T>, ExpressionConstructionError> BasicExpr<T>::record(
    std::vector<std::pair<std::string, BasicExpr>> pairs) {
  std::map<std::string, BasicExpr> fields;
  for (auto& [name, expr] : pairs) {
    auto [at, inserted] = fields.try_emplace(std::move(name), std::move(expr));
    // On a repeated name `try_emplace` keeps the earlier entry, and `at` points to it, so the name
    // for the error is read from the map and not from the pair.
    if (!inserted)
      return std::unexpected(ExpressionConstructionError::duplicate_key(at->first));
  }
  return BasicExpr(Record{std::make_shared<const std::map<std::string, BasicExpr>>(
      std::move(fields))});
}

// Joins the two lists by position and leaves the duplicate check to `record`. Callers can get two
// different failures in one error type: an internal error when the lengths differ, or the
// construction error of a repeated name.
template <ExprData T>
std::expected<BasicExpr<T>, RecordFromListsError> BasicExpr<T>::record_from_lists(
    std::vector<std::string> names, std::vector<BasicExpr> exprs) {
  // Must come before the loop, which indexes both vectors by the length of `names`. Two names and
  // three expressions give "record built from 2 names and 3 expressions".
  if (names.size() != exprs.size()) {
    return std::unexpected(RecordFromListsError(kernel::InternalError(
        "record built from " + std::to_string(names.size()) + " names and " +
        std::to_string(exprs.size()) + " expressions")));
  }
  std::vector<std::pair<std::string, BasicExpr>> pairs;
  pairs.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    pairs.emplace_back(std::move(names[i]), std::move(exprs[i]));
  auto built = record(std::move(pairs));
  if (!built) return std::unexpected(RecordFromListsError(std::move(built.error())));
  return std::move(*built);
}

// Compares two trees with a list of node pairs still to check, and stops at the first difference.
// Node data counts towards equality; source locations do not, so the same expression read from two
// places compares equal.
template <ExprData T>
bool BasicExpr<T>::equal_trees(const BasicExpr& a, const BasicExpr& b) {
  std::vector<std::pair<const BasicExpr*, const BasicExpr*>> work;
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // The same object is taken as equal to itself without looking below it. This covers comparing
    // a tree with itself, while `skip_shared` below covers subtrees that two trees share.
    if (x == y) continue;
    // The order of these tests matters: the index test makes `std::get` in `same_leaves` valid,
    // and `same_leaves` makes the pairing of children valid.
    if (x->kind_.index() != y->kind_.index()) return false;
    if (!(x->data_ == y->data_)) return false;
    if (!expr_detail::same_leaves<BasicExpr>(x->kind_, y->kind_)) return false;
    expr_detail::push_child_pairs<BasicExpr>(x->kind_, y->kind_, work, /*skip_shared=*/true);
  }
  return true;
}

// Feeds the tree to the hasher as a pre-order sequence: kind index, leaf parts, node data, then
// the children. It has to stay in step with `equal_trees`, so that equal trees give equal hashes;
// anything equality ignores, such as the location, must not be fed here.
template <ExprData T>
void BasicExpr<T>::hash_into(Hasher& hasher) const {
  std::vector<const BasicExpr*> work{this};
  while (!work.empty()) {
    const BasicExpr* node = work.back();
    work.pop_back();
    // Separates kinds that have the same children and no leaf parts, such as And and Or. The value
    // is the alternative's position in the variant, so reordering the alternatives changes the
    // hashes.
    hasher.write_u64(node->kind_.index());
    std::visit(
        [&](const auto& k) {
          using K = std::remove_cvref_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Lit>) {
            k.lit.hash_into(hasher);
          } else if constexpr (std::is_same_v<K, Var>) {
            hasher.write_u64(static_cast<std::uint64_t>(k.var));
          } else if constexpr (std::is_same_v<K, Slot>) {
            k.id.hash_into(hasher);
          } else if constexpr (std::is_same_v<K, Unknown>) {
            k.unknown.hash_into(hasher);
          } else if constexpr (std::is_same_v<K, UnaryApp> || std::is_same_v<K, BinaryApp>) {
            hasher.write_u64(static_cast<std::uint64_t>(k.op));
          } else if constexpr (std::is_same_v<K, ExtensionFunctionApp>) {
            k.fn_name.hash_into(hasher);
            hasher.write_u64(k.args->size());
          } else if constexpr (std::is_same_v<K, GetAttr> || std::is_same_v<K, HasAttr>) {
            hasher.write_str(k.attr);
          } else if constexpr (std::is_same_v<K, Like>) {
            k.pattern.hash_into(hasher);
          } else if constexpr (std::is_same_v<K, Is>) {
            k.entity_type.hash_into(hasher);
          } else if constexpr (std::is_same_v<K, Set>) {
            // The count marks where the children of a set end. Without it [[], 1] and [[1]] would
            // both feed set, set, literal 1; with it the sizes are 2, 0 for the first and 1, 1 for
            // the second. Call arguments and record fields are counted for the same reason.
            hasher.write_u64(k.elems->size());
          } else if constexpr (std::is_same_v<K, Record>) {
            hasher.write_u64(k.fields->size());
            // All names are fed before any value, in the map's sorted order, so the order in which
            // the fields were supplied does not affect the hash.
            for (const auto& [name, value] : *k.fields) hasher.write_str(name);
          }
        },
        node->kind_);
    hash_expr_data(hasher, node->data_);
    // Marks where this node's children begin, so that the reversal leaves older pending nodes
    // alone. For And(a, b) the children are pushed as a, b and turned into b, a, and the next pop
    // from the back gives a.
    std::size_t first = work.size();
    expr_detail::for_each_child<BasicExpr>(node->kind_,
                                           [&](const BasicExpr& c) { work.push_back(&c); });
    // Visit children first to last, so the fed sequence is the pre-order one.
    std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
  }
}

// Prints the nested form with a stack of text pieces and nodes. For And(a, b) the opening text
// goes straight to `out`, then the stack yields "And { left: ", a, ", right: ", b, " }" and the
// tail with the location and data. Popping a node expands it in the same way before the pieces
// below it are reached.
template <ExprData T>
std::string BasicExpr<T>::debug_form() const {
  // Work items: a node still to print, or text to emit as it is.
  using Item = std::variant<const BasicExpr*, std::string>;
  std::vector<Item> work;
  work.emplace_back(this);
  std::string out;
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    if (auto* text = std::get_if<std::string>(&item)) {
      out += *text;
      continue;
    }
    const BasicExpr* node = std::get<const BasicExpr*>(item);
    // The closing part is prepared now, while the node is at hand, but it is pushed below the
    // node's other pieces and so printed after them.
    std::string tail = ", source_loc: " + expr_detail::loc_debug_form(node->source_loc()) +
                       ", data: ";
    debug_expr_data(tail, node->data_);
    tail += " }";
    // Items are pushed in reverse: the last pushed is printed first.
    std::vector<Item> parts;
    out += "Expr { expr_kind: ";
    std::visit(
        [&](const auto& k) {
          using K = std::remove_cvref_t<decltype(k)>;
          auto child = [&](const char* label, const Ref& r) {
            parts.emplace_back(std::string(label));
            // A reference already given up is printed as a marker, so a node caught while being
            // released can still be shown.
            if (r) parts.emplace_back(r.get());
            else parts.emplace_back(std::string("<released>"));
          };
          auto list = [&](const char* open, const List& l, const char* close) {
            parts.emplace_back(std::string(open));
            // A null list prints as an empty one.
            for (std::size_t i = 0; l && i < l->size(); ++i) {
              if (i) parts.emplace_back(std::string(", "));
              parts.emplace_back(&(*l)[i]);
            }
            parts.emplace_back(std::string(close));
          };
          if constexpr (std::is_same_v<K, Lit>) {
            // Leaves are written to `out` at once. That keeps the order right because they add
            // nothing to `parts`, so only the tail follows them.
            out += "Lit(" + expr_detail::literal_debug_form(k.lit) + ")";
          } else if constexpr (std::is_same_v<K, Var>) {
            out += "Var(" + std::string(debug_name(k.var)) + ")";
          } else if constexpr (std::is_same_v<K, Slot>) {
            out += std::string("Slot(") +
                   (k.id.is_principal() ? "Principal" : "Resource") + ")";
          } else if constexpr (std::is_same_v<K, Unknown>) {
            out += "Unknown(" + expr_detail::unknown_debug_form(*k.unknown) + ")";
          } else if constexpr (std::is_same_v<K, If>) {
            child("If { test_expr: ", k.test_expr());
            child(", then_expr: ", k.then_expr());
            child(", else_expr: ", k.else_expr());
            parts.emplace_back(std::string(" }"));
          } else if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            child(std::is_same_v<K, And> ? "And { left: " : "Or { left: ", k.left);
            child(", right: ", k.right);
            parts.emplace_back(std::string(" }"));
          } else if constexpr (std::is_same_v<K, UnaryApp>) {
            // The temporary string lives until the end of this call, and `child` copies the text
            // into a `std::string` item, so no pointer to it is kept.
            child(("UnaryApp { op: " + std::string(debug_name(k.op)) + ", arg: ").c_str(),
                  k.arg);
            parts.emplace_back(std::string(" }"));
          } else if constexpr (std::is_same_v<K, BinaryApp>) {
            child(("BinaryApp { op: " + std::string(debug_name(k.op)) + ", arg1: ").c_str(),
                  k.arg1);
            child(", arg2: ", k.arg2);
            parts.emplace_back(std::string(" }"));
          } else if constexpr (std::is_same_v<K, ExtensionFunctionApp>) {
            list(("ExtensionFunctionApp { fn_name: " + k.fn_name->to_string() + ", args: [")
                     .c_str(),
                 k.args, "] }");
          } else if constexpr (std::is_same_v<K, GetAttr> || std::is_same_v<K, HasAttr>) {
            child(std::is_same_v<K, GetAttr> ? "GetAttr { expr: " : "HasAttr { expr: ", k.expr);
            parts.emplace_back(", attr: " + expr_detail::quoted_debug(k.attr) + " }");
          } else if constexpr (std::is_same_v<K, Like>) {
            child("Like { expr: ", k.expr);
            parts.emplace_back(", pattern: " + expr_detail::quoted_debug(k.pattern.to_string()) +
                               " }");
          } else if constexpr (std::is_same_v<K, Is>) {
            child("Is { expr: ", k.expr);
            parts.emplace_back(", entity_type: " + k.entity_type->to_string() + " }");
          } else if constexpr (std::is_same_v<K, Set>) {
            list("Set([", k.elems, "])");
          } else if constexpr (std::is_same_v<K, Record>) {
            parts.emplace_back(std::string("Record({"));
            bool first = true;
            if (k.fields) {
              for (const auto& [name, value] : *k.fields) {
                parts.emplace_back(std::string(first ? "" : ", ") +
                                   expr_detail::quoted_debug(name) + ": ");
                parts.emplace_back(&value);
                first = false;
              }
            }
            parts.emplace_back(std::string("})"));
          }
        },
        node->kind_);
    // The tail goes on the stack first and the parts follow from last to first, so the first part
    // ends up on top and the tail comes out last.
    work.emplace_back(std::move(tail));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) work.push_back(std::move(*it));
  }
  return out;
}

// Empties `kind` of the children it holds alone and frees everything below them that is held by no
// one else, in a loop instead of through nested destructors. Children that are shared stay in
// `kind`, and their counts drop when `kind` itself is destroyed or overwritten. Null children are
// ignored, so a kind that was already emptied may be passed again.
template <ExprData T>
void BasicExpr<T>::release_children(Kind& kind) {
  // Pending items are references this releaser holds. A node it holds alone is no one else's
  // to see, so its children held alone are moved out onto the list before it is freed, and its
  // destructor finds nothing below itself to free. A list or map is shared immutably: before
  // letting go of one it holds alone, it takes its own references to the elements' children.
  // Shared objects are never modified.
  //
  // Calls `slot` on every field of a kind that holds a child: an expression reference, or the
  // shared list or map of a call, set or record.
  auto each_child_slot = [](auto& k, auto&& slot) {
    // Works on const and non-const kinds alike, which lets the same field list serve both moving
    // children out and copying references to them.
    std::visit(
        [&](auto& x) {
          using K = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<K, If>) {
            slot(x.test_);
            slot(x.then_);
            slot(x.else_);
          } else if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            slot(x.left);
            slot(x.right);
          } else if constexpr (std::is_same_v<K, UnaryApp>) {
            slot(x.arg);
          } else if constexpr (std::is_same_v<K, BinaryApp>) {
            slot(x.arg1);
            slot(x.arg2);
          } else if constexpr (expr_detail::is_one_of<K, GetAttr, HasAttr, Like, Is>) {
            slot(x.expr);
          } else if constexpr (std::is_same_v<K, ExtensionFunctionApp>) {
            slot(x.args);
          } else if constexpr (std::is_same_v<K, Set>) {
            slot(x.elems);
          } else if constexpr (std::is_same_v<K, Record>) {
            slot(x.fields);
          }
        },
        k);
  };
  // Most nodes die holding nothing alone (a leaf, a node whose children an outer release took, a
  // node over shared parts): dropping their references frees nothing, so no list is set up.
  bool holds_alone = false;
  each_child_slot(kind, [&](const auto& child) { holds_alone |= child && child.use_count() == 1; });
  if (!holds_alone) return;

  // Nodes on one list, lists and maps (rare) on their own, so the common item is a bare pointer.
  // A policy-sized tree's pending nodes fit in the list's own slots: no block per release.
  kernel::WorkStack<Ref, 32> nodes;
  std::vector<List> lists;
  std::vector<Map> maps;
  // Sorts a child into the right pending list by its type. Forwarding decides the effect on the
  // count: an rvalue from `take_children` is moved and the count stays the same, while a const
  // lvalue from `copy_children` is copied and the count rises by one.
  auto push = [&](auto&& child) {
    using C = std::remove_cvref_t<decltype(child)>;
    if constexpr (std::is_same_v<C, Ref>) {
      nodes.push(std::forward<decltype(child)>(child));
    } else if constexpr (std::is_same_v<C, List>) {
      lists.push_back(std::forward<decltype(child)>(child));
    } else {
      maps.push_back(std::forward<decltype(child)>(child));
    }
  };
  // The kind may be emptied: it belongs to a node being destroyed, overwritten, or held alone.
  auto take_children = [&](Kind& k) {
    each_child_slot(k, [&](auto& child) {
      // A shared child is left where it is, since another holder still needs it; it is then
      // dropped together with the kind that refers to it.
      if (!child || child.use_count() != 1) return;
      push(std::move(child));
    });
  };
  // Used for elements of a shared list or map, which are const and cannot be emptied. A child with
  // count 1 rises to 2 here, so when the element is destroyed its own release finds nothing held
  // alone and returns early. The count falls back to 1, leaving the pending list as sole holder,
  // and the loop takes the child apart later.
  auto copy_children = [&](const Kind& k) {
    each_child_slot(k, [&](const auto& child) {
      if (child) push(child);
    });
  };
  take_children(kind);
  // Handling one item may add to any of the three lists, so they are all tested again on each pass
  // and the loop ends only when all are empty.
  while (true) {
    if (!nodes.empty()) {
      Ref node = nodes.pop();
      if (BasicExpr* held = node.sole_value()) take_children(held->kind_);
      // `node` goes out of scope here; what it held alone is freed one level deep only.
    } else if (!lists.empty()) {
      // Moved, not copied: a second reference would make the count 2 and the test below would
      // fail. It is also taken off `lists` before the elements are visited, because
      // `copy_children` may push to that same vector and move its storage.
      List list = std::move(lists.back());
      lists.pop_back();
      if (list.use_count() == 1)
        for (const auto& e : *list) copy_children(e.kind_);
    } else if (!maps.empty()) {
      // Same steps as for a list: the local reference keeps the map alive while its values'
      // children are copied, and the map is freed at the end of this branch.
      Map map = std::move(maps.back());
      maps.pop_back();
      if (map.use_count() == 1)
        for (const auto& [name, e] : *map) copy_children(e.kind_);
    } else {
      break;
    }
  }
}

// Returns the next node, or null when none are left, and expands a node only when it is handed
// out. A parent comes before its children, but these are pushed in order and popped from the back,
// so And(a, b) yields the And, then b, then a. The pointers refer into the tree and are valid only
// while it lives.
template <ExprData T>
const BasicExpr<T>* BasicExprIterator<T>::next() {
  if (stack_.empty()) return nullptr;
  const BasicExpr<T>* node = stack_.back();
  stack_.pop_back();
  expr_detail::for_each_child<BasicExpr<T>>(node->expr_kind(),
                                            [&](const BasicExpr<T>& c) { stack_.push_back(&c); });
  return node;
}

// Keeps files that include this header from instantiating the ordinary tree themselves. Exactly
// one source file in the program must hold the matching explicit instantiations, or the members
// used will be undefined at link time.
extern template class BasicExpr<NoData>;
extern template class BasicExprIterator<NoData>;

}  // namespace orvane_policy_core::ast
