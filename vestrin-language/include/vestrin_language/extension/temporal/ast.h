#pragma once
// The temporal syntax tree: the past-time conditions of `temporal { ... }` blocks and
// `def temporal` macro bodies. The temporal parse entries build it, the front end's macro
// expansion rewrites it, the static checks, the lowering and the runtime's rule interpreter read
// it. Everything here is a plain value that owns its children (through `Box`, which copies and
// destroys without recursion, so trees of any depth are safe to copy and drop); nothing is shared
// between two trees. `Term`, `Condition` and `AggExpr` copy, move and drop out of line (in
// ast.cpp), so the code of their kinds' variants is compiled once, not in every file that holds a
// tree (it was a third of the CPU time of the tree's own files, 5 to 10 per cent of the test files
// that read it). Duplicated inline code (the same function emitted by many files) is about three
// quarters of all code in the sanitizer build; find the largest with `nm -S --defined-only` over
// the objects, counting weak symbols.
//
// Variant orders are fixed and meaningful (`ConditionKind`, `Term`'s kinds, `AggExprKind`,
// `BinderSlot`, `WithinSpec`, `CallArg`, `Type`, `CmpOp`, `TimeUnit`): code may switch on
// `index()`.
//
// Spans are byte offsets into the text handed to the temporal parser (a block's body text or a
// macro body text), never into the whole policy text. Terms carry no span.
//
// Macro forms: a tree straight from the parser may hold `Call` and `Sigil` conditions, `Refined`
// conditions, `AggExprKind`'s `Call`, `Param` and `Binder` terms and slots, and `WithinSpec`s that
// are `Param`s; macro expansion replaces them all, so an expanded tree holds only `Plain` slots
// and `Interval` windows. `Or` and keyed `previous` and `since` appear only in trees that relativization rewrote.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "vestrin_language/error/span.h"
#include "vestrin_language/extension/temporal/box.h"

namespace vestrin_language::extension::temporal::ast {

using error::Span;

struct Condition;
struct AggExpr;
struct Term;

namespace detail {
// True for each alternative of the variant `V`, and for `V` itself: what a node builds from.
template <class T, class V>
inline constexpr bool is_kind_of = false;
template <class T, class... Kinds>
inline constexpr bool is_kind_of<T, std::variant<Kinds...>> =
    std::is_same_v<T, std::variant<Kinds...>> || (std::is_same_v<T, Kinds> || ...);
}  // namespace detail

// ---- Names in binding positions -------------------------------------------------------------

// An ordinary variable name.
struct Plain {
  std::string name;
};
// A macro parameter `?name`, stored without the `?`.
struct Param {
  std::string name;
};
// A macro-local binder `$name`, stored without the `$`.
struct Binder {
  std::string name;
};

// The name a binder introduces: `Plain`, `Param` or `Binder`, in this order.
struct BinderSlot {
  std::variant<Plain, Param, Binder> kind;

  static BinderSlot plain(std::string name) { return {Plain{std::move(name)}}; }
  bool is_plain() const { return kind.index() == 0; }
  // The name of a `Plain` slot, or null for the macro forms (callers that test first).
  const std::string* plain_name() const;
  // The name of a `Plain` slot. Asking a `Param` or `Binder` slot is a broken invariant (the
  // tree was not expanded): "BinderSlot::name: still a ?x after expansion (...)".
  orvane_policy_core::kernel::InternalResult<std::string_view> name() const;
};

// ---- Types -------------------------------------------------------------------------------------

// The type of event timepoints: the declared type is exactly the one identifier `Timepoint`.
struct Timepoint {};
// Any other type path: `Long`, `String`, an entity type with its namespace segments.
struct Named {
  std::vector<std::string> path;
};

// The declared type of a binder: `Timepoint` or `Named`, in this order.
struct Type {
  std::variant<Timepoint, Named> kind;

  bool is_timepoint() const { return kind.index() == 0; }
  // "Timepoint", or the segments joined by "::".
  std::string render() const;
};

// One declared variable, `(x: T)`.
struct TypedBinder {
  BinderSlot slot;
  Type ty;
};

// ---- Windows -----------------------------------------------------------------------------------

enum class TimeUnit : std::uint8_t { Seconds, Minutes, Hours, Days };

// 1, 60, 3600 or 86400.
std::int64_t unit_seconds(TimeUnit unit);
// 's', 'm', 'h' or 'd'.
char unit_letter(TimeUnit unit);

// A window length. Its length in seconds is amount times the unit's seconds; callers that need
// it compute it themselves and handle overflow. The parser makes no range check (0 and negative
// amounts are refused later, by the validation against the schema).
struct Interval {
  std::int64_t amount = 0;
  TimeUnit unit = TimeUnit::Seconds;

