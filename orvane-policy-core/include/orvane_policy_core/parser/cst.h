#pragma once
// The concrete syntax tree of policy text: it mirrors the text production by production, and
// every level is a `Node` whose value is optional (absent only where error recovery stood in for
// a fragment) and which carries the location of the text it covers.
//
// Ownership is top-down: the `ExprData` of each `Expr` sits in a box of its own, which gives the
// recursive types a fixed size, and so does the value of every level above the leaves. A parse
// takes its boxes from one arena (`cst_arena.h`); copies take theirs from the heap. Copies are
// deep (sharing the source text), and copying or destroying an expression never recurses once
// per nesting level, so trees nested as deep as the input allows are safe to copy and drop.
#include <cstdint>
#include <compare>
#include <concepts>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/parser/cst_arena.h"

namespace orvane_policy_core::parser::cst {

struct ExprData;
struct Expr;
struct Or;
struct And;
struct Relation;
struct Add;
struct Mult;
struct Unary;
struct Member;
struct MemAccess;
struct Primary;
struct Literal;
struct Name;
struct Ref;
struct RefInit;
struct RecInit;
struct VariableDef;
struct Annotation;
struct Cond;
struct Policy;

// The levels whose values live in a heap box of their own. The levels nest inside each other,
// so holding them inline makes every pass-through level as large as all the levels below it;
// boxed, a node costs a pointer and a location, whatever it holds.
template <class T>
inline constexpr bool held_on_heap = false;
template <> inline constexpr bool held_on_heap<Or> = true;
template <> inline constexpr bool held_on_heap<And> = true;
template <> inline constexpr bool held_on_heap<Relation> = true;
template <> inline constexpr bool held_on_heap<Add> = true;
template <> inline constexpr bool held_on_heap<Mult> = true;
template <> inline constexpr bool held_on_heap<Unary> = true;
template <> inline constexpr bool held_on_heap<Member> = true;
template <> inline constexpr bool held_on_heap<MemAccess> = true;
template <> inline constexpr bool held_on_heap<Primary> = true;
template <> inline constexpr bool held_on_heap<Literal> = true;
template <> inline constexpr bool held_on_heap<Name> = true;
template <> inline constexpr bool held_on_heap<Ref> = true;
template <> inline constexpr bool held_on_heap<RefInit> = true;
template <> inline constexpr bool held_on_heap<RecInit> = true;
template <> inline constexpr bool held_on_heap<VariableDef> = true;
template <> inline constexpr bool held_on_heap<Annotation> = true;
template <> inline constexpr bool held_on_heap<Cond> = true;
template <> inline constexpr bool held_on_heap<Policy> = true;

// An optional value kept in its own box: the surface of `std::optional` (test, access, emplace,
// reset, assignment, comparison), one pointer in size. The box comes from the heap, or from the
// arena of the parse that built it (marked in the pointer's low bit, which alignment leaves
// free). Copies are deep and always on the heap.
template <class T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}
  HeapOptional(T value) : bits_(on_heap(new T(std::move(value)))) {}
  HeapOptional(T value, BoxArena& arena) {
    static_assert(alignof(T) <= 16);
    void* room = arena.allocate(sizeof(T));
    if (!room) {
      bits_ = on_heap(new T(std::move(value)));
      return;
    }
    try {
      bits_ = reinterpret_cast<std::uintptr_t>(new (room) T(std::move(value))) | in_arena;
    } catch (...) {
      BoxArena::release(room, sizeof(T));
      throw;
    }
  }
  HeapOptional(const HeapOptional& other) : bits_(other.bits_ ? on_heap(new T(*other)) : 0) {}
  HeapOptional(HeapOptional&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  ~HeapOptional() { destroy(bits_); }

  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) {
      if (!other.bits_) reset();
      else if (bits_) **this = *other;
      else bits_ = on_heap(new T(*other));
    }
    return *this;
  }
  HeapOptional& operator=(HeapOptional&& other) noexcept {
    if (this != &other) destroy(std::exchange(bits_, std::exchange(other.bits_, 0)));
    return *this;
  }
  HeapOptional& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  HeapOptional& operator=(T value) {
    if (bits_) **this = std::move(value);
    else bits_ = on_heap(new T(std::move(value)));
    return *this;
  }

  bool has_value() const noexcept { return bits_ != 0; }
  explicit operator bool() const noexcept { return bits_ != 0; }
  const T& operator*() const { return *box(); }
  T& operator*() { return *box(); }
  const T* operator->() const { return box(); }
  T* operator->() { return box(); }
  const T& value() const {
    if (!bits_) throw std::bad_optional_access();
    return *box();
  }
  T& value() {
    if (!bits_) throw std::bad_optional_access();
    return *box();
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    std::uintptr_t fresh = on_heap(new T(std::forward<Args>(args)...));
    destroy(std::exchange(bits_, fresh));
    return **this;
  }
  void reset() noexcept { destroy(std::exchange(bits_, 0)); }

  friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a.bits_; }

 private:
  // Boxes from the heap and from the arena are both aligned to 16, so the low bit is free.
  static constexpr std::uintptr_t in_arena = 1;

  static std::uintptr_t on_heap(T* box) { return reinterpret_cast<std::uintptr_t>(box); }
  T* box() const { return reinterpret_cast<T*>(bits_ & ~in_arena); }
  static void destroy(std::uintptr_t bits) noexcept {
    if (!bits) return;
    T* box = reinterpret_cast<T*>(bits & ~in_arena);
    if (bits & in_arena) {
      box->~T();
      BoxArena::release(box, sizeof(T));
    } else {
      delete box;
    }
  }

  std::uintptr_t bits_ = 0;
};

