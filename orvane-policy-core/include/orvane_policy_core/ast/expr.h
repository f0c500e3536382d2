#pragma once
// The expression tree. A node holds its kind (with its operands), an optional source location
// and a data value: nothing in the ordinary tree, an optional validator type in the typed tree.
// Children are shared and immutable, so a subtree may belong to any number of trees and copying
// a node never copies a subtree.
//
// Every walk over a tree here is iterative (explicit work stacks) and so is releasing one: a
// tree as deep as memory allows is compared, hashed, printed, walked and freed without touching
// the call stack's depth.
#include <compare>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/attr_name.h"
#include "orvane_policy_core/ast/counted_ref.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/ast/pattern.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/ast/types.h"
#include "orvane_policy_core/ast/unknown.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {

// The data of the ordinary tree: nothing.
struct NoData {
  friend bool operator==(NoData, NoData) = default;
};
inline void hash_expr_data(Hasher&, NoData) {}
inline void debug_expr_data(std::string& out, NoData) { out += "()"; }

// What node data must offer: copying, equality, hashing consistent with it, a debug form.
template <class T>
concept ExprData = std::copyable<T> && std::default_initializable<T> &&
                   std::equality_comparable<T> &&
                   requires(const T& data, Hasher& hasher, std::string& out) {
                     hash_expr_data(hasher, data);
                     debug_expr_data(out, data);
                   };

struct DuplicateKeyError {
  std::string key;
  std::string context;
  friend bool operator==(const DuplicateKeyError&, const DuplicateKeyError&) = default;
};

// The one way building an expression can fail: a record given the same name twice.
class ExpressionConstructionError {
 public:
  static ExpressionConstructionError duplicate_key(std::string key,
                                                   std::string context = "in record literal") {
    return ExpressionConstructionError(DuplicateKeyError{std::move(key), std::move(context)});
  }
  const DuplicateKeyError& duplicate_key_error() const { return error_; }
  // "duplicate key `a` in record literal".
  std::string message() const;
  std::string debug_form() const;
  friend bool operator==(const ExpressionConstructionError&,
                         const ExpressionConstructionError&) = default;

 private:
  explicit ExpressionConstructionError(DuplicateKeyError error) : error_(std::move(error)) {}
  DuplicateKeyError error_;
};

// Building a record from two lists that are meant to pair up: a repeated name is the caller's
// mistake; lists of different lengths are ours.
using RecordFromListsError = std::variant<ExpressionConstructionError, kernel::InternalError>;

inline constexpr const char* record_literal_context = "in record literal";

// An immutable value behind one counted pointer. The large, rare parts of a node (an unknown, a
// function's name, an `is` test's type) live in one so every node stays small: the variant of
// kinds is sized by its largest alternative. Copies share the value; equality and hashing go by
// the value, never by the address (the same box is equal to itself without reading it).
template <class T>
class SharedBox {
 public:
  SharedBox(T value) : value_(CountedRef<T>::make(std::move(value))) {}

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  const T& get() const { return *value_; }
  operator const T&() const { return *value_; }

  friend bool operator==(const SharedBox& a, const SharedBox& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedBox& a, const T& b) { return *a.value_ == b; }
  void hash_into(Hasher& hasher) const { value_->hash_into(hasher); }

 private:
  CountedRef<T> value_;
};

template <ExprData T>
class BasicExpr {
 public:
  // A child: eight bytes, one heap block per node (count and node together).
  using Ref = CountedRef<BasicExpr>;
  using List = std::shared_ptr<const std::vector<BasicExpr>>;
  using Map = std::shared_ptr<const std::map<std::string, BasicExpr>>;

