#pragma once
// The policy tree's expressions: the printable, location-free form every expression takes on its
// way to policy text. Beside the data model's tree it keeps `!=`, `>` and `>=` as kinds of their
// own, holds literals in the JSON value form, entity types and extension function names as text,
// and an unknown as a call of the function "unknown".
//
// Operands are shared and immutable; the elements of a set, the values of a record and the
// arguments of a call are held by value. Releasing a tree never recurses with its depth.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/pattern.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/entities/json_value.h"

namespace orvane_policy_core::est {

class Expr;
using ExprRef = std::shared_ptr<const Expr>;

// One element of a like-pattern: the wildcard or a run of literal characters.
class PatternElem {
 public:
  static PatternElem wildcard() { return PatternElem(std::nullopt); }
  static PatternElem literal(std::string text) { return PatternElem(std::move(text)); }

  bool is_wildcard() const { return !text_; }
  // The literal text; empty for the wildcard.
  const std::string& text() const;

  friend bool operator==(const PatternElem&, const PatternElem&) = default;

 private:
  explicit PatternElem(std::optional<std::string> text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

// Element by element: a character becomes a one-character literal, adjacent characters are not
// merged.
std::vector<PatternElem> pattern_from_ast(const ast::Pattern& pattern);
// A literal gives one character per character of its text, in order.
ast::Pattern pattern_to_ast(const std::vector<PatternElem>& elems);

// The kinds, in declaration order.
enum class ExprKind : std::uint8_t {
  Value, Var, Slot, Not, Neg, Eq, NotEq, In, Less, LessEq, Greater, GreaterEq, And, Or, Add,
  Sub, Mul, Contains, ContainsAll, ContainsAny, IsEmpty, GetTag, HasTag, GetAttr, HasAttr, Like,
  Is, If, Set, Record,
  // Not a kind of `ExprNoExt`: the extension call.
  ExtFuncCall,
};

// Every kind but the extension call.
struct ExprNoExt {
  struct Value {
    entities::json::OrvaneValueJson value;
  };
  struct Var {
    ast::Var var;
  };
  struct Slot {
    ast::SlotId slot;
  };
  // `Not`, `Neg` and `IsEmpty`.
  struct Unary {
    ExprKind kind;
    ExprRef arg;
  };
  // Every two-operand kind from `Eq` to `HasTag`.
  struct Binary {
    ExprKind kind;
    ExprRef left, right;
  };
  struct GetAttr {
    ExprRef left;
    std::string attr;
  };
  // One name, or a path: `attr` followed by `further` names.
  struct HasAttr {
    ExprRef left;
    std::string attr;
    std::vector<std::string> further;
  };
  struct Like {
    ExprRef left;
    std::vector<PatternElem> pattern;
  };
  struct Is {
    ExprRef left;
    std::string entity_type;
    std::optional<ExprRef> in_entity;
  };
  struct If {
    ExprRef test_expr, then_expr, else_expr;
  };
  struct Set {
    std::vector<Expr> elems;
  };
  // Keys unique, iterated in ascending byte order.
  struct Record {
    std::map<std::string, Expr> fields;
  };
  using Variant = std::variant<Value, Var, Slot, Unary, Binary, GetAttr, HasAttr, Like, Is, If,
                               Set, Record>;
  Variant node;
};

// An extension function call: the function's qualified name to its arguments (a method's
// receiver first). Every node the builder makes holds exactly one entry.
struct ExtFuncCall {
  std::unordered_map<std::string, std::vector<Expr>> calls;
};

class Expr {
 public:
  using Variant = std::variant<ExprNoExt, ExtFuncCall>;

  // Construction, copy and move are defined in expr.cpp: compiled once, not in every file that
  // moves a tree.
  Expr(ExprNoExt node);   // NOLINT: every node kind is an expression
  Expr(ExtFuncCall call);  // NOLINT
  template <class K>
    requires std::is_constructible_v<ExprNoExt::Variant, K>
  Expr(K kind) : Expr(ExprNoExt{ExprNoExt::Variant(std::move(kind))}) {}  // NOLINT

  Expr(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(const Expr&);
  Expr& operator=(Expr&&) noexcept;
  ~Expr();

  const Variant& variant() const { return value_; }
  ExprKind kind() const;
  // The node of a kind other than the call, or null.
  template <class K>
  const K* as() const {
    auto* node = std::get_if<ExprNoExt>(&value_);
    return node ? std::get_if<K>(&node->node) : nullptr;
  }
  const ExtFuncCall* as_call() const { return std::get_if<ExtFuncCall>(&value_); }

 private:
  friend class TreeRelease;
  Variant value_;
};

inline ExprRef share(Expr e) { return std::make_shared<const Expr>(std::move(e)); }

}  // namespace orvane_policy_core::est