  // The decimal amount directly followed by the unit letter: "90m", "-5s", "0s".
  std::string render() const;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// The window of `formerly`, `previous` and `since`: an `Interval` or a macro parameter `?w`,
// in this order.
struct WithinSpec {
  std::variant<Interval, Param> kind;

  // The interval of an expanded window. A `Param` is a broken invariant: "WithinSpec::interval:
  // still a ?w after expansion (...)".
  orvane_policy_core::kernel::InternalResult<Interval> interval() const;
};

// ---- Terms ---------------------------------------------------------------------------------

struct Long {
  std::int64_t value = 0;
};
// The text inside `decimal("...")`, unchecked.
struct Decimal {
  std::string text;
};
// A string literal. `text` is the value it denotes, its escapes decoded once when it is built,
// so it compares with event values as the same literal does outside temporal blocks. What stands
// between the enclosing pair of quotes, escapes as written, is kept for display in `written`
// only where it differs from the value (a literal without escapes holds its text once).
struct String {
  std::string text;
  std::string written;

  // The literal as written, without its quotes.
  const std::string& as_written() const { return written.empty() ? text : written; }
};
struct Bool {
  bool value = false;
};
// The attribute names written after `context.` (the word `context` is not stored).
struct ContextField {
  std::vector<std::string> path;
};
// The scope root (`principal` or `resource`) followed by the attribute names.
struct ScopeField {
  std::vector<std::string> path;
};
// A variable.
struct Var {
  std::string name;
};
// `*` or `_`, and the value of a field entry written without one.
struct Wildcard {};
// An array literal; its elements are boxed so that nested arrays copy and drop without recursion.
struct Array {
  Box<std::vector<Term>> items;
};
// An aggregate used as a value.
struct Agg {
  Box<AggExpr> agg;
};
// An entity reference `Ns::Type::"id"`: the type's identifiers joined by "::", and the id
// without its enclosing quotes (escape sequences as written).
struct Entity {
  std::string type;
  std::string id;
};

// A value term, 13 kinds in this order. `Param` is a macro parameter `?x`, `Binder` a
// macro-local binder `$x`.
using TermKind = std::variant<Long, Decimal, String, Bool, ContextField, ScopeField, Var, Wildcard,
                              Array, Agg, Param, Binder, Entity>;

struct Term {
  TermKind kind;

  Term() = default;
  // From one kind, or a whole `TermKind` (implicit: a node is its kind).
  template <class K>
    requires detail::is_kind_of<std::remove_cvref_t<K>, TermKind>
  Term(K&& from) : kind(std::forward<K>(from)) {}  // NOLINT
  Term(const Term&);
  Term(Term&&) noexcept;
  Term& operator=(const Term&);
  Term& operator=(Term&&) noexcept;
  ~Term();
};

// One entry of a field block, `path: value`. The path's identifier segments are joined by ".";
// an entry written without a value holds `Wildcard`.
struct NamedArg {
  std::string path;
  Term value;
};

// ---- Predicates and macro calls ----------------------------------------------------------------

// An event predicate: `Ns::Action::"id" kind { field: value, ... }`.
struct Predicate {
  // Every identifier written before the quoted action id, in order (`Ns`, `Action`).
  std::vector<std::string> action_path;
  // The quoted action id without its enclosing quotes.
  std::string action_id;
  std::string event_kind;
  // The field block's entries in text order; empty when there is none.
  std::vector<NamedArg> args;
  Span span;
};

// One argument of a temporal macro call: a condition, a window literal such as `5m`, or a term,
// in this order.
struct CallArg {
  std::variant<Box<Condition>, Interval, Term> kind;
};

// A call of a `def temporal` macro, in condition or aggregate position.
struct Call {
  std::string name;
  std::vector<CallArg> args;
  Span span;
};

// ---- Conditions ------------------------------------------------------------------------------

// Conjunction; a chain a && b && c folds to the left: And(And(a, b), c).
struct And {
  Box<Condition> left;
  Box<Condition> right;
};
// Disjunction; only relativization makes it.
struct Or {
  Box<Condition> left;
  Box<Condition> right;
};
// `!A`.
struct Not {
  Box<Condition> body;
};
// `formerly within W (A)`.
struct Formerly {
  WithinSpec within;
  Box<Condition> body;
};
// `previous within W (A)`. Keyed (`key` set, made only by relativization): the latest earlier
// event of the key, as `key` tells an event of the key, within W: A holds at some position within
// W from that event (or from the start, for none) up to the current one, exclusive.
struct Previous {
  WithinSpec within;
  Box<Condition> body;
  std::optional<Box<Condition>> key = std::nullopt;
};
// `A since within W B`: `left` is A, `anchor` is B. Keyed (`key` set, made only by
// relativization): B holds at some position within W with a row under which A holds at every
// later position of the key within W, up to and including the current one.
struct Since {
  Box<Condition> left;
  WithinSpec within;
  Box<Condition> anchor;
  std::optional<Box<Condition>> key = std::nullopt;
};
// The key test of a keyed `previous` or `since`, or null.
inline const Condition* key_of(const Previous& p) { return p.key ? p.key->get() : nullptr; }
inline const Condition* key_of(const Since& s) { return s.key ? s.key->get() : nullptr; }
enum class CmpOp : std::uint8_t { Le, Lt, Ge, Gt, Eq, Ne };
// The operator as written: "<=", "<", ">=", ">", "==", "!=".
std::string_view cmp_op_text(CmpOp op);
// `lhs op rhs`.
struct Comparison {
  Term lhs;
  Term rhs;
  CmpOp op = CmpOp::Eq;
};
// `exists (x: T). (A)`.
struct Exists {
  TypedBinder binder;
  Box<Condition> body;
};
// `tp(x)`, the timepoint of the event that binds x.
struct Tp {
  BinderSlot binder;
};
// A macro parameter standing for a whole condition, written `?s` (`is_binder` false); true marks
// a `$s` sigil, which only macro expansion makes.
struct Sigil {
  std::string name;
  bool is_binder = false;
};
// `base { f: t, ... } { ... }`: a predicate or sigil followed by field blocks, the fields of all
// blocks in text order. `span` is the same range as the enclosing condition's.
struct Refined {
  Box<Condition> base;
  std::vector<NamedArg> fields;
  Span span;
};

// 13 kinds in this order.
using ConditionKind = std::variant<And, Or, Not, Formerly, Previous, Since, Predicate, Comparison,
                                   Exists, Tp, Call, Sigil, Refined>;

struct Condition {
  ConditionKind kind;
  Span span;

