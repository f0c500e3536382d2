#pragma once
// The Vestrin syntax tree: what the parser builds from policy text and every later stage reads
// (macro expansion, lowering, validation, the runtime).
//
// A parsed source is a `PolicySet`: policies and macro definitions. Every value has one owner;
// children are owned boxes or owned lists, never shared, so macro expansion can rewrite a tree
// in place and copy argument expressions into bodies. Copying, releasing and walking an `Expr`
// use explicit work lists: a chain of a hundred thousand operators is as safe as a short one.
// Literals, entity identifiers, like patterns and scope constraints are the Orvane data model's.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/kernel/pattern_elem.h"
#include "vestrin_language/error/error.h"
#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::ast {

using error::Span;
namespace orvane = orvane_policy_core::ast;
namespace temporal = vestrin_language::extension::temporal::ast;

// Code = order.
enum class UnaryOp : std::uint8_t {
  Not, Neg, IsEmpty, Decimal, Datetime, Duration, Ip, IsIpv4, IsIpv6, IsLoopback, IsMulticast,
  ToDate, ToTime, ToMilliseconds, ToSeconds, ToMinutes, ToHours, ToDays,
};
inline constexpr std::size_t unary_op_count = 18;

// Code = order. For a method form the receiver is `lhs` and the one argument `rhs`.
enum class BinaryOp : std::uint8_t {
  Eq, NotEq, Less, LessEq, Greater, GreaterEq, And, Or, Add, Sub, Mul, In, Contains, ContainsAll,
  ContainsAny, GetTag, HasTag, IsInRange, Offset, DurationSince, LessThan, LessThanOrEqual,
  GreaterThan, GreaterThanOrEqual,
};
inline constexpr std::size_t binary_op_count = 24;

// The member name as written in the enumeration ("IsEmpty", "GreaterThanOrEqual").
std::string_view to_string(UnaryOp op);
std::string_view to_string(BinaryOp op);

// The request variables: principal 0, action 1, resource 2, context 3.
enum class Variable : std::uint8_t { Principal, Action, Resource, Context };
// The template slots: `?principal` 0, `?resource` 1.
enum class SlotName : std::uint8_t { Principal, Resource };

std::string_view to_string(Variable var);
std::string_view to_string(SlotName slot);

class Expr;
using ExprBox = std::unique_ptr<Expr>;

// A value held on the heap and read as itself: a member far larger than the rest of a node's
// kinds stays out of every `Expr`, which takes the size of its largest kind. Copies are deep.
template <class T>
class HeapValue {
 public:
  HeapValue(T value) : value_(std::make_unique<T>(std::move(value))) {}
  HeapValue(const HeapValue& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  HeapValue(HeapValue&&) noexcept = default;
  HeapValue& operator=(const HeapValue& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  HeapValue& operator=(HeapValue&&) noexcept = default;
  ~HeapValue() = default;

  T& get() { return *value_; }
  const T& get() const { return *value_; }
  // False only once moved from.
  bool has_value() const { return value_ != nullptr; }
  operator T&() { return *value_; }
  operator const T&() const { return *value_; }

 private:
  std::unique_ptr<T> value_;
};

// A node's span in 32-bit offsets, so that the common node takes one malloc size class less.
// Offsets fit: every Vestrin parse entry refuses a text past the grammar's 256 MiB limit, and a
// node's span is one of that text's ranges. Reads as a `Span` wherever one is expected.
struct NodeSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  NodeSpan() = default;
  NodeSpan(const Span& span) : start(narrow(span.start)), end(narrow(span.end)) {}
  operator Span() const { return Span{start, end}; }

  friend bool operator==(const NodeSpan&, const NodeSpan&) = default;
  friend bool operator==(const NodeSpan& a, const Span& b) { return a.start == b.start && a.end == b.end; }

 private:
  // Saturates rather than wraps, should an offset ever pass 4 GiB: a clamped location still
  // points past every shorter text instead of into it.
  static std::uint32_t narrow(std::uint64_t offset) {
    return offset > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(offset);
  }
};

// The sixteen kinds, in their stored order. `Record`, `Call` and `MethodCall` are rare and the
// largest; they are held boxed, so the common node stays small. Read a node through `as` and
// `visit`, which see every kind as itself.
struct ExprKind {
  struct Lit { orvane::Literal value; };
  struct Var { Variable var; };
  struct Slot { SlotName slot; };
  struct Temporal {
    HeapValue<temporal::Condition> condition;
    NodeSpan body_span;  // the block's body text, in policy-text offsets
  };
  struct Unary { UnaryOp op; ExprBox operand; };
  struct Binary { BinaryOp op; ExprBox lhs; ExprBox rhs; };
  struct GetAttr { ExprBox receiver; std::string attr; };
  struct Has { ExprBox receiver; std::vector<std::string> path; };
  struct Like { ExprBox receiver; std::vector<orvane::PatternElem> pattern; };
  struct Is { ExprBox receiver; HeapValue<orvane::EntityType> entity_type; ExprBox in; /* may be null */ };
  struct If { ExprBox cond; ExprBox then; ExprBox else_; };
  struct Set { std::vector<Expr> elements; };
  struct Record { std::map<std::string, Expr> entries; };
  struct Call { std::string name; std::vector<Expr> args; };
  struct MethodCall { ExprBox receiver; std::string name; std::vector<Expr> args; };
  struct Param { std::string name; };

  using Variant = std::variant<Lit, Var, Slot, Temporal, Unary, Binary, GetAttr, Has, Like, Is, If, Set,
                               HeapValue<Record>, HeapValue<Call>, HeapValue<MethodCall>, Param>;
  Variant v;