  // The sixteen kinds, in index order (the index is what hashing feeds).
  struct Lit { Literal lit; };
  struct Var { ast::Var var; };
  struct Slot { SlotId id; };
  struct Unknown { SharedBox<ast::Unknown> unknown; };
  class If {
   public:
    If(Ref test_expr, Ref then_expr, Ref else_expr)
        : test_(std::move(test_expr)), then_(std::move(then_expr)), else_(std::move(else_expr)) {}
    // Each is null once let go (a release in progress).
    const Ref& test_expr() const { return test_; }
    const Ref& then_expr() const { return then_; }
    const Ref& else_expr() const { return else_; }

   private:
    friend class BasicExpr;
    Ref test_, then_, else_;
  };
  struct And { Ref left, right; };
  struct Or { Ref left, right; };
  struct UnaryApp { UnaryOp op; Ref arg; };
  struct BinaryApp { BinaryOp op; Ref arg1, arg2; };
  struct ExtensionFunctionApp { SharedBox<Name> fn_name; List args; };
  struct GetAttr { Ref expr; AttrName attr; };
  struct HasAttr { Ref expr; AttrName attr; };
  struct Like { Ref expr; ast::Pattern pattern; };
  struct Is { Ref expr; SharedBox<EntityType> entity_type; };
  struct Set { List elems; };
  struct Record { Map fields; };

  using Kind = std::variant<Lit, Var, Slot, Unknown, If, And, Or, UnaryApp, BinaryApp,
                            ExtensionFunctionApp, GetAttr, HasAttr, Like, Is, Set, Record>;

  // Construction, copy, move and release are defined apart from the class (in expr_impl.h), so
  // the explicit instantiations compile them once instead of every file that moves a tree.
  explicit BasicExpr(Kind kind, std::optional<parser::Loc> source_loc = std::nullopt, T data = T{});
  BasicExpr(const BasicExpr&);
  BasicExpr(BasicExpr&&) noexcept;
  BasicExpr& operator=(const BasicExpr& other);
  BasicExpr& operator=(BasicExpr&& other) noexcept;
  ~BasicExpr();

  const Kind& expr_kind() const { return kind_; }
  std::size_t kind_index() const { return kind_.index(); }
  template <class K>
  const K* as() const { return std::get_if<K>(&kind_); }

  // The location, a copy (the node keeps it without the optional's flag).
  std::optional<parser::Loc> source_loc() const {
    if (!has_source_loc()) return std::nullopt;
    return loc_;
  }
  bool has_source_loc() const { return !loc_.src.is_marker(); }
  void set_source_loc(std::optional<parser::Loc> loc) { loc_ = stored_loc(std::move(loc)); }
  BasicExpr with_source_loc(std::optional<parser::Loc> loc) const& {
    BasicExpr copy(*this);
    copy.set_source_loc(std::move(loc));
    return copy;
  }
  BasicExpr with_source_loc(std::optional<parser::Loc> loc) && {
    set_source_loc(std::move(loc));
    return std::move(*this);
  }

  const T& data() const { return data_; }

  // Direct constructors: no location, default data.
  static BasicExpr set(std::vector<BasicExpr> elems) {
    return BasicExpr(Set{std::make_shared<const std::vector<BasicExpr>>(std::move(elems))});
  }
  // Pairs inserted in order; the first name already present fails, naming the stored key.
  static std::expected<BasicExpr, ExpressionConstructionError> record(
      std::vector<std::pair<std::string, BasicExpr>> pairs);
  // Names and expressions paired by position. Lists of unequal length are an internal error
  // rather than a silent truncation, which would drop attributes.
  static std::expected<BasicExpr, RecordFromListsError> record_from_lists(
      std::vector<std::string> names, std::vector<BasicExpr> exprs);
  static BasicExpr has_attr(BasicExpr expr, std::string attr) {
    return BasicExpr(HasAttr{Ref::make(std::move(expr)), std::move(attr)});
  }
  static BasicExpr call_extension_fn(Name fn_name, std::vector<BasicExpr> args) {
    return BasicExpr(ExtensionFunctionApp{
        std::move(fn_name), std::make_shared<const std::vector<BasicExpr>>(std::move(args))});
  }