  // From one kind, or a whole `ConditionKind` (implicit: a node is its kind).
  template <class K>
    requires detail::is_kind_of<std::remove_cvref_t<K>, ConditionKind>
  Condition(K&& from, Span at = {}) : kind(std::forward<K>(from)), span(at) {}  // NOLINT
  Condition(const Condition&);
  Condition(Condition&&) noexcept;
  Condition& operator=(const Condition&);
  Condition& operator=(Condition&&) noexcept;
  ~Condition();
};

// How diagnostics name a kind: "a conjunction (`&&`)", ..., "a refinement".
std::string_view describe(const ConditionKind& kind);

// ---- Aggregates --------------------------------------------------------------------------------

// `sum x for (x: Long), ($t: Timepoint). where A`.
struct Sum {
  Box<Condition> body;
  std::vector<TypedBinder> binders;
  BinderSlot bound_var;
};
// `count for (...). where A`.
struct Count {
  Box<Condition> body;
  std::vector<TypedBinder> binders;
};

// `Sum`, `Count` or a macro `Call`, in this order.
using AggExprKind = std::variant<Sum, Count, Call>;

struct AggExpr {
  AggExprKind kind;
  Span span;

  // From one kind, or a whole `AggExprKind` (implicit: a node is its kind).
  template <class K>
    requires detail::is_kind_of<std::remove_cvref_t<K>, AggExprKind>
  AggExpr(K&& from, Span at = {}) : kind(std::forward<K>(from)), span(at) {}  // NOLINT
  AggExpr(const AggExpr&);
  AggExpr(AggExpr&&) noexcept;
  AggExpr& operator=(const AggExpr&);
  AggExpr& operator=(AggExpr&&) noexcept;
  ~AggExpr();
};

// ---- Size ---------------------------------------------------------------------------------------

// The number of conditions, terms and aggregates of a tree, macro-call arguments included: the
// measure of the bounds on what expansion and rewrites may copy. Iterative; an aggregate term
// counts as two (the term and its aggregate).
std::size_t node_count(const Condition& condition);
std::size_t node_count(const Term& term);
std::size_t node_count(const AggExpr& aggregate);

// What a copy of a tree costs: its nodes (as `node_count` counts them) and the bytes of every
// text they hold (names, paths, literals, binders), which a copy duplicates.
struct TreeSize {
  std::size_t nodes = 0;
  std::size_t text_bytes = 0;
  TreeSize& operator+=(const TreeSize& other) {
    nodes += other.nodes;
    text_bytes += other.text_bytes;
    return *this;
  }
};
TreeSize tree_size(const Condition& condition);
TreeSize tree_size(const Term& term);
TreeSize tree_size(const AggExpr& aggregate);

// ---- Chains, runs and nesting ------------------------------------------------------------------

// A chain is an `And` whose left operand is an `And` (or an `Or` over an `Or`), down its left
// spine, as the builders fold `a && b && c`; a run is a `Not` whose body is a `Not`, as `!!!a`
// builds. Both grow with the text, not with its nesting, so every stage walks them with a loop,
// never with a native frame per link; these give the loops their parts.

// The operands of the chain `chain` heads, in reading order, into `out` (emptied first): the
// operand at the bottom of the left spine, then each right operand from the bottom up. A node
// that heads no chain (neither `And` nor `Or`) is its own single operand.
template <class C>
  requires std::is_same_v<std::remove_const_t<C>, Condition>
void chain_operands(C& chain, std::vector<C*>& out);

// The node under the run of `Not` that `c` heads, and the run's length (0 where `c` is no `Not`).
template <class C>
  requires std::is_same_v<std::remove_const_t<C>, Condition>
std::pair<C*, std::size_t> under_negations(C& c);

// How deeply a tree nests, as the stages after the readers walk it: a condition, term or
// aggregate lies one level below the node holding it, except a chain's link under the link above
// it and a `Not` under a `Not`, which stay on their level (the stages loop over those). The
// readers refuse a tree nested past `max_nesting`, and the lowering refuses an expanded one, so
// expansion, rewriting, the checks and evaluation, which take a native frame or a few per level,
// never meet a deeper tree: the module's own stack holds that many levels with the sanitizers'
// frames, with room to spare, and what is accepted is a function of the text alone, the same on
// every thread and in every build.
inline constexpr std::size_t max_nesting = 1200;

// The span of the first node, in reading order, nested deeper than `limit` levels (a term's span
// is that of the condition or aggregate holding it), or none. Iterative.
std::optional<Span> deeper_than(const Condition& condition, std::size_t limit);
std::optional<Span> deeper_than(const AggExpr& aggregate, std::size_t limit);
// The levels of the deepest node. Iterative.
std::size_t nesting(const Condition& condition);
std::size_t nesting(const AggExpr& aggregate);

// A condition as the conjunction of its top parts, for a runtime that decides each part on its
// own: runs of `!` are opened (each part then stands negated or not), and so is every `&&` not
// under an odd number of them whose left operand is no predicate (a predicate there binds its
// variables for the right operand, so that link stays whole). The condition holds exactly where
// every part holds (a negated part where its node fails), each decided in the condition's own
// environment, and deciding them in order, stopping at the first that fails, decides what the
// condition's own `&&` and `!` would, in the same order. In reading order, into `out` (emptied
// first). Iterative: a long chain is many parts of small depth.
struct TopPart {
  const Condition* node = nullptr;
  bool negated = false;
};
void top_parts(const Condition& condition, std::vector<TopPart>& out);

template <class C>
  requires std::is_same_v<std::remove_const_t<C>, Condition>
void chain_operands(C& chain, std::vector<C*>& out) {
  out.clear();
  const std::size_t kind = chain.kind.index();
  C* at = &chain;
  auto link = [](C& node) -> std::pair<C*, C*> {
    if (auto* conjunction = std::get_if<And>(&node.kind)) return {conjunction->left.get(), conjunction->right.get()};
    auto& disjunction = std::get<Or>(node.kind);
    return {disjunction.left.get(), disjunction.right.get()};
  };
  if (std::holds_alternative<And>(chain.kind) || std::holds_alternative<Or>(chain.kind)) {
    while (at->kind.index() == kind) {
      auto [left, right] = link(*at);
      out.push_back(right);
      at = left;
    }
  }
  out.push_back(at);
  for (std::size_t i = 0, j = out.size() - 1; i < j; ++i, --j) std::swap(out[i], out[j]);
}

template <class C>
  requires std::is_same_v<std::remove_const_t<C>, Condition>
std::pair<C*, std::size_t> under_negations(C& c) {
  C* at = &c;
  std::size_t run = 0;
  while (auto* negation = std::get_if<Not>(&at->kind)) {
    at = negation->body.get();
    ++run;
  }
  return {at, run};
}

// ---- Debug form --------------------------------------------------------------------------------

// The tree as one S-expression with spans, for tests and debugging, e.g.
// `(and 0..8 (pred 0..3 ["A" "b"] "x" ev) (cmp 7..8 < (var x) (long 3)))`. Written without
// recursion; never fails.
std::string to_sexpr(const Condition& condition);
std::string to_sexpr(const AggExpr& aggregate);
std::string to_sexpr(const Term& term);

}  // namespace vestrin_language::extension::temporal::ast