// Compared and ordered as `std::optional` is: an absent value equals another absent value and
// orders before any present one.
template <class T>
  requires std::equality_comparable<T>
bool operator==(const HeapOptional<T>& a, const HeapOptional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || *a == *b;
}
template <class T>
  requires std::three_way_comparable<T>
std::compare_three_way_result_t<T> operator<=>(const HeapOptional<T>& a, const HeapOptional<T>& b) {
  if (a.has_value() && b.has_value()) return *a <=> *b;
  return a.has_value() <=> b.has_value();
}

// How a node holds its optional value.
template <class T>
using NodeValue = std::conditional_t<held_on_heap<T>, HeapOptional<T>, std::optional<T>>;

// A value of the tree with its location. `node` is absent only in a tree built by error
// recovery; `loc` is absent only for nodes made without a source.
template <class T>
struct Node {
  NodeValue<T> node;
  std::optional<Loc> loc;

  static Node with_loc(T value, Loc location) { return Node{std::move(value), std::move(location)}; }

  // A node without value, as error recovery builds it.
  static Node absent(std::optional<Loc> location = std::nullopt) {
    return Node{std::nullopt, std::move(location)};
  }

  bool has_value() const { return node.has_value(); }
  const T* get() const { return node ? &*node : nullptr; }
  T* get() { return node ? &*node : nullptr; }

  // A node holding `f` applied to the value, with the same location; an absent value stays
  // absent.
  template <class F>
  auto map(F&& f) const& -> Node<std::remove_cvref_t<std::invoke_result_t<F, const T&>>> {
    using U = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
    if (!node) return Node<U>{std::nullopt, loc};
    return Node<U>{U(std::forward<F>(f)(*node)), loc};
  }
  template <class F>
  auto map(F&& f) && -> Node<std::remove_cvref_t<std::invoke_result_t<F, T&&>>> {
    using U = std::remove_cvref_t<std::invoke_result_t<F, T&&>>;
    if (!node) return Node<U>{std::nullopt, std::move(loc)};
    return Node<U>{U(std::forward<F>(f)(std::move(*node))), std::move(loc)};
  }
};

// Nodes compare and order by their values alone; the location takes no part, so two equal keys
// written at different places count as one key.
template <class T>
  requires std::equality_comparable<T>