  // Kinds and data, never locations; shared children are equal by identity first.
  friend bool operator==(const BasicExpr& a, const BasicExpr& b) { return equal_trees(a, b); }
  // Kind indexes, fields and data; never locations.
  void hash_into(Hasher& hasher) const;

  // The structure of the node and all below it, with locations and data: the developer form.
  std::string debug_form() const;

 private:
  template <ExprData>
  friend class BasicExpr;
  static bool equal_trees(const BasicExpr& a, const BasicExpr& b);

  // Frees the subtrees this node holds alone, one node at a time: the children of each node
  // about to die are moved onto a work list first, so no destructor ever recurses.
  static void release_children(Kind& kind);

  // A node without a location holds the text marker, which owns nothing.
  static parser::Loc stored_loc(std::optional<parser::Loc>&& loc) {
    if (loc) return std::move(*loc);
    return parser::Loc{{}, parser::SourceText::marker()};
  }

  // 32 + 16 bytes for the ordinary tree (its empty data takes no room): every alternative of
  // `Kind` is at most 24 bytes (8-byte children, 16-byte names, 24-byte literals, the rare large
  // parts in a counted box); the location is kept without an optional's flag. With the
  // reference's 8-byte count, a node is one 56-byte heap block.
  Kind kind_;
  parser::Loc loc_;
  [[no_unique_address]] T data_;
};

using Expr = BasicExpr<NoData>;
using ExprKind = Expr::Kind;

// The index of each kind in `Kind` (the table order of the sixteen kinds).
enum class ExprKindIndex : std::uint8_t {
  Lit, Var, Slot, Unknown, If, And, Or, UnaryApp, BinaryApp, ExtensionFunctionApp,
  GetAttr, HasAttr, Like, Is, Set, Record,
};

// Pre-order walk with an explicit stack: a node, then its children last to first (for `a && b`:
// the `&&` node, then b and all below it, then a and all below it). Borrows the tree.
template <ExprData T>
class BasicExprIterator {
 public:
  explicit BasicExprIterator(const BasicExpr<T>& root) : stack_{&root} {}
  // The next node, or null when the walk is over.
  const BasicExpr<T>* next();

 private:
  std::vector<const BasicExpr<T>*> stack_;
};
using ExprIterator = BasicExprIterator<NoData>;

// Same variant at every position with equal leaves; locations and data ignored.
bool eq_shape(const Expr& a, const Expr& b);
// A total order over shapes; kinds rank Lit, Var, Slot, Unknown, If, And, Or, UnaryApp,
// BinaryApp, ExtensionFunctionApp, GetAttr, HasAttr, Like, Set, Record, Is.
std::strong_ordering cmp_shape(const Expr& a, const Expr& b);
// The rank `cmp_shape` orders kinds by.
int shape_rank(ExprKindIndex kind);

// True when every node is a literal, variable, unknown, set or record.
bool is_projectable(const Expr& expr);
// Every slot node in walk order, repeats kept, each with its node's location.
std::vector<Slot> slots(const Expr& expr);

// An expression compared and ordered by shape only, for sorted containers of expressions.
struct ExprShapeOnly {
  std::shared_ptr<const Expr> expr;
  friend bool operator==(const ExprShapeOnly& a, const ExprShapeOnly& b) {
    return eq_shape(*a.expr, *b.expr);
  }
  friend std::strong_ordering operator<=>(const ExprShapeOnly& a, const ExprShapeOnly& b) {
    return cmp_shape(*a.expr, *b.expr);
  }
};

// The expression's text, with at most `limit` elements per set or record when one is given.
// The policy text printer defines it (the data model and the printer link as one group), so
// every expression a message quotes reads as policy text.
std::string to_string(const Expr& expr, std::optional<std::size_t> limit = std::nullopt);

std::ostream& operator<<(std::ostream& out, const Expr& expr);

}  // namespace orvane_policy_core::ast

#include "orvane_policy_core/ast/expr_impl.h"