  // The kind `T` (boxed or not), or null. A boxed kind moved from reads as an empty one, as a
  // moved-from list reads empty.
  template <class T>
  const T* as() const {
    if constexpr (is_boxed<T>) {
      const HeapValue<T>* held = std::get_if<HeapValue<T>>(&v);
      return held ? &present(*held) : nullptr;
    } else {
      return std::get_if<T>(&v);
    }
  }
  template <class T>
  T* as() {
    if constexpr (is_boxed<T>) {
      HeapValue<T>* held = std::get_if<HeapValue<T>>(&v);
      return held ? &present(*held) : nullptr;
    } else {
      return std::get_if<T>(&v);
    }
  }
  std::size_t index() const { return v.index(); }

  // Calls `f` with the node's kind as itself (`Call&`, not its box), read as `as` reads it.
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&f](auto& held) -> decltype(auto) { return f(present(held)); }, v);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&f](const auto& held) -> decltype(auto) { return f(present(held)); }, v);
  }

 private:
  template <class T>
  static constexpr bool is_boxed =
      std::is_same_v<T, Record> || std::is_same_v<T, Call> || std::is_same_v<T, MethodCall>;

  template <class T>
  static T& present(T& held) { return held; }
  template <class T>
  static const T& present(const T& held) { return held; }
  template <class T>
  static T& present(HeapValue<T>& held) {
    if (!held.has_value()) held = HeapValue<T>(T{});
    return held.get();
  }
  template <class T>
  static const T& present(const HeapValue<T>& held) {
    static const T empty{};
    return held.has_value() ? held.get() : empty;
  }
};

class Expr {
 public:
  Expr(ExprKind::Variant kind, Span span) : kind{std::move(kind)}, span(span) {}
  // A placeholder (the literal `false` over an empty span) for slots filled later.
  Expr() : kind{ExprKind::Lit{orvane::Literal(false)}}, span{} {}
  Expr(const Expr& other);  // deep, iterative
  Expr& operator=(const Expr& other);
  Expr(Expr&& other) noexcept = default;
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();  // releases children through a work list

  ExprKind kind;
  NodeSpan span;
};
// 56 bytes is a 64-byte malloc chunk: a node and its box, with no room left over.
static_assert(sizeof(Expr) <= 56);

// A node moved into a box of its own (from an rvalue: one move, not two).
inline ExprBox box(Expr&& e) { return std::make_unique<Expr>(std::move(e)); }

// The direct children of a node in walk order: `Unary` its operand; `Binary` lhs, rhs; `GetAttr`,
// `Has`, `Like` the receiver; `Is` the receiver, then `in`; `If` cond, then, else; `Set` the
// elements; `Record` the values in key order; `Call` the arguments; `MethodCall` the receiver,
// then the arguments. The other kinds have none; nothing descends into a temporal block.
void for_each_child(Expr& e, const std::function<void(Expr&)>& f);
void for_each_child(const Expr& e, const std::function<void(const Expr&)>& f);
// The children as a list, in walk order.
std::vector<Expr*> children_of(Expr& e);
std::vector<const Expr*> children_of(const Expr& e);

// Calls `visit` on every node in pre-order (children in the order above). Iterative.
void for_each_node(const Expr& e, const std::function<void(const Expr&)>& visit);

enum class Effect : std::uint8_t { Permit, Forbid };
enum class CondKind : std::uint8_t { When, Unless };

struct Annotation {
  std::string key;
  std::optional<std::string> value;
};

struct Scope {
  orvane::PrincipalOrResourceConstraint principal;
  orvane::ActionConstraint action;
  orvane::PrincipalOrResourceConstraint resource;
  Span span;
};

struct Cond {
  CondKind kind = CondKind::When;
  // False only when the body is known to hold no call, no `?` parameter and no temporal block,
  // so that macro expansion has nothing to do in it (the parser knows; a tree made otherwise
  // keeps the default). Beside `kind`, in room the node would leave empty.
  bool has_expansion_sites = true;
  Expr body;
  Span span;
};

struct Policy {
  std::vector<Annotation> annotations;
  Effect effect = Effect::Permit;
  Scope scope;
  std::vector<Cond> conds;
  Span span;

  // The condition of every temporal block, clause by clause in `for_each_node` order.
  std::vector<const temporal::Condition*> temporal_conditions() const;
  // The span of each of those blocks (the whole `temporal { ... }`), in the same order.
  std::vector<Span> temporal_block_spans() const;
};

struct MacroParam {
  std::string name;  // without `?`
  Span span;
};

// The body of a macro definition, read from its own text: spans inside count from its first byte.
struct MacroBody {
  struct Orvane { Expr expr; };
  struct TemporalCondition { temporal::Condition condition; };
  struct TemporalAggregate { temporal::AggExpr aggregate; };
  std::variant<Orvane, TemporalCondition, TemporalAggregate> v;
};

struct MacroDef {
  std::string name;
  std::vector<MacroParam> params;
  MacroBody body;
  Span span;  // the whole definition, in policy-text offsets
};

struct PolicySet {
  std::vector<Policy> policies;
  std::vector<MacroDef> macros;
  // Where in `policies` the policies lie that have a condition with an expansion site, in
  // order, when the parser has listed them, so that expansion reads no other policy; absent:
  // any policy may have one. Expansion empties it.
  std::optional<std::vector<std::size_t>> expansion_sites;

  PolicySet() = default;
  PolicySet(const PolicySet&) = default;
  PolicySet(PolicySet&&) noexcept = default;
  PolicySet& operator=(const PolicySet&) = default;
  PolicySet& operator=(PolicySet&&) noexcept = default;
  // Releases the policies last to first, letting the allocator sort what each stretch of them
  // freed before the next (`kernel::StretchedRelease`): a large set is dropped at about the cost
  // per policy of a small one.
  ~PolicySet();
};

}  // namespace vestrin_language::ast