bool operator==(const Node<T>& a, const Node<T>& b) {
  return a.node == b.node;
}
template <class T>
  requires std::three_way_comparable<T>
auto operator<=>(const Node<T>& a, const Node<T>& b) {
  return a.node <=> b.node;
}

// An expression: a wrapper around one `ExprImpl`, whose `ExprData` lives in a box of its own.
// A default-made `Expr` holds no data; the grammar never builds one.
struct ExprImpl {
  HeapOptional<ExprData> expr;
};

struct Expr {
  ExprImpl impl;

  Expr();
  explicit Expr(ExprData data);
  // The data in a box from a parse's arena.
  Expr(ExprData data, BoxArena& arena);
  Expr(const Expr& other);
  Expr(Expr&& other) noexcept;
  Expr& operator=(const Expr& other);
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  bool has_data() const { return impl.expr.has_value(); }
  const ExprData& data() const { return *impl.expr; }
  ExprData& data() { return *impl.expr; }
};

// ---- Leaves -------------------------------------------------------------------------------

// An identifier: one alternative per keyword (a keyword written where an identifier stands),
// then an ordinary identifier and an invalid one, both with their text.
struct Ident {
  enum class Kind : std::uint8_t {
    Principal,
    Action,
    Resource,
    Context,
    True,
    False,
    Permit,
    Forbid,
    When,
    Unless,
    In,
    Has,
    Like,
    Is,
    If,
    Then,
    Else,
    Ident,
    Invalid,
  };
  Kind kind = Kind::Invalid;
  std::string text;  // for `Ident` and `Invalid`; empty for the keyword alternatives

  static Ident keyword(Kind kind) { return Ident{kind, {}}; }
  static Ident identifier(std::string text) { return Ident{Kind::Ident, std::move(text)}; }
  static Ident invalid(std::string text) { return Ident{Kind::Invalid, std::move(text)}; }

  bool is_keyword() const { return kind != Kind::Ident && kind != Kind::Invalid; }
  // The identifier as written: the keyword in lower case, or the stored text.
  std::string_view spelling() const;
};

// The lower-case word of a keyword alternative; empty for `Ident` and `Invalid`.
std::string_view keyword_spelling(Ident::Kind kind);

// A string literal's raw text between its quotes, escapes still undecoded.
struct Str {
  enum class Kind : std::uint8_t { String, Invalid };
  Kind kind = Kind::String;
  std::string text;

  static Str string(std::string raw) { return Str{Kind::String, std::move(raw)}; }
  static Str invalid(std::string raw) { return Str{Kind::Invalid, std::move(raw)}; }
};

// A template slot: `?principal`, `?resource`, or any other slot with its whole text.
struct Slot {
  enum class Kind : std::uint8_t { Principal, Resource, Other };
  Kind kind = Kind::Other;
  std::string text;  // for `Other`: the whole token, question mark included

  static Slot principal() { return Slot{Kind::Principal, {}}; }
  static Slot resource() { return Slot{Kind::Resource, {}}; }
  static Slot other(std::string text) { return Slot{Kind::Other, std::move(text)}; }
};

// A possibly qualified name: the components before the last `::`, then the last one.
struct Name {
  std::vector<Node<Ident>> path;
  Node<Ident> name;
};

struct Literal {
  struct True {};
  struct False {};
  // The unsigned magnitude; a leading minus belongs to the enclosing `Unary`.
  struct Num {
    std::uint64_t value = 0;
  };
  std::variant<True, False, Num, Node<Str>> value;
};

// One `field: literal` inside the braces of an entity reference.
struct RefInit {
  Node<Ident> field;
  Node<Literal> value;
};

// An entity reference: `Type::"id"`, or the form with braces after `::` (which the conversion
// refuses).
struct Ref {
  struct Uid {
    Node<Name> path;
    Node<Str> eid;
  };
  struct Record {
    Node<Name> path;
    std::vector<Node<RefInit>> rinits;
  };
  std::variant<Uid, Record> value;
};

// ---- Expression levels, tightest first --------------------------------------------------------

