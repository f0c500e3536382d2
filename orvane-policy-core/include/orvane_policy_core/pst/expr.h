#pragma once
// Expressions of the policy syntax tree: location-free, with every operator, each extension
// function included, as an enumerated operator. Children are shared and immutable; releasing a
// tree never recurses with its depth.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/kernel/pattern_elem.h"
#include "orvane_policy_core/pst/name.h"
#include "orvane_policy_core/pst/slot.h"

namespace orvane_policy_core::pst {

enum class UnaryOp : std::uint8_t {
  Not, Neg, IsEmpty,
  Datetime, Decimal, Duration, Ip, IsIpv4, IsIpv6, IsLoopback, IsMulticast, ToDate, ToTime,
  ToMilliseconds, ToSeconds, ToMinutes, ToHours, ToDays,
};

enum class BinaryOp : std::uint8_t {
  Eq, NotEq, Less, LessEq, Greater, GreaterEq, And, Or, Add, Sub, Mul, In, Contains, ContainsAll,
  ContainsAny, GetTag, HasTag,
  IsInRange, Offset, DurationSince, LessThan, LessThanOrEqual, GreaterThan, GreaterThanOrEqual,
};

// The extension function an operator stands for ("decimal", "isInRange", ...), as the
// unqualified name the functions are registered under; nothing for the plain operators.
const ast::Name* extension_function(UnaryOp op);
const ast::Name* extension_function(BinaryOp op);

using PatternElem = ast::PatternElem;

struct Literal {
  std::variant<bool, std::int64_t, std::string, EntityUID> value;
};

class Expr;
using ExprRef = std::shared_ptr<const Expr>;

class Expr {
 public:
  struct Literal {
    pst::Literal lit;
  };
  struct Var {
    ast::Var var;
  };
  struct Slot {
    SlotId slot;
  };
  struct UnaryApp {
    UnaryOp op;
    ExprRef arg;
  };
  struct BinaryApp {
    BinaryOp op;
    ExprRef left, right;
  };
  struct GetAttr {
    ExprRef left;
    std::string attr;
  };
  // The attribute path: `first`, then `rest`, in order.
  struct HasAttr {
    ExprRef left;
    std::string first;
    std::vector<std::string> rest;
  };
  struct Like {
    ExprRef left;
    std::vector<PatternElem> pattern;
  };
  struct Is {
    ExprRef left;
    EntityType entity_type;
    std::optional<ExprRef> in_entity;
  };
  struct If {
    ExprRef test_expr, then_expr, else_expr;
  };
  struct Set {
    std::vector<ExprRef> elems;
  };
  struct Record {
    std::map<std::string, ExprRef> fields;
  };
  struct Unknown {
    std::string name;
  };
  using Variant = std::variant<Literal, Var, Slot, UnaryApp, BinaryApp, GetAttr, HasAttr, Like, Is,
                               If, Set, Record, Unknown>;

  template <class K>
    requires std::is_constructible_v<Variant, K>
  Expr(K kind) : value_(std::move(kind)) {}  // NOLINT: every kind is an expression
  Expr(const Expr&) = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr&) = default;
  Expr& operator=(Expr&&) noexcept = default;
  ~Expr();

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

 private:
  Variant value_;
};

inline ExprRef share(Expr e) { return std::make_shared<const Expr>(std::move(e)); }

}  // namespace orvane_policy_core::pst