// One record entry: key expression and value expression.
struct RecInit {
  Node<Expr> key;
  Node<Expr> value;
};

struct Primary {
  // A set literal in square brackets.
  struct EList {
    std::vector<Node<Expr>> elements;
  };
  // A record literal in braces.
  struct RInits {
    std::vector<Node<RecInit>> entries;
  };
  // Alternatives in order: literal, entity reference, name, slot, parenthesised expression,
  // set literal, record literal.
  std::variant<Node<Literal>, Node<Ref>, Node<Name>, Node<Slot>, Node<Expr>, EList, RInits> value;
};

struct MemAccess {
  // `.name`
  struct Field {
    Node<Ident> name;
  };
  // `(args...)`
  struct Call {
    std::vector<Node<Expr>> args;
  };
  // `[e]`
  struct Index {
    Node<Expr> index;
  };
  std::variant<Field, Call, Index> value;
};

struct Member {
  Node<Primary> item;
  std::vector<Node<MemAccess>> access;
};

// A run of prefix signs: 1 to 4 keep their count, 5 or more are the over-limit forms.
struct NegOp {
  struct Bang {
    std::uint8_t count = 1;
  };
  struct OverBang {};
  struct Dash {
    std::uint8_t count = 1;
  };
  struct OverDash {};
  std::variant<Bang, OverBang, Dash, OverDash> value;
};

struct Unary {
  std::optional<NegOp> op;
  Node<Member> item;
};

enum class MultOp : std::uint8_t { Times, Divide, Mod };

struct Mult {
  Node<Unary> initial;
  std::vector<std::pair<MultOp, Node<Unary>>> extended;
};

enum class AddOp : std::uint8_t { Plus, Minus };

struct Add {
  Node<Mult> initial;
  std::vector<std::pair<AddOp, Node<Mult>>> extended;
};

// `InvalidSingleEq` records a single `=` written where a comparison stands.
enum class RelOp : std::uint8_t { Less, LessEq, GreaterEq, Greater, NotEq, Eq, In, InvalidSingleEq };

struct Relation {
  // A chain of comparisons; a lone operand has an empty `extended`.
  struct Common {
    Node<Add> initial;
    std::vector<std::pair<RelOp, Node<Add>>> extended;
  };
  struct Has {
    Node<Add> target;
    Node<Add> field;
  };
  struct Like {
    Node<Add> target;
    Node<Add> pattern;
  };
  struct IsIn {
    Node<Add> target;
    Node<Add> entity_type;
    std::optional<Node<Add>> in_entity;
  };
  std::variant<Common, Has, Like, IsIn> value;
};

struct And {
  Node<Relation> initial;
  std::vector<Node<Relation>> extended;
};

struct Or {
  Node<And> initial;
  std::vector<Node<And>> extended;
};

struct ExprData {
  // `if condition then then_branch else else_branch`
  struct If {
    Node<Expr> condition;
    Node<Expr> then_branch;
    Node<Expr> else_branch;
  };
  std::variant<Node<Or>, If> value;
};

// ---- Policy level -----------------------------------------------------------------------------

// One element of a policy's scope, e.g. `principal: T is User in Group::"g"`.
struct VariableDef {
  Node<Ident> variable;
  std::optional<Node<Name>> unused_type_name;
  std::optional<Node<Add>> entity_type;
  std::optional<std::pair<RelOp, Node<Expr>>> ineq;
};

struct Annotation {
  Node<Ident> key;
  std::optional<Node<Str>> value;  // missing without the parenthesised string
};

struct Cond {
  Node<Ident> cond;                // the `when` or `unless` word
  std::optional<Node<Expr>> expr;  // missing for empty braces
};

struct PolicyImpl {
  std::vector<Node<Annotation>> annotations;
  Node<Ident> effect;
  std::vector<Node<VariableDef>> variables;
  std::vector<Node<Cond>> conds;
};

struct Policy {
  PolicyImpl impl;
};

struct Policies {
  std::vector<Node<Policy>> policies;
};

}  // namespace orvane_policy_core::parser::cst
