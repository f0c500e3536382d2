// Compiling temporal conditions (the shapes the header lists) and deciding them over an indexed
// history. Each compiled case states why its answer is the interpreter's.
#include "vestrin_language/engine/compiled_condition.h"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vestrin_language::engine {

namespace ast = extension::temporal::ast;
using interpreter::value::Event;
using interpreter::value::Value;

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// A sum's exact total as the interpreter gives it: clamped to 64 bits once, at the end.
std::int64_t saturated(__int128 total) {
  return static_cast<std::int64_t>(
      std::clamp<__int128>(total, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}
// Deeper conditions are left to the interpreter, which owns the stack guard and its error; the
// compiled evaluation therefore never recurses deeper than a small multiple of this (the lowering
// refuses temporal conditions nested deeper, `compiled_depth_limit`).
constexpr int depth_limit = static_cast<int>(CompiledConditions::depth_limit);

// A term whose value does not depend on the history: a literal, a request value, an array of
// such terms, or a term that never has a value (a wildcard).
struct Constant {
  enum class Kind { Literal, Request, Array, Absent } kind = Kind::Absent;
  Value literal;
  std::string key;                  // Request: the environment key
  std::vector<std::size_t> items;   // Array: constants registered before this one
};

struct Arg {
  // Var: bound by this predicate; Outer: bound by an enclosing Bind's predicate, so compared.
  enum class Kind { Wildcard, Constant, Var, Outer } kind = Kind::Wildcard;
  std::vector<std::string> path;
  std::size_t slot = 0;  // constant, the predicate's own variable number, or (Outer) a frame slot
  // Var: a literal the variable must equal wherever the predicate's match counts (the right
  // operand of its Bind or Join requires it), so the match is looked up by that value.
  std::size_t filter = none;
  // The constant the index list of this argument is looked up by, or none.
  std::size_t key_constant() const { return kind == Kind::Constant ? slot : kind == Kind::Var ? filter : none; }
};

struct Predicate {
  std::uint32_t signature = 0;
  std::vector<Arg> args;
  std::vector<std::string> vars;  // distinct variables it binds, numbered in first-use order
  std::size_t base = 0;           // the frame slot of its first variable
  std::size_t key_arg = none;     // a constant or outer argument the index groups by
  std::size_t spec = none;
  // Where the key is a request value (a pin, often the same for every event) and a literal keys
  // another argument: that argument and its list, looked up too, the shorter list then read.
  std::size_t alt_key_arg = none, alt_spec = none;
  // The predicates keyed by one of its variables (Outer key): their lists are looked up each
  // time this predicate, as a Bind, matches.
  std::vector<std::size_t> dependents;
  // The index entry alone decides the match: no argument besides the key (which binds nothing).
  bool exact() const {
    return key_arg == none ? args.empty() : args.size() == 1 && args[key_arg].kind != Arg::Kind::Var;
  }
  // The one argument binding a variable, when every other one is the key and binds nothing: then
  // a listed event matches exactly where it holds a value at that argument's path.
  std::size_t lone_var() const {
    std::size_t found = none;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i == key_arg && args[i].kind != Arg::Kind::Var) continue;
      if (args[i].kind != Arg::Kind::Var || found != none) return none;
      found = i;
    }
    return found;
  }
};

// KeyPrevious and KeySince: the keyed (relativized) `previous` and `since`; Let: `exists (n). A == n && B`;
// Join: a window over a predicate whose rows bind the right operand; Tp: `tp` of a bound name;
// PastJoin: two past windows joined on one value (`PastJoin` below).
enum class Op : std::uint8_t {
  True, And, Or, Not, Pred, Bind, Let, Join, Tp, Cmp, Formerly, Previous, Since, KeyPrevious, KeySince, PastJoin
};

struct Operand {
  bool aggregate = false;
  bool var = false;       // a variable of an enclosing Bind's predicate
  std::size_t index = 0;  // constant, aggregate or frame slot
};

struct Node {
  Op op = Op::True;
  // Children; Pred and Bind: `a` is the predicate. Bind: `b` sees its variables bound. KeyPrevious:
  // `a` the body, `b` the key's events. KeySince: `a` the left operand, `b` the key's events,
  // `c` the anchor.
  std::size_t a = none, b = none, c = none;
  std::int64_t window = 0;
  std::int64_t key_window = 0;  // KeyPrevious, KeySince: the window of the key's events
  // Let: the frame slot of n, bound to `lhs` while `a` is decided; Tp: the name's slot; PastJoin:
  // its number among the program's `past_joins` (`a` and `b` its sides' nodes).
  std::size_t slot = none;
  bool previous = false;  // Join: the window is `previous`'s (the event before), not `formerly`'s
  // Predicates whose listed positions hold every position where the node holds, when `driven`.
  std::vector<std::size_t> drivers;
  bool driven = false;
  // KeySince and Since: the constants and the frame slots bound outside it that its failures
  // depend on (the memo's key).
  std::vector<std::size_t> keyed, keyed_slots;
  Operand lhs, rhs;
  ast::CmpOp cmp = ast::CmpOp::Eq;
  // Formerly: predicate driving the scan of `a`; Since: of the anchor `b`.
  std::size_t driver = none;
  // Since whose left operand is !Y: the node Y and the predicate driving its scan.
  std::size_t stop = none, stop_driver = none;
  // Where the node is kept decided (`Memo::Truths`): its number among the kept nodes, and the
  // constants its value reads (the memo's key besides the node); none for a node decided afresh.
  std::size_t kept = none;
  std::vector<std::size_t> kept_constants;
  // ... and the frame slots of the variables bound outside it that it reads (a key part each).
  std::vector<std::size_t> kept_slots;
  // Where the node's kept entry or failure log may defer to the entry of fewer request values
  // (`Deferral`): its number among the program's deferrals, or none.
  std::size_t deferral = none;
  // Kept: the aggregate whose tally its entries keep (`Memo::Tally`), or none.
  std::size_t tally = none;
};

// A request value that a node's subtree reads only as the key of predicates' index lists: at a
// position no list of its value holds, each such predicate fails whatever the value, as it does
// where the request holds none. So below the first position of those lists, the node decides as
// it does for the same request values with this one absent, and an entry for these values keeps
// only the positions from there (the entry for the others answers below): a value new on most
// requests costs no walk of the history, and no copy of it.
struct Deferral {
  std::size_t first_node = 0;  // nodes [first_node, node] hold the subtree (children come first)
  struct Read {
    std::size_t predicate;
    bool alt;  // through the predicate's second list (`alt_spec`), not its first
  };
  struct Deferrable {
    std::size_t constant;
    std::vector<Read> reads;
  };
  std::vector<Deferrable> constants;
};

// `exists (v). formerly within W1 (A) && formerly within W2 (B)` (`previous` for either), A and
// B each a predicate naming v, or one joined with a part naming it nowhere, sharing no other
// name: some position in each window where its side holds with the same value. Each side is
// decided as a binder of v (its predicate leaves the value in `slot`), which holds with the value
// the other side's rows bind exactly where the written side does with v bound to it.
struct PastSide {
  std::size_t node = none;
  std::size_t driver = none;  // the side's binding predicate, whose list holds every position it holds at
  std::size_t slot = none;
  std::int64_t window = 0;
  bool previous = false;
};
struct PastJoin {
  std::array<PastSide, 2> sides;
  // Neither side reads a variable bound outside, and every request value they read is a scope
  // entry (few, and met again) or one its entries defer on (`Deferral`): a side's value at a
  // position is then the same at every decision with the same request values (`keyed`), and kept
  // per value for them (`Memo::Joined`). Otherwise (a context value read other than as an index
  // key, new on most requests) an entry per value would cost each request a walk and its memory
  // for good: both windows are walked instead.
  bool kept = false;
  std::vector<std::size_t> keyed;
  std::size_t node = none;  // the PastJoin node
};

// A binder of an aggregate's for-list: the timepoint, a variable of the binding predicate, or
// nothing the body binds (left out of every projection).
struct Source {
  enum class Kind { Timepoint, Var, Unbound } kind = Kind::Unbound;
  std::size_t var = 0;
};

struct Aggregate {
  bool sum = false;
  std::int64_t window = 0;
  std::size_t body = none;     // X, tested at each position of the window
  std::size_t driver = none;   // predicate driving the scan
  // The predicates of the body's top chain of `&&` (a Bind's own one): each lists every position
  // where the body holds, so a scan reads whichever list is shortest at the decision.
  std::vector<std::size_t> conjuncts;
  std::size_t binding = none;  // X when X is a predicate (its variables feed the projection)
  std::vector<Source> projection;
  std::size_t summed = none;   // position in `projection` of the summed binder's first pair
  bool per_position = false;   // the for-list holds the timepoint: every position is its own row
  bool joined = false;         // X is a Bind: decided whole, its predicate's variables projected
  // X reaches its binding predicate through a chain of `previous` (`G && previous within W (P)`,
  // nested): the nodes, outermost first, that lead from a position where X holds to the one event
  // whose match binds the row there (`reached`). Decided whole, as a joined body.
  std::vector<std::size_t> reach;
  // X is `[G &&] previous within W (B)` with a keyed `previous` (as relativization writes one):
  // its node. The rows at a position are those of B's predicate at every position from the key's
  // latest earlier event up to it, exclusive (`keyed_rows`), several events, not one. `reach_driver`:
  // the predicate listing every position where B holds.
  std::size_t keyed_reach = none;
  std::size_t reach_driver = none;
  // Answered from what the index keeps beside the binding predicate's list: its spec's `summed`
  // (a sum) or `distinct` (a count of distinct values) entry number, or none.
  std::size_t kept = none;
  // A count of the positions where `body` holds, `body` being kept decided: a difference of its
  // entry's running counts per run of timestamps.
  bool counted = false;
  // A sum over the positions where `body` holds (one row each), or a count of the distinct values
  // of the one variable projected, `body` being kept decided with a tally of the value at
  // `tallied` (the path of the binding predicate's argument binding it).
  std::optional<std::vector<std::string>> tallied;
  // `count for (k). where formerly within W (S && formerly within W2 (P { f: k }))`: k bound at an
  // inner position, not at the one the outer window meets (`Memo::InnerCounted`). `inner_s` is S's
  // node (kept decided), `inner_pred` P, `window` the outer window and `inner_window` W2; `body`
  // is an `&&` of S and P's node, never decided, so that what reads an aggregate's body finds
  // every request value and variable the count reads. Kept per request values (`inner_keyed`)
  // where neither S nor P reads a variable bound outside (`inner_memo`).
  std::size_t inner_s = none;
  std::size_t inner_pred = none;
  std::int64_t inner_window = 0;
  std::vector<std::size_t> inner_keyed;
  bool inner_memo = false;
};

}  // namespace

struct CompiledConditions::Program {
  std::vector<Constant> constants;
  std::vector<Predicate> predicates;
  std::vector<Node> nodes;
  std::vector<Aggregate> aggregates;
  std::vector<Deferral> deferrals;
  std::vector<PastJoin> past_joins;
  std::vector<IndexSpec> specs;
  // Per condition: its first entry in `parts` (none when it was not compiled) and its count. A
  // condition is the conjunction of its top parts (`ast::top_parts`), each compiled on its own,
  // so a long chain at the top is many shallow programs rather than one deep one.
  struct Root {
    std::size_t first = none;
    std::size_t count = 0;
  };
  struct Part {
    std::size_t node = none;
    bool negated = false;
  };
  std::vector<Root> roots;
  std::vector<Part> parts;
  // Variable slots: each predicate of a condition has its own, so a Bind's stay put while its
  // right operand matches others; conditions are decided one at a time and share them.
  std::size_t frame_size = 0;
  // The nodes kept decided (`Node::kept`).
  std::size_t kept_nodes = 0;
};

namespace {

// A few entries in place, more on the heap: an evaluation then costs one allocation, not one
// per table.
template <class T, std::size_t N>
class Scratch {
 public:
  void assign(std::size_t n, const T& value) {
    size_ = n;
    if (n > N) heap_.assign(n, value);
    std::fill_n(data(), n, value);
  }
  T* data() { return size_ > N ? heap_.data() : in_place_.data(); }
  const T* data() const { return size_ > N ? heap_.data() : in_place_.data(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }

 private:
  std::size_t size_ = 0;
  std::array<T, N> in_place_;  // written by `assign` before any read
  std::vector<T> heap_;
};

}  // namespace

struct CompiledConditions::Evaluation::State {
  interpreter::eval::History history;
  const HistoryIndex* index = nullptr;
  std::size_t current = 0;
  Scratch<std::optional<Value>, 6> owned;
  Scratch<const Value*, 8> values;          // per constant; null: no value
  Scratch<const Positions*, 8> candidates;  // per predicate: its index list, null for none
  Scratch<std::size_t, 8> key_args;         // per predicate: the argument that list is keyed by
  Scratch<const Value*, 8> vars;            // the frame: every predicate's variables
  // Fields read from compact events: the variables' values, and the field being compared.
  Scratch<std::optional<Value>, 3> decoded_vars;
  std::optional<Value> decoded;
  std::string key;  // a bound value's domain key, being looked up
  // Entries for request values that no event held before the current one: decided here for this
  // decision alone, not kept (a value new on every request keeps nothing); kept once it comes back.
  // Each entry a heap block of its own, so it stays put; the lists allocate nothing until used.
  std::vector<std::unique_ptr<CompiledConditions::Memo::Truths>> passing_truths;
  std::vector<std::unique_ptr<CompiledConditions::Memo::Log>> passing_logs;
  // The values the tallies of passing entries have met, numbered for this decision alone (as
  // `Memo::values` numbers those of kept entries); made at first use.
  std::unique_ptr<TallyValues> passing_values;
  CompiledConditions::Memo* memo = nullptr;
  // Per kept node: its memo entry for this decision's request values, found at first use.
  Scratch<CompiledConditions::Memo::Truths*, 16> truths;
  // Per kept node whose entry is wholly deferred (its values' lists hold no event yet): the request
  // value deferred, found with the entry; none otherwise.
  Scratch<std::uint32_t, 16> truths_deferred;
  // Per node: a since's failure log for this decision's request values, found at first use
  // (a since reading no bound value only).
  Scratch<CompiledConditions::Memo::Log*, 16> logs;
  Scratch<std::uint32_t, 16> logs_deferred;
  // Per constant: its part of a memo key, written at first use.
  Scratch<std::string, 4> constant_keys;
  Scratch<unsigned char, 8> constant_key_written;
};

namespace {

// `Value::dom_eq`, without its work list for the usual keys: entities and strings are equal
// exactly when their texts are.
bool domain_equal(const Value& a, const Value& b) {
  if (const auto* x = a.get_if<interpreter::value::EntityRef>()) {
    const auto* y = b.get_if<interpreter::value::EntityRef>();
    return y != nullptr && x->type == y->type && x->id == y->id;
  }
  if (const auto* x = a.get_if<std::string>()) {
    const auto* y = b.get_if<std::string>();
    return y != nullptr && *x == *y;
  }
  return a.dom_eq(b);
}

using Program = CompiledConditions::Program;
using State = CompiledConditions::Evaluation::State;

// Variables never share a key with the request environment ("context.*", "@*"), so a compiled
// condition can treat every variable as unbound at the top; names that could are not compiled.
bool plain_variable(std::string_view name) { return !name.starts_with('@') && name.find('.') == std::string_view::npos; }

std::optional<std::string> plain_name(const ast::BinderSlot& slot) {
  const std::string* name = slot.plain_name();
  if (name == nullptr || !plain_variable(*name)) return std::nullopt;
  return *name;
}

// Collects every name the condition reads or binds, anywhere in it; false when it is too deep to
// tell (the caller then compiles nothing).
class NameWalk {
 public:
  std::unordered_set<std::string> names;

  bool condition(const ast::Condition& c, int depth) {
    if (depth > depth_limit) return false;
    return std::visit([&](const auto& k) { return visit(k, depth + 1); }, c.kind);
  }

 private:
  bool slot(const ast::BinderSlot& s) {
    const std::string* name = s.plain_name();
    if (name == nullptr) return false;
    names.insert(*name);
    return true;
  }
  bool term(const ast::Term& t, int depth) {
    if (depth > depth_limit) return false;
    if (const auto* v = std::get_if<ast::Var>(&t.kind)) names.insert(v->name);
    if (const auto* a = std::get_if<ast::Array>(&t.kind)) {
      for (const ast::Term& item : *a->items) {
        if (!term(item, depth + 1)) return false;
      }
    }
    if (const auto* g = std::get_if<ast::Agg>(&t.kind)) {
      const ast::AggExpr& agg = *g->agg;
      if (const auto* s = std::get_if<ast::Sum>(&agg.kind)) {
        for (const auto& b : s->binders) {
          if (!slot(b.slot)) return false;
        }
        return slot(s->bound_var) && condition(*s->body, depth + 1);
      }
      if (const auto* c = std::get_if<ast::Count>(&agg.kind)) {
        for (const auto& b : c->binders) {
          if (!slot(b.slot)) return false;
        }
        return condition(*c->body, depth + 1);
      }
      return false;
    }
    return !std::holds_alternative<ast::Param>(t.kind) && !std::holds_alternative<ast::Binder>(t.kind);
  }
  bool visit(const ast::And& c, int d) { return condition(*c.left, d) && condition(*c.right, d); }
  bool visit(const ast::Or& c, int d) { return condition(*c.left, d) && condition(*c.right, d); }
  bool visit(const ast::Not& c, int d) { return condition(*c.body, d); }
  bool visit(const ast::Formerly& c, int d) { return condition(*c.body, d); }
  bool visit(const ast::Previous& c, int d) { return condition(*c.body, d); }
  bool visit(const ast::Since& c, int d) { return condition(*c.left, d) && condition(*c.anchor, d); }
  bool visit(const ast::Predicate& c, int d) {
    for (const auto& arg : c.args) {
      if (!term(arg.value, d)) return false;
    }
    return true;
  }
  bool visit(const ast::Comparison& c, int d) { return term(c.lhs, d) && term(c.rhs, d); }
  bool visit(const ast::Exists& c, int d) { return slot(c.binder.slot) && condition(*c.body, d); }
  bool visit(const ast::Tp& c, int) { return slot(c.binder); }
  bool visit(const ast::Call&, int) { return false; }
  bool visit(const ast::Sigil&, int) { return false; }
  bool visit(const ast::Refined&, int) { return false; }
};

// The body of `exists (name: T). body` with a plain name (any type: the interpreter reads none).
const ast::Condition* exists_body(const ast::Exists& e, std::string& name) {
  auto plain = plain_name(e.binder.slot);
  if (!plain) return nullptr;
  name = std::move(*plain);
  return &*e.body;
}

bool is_var(const ast::Term& t, const std::string& name) {
  const auto* v = std::get_if<ast::Var>(&t.kind);
  return v != nullptr && v->name == name;
}

// A keyed `previous` or `since` (relativization's nodes): the body (or anchor) G, the key test M,
// both within the window, and the left operand L of a `since`.
struct Keyed {
  const ast::Condition* anchor = nullptr;
  const ast::Condition* key = nullptr;
  const ast::Condition* left = nullptr;
  const ast::WithinSpec* within = nullptr;
};
Keyed keyed(const ast::Previous& p) { return Keyed{&*p.body, ast::key_of(p), nullptr, &p.within}; }
Keyed keyed(const ast::Since& s) { return Keyed{&*s.anchor, ast::key_of(s), &*s.left, &s.within}; }
std::optional<Keyed> keyed(const ast::Condition& c) {
  if (const auto* p = std::get_if<ast::Previous>(&c.kind); p != nullptr && p->key) return keyed(*p);
  if (const auto* s = std::get_if<ast::Since>(&c.kind); s != nullptr && s->key) return keyed(*s);
  return std::nullopt;
}

// Every name a row of `c` may bind: each variable a predicate of it names and each `tp` name inside
// an `exists`, less those an `exists` within `c` binds around them (its rows drop its binder, so
// an inner join's own variables reach no row of `c`) and those only a `!` or a `since`'s left
// operand names (tested, never part of a row); whether a `tp` lies outside every `exists`
// (`marks`), and whether one there names other than `own` (`others`). False when `c` is too deep
// to tell. Asked through `predicate_vars`, which keeps the answers per node.
bool predicate_vars_walk(const ast::Condition& c, std::unordered_set<std::string>& out, bool& marks, bool& others,
                         const std::string& own) {
  // The binders of the `exists` forms entered, each with the one around it (none: -1).
  std::vector<std::pair<const std::string*, std::ptrdiff_t>> binders;
  struct Item {
    const ast::Condition* at;
    std::ptrdiff_t scope;  // the innermost `exists` around it within `c`, or -1
  };
  std::vector<Item> work{{&c, -1}};
  auto unbound = [&](const std::string& name, std::ptrdiff_t scope) {
    for (; scope >= 0; scope = binders[static_cast<std::size_t>(scope)].second) {
      const std::string* bound = binders[static_cast<std::size_t>(scope)].first;
      if (bound != nullptr && *bound == name) return false;
    }
    return true;
  };
  for (std::size_t steps = 0; !work.empty(); ++steps) {
    if (steps > 64 * depth_limit) return false;
    const auto [at, scope] = work.back();
    work.pop_back();
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::Predicate>) {
            for (const auto& arg : k.args) {
              if (const auto* v = std::get_if<ast::Var>(&arg.value.kind); v != nullptr && unbound(v->name, scope)) {
                out.insert(v->name);
              }
            }
          } else if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            work.push_back({&*k.left, scope});
            work.push_back({&*k.right, scope});
          } else if constexpr (std::is_same_v<K, ast::Formerly> || std::is_same_v<K, ast::Previous>) {
            // (A `!` is left out: its rows are one empty row where it holds.)
            work.push_back({&*k.body, scope});
          } else if constexpr (std::is_same_v<K, ast::Exists>) {
            // A binder that is no plain name hides nothing (null): every name below still counts.
            binders.push_back({k.binder.slot.plain_name(), scope});
            work.push_back({&*k.body, static_cast<std::ptrdiff_t>(binders.size() - 1)});
          } else if constexpr (std::is_same_v<K, ast::Tp>) {
            if (scope < 0) {
              const std::string* name = k.binder.plain_name();
              marks = true;
              if (name == nullptr || *name != own) others = true;
            } else if (const std::string* name = k.binder.plain_name(); name == nullptr || unbound(*name, scope)) {
              out.insert(name == nullptr ? std::string() : *name);
            }
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            // Its rows are the anchor's; the left operand is only tested under them.
            work.push_back({&*k.anchor, scope});
          }
        },
        at->kind);
  }
  return true;
}

// The names `c` reads or binds outside every binder of the same name within it (an `exists`'s, an
// aggregate's for-list): those its rows may carry or that it may read of its environment. A name
// bound within it and named only there concerns `c` alone. False when too deep to tell.
bool open_names(const ast::Condition& c, std::unordered_set<std::string>& out) {
  // The binders entered, each with the scope around it (none: -1).
  std::vector<std::pair<std::vector<const std::string*>, std::ptrdiff_t>> scopes;
  std::vector<std::pair<const ast::Condition*, std::ptrdiff_t>> work{{&c, -1}};
  std::vector<std::pair<const ast::Term*, std::ptrdiff_t>> terms;
  bool fine = true;
  auto name = [&](const std::string* n, std::ptrdiff_t scope) {
    if (n == nullptr) {
      fine = false;
      return;
    }
    for (; scope >= 0; scope = scopes[static_cast<std::size_t>(scope)].second) {
      for (const std::string* bound : scopes[static_cast<std::size_t>(scope)].first) {
        if (*bound == *n) return;
      }
    }
    out.insert(*n);
  };
  auto enter = [&](std::vector<const std::string*> binders, std::ptrdiff_t scope) {
    for (const std::string* b : binders) fine = fine && b != nullptr;
    scopes.push_back({std::move(binders), scope});
    return static_cast<std::ptrdiff_t>(scopes.size() - 1);
  };
  for (std::size_t steps = 0; fine && (!work.empty() || !terms.empty()); ++steps) {
    if (steps > 64 * depth_limit) return false;
    if (!terms.empty()) {
      const auto [t, scope] = terms.back();
      terms.pop_back();
      if (const auto* v = std::get_if<ast::Var>(&t->kind)) name(&v->name, scope);
      if (const auto* a = std::get_if<ast::Array>(&t->kind)) {
        for (const ast::Term& item : *a->items) terms.push_back({&item, scope});
      } else if (const auto* g = std::get_if<ast::Agg>(&t->kind)) {
        std::vector<const std::string*> binders;
        const ast::Condition* body = nullptr;
        if (const auto* sum = std::get_if<ast::Sum>(&g->agg->kind)) {
          for (const auto& b : sum->binders) binders.push_back(b.slot.plain_name());
          binders.push_back(sum->bound_var.plain_name());
          body = &*sum->body;
        } else if (const auto* count = std::get_if<ast::Count>(&g->agg->kind)) {
          for (const auto& b : count->binders) binders.push_back(b.slot.plain_name());
          body = &*count->body;
        } else {
          return false;
        }
        work.push_back({body, enter(std::move(binders), scope)});
      } else if (std::holds_alternative<ast::Param>(t->kind) || std::holds_alternative<ast::Binder>(t->kind)) {
        return false;
      }
      continue;
    }
    const auto [at, scope] = work.back();
    work.pop_back();
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            work.push_back({&*k.left, scope}), work.push_back({&*k.right, scope});
          } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Formerly>) {
            work.push_back({&*k.body, scope});
          } else if constexpr (std::is_same_v<K, ast::Previous>) {
            work.push_back({&*k.body, scope});
            if (k.key) work.push_back({&**k.key, scope});
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            work.push_back({&*k.left, scope}), work.push_back({&*k.anchor, scope});
            if (k.key) work.push_back({&**k.key, scope});
          } else if constexpr (std::is_same_v<K, ast::Predicate>) {
            for (const auto& arg : k.args) terms.push_back({&arg.value, scope});
          } else if constexpr (std::is_same_v<K, ast::Comparison>) {
            terms.push_back({&k.lhs, scope}), terms.push_back({&k.rhs, scope});
          } else if constexpr (std::is_same_v<K, ast::Exists>) {
            work.push_back({&*k.body, enter({k.binder.slot.plain_name()}, scope)});
          } else if constexpr (std::is_same_v<K, ast::Tp>) {
            name(k.binder.plain_name(), scope);
          } else {
            fine = false;  // macro forms
          }
        },
        at->kind);
  }
  return fine;
}

// `P && R`, R built of comparisons, `&&`, `||` and `!` only, reading variables of the predicate
// P: the predicate's match decides R's reads, as the interpreter's `&&` binds them.
bool bind_form(const ast::Condition& c, int depth) {
  const auto* conj = std::get_if<ast::And>(&c.kind);
  const auto* pred = conj != nullptr ? std::get_if<ast::Predicate>(&conj->left->kind) : nullptr;
  if (pred == nullptr) return false;
  std::unordered_set<std::string> vars;
  for (const auto& arg : pred->args) {
    if (const auto* v = std::get_if<ast::Var>(&arg.value.kind)) vars.insert(v->name);
  }
  std::vector<std::pair<const ast::Condition*, int>> work{{&*conj->right, depth}};
  while (!work.empty()) {
    auto [at, d] = work.back();
    work.pop_back();
    if (d > depth_limit) return false;
    if (const auto* a = std::get_if<ast::And>(&at->kind)) {
      work.push_back({&*a->left, d + 1});
      work.push_back({&*a->right, d + 1});
    } else if (const auto* o = std::get_if<ast::Or>(&at->kind)) {
      work.push_back({&*o->left, d + 1});
      work.push_back({&*o->right, d + 1});
    } else if (const auto* n = std::get_if<ast::Not>(&at->kind)) {
      work.push_back({&*n->body, d + 1});
    } else if (const auto* cmp = std::get_if<ast::Comparison>(&at->kind)) {
      for (const ast::Term* t : {&cmp->lhs, &cmp->rhs}) {
        const auto* v = std::get_if<ast::Var>(&t->kind);
        if ((v != nullptr && !vars.contains(v->name)) || std::holds_alternative<ast::Agg>(t->kind)) return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// What the compile-time checks below ask of a subtree, found once per node: they are asked of
// every operand at every enclosing level (a keyed node's parts at each keyed node above, a guard's
// operand under each guard), so walking the subtree each time was quadratic in the nesting. Both
// answers still depend on the depth asked at exactly as the walks' did: a walk fails past
// `depth_limit`, so each node keeps how deep below it the walk reaches, and `binds_nothing` holds
// from depth 0 to a threshold (deeper asks only fail more), which each node keeps. Nodes are the
// compiled tree's or the compiler's own rebuilt ones, all alive while it compiles.
class CheckMemo {
 public:
  // `binds_nothing(c, depth)`, from the node's threshold.
  bool binds_nothing(const ast::Condition& c, int depth);

  // What a `NameWalk` from `c` finds: whether it fails wherever it starts (a kind it refuses),
  // how many levels below `c` it reaches, and its names (sorted, once each) when few.
  struct Names {
    bool refused = false;
    int height = 0;
    bool many = false;  // more than `max_kept_names`: not kept, walked again when asked
    std::vector<std::string_view> names;
    bool walk_fails(int depth) const { return refused || depth + height > depth_limit; }
    bool holds(const std::string& name) const { return std::binary_search(names.begin(), names.end(), name); }
  };
  const Names& names_of(const ast::Condition& c);

  // What `predicate_vars_walk` finds from `c`, found bottom up once per node (each `exists` of a
  // nesting asks its whole body, at each depth its test is tried at): how many nodes the walk
  // visits (it fails past `max_visits`), and its names and marks when few.
  static constexpr std::size_t max_visits = 64 * static_cast<std::size_t>(depth_limit) + 1;
  struct Vars {
    std::size_t visits = 0;  // saturating just past `max_visits`
    bool many = false;       // more than `max_kept_names` names or marks: walked again when asked
    bool null_inside = false;  // a `tp` inside an `exists`, its binder no plain name (the walk's "")
    bool marks = false;        // a `tp` outside every `exists`
    bool mark_null = false;    // ... whose binder is no plain name
    std::vector<std::string_view> names;   // sorted, once each
    std::vector<std::string_view> marked;  // the names `tp`s outside every `exists` mark, sorted
  };
  const Vars& vars_of(const ast::Condition& c);
  // `predicate_vars` of `c` (the names its rows may bind), null where it fails or a `tp` marks a
  // position outside every `exists` in it.
  const std::vector<std::string>* row_names(const ast::Condition& c);
  // `found_again` and `rows_where_holds`, kept per node.
  std::unordered_map<const ast::Condition*, bool> found_again, rows_where_holds;
  // The chains `(P && R) && B` whose rows `rows_where_holds` took as those of `P && (R && B)`: B
  // reads what P binds (as it does under P's row), so the compiler decides B within P's Bind.
  std::unordered_set<const ast::Condition*> rows_chains;

 private:
  std::unordered_map<const ast::Condition*, std::optional<std::vector<std::string>>> row_names_;
  static constexpr std::size_t max_kept_names = 64;
  int threshold(const ast::Condition& c);
  std::unordered_map<const ast::Condition*, int> threshold_;  // deepest depth it holds at; -1: none
  std::unordered_map<const ast::Condition*, Names> names_;
  std::unordered_map<const ast::Condition*, Vars> vars_;
};

// `predicate_vars_walk` from the memo: the walk itself only where the names are many.
bool predicate_vars(CheckMemo& m, const ast::Condition& c, std::unordered_set<std::string>& out, bool& marks,
                    bool& others, const std::string& own) {
  const CheckMemo::Vars& v = m.vars_of(c);
  if (v.visits > CheckMemo::max_visits) return false;
  if (v.many) return predicate_vars_walk(c, out, marks, others, own);
  for (std::string_view name : v.names) out.emplace(name);
  if (v.null_inside) out.emplace();
  if (v.marks) {
    marks = true;
    if (v.mark_null || std::any_of(v.marked.begin(), v.marked.end(), [&](std::string_view n) { return n != own; })) {
      others = true;
    }
  }
  return true;
}

const CheckMemo::Vars& CheckMemo::vars_of(const ast::Condition& c) {
  if (auto known = vars_.find(&c); known != vars_.end()) return known->second;
  std::vector<std::pair<const ast::Condition*, bool>> work{{&c, false}};  // and whether its operands are known
  // The operands the walk enters from a node (a keyed node's key test is not one).
  std::array<const ast::Condition*, 2> below{};
  auto operands = [&](const ast::Condition& at) {
    below = {nullptr, nullptr};
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            below = {&*k.left, &*k.right};
          } else if constexpr (std::is_same_v<K, ast::Formerly> || std::is_same_v<K, ast::Previous> ||
                               std::is_same_v<K, ast::Exists>) {
            below = {&*k.body, nullptr};
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            below = {&*k.anchor, nullptr};  // the left operand is only tested
          }
          // A `!` is only tested: nothing below it reaches a row.
        },
        at.kind);
  };
  auto sorted = [](std::vector<std::string_view>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  while (!work.empty()) {
    auto [at, ready] = work.back();
    work.pop_back();
    if (vars_.contains(at)) continue;
    operands(*at);
    if (!ready) {
      work.push_back({at, true});
      for (const ast::Condition* x : below) {
        if (x != nullptr && !vars_.contains(x)) work.push_back({x, false});
      }
      continue;
    }
    Vars out;
    out.visits = 1;
    for (const ast::Condition* x : below) {
      if (x == nullptr) continue;
      const Vars& v = vars_.at(x);
      out.visits = std::min(out.visits + v.visits, max_visits + 1);
      out.many = out.many || v.many;
      out.null_inside = out.null_inside || v.null_inside;
      out.marks = out.marks || v.marks;
      out.mark_null = out.mark_null || v.mark_null;
      if (!out.many) {
        out.names.insert(out.names.end(), v.names.begin(), v.names.end());
        out.marked.insert(out.marked.end(), v.marked.begin(), v.marked.end());
      }
    }
    if (const auto* p = std::get_if<ast::Predicate>(&at->kind)) {
      for (const auto& arg : p->args) {
        if (const auto* v = std::get_if<ast::Var>(&arg.value.kind)) out.names.push_back(v->name);
      }
    } else if (const auto* t = std::get_if<ast::Tp>(&at->kind)) {
      out.marks = true;
      if (const std::string* name = t->binder.plain_name()) out.marked.push_back(*name);
      else out.mark_null = true;
    } else if (const auto* e = std::get_if<ast::Exists>(&at->kind)) {
      // Within it, its binder hides its name (none where it is no plain name), and the body's marks
      // lie inside an `exists`: names its rows may bind.
      const std::string* bound = e->binder.slot.plain_name();
      if (bound != nullptr) std::erase(out.names, std::string_view(*bound));
      for (std::string_view name : out.marked) {
        if (bound == nullptr || name != *bound) out.names.push_back(name);
      }
      out.null_inside = out.null_inside || out.mark_null;
      out.marks = out.mark_null = false;
      out.marked.clear();
    }
    sorted(out.names);
    sorted(out.marked);
    if (out.many || out.names.size() > max_kept_names || out.marked.size() > max_kept_names) {
      out.many = true;
      out.names = {};
      out.marked = {};
    }
    vars_[at] = std::move(out);
  }
  return vars_.at(&c);
}

// Whether X binds nothing under `match_occurrences`, so that it yields one empty row exactly
// where `eval_condition` holds: no predicate variables, no `tp`, no `exists` whose rows carry
// more than its own binder. (Comparisons with variables are compiled only inside a Bind.)
bool joined_rows(CheckMemo& m, const ast::Condition& c, int depth);

// `formerly within W (P) && R` or `previous within W (P) && R` with P a predicate and R's rows
// non-empty exactly where it holds. Where rows are asked for (an `exists` body), the left
// operand's rows are P's bindings at each position of its window, and R is found under each:
// non-empty exactly where P matches at some such position and R then holds at the current one.
struct WindowedJoin {
  const ast::Predicate* pred = nullptr;
  const ast::WithinSpec* within = nullptr;
  bool previous = false;
  const ast::Condition* right = nullptr;
};
std::optional<WindowedJoin> windowed_join(CheckMemo& m, const ast::Condition& c, int depth);

// `formerly within W (P) && Q` or `previous within W (P) && Q` (P && R in place of P), P and Q
// predicates: under `exists`, the same rows as `Q && formerly within W (P)`, which binds Q's
// variables for the window's operand. The window operator, or null for another shape.
const ast::Condition* past_first_join(const ast::Condition& body) {
  const auto* conj = std::get_if<ast::And>(&body.kind);
  if (conj == nullptr || !std::holds_alternative<ast::Predicate>(conj->right->kind)) return nullptr;
  const ast::Condition* inner = nullptr;
  if (const auto* f = std::get_if<ast::Formerly>(&conj->left->kind)) inner = &*f->body;
  if (const auto* p = std::get_if<ast::Previous>(&conj->left->kind)) inner = &*p->body;
  if (inner == nullptr) return nullptr;
  // P's matches are R's rows' only source of the shared names.
  if (const auto* chain = std::get_if<ast::And>(&inner->kind)) inner = &*chain->left;
  return std::holds_alternative<ast::Predicate>(inner->kind) ? &*conj->left : nullptr;
}

bool tp_alone(CheckMemo& m, const ast::Condition& c, const std::string& name, int depth);

// `formerly within W1 (A) && formerly within W2 (B)` (`previous` for either, unkeyed), A and B
// each a predicate naming `name`, or one joined with a part that names it nowhere and has rows
// exactly where it holds: under `exists (name)`, each side's rows bind the name (the first side's
// predicate binds it, the second's compares) and what the joined part binds. The sides, or none.
struct PastJoinForm {
  struct Side {
    const ast::Condition* body = nullptr;
    const ast::WithinSpec* within = nullptr;
    bool previous = false;
  };
  std::array<Side, 2> sides;
};
std::optional<PastJoinForm> past_join_form(CheckMemo& m, const ast::Condition& body, const std::string& name, int depth);

// Whether the rows of `body` (an `exists`'s, or one part of it) bind `name` alone, or nothing, as
// the walk decides it at `depth`.
bool binds_only(CheckMemo& m, const ast::Condition& body, const std::string& name, int depth) {
  if (depth > depth_limit) return false;
  if (m.binds_nothing(body, depth)) return true;
  std::unordered_set<std::string> vars;
  bool marks = false;
  bool others = false;
  if (!predicate_vars(m, body, vars, marks, others, name) ||
      std::any_of(vars.begin(), vars.end(), [&](const auto& v) { return v != name; })) {
    return false;
  }
  // A timepoint named by one `tp` alone (outside every inner `exists` or not), no other marking a
  // position: the body's rows bind it alone, and the binder drops it.
  if (tp_alone(m, body, name, depth)) return !others;
  // The body's rows bind the binder alone (a joined part binds it for the rest, which marks
  // no position): less it, every row is empty.
  return std::holds_alternative<ast::Predicate>(body.kind) || bind_form(body, depth) ||
         (!marks && (joined_rows(m, body, depth) || windowed_join(m, body, depth) ||
                     past_first_join(body) != nullptr || past_join_form(m, body, name, depth)));
}

// `binds_nothing` of an `exists`, as the walk decides it at `depth` (its body's answers from `m`).
bool exists_binds_nothing(CheckMemo& m, const ast::Exists& e, int depth) {
  std::string name;
  const ast::Condition* body = depth > depth_limit ? nullptr : exists_body(e, name);
  return body != nullptr && binds_only(m, *body, name, depth + 1);
}

bool binds_nothing(CheckMemo& m, const ast::Condition& c, int depth) { return m.binds_nothing(c, depth); }

bool CheckMemo::binds_nothing(const ast::Condition& c, int depth) { return depth >= 0 && depth <= threshold(c); }

// The operands `binds_nothing` asks at one level deeper (an `exists` asks its body itself).
template <class F>
void binds_nothing_operands(const ast::Condition& c, F&& each) {
  if (const auto* a = std::get_if<ast::And>(&c.kind)) {
    each(*a->left), each(*a->right);
  } else if (const auto* o = std::get_if<ast::Or>(&c.kind)) {
    each(*o->left), each(*o->right);
  } else if (const auto* f = std::get_if<ast::Formerly>(&c.kind)) {
    each(*f->body);
  } else if (auto k = keyed(c)) {
    each(*k->anchor);  // a keyed node's rows are its anchor's
  } else if (const auto* p = std::get_if<ast::Previous>(&c.kind)) {
    each(*p->body);
  } else if (const auto* s = std::get_if<ast::Since>(&c.kind)) {
    each(*s->anchor);  // its rows are its anchor's: the left operand is only tested under them
  } else if (const auto* e = std::get_if<ast::Exists>(&c.kind)) {
    each(*e->body);
  }
  // A `!` has no operand here: its rows are one empty row where it holds, whatever its body binds.
}

// Whether X binds nothing under `match_occurrences`, so that it yields one empty row exactly
// where `eval_condition` holds: no predicate variables, no `tp`, no `exists` whose rows carry
// more than its own binder, outside a `!` or a `since`'s left operand (tested only, so what they
// bind reaches no row). (Comparisons with variables are compiled only inside a Bind.) Found
// bottom up over the nodes not yet known, on a work list: a predicate holds at every depth
// (without variables) or none, an operator to one level less than its operands, an `exists` to
// the deepest depth its own test holds at (found by halving: it only fails more deeper down).
int CheckMemo::threshold(const ast::Condition& c) {
  if (auto known = threshold_.find(&c); known != threshold_.end()) return known->second;
  std::vector<std::pair<const ast::Condition*, bool>> work{{&c, false}};  // and whether its operands are known
  while (!work.empty()) {
    auto [at, ready] = work.back();
    work.pop_back();
    if (threshold_.contains(at)) continue;
    if (!ready) {
      work.push_back({at, true});
      binds_nothing_operands(*at, [&](const ast::Condition& x) {
        if (!threshold_.contains(&x)) work.push_back({&x, false});
      });
      continue;
    }
    int out = -1;
    if (const auto* p = std::get_if<ast::Predicate>(&at->kind)) {
      const bool none_bound = std::none_of(p->args.begin(), p->args.end(), [](const ast::NamedArg& a) {
        return std::holds_alternative<ast::Var>(a.value.kind);
      });
      out = none_bound ? depth_limit : -1;
    } else if (const auto* e = std::get_if<ast::Exists>(&at->kind)) {
      if (exists_binds_nothing(*this, *e, 0)) {
        int low = 0, high = depth_limit + 1;  // holds at low, fails at high
        while (high - low > 1) {
          const int mid = low + (high - low) / 2;
          (exists_binds_nothing(*this, *e, mid) ? low : high) = mid;
        }
        out = low;
      }
    } else if (std::holds_alternative<ast::Comparison>(at->kind) || std::holds_alternative<ast::Not>(at->kind)) {
      out = depth_limit;
    } else {
      bool any = false;
      out = depth_limit;
      binds_nothing_operands(*at, [&](const ast::Condition& x) {
        any = true;
        out = std::min(out, threshold_.at(&x) - 1);
      });
      if (!any) out = -1;
    }
    threshold_[at] = std::max(out, -1);
  }
  return threshold_.at(&c);
}

// The conditions a `NameWalk` visits below one condition, each with how many levels below, and
// what it reads of the condition's own terms and slots.
const CheckMemo::Names& CheckMemo::names_of(const ast::Condition& c) {
  if (auto known = names_.find(&c); known != names_.end()) return known->second;
  std::vector<std::pair<const ast::Condition*, bool>> work{{&c, false}};
  // Operands of a condition with their level below it, gathered while reading its own terms.
  std::vector<std::pair<const ast::Condition*, int>> below;
  std::vector<std::pair<const ast::Term*, int>> terms;
  auto own = [&](const ast::Condition& at, Names& out) {
    below.clear();
    terms.clear();
    auto slot = [&](const ast::BinderSlot& s) {
      const std::string* name = s.plain_name();
      if (name == nullptr) out.refused = true;
      else out.names.push_back(*name);
    };
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            below.push_back({&*k.left, 1}), below.push_back({&*k.right, 1});
          } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Formerly> ||
                               std::is_same_v<K, ast::Previous>) {
            below.push_back({&*k.body, 1});
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            below.push_back({&*k.left, 1}), below.push_back({&*k.anchor, 1});
          } else if constexpr (std::is_same_v<K, ast::Predicate>) {
            for (const auto& arg : k.args) terms.push_back({&arg.value, 1});
          } else if constexpr (std::is_same_v<K, ast::Comparison>) {
            terms.push_back({&k.lhs, 1}), terms.push_back({&k.rhs, 1});
          } else if constexpr (std::is_same_v<K, ast::Exists>) {
            slot(k.binder.slot);
            below.push_back({&*k.body, 1});
          } else if constexpr (std::is_same_v<K, ast::Tp>) {
            slot(k.binder);
          } else {
            out.refused = true;  // macro forms
          }
        },
        at.kind);
    while (!terms.empty() && !out.refused) {
      auto [t, level] = terms.back();
      terms.pop_back();
      out.height = std::max(out.height, level);
      if (const auto* v = std::get_if<ast::Var>(&t->kind)) out.names.push_back(v->name);
      if (const auto* a = std::get_if<ast::Array>(&t->kind)) {
        for (const ast::Term& item : *a->items) terms.push_back({&item, level + 1});
      } else if (const auto* g = std::get_if<ast::Agg>(&t->kind)) {
        const ast::AggExpr& agg = *g->agg;
        if (const auto* s = std::get_if<ast::Sum>(&agg.kind)) {
          for (const auto& b : s->binders) slot(b.slot);
          slot(s->bound_var);
          below.push_back({&*s->body, level + 1});
        } else if (const auto* n = std::get_if<ast::Count>(&agg.kind)) {
          for (const auto& b : n->binders) slot(b.slot);
          below.push_back({&*n->body, level + 1});
        } else {
          out.refused = true;
        }
      } else if (std::holds_alternative<ast::Param>(t->kind) || std::holds_alternative<ast::Binder>(t->kind)) {
        out.refused = true;
      }
    }
  };
  while (!work.empty()) {
    auto [at, ready] = work.back();
    work.pop_back();
    if (names_.contains(at)) continue;
    Names out;
    own(*at, out);
    if (!ready) {
      work.push_back({at, true});
      for (const auto& [x, level] : below) {
        if (!names_.contains(x)) work.push_back({x, false});
      }
      continue;
    }
    for (const auto& [x, level] : below) {
      const Names& operand = names_.at(x);
      out.refused = out.refused || operand.refused;
      out.height = std::max(out.height, level + operand.height);
      out.many = out.many || operand.many;
      if (!out.many) out.names.insert(out.names.end(), operand.names.begin(), operand.names.end());
    }
    std::sort(out.names.begin(), out.names.end());
    out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
    if (out.many || out.names.size() > max_kept_names) {
      out.many = true;
      out.names = {};
    }
    names_[at] = std::move(out);
  }
  return names_.at(&c);
}

// `NameWalk` from `depth`: false when it fails, else with its names in `walk` (kept answers when
// few, else walked again).
bool name_walk(CheckMemo& m, const ast::Condition& c, int depth, NameWalk& walk) {
  const CheckMemo::Names& found = m.names_of(c);
  if (found.walk_fails(depth)) return false;
  if (found.many) return walk.condition(c, depth);
  for (std::string_view name : found.names) walk.names.emplace(name);
  return true;
}

// Whether `c` names `name` anywhere (or is too deep to tell).
bool names(CheckMemo& m, const ast::Condition& c, const std::string& name, int depth) {
  const CheckMemo::Names& found = m.names_of(c);
  if (found.walk_fails(depth)) return true;
  if (!found.many) return found.holds(name);
  NameWalk walk;
  return !walk.condition(c, depth) || walk.names.contains(name);
}

// Whether `name` is named in `c` by one `tp(name)` alone, reached through the operands that hold
// where some row of theirs does (`&&`, a window's body, a `since`'s anchor, an `exists` binding
// another name). `exists (t). C` then holds exactly where C with `tp(t)` true does: every
// position has a time, and the operators around it already ask for the position.
bool tp_alone(CheckMemo& m, const ast::Condition& c, const std::string& name, int depth) {
  for (const ast::Condition* at = &c; depth <= depth_limit; ++depth) {
    if (const auto* tp = std::get_if<ast::Tp>(&at->kind)) {
      const std::string* own = tp->binder.plain_name();
      return own != nullptr && *own == name;
    }
    if (const auto* conj = std::get_if<ast::And>(&at->kind)) {
      const bool left = names(m, *conj->left, name, depth + 1);
      if (left == names(m, *conj->right, name, depth + 1)) return false;  // in both, or in neither
      at = left ? &*conj->left : &*conj->right;
    } else if (const auto* f = std::get_if<ast::Formerly>(&at->kind)) {
      at = &*f->body;
    } else if (const auto* p = std::get_if<ast::Previous>(&at->kind)) {
      if (const ast::Condition* key = ast::key_of(*p); key != nullptr && names(m, *key, name, depth + 1)) return false;
      at = &*p->body;
    } else if (const auto* s = std::get_if<ast::Since>(&at->kind)) {
      if (names(m, *s->left, name, depth + 1)) return false;
      if (const ast::Condition* key = ast::key_of(*s); key != nullptr && names(m, *key, name, depth + 1)) return false;
      at = &*s->anchor;
    } else if (const auto* e = std::get_if<ast::Exists>(&at->kind)) {
      const std::string* bound = e->binder.slot.plain_name();
      if (bound == nullptr || *bound == name) return false;
      at = &*e->body;
    } else {
      return false;
    }
  }
  return false;
}

// `A && tp(n)`, or `exists (u). A && tp(n)` (u not n), A binding nothing (less u) nor naming n:
// one row, n bound to the position, exactly where A holds, which decides the same with n bound.
// The name marked, or null for another shape.
// With `rows_read` false, A's rows may bind other names too (read by no one where the caller
// takes the part: `exists (u). A && tp(n)` then has the rows of `(exists (u). A) && tp(n)`, which
// carry them).
const std::string* marked_part(CheckMemo& m, const ast::Condition& x, int depth, bool rows_read = true) {
  std::string bound;
  const ast::Condition* at = &x;
  if (const auto* e = std::get_if<ast::Exists>(&x.kind)) {
    if (depth > depth_limit || (at = exists_body(*e, bound)) == nullptr) return nullptr;
    ++depth;
  }
  const auto* conj = std::get_if<ast::And>(&at->kind);
  const auto* tp = conj == nullptr ? nullptr : std::get_if<ast::Tp>(&conj->right->kind);
  const std::string* name = tp == nullptr ? nullptr : tp->binder.plain_name();
  if (name == nullptr || *name == bound || names(m, *conj->left, *name, depth + 1)) return nullptr;
  const bool quiet = !bound.empty() && !rows_read ? true
                     : bound.empty()             ? binds_nothing(m, *conj->left, depth + 1)
                                                 : binds_only(m, *conj->left, bound, depth + 1);
  return quiet ? name : nullptr;
}

// Whether X's rows under `match_occurrences` are non-empty exactly where its compiled form holds,
// and deciding X again at the same position with its own row bound finds it again: X binds
// nothing, is a predicate or a Bind, or is the conjunction of such a part with one that binds
// nothing, or `tp(n)` (one row, n bound to the position, which decides `tp(n)` true again), alone,
// after a match-safe part that does not name n, or marking a part as `marked_part` says.
bool match_safe(CheckMemo& m, const ast::Condition& c, int depth) {
  if (depth > depth_limit) return false;
  if (binds_nothing(m, c, depth) || std::holds_alternative<ast::Predicate>(c.kind) || bind_form(c, depth)) return true;
  if (const auto* tp = std::get_if<ast::Tp>(&c.kind)) return tp->binder.plain_name() != nullptr;
  if (std::holds_alternative<ast::Exists>(c.kind)) return marked_part(m, c, depth) != nullptr;
  const auto* conj = std::get_if<ast::And>(&c.kind);
  if (conj == nullptr) return false;
  auto binding = [&](const ast::Condition& x) {
    return std::holds_alternative<ast::Predicate>(x.kind) || bind_form(x, depth + 1);
  };
  if (const auto* tp = std::get_if<ast::Tp>(&conj->right->kind)) {
    const std::string* name = tp->binder.plain_name();
    if (name != nullptr && match_safe(m, *conj->left, depth + 1) && !names(m, *conj->left, *name, depth + 1)) return true;
  }
  // A marked part beside G binding nothing nor naming its name (a window's body guarded by a key
  // test or narrowed by a further test): one row, n bound to the position, exactly where both hold.
  auto marked = [&](const ast::Condition& x, const ast::Condition& g) {
    const std::string* name = marked_part(m, x, depth + 1);
    return name != nullptr && binds_nothing(m, g, depth + 1) && !names(m, g, *name, depth + 1);
  };
  if (marked(*conj->left, *conj->right) || marked(*conj->right, *conj->left)) return true;
  // (The left operand binding nothing may still name the right's names, in a `!` or a `since`'s
  // left operand: decided again under the right's row it would read them, so it may not.)
  auto reads_none_of = [&](const ast::Condition& reader, const ast::Condition& right) {
    const auto* conj = std::get_if<ast::And>(&right.kind);
    const auto& pred = std::get<ast::Predicate>((conj != nullptr ? *conj->left : right).kind);
    return std::none_of(pred.args.begin(), pred.args.end(), [&](const ast::NamedArg& arg) {
      const auto* v = std::get_if<ast::Var>(&arg.value.kind);
      return v != nullptr && names(m, reader, v->name, depth + 1);
    });
  };
  return (binds_nothing(m, *conj->left, depth + 1) && binding(*conj->right) && reads_none_of(*conj->left, *conj->right)) ||
         (binding(*conj->left) && binds_nothing(m, *conj->right, depth + 1));
}

bool rows_where_holds(CheckMemo& m, const ast::Condition& c, int depth);

// `P && R` with P a predicate and R's rows non-empty exactly where it holds: the rows are P's
// bindings joined with R's rows found under them, non-empty exactly where P matches and R holds.
// (Not match-safe: deciding again with R's own rows bound is not shown to find them.)
bool joined_rows(CheckMemo& m, const ast::Condition& c, int depth) {
  const auto* conj = std::get_if<ast::And>(&c.kind);
  return conj != nullptr && std::holds_alternative<ast::Predicate>(conj->left->kind) &&
         rows_where_holds(m, *conj->right, depth + 1);
}

const std::vector<std::string>* CheckMemo::row_names(const ast::Condition& c) {
  auto known = row_names_.find(&c);
  if (known == row_names_.end()) {
    std::unordered_set<std::string> vars;
    bool marks = false;
    bool others = false;
    std::optional<std::vector<std::string>> out;
    if (predicate_vars(*this, c, vars, marks, others, std::string()) && !marks) out.emplace(vars.begin(), vars.end());
    known = row_names_.emplace(&c, std::move(out)).first;
  }
  return known->second ? &*known->second : nullptr;
}

// Whether `reader`, decided under each row of `rows`, names nothing such a row may bind (nor is
// too deep to tell): it then holds under a row exactly where it holds without one.
bool reads_no_row_of(CheckMemo& m, const ast::Condition& reader, const ast::Condition& rows, int depth) {
  const std::vector<std::string>* vars = m.row_names(rows);
  return vars != nullptr &&
         std::none_of(vars->begin(), vars->end(), [&](const std::string& v) { return names(m, reader, v, depth); });
}

// The names every row of `c` binds, of the shapes that say so plainly (a predicate, a join of
// them, a window over them, an `exists` less its binder); none for others.
void always_binds(const ast::Condition& c, std::unordered_set<std::string>& out, int depth) {
  if (depth > depth_limit) return;
  if (const auto* p = std::get_if<ast::Predicate>(&c.kind)) {
    for (const auto& arg : p->args) {
      if (const auto* v = std::get_if<ast::Var>(&arg.value.kind)) out.insert(v->name);
    }
  } else if (const auto* a = std::get_if<ast::And>(&c.kind)) {
    always_binds(*a->left, out, depth + 1);
    always_binds(*a->right, out, depth + 1);
  } else if (const auto* f = std::get_if<ast::Formerly>(&c.kind)) {
    always_binds(*f->body, out, depth + 1);
  } else if (const auto* e = std::get_if<ast::Exists>(&c.kind)) {
    std::unordered_set<std::string> inner;
    always_binds(*e->body, inner, depth + 1);
    if (const std::string* name = e->binder.slot.plain_name()) inner.erase(*name);
    out.merge(inner);
  }
}

// Whether X, decided again at a position where it has a row with that row bound, has a row there
// (what a keyed node's anchor must do: the interpreter tests it so where a key's event lies
// between). Match-safe X does; so does a window or an `exists` over such a body, a `since` or a
// keyed node over such an anchor (its left operand tested under the same row as before), an `||`
// of such operands, and `A && B` of such operands where A names nothing of B's rows that A's own
// rows do not always bind (under the joined row it then meets only values it bound itself).
bool found_again(CheckMemo& m, const ast::Condition& c, int depth);

// `found_again` of a node that is not match-safe, from its operands'.
bool found_again_by_operands(CheckMemo& m, const ast::Condition& c, int depth) {
  if (const auto* e = std::get_if<ast::Exists>(&c.kind)) return found_again(m, *e->body, depth + 1);
  if (const auto* f = std::get_if<ast::Formerly>(&c.kind)) return found_again(m, *f->body, depth + 1);
  if (const auto* p = std::get_if<ast::Previous>(&c.kind)) return found_again(m, *p->body, depth + 1);
  if (const auto* s = std::get_if<ast::Since>(&c.kind)) return found_again(m, *s->anchor, depth + 1);
  if (const auto* o = std::get_if<ast::Or>(&c.kind)) {
    return found_again(m, *o->left, depth + 1) && found_again(m, *o->right, depth + 1);
  }
  const auto* a = std::get_if<ast::And>(&c.kind);
  if (a == nullptr) return false;
  const std::vector<std::string>* right = m.row_names(*a->right);
  if (right == nullptr || !found_again(m, *a->left, depth + 1) || !found_again(m, *a->right, depth + 1)) return false;
  std::optional<std::unordered_set<std::string>> own;
  for (const std::string& name : *right) {
    if (!names(m, *a->left, name, depth + 1)) continue;
    if (!own) always_binds(*a->left, own.emplace(), depth + 1);
    if (!own->contains(name)) return false;
  }
  return true;
}

bool found_again(CheckMemo& m, const ast::Condition& c, int depth) {
  if (depth > depth_limit) return false;
  if (auto known = m.found_again.find(&c); known != m.found_again.end()) return known->second;
  const bool out = match_safe(m, c, depth) || found_again_by_operands(m, c, depth);
  m.found_again.emplace(&c, out);
  return out;
}

// Whether X's rows are non-empty exactly where its compiled form holds (what `exists` asks):
// X is match-safe or joined, an `exists` (which holds exactly where its body has rows, and its
// rows are those less its binder), a keyed node (compiled only where it holds exactly where its
// anchor has rows, as its rows are those), a window over such a body (its rows are the body's,
// gathered), or an `||` of such operands.
// (Kept per node: asked of an operand at every enclosing level, it would walk the operand again at
// each.)
bool rows_where_holds(CheckMemo& m, const ast::Condition& c, int depth) {
  if (depth > depth_limit) return false;
  if (auto known = m.rows_where_holds.find(&c); known != m.rows_where_holds.end()) return known->second;
  bool out = false;
  if (match_safe(m, c, depth) || joined_rows(m, c, depth) || std::holds_alternative<ast::Exists>(c.kind) || keyed(c)) {
    out = true;
  } else if (const auto* f = std::get_if<ast::Formerly>(&c.kind)) {
    out = rows_where_holds(m, *f->body, depth + 1);
  } else if (const auto* p = std::get_if<ast::Previous>(&c.kind)) {
    out = rows_where_holds(m, *p->body, depth + 1);
  } else if (const auto* o = std::get_if<ast::Or>(&c.kind)) {
    // The rows of `A || B` are A's and B's together: non-empty exactly where either holds.
    out = rows_where_holds(m, *o->left, depth + 1) && rows_where_holds(m, *o->right, depth + 1);
  } else if (const auto* a = std::get_if<ast::And>(&c.kind)) {
    // The rows of `A && B`, B naming nothing A's rows may bind, are A's rows joined with B's
    // found without them (consistent, sharing no name): non-empty exactly where both hold, as
    // the compiled `&&` tests them. What A's rows bind is read by no one here.
    out = reads_no_row_of(m, *a->right, *a->left, depth + 1) && rows_where_holds(m, *a->left, depth + 1) &&
          rows_where_holds(m, *a->right, depth + 1);
    // `(P && R) && B`, R comparisons of P's names (`bind_form`), B reading them: its rows are
    // those of `P && (R && B)`, B found under P's row, which the compiler decides so
    // (`rows_chains`): non-empty exactly where P matches, R holds and B holds under P's values.
    if (!out && bind_form(*a->left, depth + 1) && rows_where_holds(m, *a->right, depth + 1)) {
      m.rows_chains.insert(&c);
      out = true;
    }
  } else if (const auto* s = std::get_if<ast::Since>(&c.kind); s != nullptr && !s->key) {
    // The rows of `L since A` are A's rows b where L holds after under b: where L names nothing
    // b may bind, as it holds without b, so non-empty exactly where the compiled `since` holds
    // (which tests L on its own). The names A's rows bind are read by no one here.
    out = reads_no_row_of(m, *s->left, *s->anchor, depth + 1) && rows_where_holds(m, *s->anchor, depth + 1);
  }
  m.rows_where_holds.emplace(&c, out);
  return out;
}

std::optional<PastJoinForm> past_join_form(CheckMemo& m, const ast::Condition& body, const std::string& name, int depth) {
  const auto* conj = std::get_if<ast::And>(&body.kind);
  if (conj == nullptr || depth > depth_limit) return std::nullopt;
  PastJoinForm out;
  for (std::size_t k = 0; k < 2; ++k) {
    const ast::Condition& part = k == 0 ? *conj->left : *conj->right;
    PastJoinForm::Side& side = out.sides[k];
    if (const auto* f = std::get_if<ast::Formerly>(&part.kind)) {
      side.body = &*f->body;
      side.within = &f->within;
    } else if (const auto* p = std::get_if<ast::Previous>(&part.kind); p != nullptr && !p->key) {
      side.body = &*p->body;
      side.within = &p->within;
      side.previous = true;
    } else {
      return std::nullopt;
    }
    const ast::Condition* binding = side.body;
    if (const auto* c = std::get_if<ast::And>(&side.body->kind)) {
      if (names(m, *c->right, name, depth + 3) || !rows_where_holds(m, *c->right, depth + 3)) return std::nullopt;
      binding = &*c->left;
    }
    const auto* pred = std::get_if<ast::Predicate>(&binding->kind);
    if (pred == nullptr ||
        std::none_of(pred->args.begin(), pred->args.end(), [&](const ast::NamedArg& arg) { return is_var(arg.value, name); })) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<WindowedJoin> windowed_join(CheckMemo& m, const ast::Condition& c, int depth) {
  const auto* conj = std::get_if<ast::And>(&c.kind);
  if (conj == nullptr || !rows_where_holds(m, *conj->right, depth + 1)) return std::nullopt;
  WindowedJoin out;
  out.right = &*conj->right;
  const ast::Condition* body = nullptr;
  if (const auto* f = std::get_if<ast::Formerly>(&conj->left->kind)) {
    body = &*f->body;
    out.within = &f->within;
  } else if (const auto* p = std::get_if<ast::Previous>(&conj->left->kind); p != nullptr && !p->key) {
    body = &*p->body;
    out.within = &p->within;
    out.previous = true;
  } else {
    return std::nullopt;
  }
  out.pred = std::get_if<ast::Predicate>(&body->kind);
  if (out.pred == nullptr) return std::nullopt;
  return out;
}

// ---- Window bodies regrouped ----

// The variables a predicate binds.
std::unordered_set<std::string> predicate_binds(const ast::Condition& c) {
  std::unordered_set<std::string> out;
  if (const auto* p = std::get_if<ast::Predicate>(&c.kind)) {
    for (const auto& arg : p->args) {
      if (const auto* v = std::get_if<ast::Var>(&arg.value.kind)) out.insert(v->name);
    }
  }
  return out;
}

// A window's body written as a chain `O1 && O2 && ... && Ok` (folded to the left) read as
// `Oj && R`, Oj a predicate binding variables and R the chain of the other operands in order:
// a join the compiler takes, Oj driving the window and binding for the rest. The same
// conjunction, and the same rows, where
// - Oj is O1 (k > 2) and O3..Ok name none of O1's variables, nor of O2's (O2 being a
//   predicate): O1 binds them for O2 alone either way, and the later operands, reading none of
//   them, hold (and have rows) alike under any of its matches;
// - or Oj is a later operand sharing no name with any other: no other reads what it binds, and it
//   reads nothing another binds; where it is O2, O3 names nothing O1 binds (R's first link
//   O1 && O3 then binds nothing it reads, as (O1 && O2) && O3 did not).
// Under an aggregate, Oj is one binding a value of its for-list (`preferred`), so the aggregate
// projects its rows.
// The operands with Oj first, or none where the chain is no such one.
std::optional<std::vector<const ast::Condition*>> regroupable(CheckMemo& m, const ast::Condition& c, int depth,
                                                              const std::vector<std::string>& preferred) {
  if (!std::holds_alternative<ast::And>(c.kind)) return std::nullopt;
  std::vector<const ast::Condition*> operands;
  ast::chain_operands(c, operands);
  // The names each operand reads or binds, asked only once a candidate is found (most window
  // bodies have none), then once each and from `m`'s answers per node (a nested window's operand
  // holds the windows below it); an operand too deep to tell meets every name.
  struct Names {
    bool walked = false, deep = false;
    std::unordered_set<std::string> names;
  };
  std::vector<Names> names(operands.size());
  auto named = [&](std::size_t k) -> const std::unordered_set<std::string>* {
    if (!names[k].walked) {
      NameWalk walk;
      names[k].walked = true;
      names[k].deep = !name_walk(m, *operands[k], depth + 1, walk);
      names[k].names = std::move(walk.names);
    }
    return names[k].deep ? nullptr : &names[k].names;
  };
  auto meets = [&](std::size_t k, const std::unordered_set<std::string>& vars) {
    const auto* in = named(k);
    return in == nullptr || std::any_of(vars.begin(), vars.end(), [&](const std::string& v) { return in->contains(v); });
  };
  // Where an aggregate's window is read, Oj must bind one of its for-list's values.
  auto candidate = [&](const std::unordered_set<std::string>& binds) {
    return !binds.empty() && (preferred.empty() || std::any_of(preferred.begin(), preferred.end(), [&](const auto& name) {
                                return binds.contains(name);
                              }));
  };
  const std::unordered_set<std::string> first = predicate_binds(*operands[0]);
  if (candidate(first)) {
    std::unordered_set<std::string> vars = first;
    vars.merge(predicate_binds(*operands[1]));
    bool fits = operands.size() > 2;
    for (std::size_t k = 2; k < operands.size() && fits; ++k) fits = !meets(k, vars);
    return fits ? std::optional(operands) : std::nullopt;
  }
  for (std::size_t j = 1; j < operands.size(); ++j) {
    if (!candidate(predicate_binds(*operands[j]))) continue;
    bool alone = operands.size() < 3 || j > 1 || !meets(2, first);
    const auto* own = named(j);
    for (std::size_t k = 0; k < operands.size() && alone; ++k) alone = own != nullptr && (k == j || !meets(k, *own));
    if (!alone) continue;
    std::rotate(operands.begin(), operands.begin() + static_cast<std::ptrdiff_t>(j),
                operands.begin() + static_cast<std::ptrdiff_t>(j) + 1);
    return operands;
  }
  return std::nullopt;
}

// Whether a window's body may be read otherwise by `regroupable`, as its shape alone tells: a chain
// holding a predicate that binds variables, first of three or more or later. A walk of the names
// is left to `regroupable`, asked only where the body as written is not compiled.
bool could_regroup(const ast::Condition& body) {
  if (!std::holds_alternative<ast::And>(body.kind)) return false;
  std::vector<const ast::Condition*> operands;
  ast::chain_operands(body, operands);
  for (std::size_t k = 0; k < operands.size(); ++k) {
    if ((k > 0 || operands.size() > 2) && !predicate_binds(*operands[k]).empty()) return true;
  }
  return false;
}

// The values of an aggregate's for-list (its timepoint left out): what its body's regrouped chain
// is to bind first.
std::vector<std::string> for_values(const std::vector<ast::TypedBinder>& binders) {
  std::vector<std::string> out;
  for (const auto& b : binders) {
    if (const std::string* name = b.slot.plain_name(); name != nullptr && !b.ty.is_timepoint()) out.push_back(*name);
  }
  return out;
}

// Whether some window body of `root` could be regrouped, as `could_regroup` tells.
bool could_regroup_any(const ast::Condition& root) {
  std::vector<std::pair<const ast::Condition*, int>> work{{&root, 0}};
  auto term = [&](const ast::Term& t, int depth) {
    const auto* g = std::get_if<ast::Agg>(&t.kind);
    if (g == nullptr) return;
    if (const auto* sum = std::get_if<ast::Sum>(&g->agg->kind)) work.push_back({&*sum->body, depth + 1});
    if (const auto* count = std::get_if<ast::Count>(&g->agg->kind)) work.push_back({&*count->body, depth + 1});
  };
  while (!work.empty()) {
    const auto [at, depth] = work.back();
    work.pop_back();
    if (depth > depth_limit) continue;
    bool found = false;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            work.push_back({&*k.left, depth + 1});
            work.push_back({&*k.right, depth + 1});
          } else if constexpr (std::is_same_v<K, ast::Formerly> || std::is_same_v<K, ast::Previous>) {
            found = could_regroup(*k.body);
            work.push_back({&*k.body, depth + 1});
            if constexpr (std::is_same_v<K, ast::Previous>) {
              if (k.key) work.push_back({&**k.key, depth + 1});
            }
          } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Exists>) {
            work.push_back({&*k.body, depth + 1});
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            work.push_back({&*k.left, depth + 1});
            work.push_back({&*k.anchor, depth + 1});
            if (k.key) work.push_back({&**k.key, depth + 1});
          } else if constexpr (std::is_same_v<K, ast::Comparison>) {
            term(k.lhs, depth);
            term(k.rhs, depth);
          }
        },
        at->kind);
    if (found) return true;
  }
  return false;
}

// A copy of `node` whose boxes hold the same operands as its own (shared, not copied): a box held
// twice is shared by a copy, so each is held once more while the node is copied. Only the boxes a
// regrouped path passes through need it; any other is copied, as a box is.
template <class T>
T shallow_copy(const T& node) {
  std::vector<ast::Box<ast::Condition>> conditions;
  std::vector<ast::Box<ast::AggExpr>> aggregates;
  auto hold = [&](const ast::Box<ast::Condition>& b) { conditions.push_back(ast::Box<ast::Condition>::share(b)); };
  auto term = [&](const ast::Term& t) {
    if (const auto* g = std::get_if<ast::Agg>(&t.kind)) aggregates.push_back(ast::Box<ast::AggExpr>::share(g->agg));
  };
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
          hold(k.left), hold(k.right);
        } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Formerly> ||
                             std::is_same_v<K, ast::Exists> || std::is_same_v<K, ast::Sum> ||
                             std::is_same_v<K, ast::Count>) {
          hold(k.body);
        } else if constexpr (std::is_same_v<K, ast::Previous>) {
          hold(k.body);
          if (k.key) hold(*k.key);
        } else if constexpr (std::is_same_v<K, ast::Since>) {
          hold(k.left), hold(k.anchor);
          if (k.key) hold(*k.key);
        } else if constexpr (std::is_same_v<K, ast::Comparison>) {
          term(k.lhs), term(k.rhs);
        }
      },
      node.kind);
  return node;
}

// `root` with every window body that `regroupable` takes regrouped, or none where there is none.
// Only the nodes on the way to a regrouped body are new; every other subtree is the caller's,
// shared (never changed): a body nested in a regrouped one is not copied at each level, and what
// the compile checks keep per node holds for the subtrees both readings share. Each window is
// read at the depth the compiler meets it (the regrouped chain nests a level more), and none past
// `depth_limit`.
class Regrouper {
 public:
  using Box = ast::Box<ast::Condition>;
  explicit Regrouper(CheckMemo& checks) : checks_(checks) {}

  std::optional<Box> condition(const ast::Condition& c, int depth, const std::vector<std::string>& preferred) {
    if (depth > depth_limit) return std::nullopt;
    return std::visit([&](const auto& k) { return visit(c, k, depth, preferred); }, c.kind);
  }

 private:
  static const std::vector<std::string>& no_values() {
    static const std::vector<std::string> none_preferred;
    return none_preferred;
  }
  // `c` copied with the operands given replaced (the others shared), or none where none is given.
  template <class K, class F>
  static std::optional<Box> replaced(const ast::Condition& c, bool any, F&& set) {
    if (!any) return std::nullopt;
    ast::Condition copy = shallow_copy(c);
    set(std::get<K>(copy.kind));
    return Box(std::move(copy));
  }
  static void put(Box& at, std::optional<Box>& with) {
    if (with) at = std::move(*with);
  }

  template <class K>
  std::optional<Box> visit(const ast::Condition& c, const K& k, int depth, const std::vector<std::string>& preferred) {
    if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
      auto l = condition(*k.left, depth + 1, no_values());
      auto r = condition(*k.right, depth + 1, no_values());
      return replaced<K>(c, l || r, [&](K& n) { put(n.left, l), put(n.right, r); });
    } else if constexpr (std::is_same_v<K, ast::Formerly> || std::is_same_v<K, ast::Previous>) {
      std::optional<Box> body = regrouped(k.body, depth, preferred);
      auto inner = condition(body ? **body : *k.body, depth + 1, no_values());
      if (inner) body = std::move(inner);
      std::optional<Box> key;
      if constexpr (std::is_same_v<K, ast::Previous>) {
        if (k.key) key = condition(**k.key, depth + 1, no_values());
      }
      return replaced<K>(c, body || key, [&](K& n) {
        put(n.body, body);
        if constexpr (std::is_same_v<K, ast::Previous>) {
          if (key) put(*n.key, key);
        }
      });
    } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Exists>) {
      auto body = condition(*k.body, depth + 1, no_values());
      return replaced<K>(c, body.has_value(), [&](K& n) { put(n.body, body); });
    } else if constexpr (std::is_same_v<K, ast::Since>) {
      auto l = condition(*k.left, depth + 1, no_values());
      auto a = condition(*k.anchor, depth + 1, no_values());
      std::optional<Box> key = k.key ? condition(**k.key, depth + 1, no_values()) : std::nullopt;
      return replaced<K>(c, l || a || key, [&](K& n) {
        put(n.left, l), put(n.anchor, a);
        if (key) put(*n.key, key);
      });
    } else if constexpr (std::is_same_v<K, ast::Comparison>) {
      auto lhs = term(k.lhs, depth);
      auto rhs = term(k.rhs, depth);
      return replaced<K>(c, lhs || rhs, [&](K& n) {
        if (lhs) std::get<ast::Agg>(n.lhs.kind).agg = std::move(*lhs);
        if (rhs) std::get<ast::Agg>(n.rhs.kind).agg = std::move(*rhs);
      });
    } else {
      return std::nullopt;
    }
  }

  // An aggregate's body read with its for-list's values preferred: a new aggregate where it changes.
  std::optional<ast::Box<ast::AggExpr>> term(const ast::Term& t, int depth) {
    const auto* g = std::get_if<ast::Agg>(&t.kind);
    if (g == nullptr) return std::nullopt;
    auto with_body = [&](const auto& agg) -> std::optional<ast::Box<ast::AggExpr>> {
      auto body = condition(*agg.body, depth + 1, for_values(agg.binders));
      if (!body) return std::nullopt;
      ast::AggExpr copy = shallow_copy(*g->agg);
      put(std::get<std::decay_t<decltype(agg)>>(copy.kind).body, body);
      return ast::Box<ast::AggExpr>(std::move(copy));
    };
    if (const auto* sum = std::get_if<ast::Sum>(&g->agg->kind)) return with_body(*sum);
    if (const auto* count = std::get_if<ast::Count>(&g->agg->kind)) return with_body(*count);
    return std::nullopt;
  }

  CheckMemo& checks_;

  // A window's body as `regroupable` reads it: a new chain of the same operands, Oj first.
  std::optional<Box> regrouped(const Box& body, int depth, const std::vector<std::string>& preferred) {
    auto operands = regroupable(checks_, *body, depth, preferred);
    if (!operands) return std::nullopt;
    // By node, the boxes holding it (one shared node may stand at two places of a chain).
    std::unordered_map<const ast::Condition*, std::vector<const Box*>> boxes;
    const Box* at = &body;
    for (const auto* link = std::get_if<ast::And>(&(*at)->kind); link != nullptr;
         link = std::get_if<ast::And>(&(*at)->kind)) {
      boxes[link->right.get()].push_back(&link->right);
      at = &link->left;
    }
    boxes[at->get()].push_back(at);
    auto take = [&](const ast::Condition* operand) {
      std::vector<const Box*>& holders = boxes[operand];
      Box out = Box::share(*holders.back());
      holders.pop_back();
      return out;
    };
    const ast::Span span = body->span;
    Box rest = take((*operands)[1]);
    for (std::size_t k = 2; k < operands->size(); ++k) {
      rest = Box(ast::Condition{ast::And{std::move(rest), take((*operands)[k])}, span});
    }
    Box first = take(operands->front());
    return Box(ast::Condition{ast::And{std::move(first), std::move(rest)}, span});
  }
};

// How many condition nodes `c` holds (its aggregates' bodies included), up to `cap`: room for
// the nodes compiling it adds, made once rather than grown node by node.
std::size_t condition_count(const ast::Condition& c, std::size_t cap) {
  std::size_t count = 0;
  std::vector<const ast::Condition*> work{&c};
  auto term = [&](const ast::Term& t) {
    const auto* g = std::get_if<ast::Agg>(&t.kind);
    if (g == nullptr) return;
    if (const auto* sum = std::get_if<ast::Sum>(&g->agg->kind)) work.push_back(&*sum->body);
    if (const auto* n = std::get_if<ast::Count>(&g->agg->kind)) work.push_back(&*n->body);
  };
  while (!work.empty() && count < cap) {
    const ast::Condition* at = work.back();
    work.pop_back();
    ++count;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            work.push_back(&*k.left), work.push_back(&*k.right);
          } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Formerly> ||
                               std::is_same_v<K, ast::Previous> || std::is_same_v<K, ast::Exists>) {
            work.push_back(&*k.body);
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            work.push_back(&*k.left), work.push_back(&*k.anchor);
          } else if constexpr (std::is_same_v<K, ast::Comparison>) {
            term(k.lhs), term(k.rhs);
          }
        },
        at->kind);
  }
  return count;
}

// A node rebuilt around existing operands holds them shared, not copied: rebuilding is then
// linear in the nesting, and what the checks keep per node holds for the operands too.
ast::Box<ast::Condition> share(const ast::Box<ast::Condition>& operand) { return ast::Box<ast::Condition>::share(operand); }

// What compiling one part keeps beyond a `Compiler`: the checks' answers per node, and the nodes
// rebuilt while compiling, which those answers name (so they live as long).
struct CompileScratch {
  CheckMemo checks;
  std::deque<ast::Condition> rebuilt;
};

class Compiler {
 public:
  Compiler(Program& program, SignatureTable& signatures, CompileScratch& scratch)
      : p_(program), signatures_(signatures), checks_(scratch.checks), rebuilt_(scratch.rebuilt) {}

  std::optional<std::size_t> condition(const ast::Condition& c, int depth) {
    if (depth > depth_limit) return std::nullopt;
    // Relativization refers to one key test per field from every keyed node and guard.
    for (const auto& [seen, node] : key_tests_) {
      if (seen == &c) return node;
    }
    const bool key = is_key_test(c);
    if (key) {
      for (const auto& [seen, node] : key_tests_) {
        if (same_key_test(*seen, c)) return node;
      }
    }
    current_ = &c;
    auto out = std::visit([&](const auto& k) { return visit(k, depth + 1); }, c.kind);
    if (key && out) key_tests_.push_back({&c, *out});
    return out;
  }

  // The variable slots the compiled condition uses.
  std::size_t frame_size() const { return frame_; }

 private:
  Program& p_;
  SignatureTable& signatures_;
  CheckMemo& checks_;
  // What the interpreter's environment binds where the condition being compiled is decided,
  // innermost last: the variables of the predicates of enclosing Binds (with their slots and
  // predicate), and the names an `exists` or an aggregate's for-list unbinds (slot none).
  struct Scoped {
    std::string name;
    std::size_t slot = none;
    std::size_t owner = none;
  };
  std::vector<Scoped> scope_;
  // The entries of `scope_` read, in order (compiling only).
  std::vector<std::size_t> reads_;
  // Conditions regrouped while compiling (a flat `exists` chain's rest); the program keeps none.
  std::deque<ast::Condition>& rebuilt_;
  // The key tests compiled so far, each with its node: relativization writes one per field (a tree
  // built otherwise may hold many alike), and as they read no variable one node decides them all.
  std::vector<std::pair<const ast::Condition*, std::size_t>> key_tests_;

  // An `||` of predicates whose fields are request values: the key test relativization writes.
  static bool is_key_test(const ast::Condition& c) {
    if (!std::holds_alternative<ast::Or>(c.kind)) return false;
    std::vector<const ast::Condition*> branches;
    ast::chain_operands(c, branches);
    return std::all_of(branches.begin(), branches.end(), [](const ast::Condition* branch) {
      const auto* pred = std::get_if<ast::Predicate>(&branch->kind);
      return pred != nullptr && std::all_of(pred->args.begin(), pred->args.end(), [](const ast::NamedArg& arg) {
               return std::holds_alternative<ast::ScopeField>(arg.value.kind) ||
                      std::holds_alternative<ast::ContextField>(arg.value.kind);
             });
    });
  }
  // Two key tests alike but for their spans.
  static bool same_key_test(const ast::Condition& a, const ast::Condition& b) {
    std::vector<const ast::Condition*> left, right;
    ast::chain_operands(a, left);
    ast::chain_operands(b, right);
    if (left.size() != right.size()) return false;
    auto path = [](const ast::Term& t) -> std::pair<bool, const std::vector<std::string>*> {
      if (const auto* scope = std::get_if<ast::ScopeField>(&t.kind)) return {true, &scope->path};
      return {false, &std::get<ast::ContextField>(t.kind).path};
    };
    for (std::size_t k = 0; k < left.size(); ++k) {
      const auto& p = std::get<ast::Predicate>(left[k]->kind);
      const auto& q = std::get<ast::Predicate>(right[k]->kind);
      if (p.action_path != q.action_path || p.action_id != q.action_id || p.event_kind != q.event_kind ||
          p.args.size() != q.args.size()) {
        return false;
      }
      for (std::size_t i = 0; i < p.args.size(); ++i) {
        const auto [p_scope, p_path] = path(p.args[i].value);
        const auto [q_scope, q_path] = path(q.args[i].value);
        if (p.args[i].path != q.args[i].path || p_scope != q_scope || *p_path != *q_path) return false;
      }
    }
    return true;
  }
  std::size_t frame_ = 0;
  // The condition being visited (set by `condition` just before its kind is visited).
  const ast::Condition* current_ = nullptr;

  // The entry binding `name` where the condition is decided, or none for an unbound name.
  std::size_t lookup(const std::string& name) {
    for (std::size_t k = scope_.size(); k-- > 0;) {
      if (scope_[k].name != name) continue;
      if (scope_[k].slot == none) return none;
      reads_.push_back(k);
      return k;
    }
    return none;
  }
  // Compiles `c`, adding to `outer` the frame slots of the variables bound outside it that it
  // reads (ascending, once each).
  std::optional<std::size_t> reading(const ast::Condition& c, int depth, std::vector<std::size_t>& outer) {
    const std::size_t mark = scope_.size(), from = reads_.size();
    auto out = condition(c, depth);
    for (std::size_t r = from; r < reads_.size(); ++r) {
      if (reads_[r] < mark) outer.push_back(scope_[reads_[r]].slot);
    }
    std::sort(outer.begin(), outer.end());
    outer.erase(std::unique(outer.begin(), outer.end()), outer.end());
    return out;
  }

  static Node node(Op op, std::size_t a = none, std::size_t b = none) {
    Node n;
    n.op = op;
    n.a = a;
    n.b = b;
    return n;
  }
  std::size_t add(Node node) {
    switch (node.op) {
      case Op::Pred:
      case Op::Bind:
        node.drivers = {node.a};
        node.driven = true;
        break;
      case Op::And:
        for (std::size_t child : {node.a, node.b}) {
          if (!node.driven && p_.nodes[child].driven) {
            node.drivers = p_.nodes[child].drivers;
            node.driven = true;
          }
        }
        break;
      case Op::Or:
        node.driven = p_.nodes[node.a].driven && p_.nodes[node.b].driven;
        if (node.driven) {
          node.drivers = p_.nodes[node.a].drivers;
          node.drivers.insert(node.drivers.end(), p_.nodes[node.b].drivers.begin(), p_.nodes[node.b].drivers.end());
        }
        break;
      default: break;
    }
    p_.nodes.push_back(std::move(node));
    return p_.nodes.size() - 1;
  }

  // The constants that deciding `root` at some position reads and that can differ between
  // decisions (no literal), ascending: what a memo of its values is kept per.
  std::vector<std::size_t> constants_of(std::initializer_list<std::size_t> roots) const {
    std::vector<std::size_t> out;
    std::vector<std::size_t> work(roots);
    // A node reached twice (a key test every keyed node below shares) is read once.
    std::vector<char> seen(p_.nodes.size(), 0);
    auto operand = [&](const Operand& o) {
      if (o.aggregate) {
        work.push_back(p_.aggregates[o.index].body);
      } else if (!o.var) {
        out.push_back(o.index);
      }
    };
    while (!work.empty()) {
      const std::size_t at = work.back();
      work.pop_back();
      if (seen[at]) continue;
      seen[at] = 1;
      const Node& n = p_.nodes[at];
      const bool predicate = n.op == Op::Pred || n.op == Op::Bind || n.op == Op::Join;
      if (predicate) {
        for (const Arg& arg : p_.predicates[n.a].args) {
          if (arg.kind == Arg::Kind::Constant) out.push_back(arg.slot);
        }
      }
      if (n.op == Op::Cmp || n.op == Op::Let) operand(n.lhs);
      if (n.op == Op::Cmp) operand(n.rhs);
      for (std::size_t child : {predicate ? none : n.a, n.b, n.c}) {
        if (child != none) work.push_back(child);
      }
    }
    std::erase_if(out, [&](std::size_t k) { return p_.constants[k].kind == Constant::Kind::Literal; });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  std::optional<std::size_t> unary(Op op, const ast::Condition& body, int depth) {
    auto a = condition(body, depth);
    if (!a) return std::nullopt;
    return add(node(op, *a));
  }
  std::optional<std::size_t> binary(Op op, const ast::Condition& left, const ast::Condition& right, int depth) {
    auto a = condition(left, depth);
    if (!a) return std::nullopt;
    auto b = condition(right, depth);
    if (!b) return std::nullopt;
    return add(node(op, *a, *b));
  }
  static std::optional<std::int64_t> window(const ast::WithinSpec& within) {
    const auto* interval = std::get_if<ast::Interval>(&within.kind);
    if (interval == nullptr) return std::nullopt;
    return interpreter::eval::window_length(*interval);
  }

  // The predicate whose index a scan for positions where `node` holds can follow: every such
  // position matches it (a predicate, or a conjunct of a conjunction).
  std::size_t driver(std::size_t node) const {
    for (int step = 0; step <= depth_limit; ++step) {
      const Node& n = p_.nodes[node];
      if (n.op == Op::Pred || n.op == Op::Bind) return n.a;
      if (n.op != Op::And) return none;
      std::size_t left = driver(n.a);
      if (left != none) return left;
      node = n.b;
    }
    return none;
  }

  void conjuncts(std::size_t node, std::vector<std::size_t>& out) const {
    std::vector<std::size_t> todo{node};
    while (!todo.empty()) {
      const Node& n = p_.nodes[todo.back()];
      todo.pop_back();
      if (n.op == Op::Pred || n.op == Op::Bind) {
        out.push_back(n.a);
      } else if (n.op == Op::And) {
        todo.push_back(n.b);
        todo.push_back(n.a);
      }
    }
  }

  std::optional<std::size_t> constant(const ast::Term& t, int depth) {
    if (depth > depth_limit) return std::nullopt;
    Constant c;
    const ast::TermKind& k = t.kind;
    if (const auto* v = std::get_if<ast::Long>(&k)) {
      c.kind = Constant::Kind::Literal;
      c.literal = Value::long_(v->value);
    } else if (const auto* v = std::get_if<ast::Decimal>(&k)) {
      c.kind = Constant::Kind::Literal;
      c.literal = Value::decimal(v->text);
    } else if (const auto* v = std::get_if<ast::String>(&k)) {
      c.kind = Constant::Kind::Literal;
      c.literal = Value::string(v->text);
    } else if (const auto* v = std::get_if<ast::Bool>(&k)) {
      c.kind = Constant::Kind::Literal;
      c.literal = Value::boolean(v->value);
    } else if (const auto* v = std::get_if<ast::Entity>(&k)) {
      c.kind = Constant::Kind::Literal;
      c.literal = Value::entity(v->type, v->id);
    } else if (const auto* v = std::get_if<ast::ContextField>(&k)) {
      c.kind = Constant::Kind::Request;
      c.key = "context.";
      for (std::size_t i = 0; i < v->path.size(); ++i) c.key += (i > 0 ? "." : "") + v->path[i];
    } else if (const auto* v = std::get_if<ast::ScopeField>(&k)) {
      c.kind = Constant::Kind::Request;
      c.key = "@";
      for (std::size_t i = 0; i < v->path.size(); ++i) c.key += (i > 0 ? "." : "") + v->path[i];
    } else if (std::holds_alternative<ast::Wildcard>(k)) {
      c.kind = Constant::Kind::Absent;
    } else if (const auto* v = std::get_if<ast::Array>(&k)) {
      c.kind = Constant::Kind::Array;
      for (const ast::Term& item : *v->items) {
        auto slot = constant(item, depth + 1);
        if (!slot) return std::nullopt;
        c.items.push_back(*slot);
      }
    } else {
      return std::nullopt;  // variables, aggregates and macro forms
    }
    // A request value read again is the same constant: a memo's key (and each decision's reads)
    // then holds it once, however often a nested condition names it.
    if (c.kind == Constant::Kind::Request) {
      for (std::size_t k = 0; k < p_.constants.size(); ++k) {
        if (p_.constants[k].kind == Constant::Kind::Request && p_.constants[k].key == c.key) return k;
      }
    }
    p_.constants.push_back(std::move(c));
    return p_.constants.size() - 1;
  }

  std::size_t spec(IndexSpec s) {
    auto it = std::find_if(p_.specs.begin(), p_.specs.end(), [&](const IndexSpec& known) { return known.same_lists(s); });
    if (it != p_.specs.end()) return static_cast<std::size_t>(it - p_.specs.begin());
    p_.specs.push_back(std::move(s));
    return p_.specs.size() - 1;
  }

  // The literals that variables must equal where `c` holds: `x == L` or `L == x` among the operands
  // of its top `&&` chain (no `exists` or window crossed, so x is the name bound around c).
  std::vector<std::pair<std::string, const ast::Term*>> required(const ast::Condition& c) const {
    std::vector<std::pair<std::string, const ast::Term*>> out;
    std::vector<const ast::Condition*> work{&c};
    while (!work.empty() && work.size() <= static_cast<std::size_t>(depth_limit)) {
      const ast::Condition* at = work.back();
      work.pop_back();
      if (const auto* conj = std::get_if<ast::And>(&at->kind)) {
        work.push_back(&*conj->left);
        work.push_back(&*conj->right);
        continue;
      }
      const auto* cmp = std::get_if<ast::Comparison>(&at->kind);
      if (cmp == nullptr || cmp->op != ast::CmpOp::Eq) continue;
      auto literal = [](const ast::Term& t) {
        return std::holds_alternative<ast::Long>(t.kind) || std::holds_alternative<ast::String>(t.kind) ||
               std::holds_alternative<ast::Bool>(t.kind) || std::holds_alternative<ast::Entity>(t.kind) ||
               std::holds_alternative<ast::Decimal>(t.kind);
      };
      const auto* left = std::get_if<ast::Var>(&cmp->lhs.kind);
      const auto* right = std::get_if<ast::Var>(&cmp->rhs.kind);
      if (left != nullptr && literal(cmp->rhs)) out.push_back({left->name, &cmp->rhs});
      if (right != nullptr && literal(cmp->lhs)) out.push_back({right->name, &cmp->lhs});
    }
    return out;
  }

  // `required`: literals its variables must equal where its match counts (`required` of the
  // right operand of its Bind or Join); the first such variable may key its list.
  std::optional<std::size_t> predicate(const ast::Predicate& c, int depth,
                                       const std::vector<std::pair<std::string, const ast::Term*>>& required = {}) {
    Predicate pred;
    pred.signature = signatures_.intern(c.action_path, c.action_id, c.event_kind);
    // The key: a bound variable (a join on an id, usually) parts a history finer than a request
    // value (the key's pin, usually), which parts it finer than a literal.
    int key_rank = 0;
    std::size_t key_owner = none, literal_arg = none;
    for (const ast::NamedArg& named : c.args) {
      Arg arg;
      arg.path = interpreter::eval::split_field_path(named.path);
      int rank = 0;
      if (const auto* v = std::get_if<ast::Var>(&named.value.kind)) {
        if (!plain_variable(v->name)) return std::nullopt;
        if (const std::size_t outer = lookup(v->name); outer != none) {
          arg.kind = Arg::Kind::Outer;
          arg.slot = scope_[outer].slot;
          // A variable a Let binds is compared only: no match looks up lists keyed by it.
          if (scope_[outer].owner != none) rank = 3;
          if (rank > key_rank) key_owner = scope_[outer].owner;
        } else {
          arg.kind = Arg::Kind::Var;
          auto seen = std::find(pred.vars.begin(), pred.vars.end(), v->name);
          arg.slot = static_cast<std::size_t>(seen - pred.vars.begin());
          if (seen == pred.vars.end()) pred.vars.push_back(v->name);
          // Keyed by the literal the value must equal, as by a literal written in its place: the
          // comparison is domain equality, as the list's grouping is.
          auto literal = std::find_if(required.begin(), required.end(), [&](const auto& r) { return r.first == v->name; });
          if (literal != required.end()) {
            auto slot = constant(*literal->second, depth);
            if (!slot) return std::nullopt;
            arg.filter = *slot;
            rank = 1;
          }
        }
      } else if (std::holds_alternative<ast::Wildcard>(named.value.kind)) {
        arg.kind = Arg::Kind::Wildcard;
      } else {
        auto slot = constant(named.value, depth);
        if (!slot) return std::nullopt;
        arg.kind = Arg::Kind::Constant;
        arg.slot = *slot;
        rank = p_.constants[*slot].kind == Constant::Kind::Request ? 2 : 1;
      }
      if (rank > key_rank) {
        pred.key_arg = pred.args.size();
        key_rank = rank;
      }
      if (rank == 1 && literal_arg == none) literal_arg = pred.args.size();
      pred.args.push_back(std::move(arg));
    }
    IndexSpec s;
    s.signature = pred.signature;
    if (pred.key_arg != none) s.path = pred.args[pred.key_arg].path;
    pred.spec = spec(std::move(s));
    if (key_rank == 2 && literal_arg != none) {
      IndexSpec alt;
      alt.signature = pred.signature;
      alt.path = pred.args[literal_arg].path;
      pred.alt_key_arg = literal_arg;
      pred.alt_spec = spec(std::move(alt));
    }
    pred.base = frame_;
    frame_ += pred.vars.size();
    p_.predicates.push_back(std::move(pred));
    const std::size_t k = p_.predicates.size() - 1;
    if (key_rank == 3) p_.predicates[key_owner].dependents.push_back(k);
    return k;
  }

  std::optional<Operand> operand(const ast::Term& t, int depth) {
    if (const auto* v = std::get_if<ast::Var>(&t.kind)) {
      const std::size_t k = lookup(v->name);
      if (k == none) return std::nullopt;
      return Operand{false, true, scope_[k].slot};
    }
    if (const auto* agg = std::get_if<ast::Agg>(&t.kind)) {
      auto a = aggregate(*agg->agg, depth);
      if (!a) return std::nullopt;
      return Operand{true, false, *a};
    }
    auto c = constant(t, depth);
    if (!c) return std::nullopt;
    return Operand{false, false, *c};
  }

  // count/sum over `formerly within W (X && tp(t))` or `formerly within W X`.
  std::optional<std::size_t> aggregate(const ast::AggExpr& agg, int depth) {
    const auto* sum = std::get_if<ast::Sum>(&agg.kind);
    const auto* count = std::get_if<ast::Count>(&agg.kind);
    if (sum == nullptr && count == nullptr) return std::nullopt;
    const ast::Condition& body = sum != nullptr ? *sum->body : *count->body;
    const auto& binders = sum != nullptr ? sum->binders : count->binders;

    const auto* formerly = std::get_if<ast::Formerly>(&body.kind);
    if (formerly == nullptr) return std::nullopt;
    Aggregate out;
    out.sum = sum != nullptr;
    auto length = window(formerly->within);
    if (!length) return std::nullopt;
    out.window = *length;

    const ast::Condition* x = &*formerly->body;
    std::optional<std::string> timepoint;
    // `exists (u). X && tp(t)`, as `exists` reaching to the end writes it (X not naming t, its
    // rows binding u alone): its rows are those of `(exists (u). X) && tp(t)`, compiled as that.
    std::string scoped_name;
    const ast::Condition* scoped = nullptr;
    const ast::Condition* scoped_exists = nullptr;
    const ast::Condition* guard = nullptr;
    // `X && tp(t)`, or the form above: X, t's name kept.
    auto unmarked = [&](const ast::Condition& y, bool rows_read = true) -> const ast::Condition* {
      if (const auto* conj = std::get_if<ast::And>(&y.kind)) {
        const auto* tp = std::get_if<ast::Tp>(&conj->right->kind);
        if (tp == nullptr || !(timepoint = plain_name(tp->binder))) return nullptr;
        return &*conj->left;
      }
      const auto* e = std::get_if<ast::Exists>(&y.kind);
      if (e == nullptr || marked_part(checks_, y, depth, rows_read) == nullptr) return nullptr;
      const auto& marked = std::get<ast::And>(e->body->kind);
      timepoint = plain_name(std::get<ast::Tp>(marked.right->kind).binder);
      scoped_name = *e->binder.slot.plain_name();
      scoped_exists = &y;
      return scoped = &*marked.left;
    };
    // `P && B1 && ... && Bk && (exists (u). A && tp(t))`, P a predicate binding names (the summed
    // amount's), each Bi binding nothing: the rows of `P && (B1 && ... && Bk && exists (u). A)`
    // with t bound to the position (a chain's rows are the same however it is grouped, and
    // `exists (u). A && tp(t)` has those of `(exists (u). A) && tp(t)`, A not naming t). A's rows
    // may bind names besides u: they reach the rows, and the projection drops them, as long as no
    // for-list name is among them (checked below with the rest's names). Compiled as P's Bind over
    // the rest, from the written parts (nothing copied).
    std::vector<const ast::Condition*> chained;  // P, then B1 .. Bk
    // `exists (u). X && exists (w). Y && tp(t)`, as two `exists` reaching to the end write it
    // (behind a guard or not): where the first reaches over the second, the rows of `(exists (u).
    // X) && exists (w). Y && tp(t)`, read below as a guard before a marked part. The new nodes
    // hold the written operands.
    auto split = [&](const ast::Condition& at, int level) -> std::optional<ast::Condition> {
      const auto* e = std::get_if<ast::Exists>(&at.kind);
      const auto* conj = e == nullptr ? nullptr : std::get_if<ast::And>(&e->body->kind);
      const std::string* name = e == nullptr ? nullptr : e->binder.slot.plain_name();
      if (conj == nullptr || name == nullptr || marked_part(checks_, *conj->right, level + 1, false) == nullptr ||
          !reaches_over(*name, *conj, level + 1)) {
        return std::nullopt;
      }
      ast::Box<ast::Condition> first(ast::Condition{ast::Exists{e->binder, share(conj->left)}, at.span});
      return ast::Condition{ast::And{std::move(first), share(conj->right)}, at.span};
    };
    if (auto whole = split(*x, depth)) {
      rebuilt_.push_back(std::move(*whole));
      x = &rebuilt_.back();
    } else if (const auto* guarded = std::get_if<ast::And>(&x->kind)) {
      if (auto right = split(*guarded->right, depth + 1)) {
        rebuilt_.push_back(ast::Condition{ast::And{share(guarded->left), ast::Box<ast::Condition>(std::move(*right))}, x->span});
        x = &rebuilt_.back();
      }
    }
    // The for-list names besides t that a part names (its rows then carry what the projection
    // reads).
    auto reads_for_list = [&](const ast::Condition& part) {
      return std::any_of(binders.begin(), binders.end(), [&](const ast::TypedBinder& b) {
        const std::string* name = b.slot.plain_name();
        return name == nullptr || (timepoint != *name && names(checks_, part, *name, depth));
      });
    };
    if (const ast::Condition* inner = unmarked(*x)) {
      x = inner;
    } else if (const ast::Condition* loose = unmarked(*x, false)) {
      // `exists (u). A && tp(t)` alone, A's rows binding names besides u that no for-list name
      // reads: projected, its rows are those of the strict form.
      if (reads_for_list(*loose)) return std::nullopt;
      x = loose;
    } else if (const auto* conj = std::get_if<ast::And>(&x->kind)) {
      if (const ast::Condition* guarded = unmarked(*conj->right); guarded != nullptr && scoped != nullptr) {
        guard = &*conj->left;
        x = guarded;
      } else if (guarded != nullptr) {
        // `G && (X && tp(t))`, as a guard writes it: the rows of a chain of `&&` are the same
        // however it is grouped, so it is `(G && X) && tp(t)`.
        rebuilt_.push_back(
            ast::Condition{ast::And{share(conj->left), share(std::get<ast::And>(conj->right->kind).left)}, x->span});
        x = &rebuilt_.back();
      } else if ((guarded = unmarked(*conj->right, false)) != nullptr) {
        // `G && (exists (u). A && tp(t))` with A's rows binding names besides u: a guarded chain
        // (below), or G binding nothing and no for-list name read there, when the rows projected
        // are those of `(G && exists (u). A) && tp(t)`, as for the loose form alone.
        guard = &*conj->left;
        x = guarded;
      } else if (const ast::Condition* last = guarded_chain_end(*conj)) {
        // `G && (B1 && (... (Bk && exists (u). A && tp(t))))`, as guards write it before a chain
        // (one per level) and a regrouped window body (`P && (B1 && ...)`): the rows of `(G && B1
        // && ... && Bk) && exists ...` (a chain's rows are the same however it is grouped), taken
        // below as a guard binding nothing or a guarded chain, each part where it is written
        // seeing what the parts before it bind. The new links hold the written operands (nothing
        // copied).
        if ((guarded = unmarked(*last, false)) != nullptr) {
          ast::Box<ast::Condition> left = share(conj->left);
          for (const ast::Condition* at = &*conj->right;;) {
            const auto& next = std::get<ast::And>(at->kind);
            ast::Condition link{ast::And{std::move(left), share(next.left)}, at->span};
            at = &*next.right;
            if (at == last) {
              rebuilt_.push_back(std::move(link));
              break;
            }
            left = ast::Box<ast::Condition>(std::move(link));
          }
          guard = &rebuilt_.back();
          x = guarded;
        }
      }
    }
    if (scoped != nullptr && guard != nullptr && !binds_nothing(checks_, *guard, depth)) {
      ast::chain_operands(*guard, chained);
      if (chained.empty() || !std::holds_alternative<ast::Predicate>(chained.front()->kind) ||
          !std::all_of(chained.begin() + 1, chained.end(),
                       [&](const ast::Condition* b) { return binds_nothing(checks_, *b, depth + 1); })) {
        return std::nullopt;
      }
    } else if (scoped != nullptr && guard != nullptr && !marked_part(checks_, *scoped_exists, depth) &&
               reads_for_list(*scoped)) {
      return std::nullopt;  // taken loosely only where the projection drops what A's rows add
    }
    // X = [G &&] previous within W (P), P under a chain of unkeyed `previous`: its rows at a
    // position are P's bindings at the one event the chain reaches, fixed once it is recorded.
    if (scoped == nullptr) {
      std::optional<std::string> summed = sum != nullptr ? plain_name(sum->bound_var) : std::nullopt;
      if (sum != nullptr && !summed) return std::nullopt;
      if (auto reached = reached_aggregate(out, *x, binders, timepoint, summed, depth)) return reached;
      if (guard == nullptr) {
        if (auto inner = inner_aggregate(out, *x, binders, timepoint, summed, depth)) return inner;
      }
    }
    const auto* pred = scoped != nullptr ? nullptr : std::get_if<ast::Predicate>(&x->kind);
    // X = P && R, R's rows non-empty where it holds: X's rows are P's bindings where R holds.
    const ast::Condition* joined =
        scoped == nullptr && joined_rows(checks_, *x, depth) ? &*std::get<ast::And>(x->kind).right : nullptr;
    // X binding names none of the for-list reads, its rows non-empty exactly where it holds: projected
    // on the for-list, its rows are those of a part binding nothing (what they bind is read by no
    // one), so it is taken as one.
    auto unread = [&] {
      if (!rows_where_holds(checks_, *x, depth)) return false;
      return std::none_of(binders.begin(), binders.end(), [&](const ast::TypedBinder& b) {
        const std::string* name = b.slot.plain_name();
        return name == nullptr || names(checks_, *x, *name, depth);
      });
    };
    if (scoped == nullptr && pred == nullptr && joined == nullptr && !binds_nothing(checks_, *x, depth) && !unread()) {
      return std::nullopt;
    }
    // The for-list binders are unbound inside the body, whatever encloses the aggregate.
    const std::size_t mark = scope_.size();
    for (const ast::TypedBinder& binder : binders) {
      auto name = plain_name(binder.slot);
      if (!name) return std::nullopt;
      scope_.push_back({std::move(*name)});
    }
    // `tp(t)` must find t unbound.
    if (timepoint && lookup(*timepoint) != none) return std::nullopt;
    std::optional<std::size_t> node;
    if (scoped == nullptr) {
      node = condition(*x, depth);
    } else if (!chained.empty()) {
      node = marked_chain(std::get<ast::Predicate>(chained.front()->kind), chained, scoped_name, *scoped, depth);
    } else if (auto g = guard != nullptr ? condition(*guard, depth) : std::optional<std::size_t>(none)) {
      node = exists_node(scoped_name, *scoped, depth + 1);
      if (node && guard != nullptr) node = add(this->node(Op::And, *g, *node));
    }
    scope_.resize(mark);
    if (!node) return std::nullopt;
    out.body = *node;
    out.driver = driver(*node);
    conjuncts(*node, out.conjuncts);
    // The parts whose rows join P's: R, or the chain's parts after P.
    std::vector<const ast::Condition*> rest;
    if (joined != nullptr) rest.push_back(joined);
    if (pred != nullptr) {
      out.binding = p_.nodes[*node].a;
    } else if (joined != nullptr || !chained.empty()) {
      // A Bind, or (R reading none of P's variables) an `&&` whose left operand is P's node.
      const Node& n = p_.nodes[*node];
      out.binding = n.op == Op::Bind ? n.a : p_.nodes[n.a].a;
      out.joined = true;
      if (!chained.empty()) {
        rest.assign(chained.begin() + 1, chained.end());
        rest.push_back(scoped);
      }
    }
    if (out.binding != none) {
      // `tp(t)` must find t unbound, so X may not bind it; a for-list name that R may bind is
      // not projected from P alone.
      const auto& vars = p_.predicates[out.binding].vars;
      auto bound_in_p = [&](const std::string& name) { return std::find(vars.begin(), vars.end(), name) != vars.end(); };
      auto named_in_rest = [&](const std::string& name) {
        return std::any_of(rest.begin(), rest.end(), [&](const ast::Condition* r) { return names(checks_, *r, name, depth); });
      };
      if (timepoint && (bound_in_p(*timepoint) || named_in_rest(*timepoint))) return std::nullopt;
      for (const ast::TypedBinder& binder : binders) {
        const std::string name = *plain_name(binder.slot);
        if (name != timepoint && !bound_in_p(name) && named_in_rest(name)) return std::nullopt;
      }
    }

    // The for-list binders are removed from the environment, so every row of X at position j is
    // the bindings of X's predicate (the variables enclosing Binds hold it compares) plus (t, j):
    // the projection follows from that.
    std::optional<std::string> summed;
    if (sum != nullptr) {
      summed = plain_name(sum->bound_var);
      if (!summed) return std::nullopt;
    }
    for (const ast::TypedBinder& binder : binders) {
      auto name = plain_name(binder.slot);
      if (!name) return std::nullopt;
      Source source;
      if (timepoint && *name == *timepoint) {
        source.kind = Source::Kind::Timepoint;
        out.per_position = true;
      } else if (out.binding != none) {
        const auto& vars = p_.predicates[out.binding].vars;
        if (auto it = std::find(vars.begin(), vars.end(), *name); it != vars.end()) {
          source = {Source::Kind::Var, static_cast<std::size_t>(it - vars.begin())};
        }
      }
      if (summed && *name == *summed && source.kind != Source::Kind::Unbound && out.summed == none) {
        out.summed = out.projection.size();
      }
      out.projection.push_back(source);
    }
    keep(out);
    p_.aggregates.push_back(std::move(out));
    return p_.aggregates.size() - 1;
  }

  // The end of `G && (B1 && (... (Bk && E)))`, k >= 1, E an `exists`; null for another shape.
  static const ast::Condition* guarded_chain_end(const ast::And& conj) {
    const ast::Condition* at = &*conj.right;
    for (int level = 0; level <= depth_limit; ++level) {
      const auto* link = std::get_if<ast::And>(&at->kind);
      if (link == nullptr) return nullptr;
      at = &*link->right;
      if (std::holds_alternative<ast::Exists>(at->kind)) return at;
    }
    return nullptr;
  }

  // `P && B1 && ... && Bk && exists (u). A` (`chained`: P, then the Bi) as P's Bind over the
  // rest, each part compiled where it is written.
  std::optional<std::size_t> marked_chain(const ast::Predicate& p, const std::vector<const ast::Condition*>& chained,
                                          const std::string& name, const ast::Condition& a, int depth) {
    auto k = predicate(p, depth);
    if (!k) return std::nullopt;
    const std::size_t mark = scope_.size();
    const Predicate& pred = p_.predicates[*k];
    for (std::size_t v = 0; v < pred.vars.size(); ++v) scope_.push_back({pred.vars[v], pred.base + v, *k});
    std::optional<std::size_t> rest = exists_node(name, a, depth + 1);
    for (std::size_t j = chained.size(); rest && j-- > 1;) {
      auto b = condition(*chained[j], depth + 1);
      rest = b ? std::optional(add(node(Op::And, *b, *rest))) : std::nullopt;
    }
    scope_.resize(mark);
    if (!rest) return std::nullopt;
    return add(node(Op::Bind, *k, *rest));
  }

  // The predicate at the end of a chain of unkeyed `previous`, with at least one link; null for
  // another shape. (A keyed `previous` over a predicate, as relativization writes it, takes its
  // operand's rows at every position after the key's latest event: several events, not one.)
  static const ast::Predicate* previous_chain(const ast::Condition& c) {
    const ast::Condition* at = &c;
    std::size_t links = 0;
    for (; links <= static_cast<std::size_t>(depth_limit); ++links) {
      const auto* prev = std::get_if<ast::Previous>(&at->kind);
      if (prev == nullptr || prev->key) break;
      at = &*prev->body;
    }
    const auto* pred = std::get_if<ast::Predicate>(&at->kind);
    return links > 0 ? pred : nullptr;
  }

  // The predicate P of a keyed `previous` over `P` or `M && P`, M binding nothing and naming none
  // of P's names (its rows are P's bindings, found again under themselves); null for another shape.
  const ast::Predicate* keyed_target(const ast::Condition& c, int depth) {
    const auto* prev = std::get_if<ast::Previous>(&c.kind);
    if (prev == nullptr || !prev->key) return nullptr;
    const ast::Condition* body = &*prev->body;
    if (const auto* conj = std::get_if<ast::And>(&body->kind)) {
      const auto* p = std::get_if<ast::Predicate>(&conj->right->kind);
      if (p == nullptr || !binds_nothing(checks_, *conj->left, depth + 1)) return nullptr;
      for (const auto& arg : p->args) {
        const auto* v = std::get_if<ast::Var>(&arg.value.kind);
        if (v != nullptr && names(checks_, *conj->left, v->name, depth + 1)) return nullptr;
      }
      return p;
    }
    return std::get_if<ast::Predicate>(&body->kind);
  }

  // An aggregate over `G && C` or `C`, C a chain of `previous` ending at a predicate P that binds
  // every for-list name besides the timepoint it reads, G naming none of them and binding nothing,
  // or binding only names C does not read with rows non-empty exactly where it holds (a chain of
  // such parts down the right spine): each position where the body holds has one row projected,
  // P's bindings at the event the chain reaches (G's rows, joined with it on no shared name, add
  // values the projection drops). Or C a keyed `previous` over P or `M && P` (`keyed_target`):
  // the rows of P at each event from the key's latest one (`keyed_reach`).
  // None for another shape (the caller goes on), or a failed compile.
  std::optional<std::size_t> reached_aggregate(Aggregate& out, const ast::Condition& x,
                                               const std::vector<ast::TypedBinder>& binders,
                                               const std::optional<std::string>& timepoint,
                                               const std::optional<std::string>& summed, int depth) {
    // The guard parts, down the right spine (`G1 && (G2 && C)`, as a keyed node's guard writes it:
    // a chain's rows are the same however it is grouped).
    const ast::Condition* chain = &x;
    std::vector<const ast::Condition*> guards;
    for (std::size_t links = 0; links <= static_cast<std::size_t>(depth_limit); ++links) {
      const auto* conj = std::get_if<ast::And>(&chain->kind);
      if (conj == nullptr) break;
      guards.push_back(&*conj->left);
      chain = &*conj->right;
    }
    const ast::Predicate* target = previous_chain(*chain);
    if (target == nullptr) target = keyed_target(*chain, depth);
    if (target == nullptr) return std::nullopt;
    std::vector<std::string> listed;
    for (const ast::TypedBinder& binder : binders) {
      auto name = plain_name(binder.slot);
      if (!name) return std::nullopt;
      listed.push_back(std::move(*name));
    }
    for (const ast::Condition* guard : guards) {
      if (!binds_nothing(checks_, *guard, depth) &&
          !(rows_where_holds(checks_, *guard, depth + 1) && reads_no_row_of(checks_, *chain, *guard, depth + 1))) {
        return std::nullopt;
      }
      for (const std::string& name : listed) {
        if (names(checks_, *guard, name, depth)) return std::nullopt;
      }
    }
    if (timepoint && names(checks_, *chain, *timepoint, depth)) return std::nullopt;
    const std::size_t mark = scope_.size();
    for (const std::string& name : listed) scope_.push_back({name});
    std::optional<std::size_t> node = condition(x, depth);
    scope_.resize(mark);
    if (!node) return std::nullopt;
    // The compiled chain, outermost first, down to P's node.
    std::vector<std::size_t> reach;
    std::size_t at = *node;
    for (std::size_t g = 0; g < guards.size() && at != none; ++g) at = p_.nodes[at].op == Op::And ? p_.nodes[at].b : none;
    while (at != none && p_.nodes[at].op == Op::Previous) {
      reach.push_back(at);
      at = p_.nodes[at].a;
    }
    if (at != none && reach.empty() && p_.nodes[at].op == Op::KeyPrevious) {
      // The keyed form: B is P, or `M && P`.
      out.keyed_reach = at;
      out.reach_driver = driver(p_.nodes[at].a);
      at = p_.nodes[at].a;
      if (p_.nodes[at].op == Op::And) at = p_.nodes[at].b;
      if (p_.nodes[at].op != Op::Pred) return std::nullopt;
    } else if (at == none || p_.nodes[at].op != Op::Pred || reach.empty()) {
      return std::nullopt;
    }
    out.body = *node;
    out.driver = driver(*node);
    conjuncts(*node, out.conjuncts);
    out.binding = p_.nodes[at].a;
    out.joined = true;
    out.reach = std::move(reach);
    const auto& vars = p_.predicates[out.binding].vars;
    for (const std::string& name : listed) {
      Source source;
      if (timepoint && name == *timepoint) {
        source.kind = Source::Kind::Timepoint;
        out.per_position = true;
      } else if (auto it = std::find(vars.begin(), vars.end(), name); it != vars.end()) {
        source = {Source::Kind::Var, static_cast<std::size_t>(it - vars.begin())};
      }
      if (summed && name == *summed && source.kind != Source::Kind::Unbound && out.summed == none) {
        out.summed = out.projection.size();
      }
      out.projection.push_back(source);
    }
    p_.aggregates.push_back(std::move(out));
    return p_.aggregates.size() - 1;
  }

  // `count for (k). where formerly within W (S && formerly within W2 (P))`, P a predicate binding k
  // alone, S binding nothing and not naming k: the rows at a position i are k's values at the
  // positions j <= i inside W2 of i where P holds, wherever S holds at i; distinct values of k
  // over them (`Memo::InnerCounted`). None for another shape (the caller goes on), or a failed
  // compile.
  //
  // The same body summed, `sum a for (a), (t). where formerly within W ((S && formerly within W2 (P
  // { f: a })) && tp(t))` (`sum_within`): the rows at i are (a, i) for a's distinct values there,
  // so each S-position i in W adds the distinct Long values inside its inner window.
  std::optional<std::size_t> inner_aggregate(Aggregate& out, const ast::Condition& x,
                                             const std::vector<ast::TypedBinder>& binders,
                                             const std::optional<std::string>& timepoint,
                                             const std::optional<std::string>& summed, int depth) {
    if (out.sum ? !timepoint || !summed || *summed == *timepoint || binders.size() != 2
                : timepoint || binders.size() != 1) {
      return std::nullopt;
    }
    std::optional<std::string> name = out.sum ? summed : plain_name(binders.front().slot);
    for (const ast::TypedBinder& binder : binders) {
      auto listed = plain_name(binder.slot);
      if (!listed || (*listed != *name && *listed != timepoint)) return std::nullopt;
    }
    const auto* conj = std::get_if<ast::And>(&x.kind);
    if (conj == nullptr) return std::nullopt;
    const ast::Condition* s_part = &*conj->left;
    const auto* inner = std::get_if<ast::Formerly>(&conj->right->kind);
    if (const auto* right = std::get_if<ast::And>(&conj->right->kind); inner == nullptr && right != nullptr) {
      // `G && (S && formerly ...)`, as a guard writes it: a chain's rows are the same however it
      // is grouped, so S is `G && S`.
      inner = std::get_if<ast::Formerly>(&right->right->kind);
      if (inner == nullptr) return std::nullopt;
      rebuilt_.push_back(ast::Condition{ast::And{share(conj->left), share(right->left)}, x.span});
      s_part = &rebuilt_.back();
    }
    if (inner == nullptr) return std::nullopt;
    const auto* p = std::get_if<ast::Predicate>(&inner->body->kind);
    auto length = window(inner->within);
    // A negative window holds nothing; left to the other forms.
    if (p == nullptr || !name || !length || *length < 0 || out.window < 0) return std::nullopt;
    const ast::Condition& s = *s_part;
    if (!binds_nothing(checks_, s, depth) || names(checks_, s, *name, depth)) return std::nullopt;
    const std::size_t mark = scope_.size();
    scope_.push_back({*name});
    if (timepoint) scope_.push_back({*timepoint});
    std::vector<std::size_t> outer;
    std::optional<std::size_t> s_node = reading(s, depth + 1, outer);
    std::optional<std::size_t> k;
    if (s_node) {
      const std::size_t from = reads_.size();
      k = predicate(*p, depth + 1);
      for (std::size_t r = from; r < reads_.size(); ++r) {
        if (reads_[r] < mark) outer.push_back(scope_[reads_[r]].slot);
      }
    }
    scope_.resize(mark);
    if (!k) return std::nullopt;
    const Predicate& pred = p_.predicates[*k];
    if (pred.vars.size() != 1 || pred.vars.front() != *name) return std::nullopt;
    const std::size_t p_node = add(node(Op::Pred, *k));
    out.body = add(node(Op::And, *s_node, p_node));
    out.driver = driver(*s_node);
    out.inner_s = *s_node;
    out.inner_pred = *k;
    out.inner_window = *length;
    out.inner_keyed = constants_of({out.body});
    out.inner_memo = outer.empty();
    // What the entries are kept per: the body may then defer, as a kept node does, on a request
    // value its parts read only as an index list's key (`Deferral`).
    p_.nodes[out.body].keyed = out.inner_keyed;
    for (const ast::TypedBinder& binder : binders) {
      if (*binder.slot.plain_name() == *name) {
        if (out.sum) out.summed = out.projection.size();
        out.projection.push_back({Source::Kind::Var, 0});
      } else {
        out.projection.push_back({Source::Kind::Timepoint, 0});
        out.per_position = true;
      }
    }
    p_.aggregates.push_back(std::move(out));
    return p_.aggregates.size() - 1;
  }

  // A sum over every position, or a count of distinct values of one variable, of a predicate whose
  // listed events match exactly where they hold a value for its one variable: the index keeps that
  // variable's running totals, or its values' latest occurrences, beside the predicate's lists.
  void keep(Aggregate& g) {
    if (g.binding == none || g.joined) return;
    const Predicate& pred = p_.predicates[g.binding];
    const std::size_t var = pred.lone_var();
    if (var == none) return;
    auto projected = [&](const Source& source) { return source.kind == Source::Kind::Var; };
    std::vector<std::vector<std::string>>* paths = nullptr;
    if (g.sum && g.per_position && g.summed != none && projected(g.projection[g.summed])) {
      paths = &p_.specs[pred.spec].summed;
    } else if (!g.sum && !g.per_position && std::count_if(g.projection.begin(), g.projection.end(), projected) == 1) {
      paths = &p_.specs[pred.spec].distinct;
    } else {
      return;
    }
    const std::vector<std::string>& path = pred.args[var].path;
    auto known = std::find(paths->begin(), paths->end(), path);
    g.kept = static_cast<std::size_t>(known - paths->begin());
    if (known == paths->end()) paths->push_back(path);
  }

  std::optional<std::size_t> visit(const ast::And& c, int depth) {
    if (const ast::Condition* whole = current_; whole != nullptr && checks_.rows_chains.contains(whole)) {
      // `(P && R) && B` where its rows are read: B within P's Bind, after R.
      const auto& inner = std::get<ast::And>(c.left->kind);
      auto k = predicate(std::get<ast::Predicate>(inner.left->kind), depth, required(*inner.right));
      if (!k) return std::nullopt;
      const std::size_t mark = scope_.size();
      const Predicate& pred = p_.predicates[*k];
      for (std::size_t v = 0; v < pred.vars.size(); ++v) scope_.push_back({pred.vars[v], pred.base + v, *k});
      auto rest = binary(Op::And, *inner.right, *c.right, depth);
      scope_.resize(mark);
      if (!rest) return std::nullopt;
      return add(node(Op::Bind, *k, *rest));
    }
    // A predicate on the left binds its variables for the right operand: where that names them,
    // a Bind.
    if (const auto* pred = std::get_if<ast::Predicate>(&c.left->kind)) {
      NameWalk walk;
      if (!name_walk(checks_, *c.right, depth, walk)) return std::nullopt;
      for (const auto& arg : pred->args) {
        const auto* v = std::get_if<ast::Var>(&arg.value.kind);
        if (v != nullptr && walk.names.contains(v->name)) return bind(*pred, *c.right, depth);
      }
    }
    return binary(Op::And, *c.left, *c.right, depth);
  }
  // The right operand is decided with the predicate's variables bound, as the interpreter's `&&`
  // binds them: comparisons read them, predicates compare their fields with them.
  std::optional<std::size_t> bind(const ast::Predicate& left, const ast::Condition& right, int depth) {
    auto k = predicate(left, depth, required(right));
    if (!k) return std::nullopt;
    const std::size_t mark = scope_.size();
    const Predicate& pred = p_.predicates[*k];
    for (std::size_t v = 0; v < pred.vars.size(); ++v) scope_.push_back({pred.vars[v], pred.base + v, *k});
    auto b = condition(right, depth);
    scope_.resize(mark);
    if (!b) return std::nullopt;
    return add(node(Op::Bind, *k, *b));
  }
  std::optional<std::size_t> visit(const ast::Or& c, int depth) { return binary(Op::Or, *c.left, *c.right, depth); }
  std::optional<std::size_t> visit(const ast::Not& c, int depth) { return unary(Op::Not, *c.body, depth); }
  std::optional<std::size_t> visit(const ast::Formerly& c, int depth) {
    auto length = window(c.within);
    auto a = length ? condition(*c.body, depth) : std::nullopt;
    if (!a) return std::nullopt;
    Node n = node(Op::Formerly, *a);
    n.window = *length;
    n.driver = driver(*a);
    return add(std::move(n));
  }
  std::optional<std::size_t> visit(const ast::Previous& c, int depth) {
    if (c.key) return keyed_node(keyed(c), depth);
    auto length = window(c.within);
    auto a = length ? condition(*c.body, depth) : std::nullopt;
    if (!a) return std::nullopt;
    Node n = node(Op::Previous, *a);
    n.window = *length;
    return add(std::move(n));
  }
  std::optional<std::size_t> visit(const ast::Since& c, int depth) {
    if (c.key) return keyed_node(keyed(c), depth);
    auto length = window(c.within);
    if (!length) return std::nullopt;
    std::vector<std::size_t> outer;
    auto a = reading(*c.left, depth, outer);
    if (!a) return std::nullopt;
    auto b = condition(*c.anchor, depth);
    if (!b) return std::nullopt;
    Node n = node(Op::Since, *a, *b);
    n.window = *length;
    n.driver = driver(*b);
    if (p_.nodes[*a].op == Op::Not) {
      n.stop = p_.nodes[*a].a;
      n.stop_driver = driver(n.stop);
    }
    // The memo of failures is kept per request values and per values of the bound variables the
    // left operand reads: a failure at k depends on the events up to k and on those alone.
    n.keyed = constants_of({*a});
    n.keyed_slots = std::move(outer);
    return add(std::move(n));
  }
  std::optional<std::size_t> visit(const ast::Predicate& c, int depth) {
    auto pred = predicate(c, depth);
    if (!pred) return std::nullopt;
    return add(node(Op::Pred, *pred));
  }
  std::optional<std::size_t> visit(const ast::Comparison& c, int depth) {
    auto lhs = operand(c.lhs, depth);
    if (!lhs) return std::nullopt;
    auto rhs = operand(c.rhs, depth);
    if (!rhs) return std::nullopt;
    Node n = node(Op::Cmp);
    n.lhs = *lhs;
    n.rhs = *rhs;
    n.cmp = c.op;
    return add(std::move(n));
  }
  // With its name unbound, `tp(x)` holds wherever it is decided; bound, where the name's value is
  // domain-equal to the position (one row then, binding it to that same value).
  std::optional<std::size_t> visit(const ast::Tp& c, int) {
    auto name = plain_name(c.binder);
    if (!name) return std::nullopt;
    const std::size_t bound = lookup(*name);
    if (bound == none) return add(node(Op::True));
    Node n = node(Op::Tp);
    n.slot = scope_[bound].slot;
    return add(std::move(n));
  }
  // `exists` holds where its body has a row: where the body holds, for a body whose rows say so.
  std::optional<std::size_t> visit(const ast::Exists& c, int depth) {
    std::string name;
    const ast::Condition* body = exists_body(c, name);
    return body == nullptr ? std::nullopt : exists_node(name, *body, depth);
  }
  // `exists (name). body`.
  std::optional<std::size_t> exists_node(const std::string& name, const ast::Condition& body, int depth) {
    if (depth > depth_limit) return std::nullopt;
    const std::size_t mark = scope_.size();
    scope_.push_back({name});  // unbound within: `tp(name)` is decided true
    std::optional<std::size_t> out;
    // (Its rows binding no other name: where they bind one, the parts reading it are joined on it,
    // which the compiled body, deciding each part on its own, does not do.)
    if (tp_alone(checks_, body, name, depth) && binds_only(checks_, body, name, depth)) {
      out = condition(body, depth);
    } else if (auto named = naming(body, name)) {
      if (rows_where_holds(checks_, *named->rest, depth)) out = let(name, *named->cmp, *named->rest, depth);
    } else if (auto swapped = current_first(body)) {
      out = condition(*swapped, depth);
    } else if (auto both = past_join(name, body, depth)) {
      out = both;
    } else if (auto join = windowed_join(checks_, body, depth)) {
      out = joined(*join, depth);
    } else if (rows_where_holds(checks_, body, depth)) {
      out = condition(body, depth);
    } else {
      out = same_position(name, body, depth);
    }
    scope_.resize(mark);
    if (out) return out;
    // `exists (n). X && Y`, Y naming neither n nor any other name X's rows may bind (an `exists`
    // reaching to the end over a further part, such as `&& tp(t)`): its rows are those of
    // `(exists (n). X) && Y`.
    const auto* conj = std::get_if<ast::And>(&body.kind);
    if (conj == nullptr || !reaches_over(name, *conj, depth)) return std::nullopt;
    auto x = exists_node(name, *conj->left, depth + 1);
    auto y = x ? condition(*conj->right, depth) : std::nullopt;
    return y ? std::optional(add(node(Op::And, *x, *y))) : std::nullopt;
  }
  // Whether `exists (n). X && Y` (`conj` its body) reaches over Y: Y names neither n nor any other
  // name X's rows may bind, so its rows are those of `(exists (n). X) && Y`.
  bool reaches_over(const std::string& name, const ast::And& conj, int depth) {
    std::unordered_set<std::string> vars;
    bool marks = false;
    // X may mark n's own position (its rows bind n, which the `exists` drops), no other.
    bool others = false;
    if (!predicate_vars(checks_, *conj.left, vars, marks, others, name) || others) return false;
    vars.insert(name);
    // Y may name them only under binders of its own (each then another name).
    std::optional<std::unordered_set<std::string>> open;
    for (const std::string& v : vars) {
      if (!names(checks_, *conj.right, v, depth + 1)) continue;
      if (!open && !open_names(*conj.right, open.emplace())) return false;
      if (open->contains(v)) return false;
    }
    return true;
  }

  // `exists (t). formerly within W1 (A && tp(t)) && formerly within W2 (B && tp(t))` (`tp(t)` on
  // either side of each `&&`, `previous` for either window): t is a position, so both parts hold
  // at the same one, inside both windows, which is inside the shorter (`in_window_at` asks
  // 0 <= elapsed <= W). With A and B naming t nowhere else and sharing no name (B then reads
  // nothing A's rows bind), and each with rows exactly where it holds, the rows are non-empty
  // exactly where `formerly within min(W1, W2) (A && B)` holds (`previous` where either is).
  std::optional<std::size_t> same_position(const std::string& name, const ast::Condition& body, int depth) {
    const auto* conj = std::get_if<ast::And>(&body.kind);
    if (conj == nullptr || depth > depth_limit) return std::nullopt;
    struct Side {
      const ast::Condition* body = nullptr;
      std::int64_t window = 0;
      bool previous = false;
    };
    auto side = [&](const ast::Condition& c) -> std::optional<Side> {
      Side out;
      const ast::Condition* marked = nullptr;
      std::optional<std::int64_t> length;
      if (const auto* f = std::get_if<ast::Formerly>(&c.kind)) {
        marked = &*f->body;
        length = window(f->within);
      } else if (const auto* p = std::get_if<ast::Previous>(&c.kind); p != nullptr && !p->key) {
        marked = &*p->body;
        length = window(p->within);
        out.previous = true;
      }
      const auto* inner = marked == nullptr ? nullptr : std::get_if<ast::And>(&marked->kind);
      if (inner == nullptr || !length) return std::nullopt;
      auto is_mark = [&](const ast::Condition& x) {
        const auto* tp = std::get_if<ast::Tp>(&x.kind);
        const std::string* own = tp == nullptr ? nullptr : tp->binder.plain_name();
        return own != nullptr && *own == name;
      };
      if (is_mark(*inner->right)) {
        out.body = &*inner->left;
      } else if (is_mark(*inner->left)) {
        out.body = &*inner->right;
      } else {
        return std::nullopt;
      }
      if (names(checks_, *out.body, name, depth + 3) || !rows_where_holds(checks_, *out.body, depth + 3)) {
        return std::nullopt;
      }
      out.window = *length;
      return out;
    };
    const auto x = side(*conj->left);
    const auto y = x ? side(*conj->right) : std::nullopt;
    if (!y) return std::nullopt;
    NameWalk left, right;
    if (!name_walk(checks_, *x->body, depth + 3, left) || !name_walk(checks_, *y->body, depth + 3, right)) {
      return std::nullopt;
    }
    for (const std::string& n : left.names) {
      if (right.names.contains(n)) return std::nullopt;
    }
    auto a = condition(*x->body, depth + 2);
    auto b = a ? condition(*y->body, depth + 2) : std::nullopt;
    if (!b) return std::nullopt;
    const std::size_t both = add(node(Op::And, *a, *b));
    Node n = node(x->previous || y->previous ? Op::Previous : Op::Formerly, both);
    n.window = std::min(x->window, y->window);
    if (n.op == Op::Formerly) n.driver = driver(both);
    return add(std::move(n));
  }
  // `exists (name). X && Y`, X and Y each `formerly` or `previous` over a side binding the name
  // (`PastJoin`); none where the body is no such one or a side does not compile.
  std::optional<std::size_t> past_join(const std::string& name, const ast::Condition& body, int depth) {
    const auto form = past_join_form(checks_, body, name, depth);
    if (!form) return std::nullopt;
    PastJoin join;
    std::array<const ast::Condition*, 2> bodies{};
    std::array<NameWalk, 2> walks;
    for (std::size_t k = 0; k < 2; ++k) {
      const auto length = window(*form->sides[k].within);
      bodies[k] = form->sides[k].body;
      if (!length || !name_walk(checks_, *bodies[k], depth + 2, walks[k])) return std::nullopt;
      join.sides[k].window = *length;
      join.sides[k].previous = form->sides[k].previous;
    }
    for (const std::string& n : walks[0].names) {
      if (n != name && walks[1].names.contains(n)) return std::nullopt;
    }
    // Each side binds the name itself (it is unbound in the `exists`'s scope).
    std::vector<std::size_t> outer;
    for (std::size_t k = 0; k < 2; ++k) {
      PastSide& side = join.sides[k];
      auto compiled = reading(*bodies[k], depth + 2, outer);
      if (!compiled) return std::nullopt;
      side.node = *compiled;
      side.driver = driver(side.node);
      if (side.driver == none) return std::nullopt;
      const Predicate& pred = p_.predicates[side.driver];
      const auto var = std::find(pred.vars.begin(), pred.vars.end(), name);
      if (var == pred.vars.end()) return std::nullopt;
      side.slot = pred.base + static_cast<std::size_t>(var - pred.vars.begin());
    }
    join.keyed = constants_of({join.sides[0].node, join.sides[1].node});
    // The other request values are checked once the deferrals are known (`mark_deferrals`).
    join.kept = outer.empty();
    Node n = node(Op::PastJoin, join.sides[0].node, join.sides[1].node);
    n.slot = p_.past_joins.size();
    p_.past_joins.push_back(join);
    const std::size_t added = add(std::move(n));
    p_.past_joins[p_.nodes[added].slot].node = added;
    return added;
  }
  // `formerly within W (P) && Q` (or `previous`, or P && R in place of P) under `exists`, P and Q
  // predicates, as `Q && formerly within W (P)`: both have a row exactly where some values of the
  // names they share let P (and R) hold in the window and Q at the current event, a predicate's
  // bindings and its comparisons with bound names being the same equalities. Q then binds the
  // shared names once, and P's matches are looked up in the list of their values instead of
  // walked.
  const ast::Condition* current_first(const ast::Condition& body) {
    if (past_first_join(body) == nullptr) return nullptr;
    const auto* conj = std::get_if<ast::And>(&body.kind);
    rebuilt_.push_back(ast::Condition{ast::And{share(conj->right), share(conj->left)}, body.span});
    return &rebuilt_.back();
  }
  // `A == n && B1 && ... && Bk` (n alone on one side), as `A == n && (B1 && ... && Bk)`: the rows of
  // a chain of `&&` are the same however it is grouped (each operand's rows found under the rows
  // left of it, joined where consistent), so the rest is rebuilt as its own chain, B1 first.
  struct Naming {
    const ast::Comparison* cmp = nullptr;
    const ast::Condition* rest = nullptr;
  };
  std::optional<Naming> naming(const ast::Condition& body, const std::string& name) {
    std::vector<const ast::Box<ast::Condition>*> rights;
    const ast::Condition* at = &body;
    for (const ast::And* conj; (conj = std::get_if<ast::And>(&at->kind)) != nullptr; at = &*conj->left) {
      if (rights.size() > static_cast<std::size_t>(depth_limit)) return std::nullopt;
      rights.push_back(&conj->right);
    }
    const auto* cmp = std::get_if<ast::Comparison>(&at->kind);
    if (rights.empty() || cmp == nullptr || cmp->op != ast::CmpOp::Eq || is_var(cmp->lhs, name) == is_var(cmp->rhs, name)) {
      return std::nullopt;
    }
    if (rights.size() == 1) return Naming{cmp, rights.front()->get()};
    ast::Box<ast::Condition> rest = share(*rights.back());
    for (std::size_t k = rights.size() - 1; k-- > 0;) {
      rest = ast::Box<ast::Condition>(ast::Condition{ast::And{std::move(rest), share(*rights[k])}, body.span});
    }
    rebuilt_.push_back(std::move(*rest));  // the new chain's own top node
    return Naming{cmp, &rebuilt_.back()};
  }
  // The right operand is decided at the current position with the variables of the predicate's
  // match bound, as a Bind's is; the window supplies the matches.
  std::optional<std::size_t> joined(const WindowedJoin& join, int depth) {
    auto length = window(*join.within);
    if (!length) return std::nullopt;
    auto k = predicate(*join.pred, depth, required(*join.right));
    if (!k) return std::nullopt;
    const std::size_t mark = scope_.size();
    const Predicate& pred = p_.predicates[*k];
    for (std::size_t v = 0; v < pred.vars.size(); ++v) scope_.push_back({pred.vars[v], pred.base + v, *k});
    auto b = condition(*join.right, depth);
    scope_.resize(mark);
    if (!b) return std::nullopt;
    Node n = node(Op::Join, *k, *b);
    n.window = *length;
    n.previous = join.previous;
    return add(std::move(n));
  }
  // `exists (n). A == n && B` (the `bind` macro's form), n unbound: the rows of `A == n` are one
  // row binding n to A's value, none where A has none; B's rows are then found with n bound, and
  // are non-empty exactly where B holds.
  std::optional<std::size_t> let(const std::string& name, const ast::Comparison& cmp, const ast::Condition& right,
                                 int depth) {
    // A may not read n: unbound there, it would make `A == n` bind nothing.
    auto value = operand(is_var(cmp.lhs, name) ? cmp.rhs : cmp.lhs, depth);
    if (!value) return std::nullopt;
    Node n = node(Op::Let);
    n.lhs = *value;
    n.slot = frame_++;
    const std::size_t mark = scope_.size();
    scope_.push_back({name, n.slot});
    auto b = condition(right, depth);
    scope_.resize(mark);
    if (!b) return std::nullopt;
    n.a = *b;
    return add(std::move(n));
  }
  // A keyed `previous` or `since`. G, M and L are decided as the interpreter's rows of them would
  // say, in one environment: each must be match-safe, and none may name a variable another one
  // names (L then never reads what G's rows bind, and G's row found again where it was found).
  std::optional<std::size_t> keyed_node(const Keyed& r, int depth) {
    std::vector<const ast::Condition*> parts{r.anchor, r.key};
    if (r.left != nullptr) parts.push_back(r.left);
    std::unordered_set<std::string> seen;
    bool shared = false;
    for (const ast::Condition* part : parts) {
      NameWalk walk;
      // The anchor's rows found again under themselves; the key test's and the left operand's
      // only non-empty where they hold (they are tested, under rows whose names they do not read).
      const bool fits = part == r.anchor ? rows_where_holds(checks_, *part, depth) && found_again(checks_, *part, depth)
                                         : rows_where_holds(checks_, *part, depth);
      if (!name_walk(checks_, *part, depth, walk) || !fits) return std::nullopt;
      for (const std::string& name : walk.names) shared = !seen.insert(name).second || shared;
    }
    // A name two parts bind each inside (an `exists` or an aggregate of its own) is two names.
    if (shared) {
      seen.clear();
      for (const ast::Condition* part : parts) {
        std::unordered_set<std::string> open;
        if (!open_names(*part, open)) return std::nullopt;
        for (const std::string& name : open) {
          if (!seen.insert(name).second) return std::nullopt;
        }
      }
    }
    std::vector<std::size_t> outer;
    auto g = condition(*r.anchor, depth);
    auto m = g ? reading(*r.key, depth, outer) : std::nullopt;
    if (!m) return std::nullopt;
    auto length = window(*r.within);
    if (!length) return std::nullopt;
    Node n;
    n.window = *length;
    n.key_window = *length;
    if (r.left == nullptr) {
      n.op = Op::KeyPrevious;
      n.a = *g;
      n.b = *m;
      return add(std::move(n));
    }
    auto l = reading(*r.left, depth, outer);
    if (!l) return std::nullopt;
    n.op = Op::KeySince;
    n.a = *l;
    n.b = *m;
    n.c = *g;
    // The memo is kept per request values and bound values M and L read, as a Since's.
    n.keyed = constants_of({*l, *m});
    n.keyed_slots = std::move(outer);
    return add(std::move(n));
  }
  std::optional<std::size_t> visit(const ast::Call&, int) { return std::nullopt; }
  std::optional<std::size_t> visit(const ast::Sigil&, int) { return std::nullopt; }
  std::optional<std::size_t> visit(const ast::Refined&, int) { return std::nullopt; }
};

// ---- Evaluation ----

class Decider {
 public:
  Decider(const Program& p, State& s) : p_(p), s_(s), ts_(s.index->timestamps()) {}

  bool holds(std::size_t node, std::size_t at) const {
    if (p_.nodes[node].kept != none) return kept_holds(node, at);
    return decide(node, at);
  }

 private:
  const Program& p_;
  State& s_;
  const Timestamps& ts_;

  // The node's value at `at`, decided from its children.
  bool decide(std::size_t node, std::size_t at) const {
    const Node& n = p_.nodes[node];
    switch (n.op) {
      case Op::True: return true;
      case Op::And: return holds(n.a, at) && holds(n.b, at);
      case Op::Or: return holds(n.a, at) || holds(n.b, at);
      case Op::Not: return !holds(n.a, at);
      case Op::Pred: return matches(n.a, at, false);
      case Op::Bind:
        if (!matches(n.a, at, false)) return false;
        look_up_dependents(n.a);
        return holds(n.b, at);
      case Op::Let: {
        std::optional<Value> computed;
        const Value* value = operand(n.lhs, at, computed);
        if (value == nullptr) return false;
        if (computed) value = &s_.decoded_vars[n.slot].emplace(std::move(*computed));
        s_.vars[n.slot] = value;
        return holds(n.a, at);
      }
      case Op::Join: {
        bool found = false;
        auto match = [&](std::size_t j, bool listed) {
          if (!matches(n.a, j, listed)) return false;
          look_up_dependents(n.a);
          return found = holds(n.b, at);
        };
        if (!n.previous) {
          scan(at, n.window, 0, n.a, [&](std::size_t j) { return match(j, true); });
        } else if (at > 0 && interpreter::eval::in_window_at(ts_[at], ts_[at - 1], n.window)) {
          match(at - 1, false);
        }
        return found;
      }
      case Op::Tp: {
        const Value& bound = *s_.vars[n.slot];
        if (const auto* number = bound.get_if<std::int64_t>()) return *number == static_cast<std::int64_t>(at);
        return bound.dom_eq(Value::long_(static_cast<std::int64_t>(at)));
      }
      case Op::Cmp: return compare(n, at);
      case Op::Formerly: {
        if (p_.nodes[n.a].kept != none) return latest_kept(n.a, at, n.window, 0, at + 1) != none;
        bool found = false;
        scan(at, n.window, 0, n.driver, [&](std::size_t j) { return found = holds(n.a, j); });
        return found;
      }
      case Op::Previous:
        return at > 0 && interpreter::eval::in_window_at(ts_[at], ts_[at - 1], n.window) && holds(n.a, at - 1);
      case Op::Since: return since(node, at);
      case Op::KeyPrevious: {
        // j may not lie before the key's latest earlier event k: nothing of the key between.
        std::size_t k = latest(n.b, at, n.key_window, 0, at);
        return latest(n.a, at, n.window, k == none ? 0 : k, at) != none;
      }
      case Op::KeySince: {
        // The anchor may not lie before the latest event of the key where the left failed.
        const std::size_t failed = latest_failure(node, at, at + 1, n.key_window);
        return latest(n.c, at, n.window, failed == none ? 0 : failed, at + 1) != none;
      }
      case Op::PastJoin: return past_join(p_.past_joins[n.slot], at);
    }
    return false;
  }

  // ---- Joins of two past windows on one value (`PastJoin`) ----

  // A window's length for `Memo::Joined::best`: `in_window_at` saturates the elapsed time, so the
  // longest window holds every earlier time.
  static __int128 reach(std::int64_t window) {
    return window == std::numeric_limits<std::int64_t>::max() ? __int128{1} << 100 : __int128{window};
  }

  // The domain key of the value side `s` has just bound, in `s_.key`.
  void bound_key(const PastSide& s) const { write_domain_key(*s_.vars[s.slot], s_.key); }

  using Joined = CompiledConditions::Memo::Joined;

  bool past_join(const PastJoin& j, std::size_t at) const {
    const PastSide& a = j.sides[0];
    const PastSide& b = j.sides[1];
    if (a.previous && b.previous) {
      // One position each: the values compared.
      if (!previous_holds(a, at)) return false;
      bound_key(a);
      const std::string first = s_.key;
      if (!previous_holds(b, at)) return false;
      bound_key(b);
      return s_.key == first;
    }
    // Kept only while the timestamps never step back: a later position then never has an earlier
    // time, so a side's latest position with a value is the one a window keeps longest.
    if (!j.kept || !s_.index->monotone()) return scanned_join(j, at);
    const JoinEntry e = join_entry(j);
    if (e.entry == nullptr && e.base == s_.current && at == s_.current) return passing_join(j, e.deferred, at);
    if (e.entry == nullptr || at < e.base) {
      // Below the base the entry without the value answers.
      const Deferred absent(*this, j.node, e.deferred);
      return past_join(j, at);
    }
    Joined& m = *e.entry;
    // Decided at an earlier position than the memo has passed (an operand kept decided elsewhere
    // decides in order, so this is rare): walked.
    if (m.scanned > at + 1) return scanned_join(j, at);
    catch_up(j, m, at);
    if (!a.previous && !b.previous) return m.any && m.best >= ts_[at];
    // One side at the event before, the other's latest position with its value.
    const std::size_t one = a.previous ? 0 : 1;
    if (!previous_holds(j.sides[one], at)) return false;
    bound_key(j.sides[one]);
    const std::optional<std::size_t> latest = entry_latest(j, m, 1 - one, std::string(s_.key));
    return latest && interpreter::eval::in_window_at(ts_[at], ts_[*latest], j.sides[1 - one].window);
  }

  bool previous_holds(const PastSide& s, std::size_t at) const {
    return at > 0 && interpreter::eval::in_window_at(ts_[at], ts_[at - 1], s.window) && decide(s.node, at - 1);
  }

  // The entry of join `j` for this decision's request values (as a `Deferred` in force leaves
  // them): a kept one, or none with the value it defers on wholly (`base` none: no event holds it
  // yet) or from the current event (`base` the current position: held first there).
  struct JoinEntry {
    Joined* entry = nullptr;
    std::uint32_t deferred = no_deferral;
    std::size_t base = 0;
  };
  JoinEntry join_entry(const PastJoin& j) const {
    std::string key = std::to_string(p_.nodes[j.node].slot);
    for (std::size_t k : j.keyed) key += constant_key(k);
    if (auto found = s_.memo->joins.find(key); found != s_.memo->joins.end()) {
      return {&found->second, found->second.deferred, found->second.base};
    }
    const auto [k, base] = deferral_point(j.node, j.keyed);
    if (k != no_deferral && (base == none || base == s_.current)) return {nullptr, k, base};
    // A map's entries stay put while the recursion below adds others.
    Joined& m = s_.memo->joins.try_emplace(std::move(key)).first->second;
    m.base = m.scanned = base;
    m.deferred = k;
    m.kept_positions = deferred_to(j);
    if (m.kept_positions) m.sides = std::make_unique<Joined::Sides>();
    if (k != no_deferral) {
      // Pairs wholly below the base are the deferred-to entry's.
      const Deferred absent(*this, j.node, k);
      if (const auto below = join_best_below(j, base)) {
        m.any = true;
        m.best = *below;
      }
    }
    return {&m, k, base};
  }

  // `best` over the pairs of positions both below `below`, for this decision's request values.
  std::optional<__int128> join_best_below(const PastJoin& j, std::size_t below) const {
    const JoinEntry e = join_entry(j);
    std::optional<__int128> out;
    if (e.entry != nullptr && below > e.base) {
      Joined& m = *e.entry;
      catch_up(j, m, below - 1);
      if (const Joined::Sides* sides = m.sides.get()) {
        const auto it = std::partition_point(sides->step_at.begin(), sides->step_at.end(), [&](std::uint32_t p) { return p < below; });
        if (it != sides->step_at.begin()) out = sides->step_best[static_cast<std::size_t>(it - sides->step_at.begin()) - 1];
      }
    }
    if (e.deferred == no_deferral) return out;
    const Deferred absent(*this, j.node, e.deferred);
    const auto deeper = join_best_below(j, std::min(below, e.base));
    return deeper && (!out || *deeper > *out) ? deeper : out;
  }

  // The latest position below `below` where side `k` of `j` held with the value whose domain key
  // is `value`, for this decision's request values.
  std::optional<std::size_t> join_latest_below(const PastJoin& j, std::size_t k, const std::string& value,
                                               std::size_t below) const {
    const JoinEntry e = join_entry(j);
    if (e.entry != nullptr && below > e.base) {
      Joined& m = *e.entry;
      catch_up(j, m, below - 1);
      const TallyValues& values = s_.memo->values;
      // Read only under a `Deferred`, so the entry keeps its positions.
      if (const auto number = values.find(value); number && m.kept_positions) {
        if (const auto r = latest_of(m, k, *number)) {
          if (const auto found = record_below(m.sides->records[k], *r, below)) return found;
        }
      }
    }
    if (e.deferred == no_deferral) return std::nullopt;
    const Deferred absent(*this, j.node, e.deferred);
    return join_latest_below(j, k, value, std::min(below, e.base));
  }

  // The latest position of side `k` with `value` that entry `m`, caught up, sees: its own, or the
  // entry it defers to below its base.
  std::optional<std::size_t> entry_latest(const PastJoin& j, Joined& m, std::size_t k, const std::string& value) const {
    const TallyValues& values = s_.memo->values;
    if (const auto number = values.find(value)) {
      if (const auto r = latest_of(m, k, *number)) return m.kept_positions ? m.sides->records[k][*r].position : *r;
    }
    if (m.deferred == no_deferral) return std::nullopt;
    const Deferred absent(*this, j.node, m.deferred);
    return join_latest_below(j, k, value, m.base);
  }

  // The latest position (or record, where `m` keeps its positions) of value number `value` on side
  // `k` of entry `m`, or none.
  std::optional<std::uint32_t> latest_of(const Joined& m, std::size_t k, std::uint32_t value) const {
    if (m.sides) return m.sides->latest[k].find(s_.memo->values, value);
    for (const Joined::Few& f : m.few) {
      if (f.value == value) return f.latest[k] == 0 ? std::nullopt : std::optional<std::uint32_t>(f.latest[k] - 1);
    }
    return std::nullopt;
  }
  void set_latest(Joined& m, std::size_t k, std::uint32_t value, std::uint32_t latest) const {
    TallyValues& values = s_.memo->values;
    if (!m.sides) {
      for (Joined::Few& f : m.few) {
        if (f.value != value) continue;
        f.latest[k] = latest + 1;
        return;
      }
      if (m.few.size() < Joined::few_values) {
        Joined::Few f{value, {0, 0}};
        f.latest[k] = latest + 1;
        m.few.push_back(f);
        return;
      }
      m.sides = std::make_unique<Joined::Sides>();
      for (const Joined::Few& f : m.few) {
        for (std::size_t side = 0; side < 2; ++side) {
          if (f.latest[side] != 0) m.sides->latest[side].set(values, f.value, f.latest[side] - 1);
        }
      }
      m.few = {};
    }
    m.sides->latest[k].set(values, value, latest);
  }

  // Whether an entry for this decision's request values may be deferred to (`Memo::Joined`): a
  // value the join's entries defer on is absent from them.
  bool deferred_to(const PastJoin& j) const {
    const Node& n = p_.nodes[j.node];
    if (n.deferral == none) return false;
    const auto& constants = p_.deferrals[n.deferral].constants;
    return std::any_of(constants.begin(), constants.end(), [&](const Deferral::Deferrable& e) { return s_.values[e.constant] == nullptr; });
  }

  // The position of the latest record below `below` in the chain from record `r`, or none.
  static std::optional<std::size_t> record_below(const interpreter::Chunked<Joined::Record>& records, std::uint32_t r,
                                                 std::size_t below) {
    for (;;) {
      const Joined::Record& x = records[r];
      if (x.position < below) return x.position;
      if (x.parent == 0) return std::nullopt;
      // Positions fall along the chain: every record up to a jump's lies at or above it.
      r = records[x.jump - 1].position >= below ? x.jump - 1 : x.parent - 1;
    }
  }

  // Adds a record at `position` after the value's latest record `parent` (if any); its number.
  static std::uint32_t add_record(interpreter::Chunked<Joined::Record>& records, std::optional<std::uint32_t> parent,
                                  std::size_t position) {
    const auto number = static_cast<std::uint32_t>(records.size());
    Joined::Record x{static_cast<std::uint32_t>(position), 0, number + 1, 0};  // a first record jumps to itself
    if (parent) {
      const Joined::Record& p = records[*parent];
      const Joined::Record& pj = records[p.jump - 1];
      const Joined::Record& pjj = records[pj.jump - 1];
      x.parent = *parent + 1;
      x.depth = p.depth + 1;
      x.jump = p.depth - pj.depth == pj.depth - pjj.depth ? pj.jump : *parent + 1;
    }
    records.push_back(x);
    return number;
  }

  // Adds to `m` the positions [m.scanned, at] where a `formerly` side holds, in order (both sides'
  // at one position, the first side's first), so `best` as it grew is known at each.
  void catch_up(const PastJoin& j, Joined& m, std::size_t at) const {
    if (m.scanned > at) return;
    std::array<const Positions*, 2> lists{};
    std::array<std::size_t, 2> next{}, last{};
    for (std::size_t k = 0; k < 2; ++k) {
      if (j.sides[k].previous) continue;
      lists[k] = s_.candidates[j.sides[k].driver];
      if (lists[k] != nullptr) std::tie(next[k], last[k]) = entries(lists[k], m.scanned, at + 1);
    }
    for (;;) {
      std::size_t position = none;
      for (std::size_t k = 0; k < 2; ++k) {
        if (lists[k] != nullptr && next[k] < last[k]) position = std::min(position, (*lists[k])[next[k]]);
      }
      if (position == none) break;
      for (std::size_t k = 0; k < 2; ++k) {
        if (lists[k] == nullptr || next[k] >= last[k] || (*lists[k])[next[k]] != position) continue;
        ++next[k];
        add_position(j, m, k, position);
      }
    }
    m.scanned = at + 1;
  }

  // Side `k` at `position`, in order, for entry `m`.
  void add_position(const PastJoin& j, Joined& m, std::size_t k, std::size_t position) const {
    const PastSide& s = j.sides[k];
    if (!decide(s.node, position)) return;
    bound_key(s);
    TallyValues& values = s_.memo->values;
    const std::uint32_t value = values.intern(s_.key);
    const bool records = m.kept_positions;
    if (records) {
      set_latest(m, k, value, add_record(m.sides->records[k], latest_of(m, k, value), position));
    } else {
      set_latest(m, k, value, static_cast<std::uint32_t>(position));
    }
    if (j.sides[1 - k].previous) return;
    std::optional<std::size_t> other;
    if (const auto r = latest_of(m, 1 - k, value)) {
      other = records ? m.sides->records[1 - k][*r].position : *r;
    } else if (m.deferred != no_deferral) {
      const std::string text = s_.key;
      const Deferred absent(*this, j.node, m.deferred);
      other = join_latest_below(j, 1 - k, text, m.base);
    }
    if (!other) return;
    const __int128 reached = std::min(ts_[position] + reach(s.window), ts_[*other] + reach(j.sides[1 - k].window));
    if (m.any && reached <= m.best) return;
    m.best = reached;
    m.any = true;
    if (records) {
      m.sides->step_at.push_back(static_cast<std::uint32_t>(position));
      m.sides->step_best.push_back(reached);
    }
  }

  // The join at the current event where request value `k` is held first there: no entry is made
  // (a value new on most requests would keep one per request); the entry without it answers below
  // the current position, and the pairs the current event makes are added.
  bool passing_join(const PastJoin& j, std::uint32_t k, std::size_t at) const {
    std::array<std::optional<std::string>, 2> now;
    for (std::size_t side = 0; side < 2; ++side) {
      if (j.sides[side].previous || !decide(j.sides[side].node, at)) continue;
      bound_key(j.sides[side]);
      now[side] = s_.key;
    }
    if (j.sides[0].previous || j.sides[1].previous) {
      const std::size_t one = j.sides[0].previous ? 0 : 1;
      if (!previous_holds(j.sides[one], at)) return false;
      bound_key(j.sides[one]);
      const std::string value = s_.key;
      std::optional<std::size_t> latest;
      if (now[1 - one] == value) {
        latest = at;
      } else {
        const Deferred absent(*this, j.node, k);
        latest = join_latest_below(j, 1 - one, value, at);
      }
      return latest && interpreter::eval::in_window_at(ts_[at], ts_[*latest], j.sides[1 - one].window);
    }
    const Deferred absent(*this, j.node, k);
    if (const auto best = join_best_below(j, at); best && *best >= ts_[at]) return true;
    for (std::size_t side = 0; side < 2; ++side) {
      if (!now[side]) continue;
      const std::optional<std::size_t> other = now[1 - side] == now[side] ? std::optional<std::size_t>(at)
                                                                          : join_latest_below(j, 1 - side, *now[side], at);
      if (other && std::min(ts_[at] + reach(j.sides[side].window), ts_[*other] + reach(j.sides[1 - side].window)) >= ts_[at]) {
        return true;
      }
    }
    return false;
  }

  // The join decided by walking both windows: the values where the first side holds in its window,
  // then a position of the second's where it holds with one of them. Exact for any timestamps.
  bool scanned_join(const PastJoin& j, std::size_t at) const {
    std::unordered_set<std::string> values;
    auto each = [&](const PastSide& s, auto visit) {
      if (!s.previous) {
        scan(at, s.window, 0, s.driver, [&](std::size_t k) { return decide(s.node, k) && (bound_key(s), visit()); });
      } else if (at > 0 && interpreter::eval::in_window_at(ts_[at], ts_[at - 1], s.window) && decide(s.node, at - 1)) {
        bound_key(s);
        visit();
      }
    };
    each(j.sides[0], [&] {
      values.insert(s_.key);
      return false;
    });
    bool found = false;
    if (!values.empty()) each(j.sides[1], [&] { return found = values.contains(s_.key); });
    return found;
  }

  // ---- Distinct counts bound by an inner window (`Aggregate::inner_s`) ----

  using InnerCounted = CompiledConditions::Memo::InnerCounted;

  // A count, or a sum's exact total (saturated by the caller).
  __int128 inner_count(const Aggregate& g, std::size_t at) const {
    // Kept only while the timestamps never step back: an inner position's covering time then only
    // grows until a later time closes it, and closed positions leave in order of covering time.
    if (!s_.index->monotone()) return walked_inner_count(g, at);
    if (g.inner_memo) {
      // A request value that no list the body reads by it holds before `at`: below `at` the count
      // is the one without it, and `at` itself is added to that entry's state without recording.
      if (p_.nodes[g.body].deferral != none) {
        const auto [k, base] = deferral_point(g.body, g.inner_keyed);
        if (k != no_deferral && (base == none || base > at)) {
          const Deferred absent(*this, g.body, k);
          return inner_count(g, at);
        }
        if (k != no_deferral && base == at) {
          if (auto counted = inner_count_from_absent(g, k, at)) return *counted;
        }
      }
      if (InnerCounted* m = inner_entry(g); m != nullptr && m->scanned <= at + 1) {
        return inner_counted(g, *m, s_.memo->values, at);
      }
    }
    // Not kept (a variable bound outside read, or request values past the kept entries): counted
    // the same way from the first position, kept for this decision alone.
    if (!s_.passing_values) s_.passing_values = std::make_unique<TallyValues>();
    InnerCounted passing;
    return inner_counted(g, passing, *s_.passing_values, at);
  }

  // Per aggregate, entries for this many sets of request values at most: each holds its open
  // positions, which a window holding the whole history never closes, so a value new on every
  // request kept in one would cost per event what the history holds (values new at the current
  // event read the entry without them instead, `inner_count_from_absent`). Room for a few scope
  // entries' values crossed, with those entries absent as deferral asks; past them, each decision
  // counts from the first position.
  static constexpr std::size_t max_inner_counts = 24;
  std::size_t kept_inner_counts(std::size_t number) const {
    const std::string prefix = std::to_string(number) + '\x1E';
    auto& counts = s_.memo->inner_counts;
    std::size_t n = 0;
    for (auto it = counts.lower_bound(prefix); it != counts.end() && it->first.starts_with(prefix); ++it) ++n;
    return n;
  }

  // The kept entry for this decision's request values (made if there is room), or null. Decided
  // at an earlier position than the entry has passed (an operand kept decided decides in order, so
  // this is rare), the caller counts afresh.
  InnerCounted* inner_entry(const Aggregate& g) const {
    const std::size_t number = static_cast<std::size_t>(&g - p_.aggregates.data());
    std::string key = std::to_string(number) + '\x1E';
    for (std::size_t k : g.inner_keyed) key += constant_key(k);
    auto& counts = s_.memo->inner_counts;
    auto found = counts.find(key);
    if (found != counts.end()) return &found->second;
    if (kept_inner_counts(number) >= max_inner_counts) return nullptr;
    return &counts.try_emplace(std::move(key)).first->second;
  }

  // The count at `at` for request values whose lists first hold an event at `at` (`k` the value
  // deferred): the entry without the value, caught up to the position before, with `at` added as
  // this decision's values decide it, unrecorded. None where that entry has passed `at`.
  std::optional<__int128> inner_count_from_absent(const Aggregate& g, std::uint32_t k, std::size_t at) const {
    TallyValues& values = s_.memo->values;
    InnerCounted* m = nullptr;
    {
      const Deferred absent(*this, g.body, k);
      m = inner_entry(g);
      if (m == nullptr || m->scanned > at) return std::nullopt;
      if (at > 0) inner_catch_up(g, *m, values, at - 1);
    }
    const std::int64_t now = ts_[at];
    inner_close(g, *m, values, now);
    inner_pop(g, *m, values, now);
    if (!holds(g.inner_s, at)) return inner_read(g, *m, now);
    // S holds at `at`: every open position, and `at`'s own where P holds there, is covered at `at`
    // (a sum adds the open positions' distinct amounts, `at`'s own among them).
    __int128 count = g.sum ? m->total + m->window_sum : m->all_values + m->closed_values - m->all_both;
    if (matches(g.inner_pred, at, false)) {
      const Value& bound = *s_.vars[p_.predicates[g.inner_pred].base];
      write_domain_key(bound, s_.key);
      const auto value = values.find(s_.key);
      const bool open = value && m->opened.find(values, *value).value_or(0) > 0;
      if (g.sum) {
        const auto* amount = bound.get_if<std::int64_t>();
        if (!open && amount != nullptr) count += *amount;
      } else if (!open && !(value && closed_holds(*m, values, *value))) {
        ++count;
      }
    }
    return count;
  }

  // `m` caught up to `at`, then read with `at`'s windows.
  __int128 inner_counted(const Aggregate& g, InnerCounted& m, TallyValues& values, std::size_t at) const {
    inner_catch_up(g, m, values, at);
    const std::int64_t now = ts_[at];
    inner_close(g, m, values, now);
    inner_pop(g, m, values, now);
    return inner_read(g, m, now);
  }

  __int128 inner_read(const Aggregate& g, const InnerCounted& m, std::int64_t now) const {
    if (g.sum) return m.total;
    const bool open_count = m.any_s && interpreter::eval::in_window_at(now, m.last_s, g.window);
    return open_count ? m.open_values + m.closed_values - m.both : m.closed_values;
  }

  // Drops from `m.closed` the entries whose covering time lies before the outer window at `now`.
  void inner_pop(const Aggregate& g, InnerCounted& m, TallyValues& values, std::int64_t now) const {
    while (!m.sums.empty() && !interpreter::eval::in_window_at(now, m.sums.front().first, g.window)) {
      m.total -= m.sums.front().second;
      m.sums.pop_front();
    }
    while (!m.closed.empty() && !interpreter::eval::in_window_at(now, m.closed.front().second, g.window)) {
      const std::uint32_t value = m.closed.front().first;
      if (m.latest.find(values, value) == std::optional<std::uint32_t>(static_cast<std::uint32_t>(m.popped + 1))) {
        --m.closed_values;
        if (m.covering.find(values, value).value_or(0) > 0) --m.both;
        if (m.opened.find(values, value).value_or(0) > 0) --m.all_both;
      }
      m.closed.pop_front();
      ++m.popped;
    }
  }

  // Whether value `value` has an entry in `m.closed`.
  static bool closed_holds(const InnerCounted& m, const TallyValues& values, std::uint32_t value) {
    const auto latest = m.latest.find(values, value);
    return latest && *latest > m.popped;
  }

  // Moves out of `m.open` the positions that no S-position at time `now` or later can cover.
  void inner_close(const Aggregate& g, InnerCounted& m, TallyValues& values, std::int64_t now) const {
    while (!m.open.empty() && !interpreter::eval::in_window_at(now, ts_[m.open.front().first], g.inner_window)) {
      const std::uint32_t value = m.open.front().second;
      m.open.pop_front();
      const bool was_closed = closed_holds(m, values, value);
      const std::uint32_t still_open = m.opened.find(values, value).value_or(1) - 1;
      m.opened.set(values, value, still_open);
      if (still_open == 0) {
        --m.all_values;
        if (was_closed) --m.all_both;
      }
      if (g.sum) {
        if (still_open == 0 && m.amounts.front().first) m.window_sum -= m.amounts.front().second;
        m.amounts.pop_front();
        continue;
      }
      if (m.covered == 0) continue;  // never covered: it counts nowhere
      --m.covered;
      const std::uint32_t left = m.covering.find(values, value).value_or(1) - 1;
      m.covering.set(values, value, left);
      if (left == 0) {
        --m.open_values;
        if (was_closed) --m.both;
      }
      if (!was_closed) {
        ++m.closed_values;
        if (left > 0) ++m.both;
        if (still_open > 0) ++m.all_both;
      }
      m.latest.set(values, value, static_cast<std::uint32_t>(m.popped + m.closed.size() + 1));
      m.closed.emplace_back(value, m.last_s);
    }
  }

  // Adds to `m` the positions [m.scanned, at]: P's listed ones, S's (its drivers' lists, or every
  // position), in order.
  void inner_catch_up(const Aggregate& g, InnerCounted& m, TallyValues& values, std::size_t at) const {
    if (m.scanned > at) return;
    const std::size_t from = m.scanned;
    m.scanned = at + 1;
    const Node& s = p_.nodes[g.inner_s];
    std::vector<std::size_t> s_positions;
    if (s.driven) {
      for (std::size_t d : s.drivers) {
        const Positions* list = s_.candidates[d];
        if (list == nullptr) continue;
        for (auto it = std::lower_bound(list->begin(), list->end(), from); it != list->end() && *it <= at; ++it) {
          s_positions.push_back(*it);
        }
      }
      if (s.drivers.size() > 1) {
        std::sort(s_positions.begin(), s_positions.end());
        s_positions.erase(std::unique(s_positions.begin(), s_positions.end()), s_positions.end());
      }
    }
    const Positions* inner = s_.candidates[g.inner_pred];
    const auto [lo, hi] = inner != nullptr ? entries(inner, from, at + 1) : std::pair<std::size_t, std::size_t>{0, 0};
    std::size_t e = lo, next_s = 0;
    const Predicate& pred = p_.predicates[g.inner_pred];
    auto cover = [&](std::size_t position) {
      if (g.sum) {
        m.sums.emplace_back(ts_[position], m.window_sum);
        m.total += m.window_sum;
        return;
      }
      for (std::size_t k = m.covered; k < m.open.size(); ++k) {
        const std::uint32_t value = m.open[k].second;
        const std::uint32_t held = m.covering.find(values, value).value_or(0);
        m.covering.set(values, value, held + 1);
        if (held == 0) {
          ++m.open_values;
          if (closed_holds(m, values, value)) ++m.both;
        }
      }
      m.covered = m.open.size();
      m.any_s = true;
      m.last_s = ts_[position];
    };
    for (std::size_t position = from;;) {
      // The next position either list holds (every position where S has no driver).
      std::size_t next = none;
      if (e < hi) next = (*inner)[e];
      if (s.driven) {
        if (next_s < s_positions.size()) next = std::min(next, s_positions[next_s]);
      } else if (position <= at) {
        next = std::min(next, position);
      }
      if (next == none || next > at) break;
      position = next + 1;
      inner_close(g, m, values, ts_[next]);
      if (e < hi && (*inner)[e] == next) {
        ++e;
        if (matches(g.inner_pred, next, true)) {
          write_domain_key(*s_.vars[pred.base], s_.key);
          const std::uint32_t value = values.intern(s_.key);
          m.open.emplace_back(static_cast<std::uint32_t>(next), value);
          const std::uint32_t opened = m.opened.find(values, value).value_or(0);
          m.opened.set(values, value, opened + 1);
          if (opened == 0) {
            ++m.all_values;
            if (closed_holds(m, values, value)) ++m.all_both;
          }
          if (g.sum) {
            const auto* amount = s_.vars[pred.base]->get_if<std::int64_t>();
            m.amounts.emplace_back(amount != nullptr, amount != nullptr ? *amount : 0);
            if (opened == 0 && amount != nullptr) m.window_sum += *amount;
          }
        }
      }
      if (s.driven) {
        if (next_s >= s_positions.size() || s_positions[next_s] != next) continue;
        ++next_s;
      }
      if (holds(g.inner_s, next)) cover(next);
    }
  }

  // The count walked: the values P binds inside the inner window of each position of the outer
  // one where S holds. Exact for any timestamps.
  // A sum adds, per such position, the distinct Long values of its inner window.
  __int128 walked_inner_count(const Aggregate& g, std::size_t at) const {
    std::unordered_set<std::string> seen;
    __int128 total = 0;
    const Predicate& pred = p_.predicates[g.inner_pred];
    scan(at, g.window, 0, g.driver, [&](std::size_t i) {
      if (!holds(g.inner_s, i)) return false;
      if (g.sum) seen.clear();
      scan(i, g.inner_window, 0, g.inner_pred, [&](std::size_t j) {
        if (!matches(g.inner_pred, j, true)) return false;
        write_domain_key(*s_.vars[pred.base], s_.key);
        const auto* amount = s_.vars[pred.base]->get_if<std::int64_t>();
        if (seen.insert(s_.key).second && g.sum && amount != nullptr) total += *amount;
        return false;
      }, /*any_order=*/true);
      return false;
    }, /*any_order=*/true);
    return g.sum ? total : static_cast<__int128>(seen.size());
  }

  // ---- Kept nodes: each position decided once, for the request values it reads ----

  using Truths = CompiledConditions::Memo::Truths;
  using Log = CompiledConditions::Memo::Log;
  static constexpr std::uint32_t no_deferral = CompiledConditions::Memo::no_deferral;

  // Decides, while it lives, as if request value `k` were absent within `node`'s subtree: its
  // predicates reading `k` match nowhere, and the entries its nodes found are looked up again.
  class Deferred {
   public:
    Deferred(const Decider& d, std::size_t node, std::uint32_t k) : s_(d.s_), k_(k) {
      const Deferral& deferral = d.p_.deferrals[d.p_.nodes[node].deferral];
      value_ = s_.values[k];
      s_.values[k] = nullptr;
      s_.constant_key_written[k] = 0;
      for (std::size_t j = deferral.first_node; j <= node; ++j) {
        // The subtree's predicates reading `k` (each as its list's key, as `mark_deferrals` found)
        // match nowhere. Found here, on the walk the entries below take anyway, rather than
        // listed per deferral: nested kept nodes would list each predicate once per level.
        if (const Node& m = d.p_.nodes[j]; (m.op == Op::Pred || m.op == Op::Bind) && reads_constant(d.p_.predicates[m.a], k)) {
          saved_.push_back({&s_.candidates[m.a], s_.candidates[m.a]});
          s_.candidates[m.a] = nullptr;
        }
        if (const std::size_t kept = d.p_.nodes[j].kept; kept != none) {
          truths_.push_back({kept, s_.truths[kept], s_.truths_deferred[kept]});
          s_.truths[kept] = nullptr;
          s_.truths_deferred[kept] = no_deferral;
        }
        logs_.push_back({j, s_.logs[j], s_.logs_deferred[j]});
        s_.logs[j] = nullptr;
        s_.logs_deferred[j] = no_deferral;
      }
    }
    ~Deferred() {
      s_.values[k_] = value_;
      s_.constant_key_written[k_] = 0;
      // Backwards: a list saved twice comes back as it was first.
      for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) *it->first = it->second;
      for (const auto& [kept, entry, deferred] : truths_) {
        s_.truths[kept] = entry;
        s_.truths_deferred[kept] = deferred;
      }
      for (const auto& [node, entry, deferred] : logs_) {
        s_.logs[node] = entry;
        s_.logs_deferred[node] = deferred;
      }
    }
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

   private:
    static bool reads_constant(const Predicate& pred, std::size_t k) {
      return std::any_of(pred.args.begin(), pred.args.end(),
                         [&](const Arg& arg) { return arg.kind == Arg::Kind::Constant && arg.slot == k; });
    }
    State& s_;
    std::uint32_t k_;
    const Value* value_;
    std::vector<std::pair<const Positions**, const Positions*>> saved_;
    std::vector<std::tuple<std::size_t, Truths*, std::uint32_t>> truths_;
    std::vector<std::tuple<std::size_t, Log*, std::uint32_t>> logs_;
  };

  // Where an entry of `node` for this decision's request values (those numbered in `keys`) starts:
  // the value among them deferrable whose lists' first event comes last, and that event, or none
  // (with base none where its lists hold no event: the entry is then wholly the other one's).
  std::pair<std::uint32_t, std::size_t> deferral_point(std::size_t node, const std::vector<std::size_t>& keys) const {
    const Node& n = p_.nodes[node];
    if (n.deferral == none) return {no_deferral, 0};
    std::uint32_t chosen = no_deferral;
    std::size_t base = 0;
    for (const Deferral::Deferrable& e : p_.deferrals[n.deferral].constants) {
      const Value* value = s_.values[e.constant];
      if (value == nullptr || !std::binary_search(keys.begin(), keys.end(), e.constant)) continue;
      write_domain_key(*value, s_.key);
      std::size_t first_event = none;
      for (const Deferral::Read& read : e.reads) {
        const Predicate& pred = p_.predicates[read.predicate];
        const Positions* list = s_.index->positions(read.alt ? pred.alt_spec : pred.spec, s_.key);
        if (list != nullptr && !list->empty()) first_event = std::min(first_event, (*list)[0]);
      }
      // No list holds it (first_event none) counts as latest of all.
      if (chosen == no_deferral || first_event == none || (base != none && first_event > base)) {
        chosen = static_cast<std::uint32_t>(e.constant);
        base = first_event;
      }
    }
    if (chosen != no_deferral && base == 0) return {no_deferral, 0};
    return {chosen, base};
  }

  // The memo entry of kept node `node` for this decision's request values, or null with the value
  // it wholly defers on.
  static constexpr std::size_t few_listed = 8;

  std::pair<Truths*, std::uint32_t> truths(std::size_t node) const {
    const Node& n = p_.nodes[node];
    // An entry keyed by bound variables changes as they do: looked up each time.
    Truths* uncached = nullptr;
    std::uint32_t uncached_deferred = no_deferral;
    const bool cached = n.kept_slots.empty();
    Truths*& found = cached ? s_.truths[n.kept] : uncached;
    std::uint32_t& deferred = cached ? s_.truths_deferred[n.kept] : uncached_deferred;
    if (found != nullptr || deferred != no_deferral) return {found, deferred};
    if (n.kept_constants.empty() && cached) {
      auto& unkeyed = s_.memo->unkeyed;
      if (unkeyed.size() <= n.kept) unkeyed.resize(n.kept + 1);
      if (!unkeyed[n.kept]) unkeyed[n.kept] = std::make_unique<Truths>();
      found = unkeyed[n.kept].get();
      return {found, no_deferral};
    }
    // Keyed by a bound variable and held only at a few listed positions (a value met once or
    // twice): decided afresh from them, with no entry kept for the value.
    if (!cached && n.driven && n.drivers.size() == 1) {
      const Positions* list = s_.candidates[n.drivers.front()];
      if (list == nullptr || list->size() <= few_listed) {
        found = passing_entry();
        return {found, no_deferral};
      }
    }
    std::string key = std::to_string(node);
    for (std::size_t k : n.kept_constants) key += constant_key(k);
    // A bound variable always holds a value where the node is decided.
    for (std::size_t slot : n.kept_slots) key += '\x1D' + domain_key(*s_.vars[slot]);
    if (auto it = s_.memo->truths.find(key); it != s_.memo->truths.end()) {
      found = &it->second;
      return {found, no_deferral};
    }
    const auto [k, base] = deferral_point(node, n.kept_constants);
    if (k != no_deferral && base == none) {
      deferred = k;
      return {nullptr, k};
    }
    found = k != no_deferral && base == s_.current ? passing_entry() : &s_.memo->truths[std::move(key)];
    found->base = found->scanned = base;
    found->deferred = k;
    return {found, no_deferral};
  }

  Truths* passing_entry() const {
    Truths* entry = s_.passing_truths.emplace_back(std::make_unique<Truths>()).get();
    entry->passing = true;
    return entry;
  }

  // The table numbering the values of `t`'s tally.
  TallyValues& value_table(const Truths& t) const {
    if (!t.passing) return s_.memo->values;
    if (!s_.passing_values) s_.passing_values = std::make_unique<TallyValues>();
    return *s_.passing_values;
  }

  // A request value's part of a memo key: its domain key, or a mark for no value (no domain key
  // starts so). Written once per decision.
  const std::string& constant_key(std::size_t k) const {
    std::string& key = s_.constant_keys[k];
    if (!s_.constant_key_written[k]) {
      s_.constant_key_written[k] = 1;
      key = '\x1F';
      if (s_.values[k] != nullptr) {
        key += domain_key(*s_.values[k]);
      } else {
        key += '\x1E';
      }
    }
    return key;
  }

  // `t` decided at every position from its base up to `at`: positions not yet decided are decided
  // in order, each from its children (kept children caught up first, in the same way).
  const Truths& caught_up(Truths& t, std::size_t node, std::size_t at) const {
    const Node& n = p_.nodes[node];
    // A node that holds only at one predicate's listed positions is decided at those alone.
    if (n.driven && n.drivers.size() == 1 && t.scanned <= at) {
      if (const Positions* list = s_.candidates[n.drivers.front()]) {
        for (auto it = std::lower_bound(list->begin(), list->end(), t.scanned); it != list->end() && *it <= at; ++it) {
          const std::size_t k = *it;
          const bool holds = decide(node, k);
          t.scanned = k + 1;
          if (holds) record(t, node, k);
        }
      }
      t.scanned = at + 1;
      return t;
    }
    for (std::size_t k = t.scanned; k <= at; ++k) {
      const bool holds = decide(node, k);
      t.scanned = k + 1;
      if (holds) record(t, node, k);
    }
    return t;
  }

  // Position `k`, the greatest decided yet, holds.
  void record(Truths& t, std::size_t node, std::size_t k) const {
    if (const std::size_t g = p_.nodes[node].tally; g != none) add_to_tally(t, node, p_.aggregates[g], k);
    if (!t.ranges.empty() && t.ranges.back().second == k) {
      t.ranges.back().second = static_cast<std::uint32_t>(k + 1);
    } else {
      t.ranges.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(t.held)});
    }
    ++t.held;
  }

  // The range of `t` holding the greatest position below `below`, or null.
  static const CompiledConditions::Memo::Range* last_range(const Truths& t, std::size_t below) {
    auto it = std::partition_point(t.ranges.begin(), t.ranges.end(), [&](const auto& r) { return r.first < below; });
    return it == t.ranges.begin() ? nullptr : &*--it;
  }

  bool kept_holds(std::size_t node, std::size_t at) const {
    const auto [t, k] = truths(node);
    if (t == nullptr || at < t->base) {
      const Deferred absent(*this, node, t == nullptr ? k : t->deferred);
      return kept_holds(node, at);
    }
    const auto* r = last_range(caught_up(*t, node, at), at + 1);
    return r != nullptr && at < r->second;
  }

  // The greatest position in [floor, below) inside the window seen from `at` where kept node
  // `node` holds, or none: per run of timestamps one search of its ranges.
  std::size_t latest_kept(std::size_t node, std::size_t at, std::int64_t length, std::size_t floor,
                          std::size_t below) const {
    if (floor >= below) return none;
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return latest_kept(node, at, length, floor, below);
    }
    std::size_t best = none;
    if (below > t->base) {
      const Truths& own = caught_up(*t, node, below - 1);
      const std::size_t from = std::max(floor, t->base);
      window_ranges(at, length, [&](std::size_t lo, std::size_t hi) {
        if (hi <= from) return true;  // the ranges still to come lie lower
        lo = std::max(lo, from);
        hi = std::min(hi, below);
        if (lo >= hi) return false;
        const auto* r = last_range(own, hi);
        if (r == nullptr || r->second <= lo) return false;
        best = std::min<std::size_t>(r->second, hi) - 1;
        return true;
      });
    }
    if (best != none || floor >= t->base) return best;
    const Deferred absent(*this, node, t->deferred);
    return latest_kept(node, at, length, floor, std::min(below, t->base));
  }

  // How many positions below `x` kept node `node` holds at.
  std::size_t held_below(std::size_t node, std::size_t x) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return held_below(node, x);
    }
    std::size_t count = 0;
    if (x > t->base) {
      if (const auto* r = last_range(caught_up(*t, node, x - 1), x)) count = r->before + std::min<std::size_t>(x, r->second) - r->first;
    }
    if (t->base == 0) return count;
    const Deferred absent(*this, node, t->deferred);
    return count + held_below(node, std::min(x, t->base));
  }

  // The position whose event binds the row of `g` at `k`, where its body holds: `k` itself, or
  // the event its chain of `previous` reaches from there, one before per link.
  static std::size_t reached(const Aggregate& g, std::size_t k) { return k - g.reach.size(); }

  // Calls `row()` for each position j whose event binds a row of keyed-reach aggregate `g`'s body
  // at `k` (its keyed `previous` holding there), P's variables matched into the frame: B's
  // positions inside the window seen from `k`, from the key's latest earlier event in it (or the
  // window's start, for none) up to `k`, exclusive, as the interpreter's keyed rows take them.
  template <class Row>
  void keyed_rows(const Aggregate& g, std::size_t k, Row row) const {
    const Node& n = p_.nodes[g.keyed_reach];
    const std::size_t key = latest(n.b, k, n.key_window, 0, k);
    const Positions* list = nullptr;
    if (g.reach_driver != none && (list = s_.candidates[g.reach_driver]) == nullptr) return;  // nothing listed
    scan_range(k, n.window, key == none ? 0 : key, k, list, [&](std::size_t j) {
      if (holds(n.a, j) && matches(g.binding, j, false)) row(j);
      return false;
    });
  }

  // The exact total, over the distinct values of keyed-reach sum `g`'s summed variable among its
  // rows at `k`, of those values (0 for one not a Long): a position's own rows are distinct.
  __int128 keyed_total(const Aggregate& g, std::size_t k) const {
    const Predicate& binding = p_.predicates[g.binding];
    const Source& source = g.projection[g.summed];
    std::unordered_set<std::string> seen;
    __int128 total = 0;
    keyed_rows(g, k, [&](std::size_t) {
      const Value& value = *s_.vars[binding.base + source.var];
      if (!seen.insert(domain_key(value)).second) return;
      if (const auto* n = value.get_if<std::int64_t>()) total += *n;
    });
    return total;
  }

  // ---- Distinct counts over a keyed `previous`'s rows ----
  //
  // While the timestamps never step back (one run), a window is one range of positions and the
  // first of a position k's rows, lo(k) (the key's latest event before k, or the window's start),
  // never decreases as k grows. So the events reached from the positions where the body holds in
  // [a, now] are those reached from any of them up to now at or above lo(k1), k1 the first of
  // those positions: each position emits, in order, the events from max(lo(k), the entry's last
  // position) up to it, an entry each, and a window's count is the entries from the first at or
  // above lo(k1) whose value's previous occurrence lies below it (as `Tally` counts). An entry
  // deferring below its base starts afresh at its first position's lo, numbered after the entries
  // its chain emitted below the base; those it repeats add no value. With more runs the window's
  // rows are walked (`keyed_aggregate`).
  bool one_run() const { return s_.index->run_starts().size() <= 1; }

  // lo(k) (one run): the first position of `g`'s keyed `previous`'s rows at `k`, or none where
  // its window holds none.
  std::size_t first_row_position(const Aggregate& g, std::size_t k) const {
    const Node& n = p_.nodes[g.keyed_reach];
    std::size_t start = none;
    window_ranges(k, n.window, [&](std::size_t lo, std::size_t) {
      start = lo;
      return true;
    });
    if (start == none) return none;
    const std::size_t key = latest(n.b, k, n.key_window, 0, k);
    return key == none ? start : std::max(start, key);
  }

  // The number of own entries of `t` at positions below `x`.
  static std::size_t own_emitted_below(const CompiledConditions::Memo::Tally& tally, std::size_t x) {
    std::size_t lo = 0, hi = tally.at.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (tally.at[mid] < x) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // The entries along the chain of kept node `node` emitted by positions below `x`.
  std::size_t emitted_below(std::size_t node, std::size_t x) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return emitted_below(node, x);
    }
    if (x > t->base) {
      // The entries a position emits lie below it and at or above the entry's previous position.
      if (const auto* r = last_range(caught_up(*t, node, x - 1), x)) {
        const auto* tally = t->tally.get();
        return tally->offset + own_emitted_below(*tally, std::min<std::size_t>(r->second, x) - 1);
      }
    }
    if (t->base == 0) return 0;
    const Deferred absent(*this, node, t->deferred);
    return emitted_below(node, std::min(x, t->base));
  }

  // The greatest entry number below `bound` along the chain of `node` holding `key`, or -1.
  std::int64_t emitted_occurrence(std::size_t node, const std::string& key, std::int64_t bound) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return emitted_occurrence(node, key, bound);
    }
    if (const auto* tally = t->tally.get()) {
      const TallyValues& values = value_table(*t);
      if (const auto number = values.find(key)) {
        if (const auto latest = tally->latest.find(values, *number)) {
          std::int64_t e = *latest;
          const auto offset = static_cast<std::int64_t>(tally->offset);
          while (e >= bound && e >= offset) e = static_cast<std::int64_t>(tally->previous[e - offset]) - 1;
          if (e < offset) return e;  // none, or met first in the chain below: numbered alike
          return e;
        }
      }
      if (t->base == 0) return -1;
      const Deferred absent(*this, node, t->deferred);
      return emitted_occurrence(node, key, std::min<std::int64_t>(bound, static_cast<std::int64_t>(tally->offset)));
    }
    if (t->base == 0) return -1;
    const Deferred absent(*this, node, t->deferred);
    return emitted_occurrence(node, key, bound);
  }

  // Position `k`, where the body of keyed-reach count `g` holds, emits the events it reaches first.
  void emit_reached(Truths& t, std::size_t node, const Aggregate& g, std::size_t k) const {
    if (!one_run()) return;  // never read again: windows are walked from here on
    if (t.tally.get() == nullptr && t.base > 0) {
      const Deferred absent(*this, node, t.deferred);
      const std::size_t offset = emitted_below(node, t.base);
      t.tally.made().offset = offset;
    }
    CompiledConditions::Memo::Tally& into = t.tally.made();
    std::size_t from = first_row_position(g, k);
    if (from == none) return;
    if (!t.ranges.empty()) from = std::max<std::size_t>(from, t.ranges.back().second - 1);
    const Node& n = p_.nodes[g.keyed_reach];
    const Predicate& binding = p_.predicates[g.binding];
    const std::size_t var = g.projection[std::find_if(g.projection.begin(), g.projection.end(), [](const Source& s) {
                                            return s.kind == Source::Kind::Var;
                                          }) - g.projection.begin()].var;
    TallyValues& values = value_table(t);
    auto emit = [&](std::size_t j) {
      if (!holds(n.a, j) || !matches(g.binding, j, false)) return;
      const std::string key = domain_key(*s_.vars[binding.base + var]);
      const std::uint32_t number = values.intern(key);
      const auto entry = static_cast<std::uint32_t>(into.offset + into.entries++);
      std::int64_t previous = -1;
      if (const auto latest = into.latest.find(values, number)) {
        previous = *latest;
      } else if (t.base > 0) {
        const Deferred absent(*this, node, t.deferred);
        previous = emitted_occurrence(node, key, static_cast<std::int64_t>(into.offset));
      }
      into.latest.set(values, number, entry);
      into.previous.push(static_cast<std::uint32_t>(previous + 1));
      into.at.push_back(static_cast<std::uint32_t>(j));
    };
    if (g.reach_driver == none) {
      for (std::size_t j = from; j < k; ++j) emit(j);
      return;
    }
    const Positions* list = s_.candidates[g.reach_driver];
    if (list == nullptr) return;
    for (auto it = std::lower_bound(list->begin(), list->end(), from); it != list->end() && *it < k; ++it) emit(*it);
  }

  // The first position in [x, last] where kept node `node` holds, along its chain, or none.
  std::size_t first_held(std::size_t node, std::size_t x, std::size_t last) const {
    if (x > last) return none;
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return first_held(node, x, last);
    }
    if (x < t->base) {
      std::size_t below = none;
      {
        const Deferred absent(*this, node, t->deferred);
        below = first_held(node, x, std::min(last, t->base - 1));
      }
      if (below != none) return below;
      x = t->base;
      if (x > last) return none;
    }
    const Truths& own = caught_up(*t, node, last);
    auto it = std::partition_point(own.ranges.begin(), own.ranges.end(), [&](const auto& r) { return r.second <= x; });
    if (it == own.ranges.end() || it->first > last) return none;
    return std::max<std::size_t>(it->first, x);
  }

  // The entries along the chain of `node` numbered from `first` and emitted by positions below
  // `x` whose value's previous occurrence lies below `first`.
  std::size_t emitted_distinct(std::size_t node, std::size_t x, std::size_t first) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return emitted_distinct(node, x, first);
    }
    std::size_t count = 0;
    std::size_t offset = 0;
    bool own = false;
    // Caught up first: the tally is made at the entry's first position.
    if (x > t->base) (void)caught_up(*t, node, x - 1);
    if (const auto* tally = t->tally.get(); tally != nullptr && x > t->base) {
      own = true;
      offset = tally->offset;
      if (const auto* r = last_range(*t, x)) {
        const std::size_t end = own_emitted_below(*tally, std::min<std::size_t>(r->second, x) - 1);
        const std::size_t begin = first > offset ? first - offset : 0;
        if (begin < end) count = tally->previous.count_below(begin, end, static_cast<std::uint32_t>(first + 1));
      }
    }
    if (t->base == 0 || (own && first >= offset)) return count;
    const Deferred absent(*this, node, t->deferred);
    return count + emitted_distinct(node, std::min(x, t->base), first);
  }

  // A keyed-reach distinct count at `at` from the entries (one run), or none.
  std::optional<__int128> keyed_distinct(const Aggregate& g, std::size_t at) const {
    if (!one_run()) return std::nullopt;
    std::size_t start = none;
    window_ranges(at, g.window, [&](std::size_t lo, std::size_t) {
      start = lo;
      return true;
    });
    if (start == none) return 0;
    const std::size_t k1 = first_held(g.body, start, at);
    if (k1 == none) return 0;
    const std::size_t y = first_row_position(g, k1);
    if (y == none) return 0;
    // The first entry at or above y, in the chain's part holding k1 (its earlier parts' entries
    // there are repeated by that part's first position).
    const std::optional<std::size_t> first = first_entry_at(g.body, k1, y);
    if (!first) return std::nullopt;
    return static_cast<std::int64_t>(emitted_distinct(g.body, at + 1, *first));
  }

  // The number of the first entry at or above position `y` in the part of `node`'s chain that
  // holds position `k` (where it holds; none otherwise).
  std::optional<std::size_t> first_entry_at(std::size_t node, std::size_t k, std::size_t y) const {
    const auto [t, d] = truths(node);
    if (t == nullptr || k < t->base) {
      const Deferred absent(*this, node, t == nullptr ? d : t->deferred);
      return first_entry_at(node, k, y);
    }
    // Caught up here too: an entry for values no earlier event held is made afresh at each lookup.
    (void)caught_up(*t, node, k);
    const auto* tally = t->tally.get();
    if (tally == nullptr) return std::nullopt;
    return tally->offset + own_emitted_below(*tally, y);
  }

  // `keyed_total` while the timestamps never step back: lo(k) and k only grow from one position
  // to the next, so the events between are slid on, each added and dropped once.
  __int128 sliding_total(CompiledConditions::Memo::Tally& into, const Aggregate& g, std::size_t k) const {
    const std::size_t lo = first_row_position(g, k);
    if (lo == none) return 0;
    if (lo < into.slide_lo || k < into.slide_hi || lo >= into.slide_hi) {
      // Nothing kept lies in [lo, k) (or the order broke): started afresh.
      into.slide_counts.clear();
      into.slide_total = 0;
      into.slide_lo = into.slide_hi = lo;
    }
    const Node& n = p_.nodes[g.keyed_reach];
    const Predicate& binding = p_.predicates[g.binding];
    const std::size_t var = g.projection[g.summed].var;
    auto each = [&](std::size_t from, std::size_t below, int step) {
      auto visit = [&](std::size_t j) {
        if (!holds(n.a, j) || !matches(g.binding, j, false)) return;
        const Value& value = *s_.vars[binding.base + var];
        const auto* amount = value.get_if<std::int64_t>();
        const std::string key = domain_key(value);
        if (step > 0) {
          if (into.slide_counts[key]++ == 0 && amount != nullptr) into.slide_total += *amount;
        } else if (auto it = into.slide_counts.find(key); it != into.slide_counts.end() && --it->second == 0) {
          if (amount != nullptr) into.slide_total -= *amount;
          into.slide_counts.erase(it);
        }
      };
      if (g.reach_driver == none) {
        for (std::size_t j = from; j < below; ++j) visit(j);
        return;
      }
      const Positions* list = s_.candidates[g.reach_driver];
      if (list == nullptr) return;
      for (auto it = std::lower_bound(list->begin(), list->end(), from); it != list->end() && *it < below; ++it) visit(*it);
    };
    each(into.slide_lo, lo, -1);
    each(std::max(into.slide_hi, lo), k, 1);
    into.slide_lo = lo;
    into.slide_hi = k;
    return into.slide_total;
  }

  // Adds position `k`, where the body of `g` (kept node `node`) holds, to its entry's tally.
  void add_to_tally(Truths& t, std::size_t node, const Aggregate& g, std::size_t k) const {
    if (g.keyed_reach != none) {
      // A sum: the position's own total, fixed once it is recorded (the key's latest event before
      // it is). A distinct count: the events it reaches first.
      if (g.sum) {
        CompiledConditions::Memo::Tally& into = t.tally.made();
        into.sums.push(one_run() ? sliding_total(into, g, k) : keyed_total(g, k));
      } else {
        emit_reached(t, node, g, k);
      }
      return;
    }
    const bool chained = p_.nodes[node].deferral != none;
    if (t.tally.get() == nullptr && !g.sum && t.base > 0) {
      // Numbered after the entries the chain holds below the base.
      const Deferred absent(*this, node, t.deferred);
      const std::size_t offset = held_below(node, t.base);
      t.tally.made().offset = offset;
    }
    CompiledConditions::Memo::Tally& into = t.tally.made();
    const Value* value = s_.history.field_path(reached(g, k), *g.tallied, s_.decoded);
    if (g.sum) {
      const auto* n = value != nullptr ? value->get_if<std::int64_t>() : nullptr;
      into.sums.push(n != nullptr ? *n : 0);
      return;
    }
    const std::size_t own = into.entries++;
    const auto entry = static_cast<std::uint32_t>(into.offset + own);
    if (value == nullptr) {
      // Never counted: an earlier occurrence of itself, below any range.
      into.previous.push(std::numeric_limits<std::uint32_t>::max());
      if (chained) {
        into.depth.push_back(0);
        into.jump.push_back(0);
      }
      return;
    }
    const std::string key = domain_key(*value);
    TallyValues& values = value_table(t);
    const std::uint32_t number = values.intern(key);
    std::int64_t previous = -1;
    if (const auto latest = into.latest.find(values, number)) {
      previous = *latest;
    } else if (t.base > 0) {
      // First met here: its latest occurrence in the prefix this entry shares.
      const Deferred absent(*this, node, t.deferred);
      previous = occurrence_below(node, key, t.base);
    }
    into.latest.set(values, number, entry);
    into.previous.push(static_cast<std::uint32_t>(previous + 1));
    if (chained) {
      // A jump per entry as in a skew-binary list: from the parent's jump's jump where the two
      // hops are alike in length, else the parent; the prefix counts as depth -1.
      const auto depth_of = [&](std::int64_t e) -> std::int64_t {
        return e < static_cast<std::int64_t>(into.offset) ? -1 : into.depth_of(e - into.offset);
      };
      std::int64_t jump = previous;
      std::int64_t depth = 0;
      if (previous >= static_cast<std::int64_t>(into.offset)) {
        const std::size_t parent = previous - into.offset;
        depth = into.depth_of(parent) + 1;
        const std::int64_t up = static_cast<std::int64_t>(into.jump_of(parent)) - 1;
        if (up >= static_cast<std::int64_t>(into.offset)) {
          const std::int64_t upper = static_cast<std::int64_t>(into.jump_of(up - into.offset)) - 1;
          if (depth_of(previous) - depth_of(up) == depth_of(up) - depth_of(upper)) jump = upper;
        }
      }
      if (previous >= 0) {
        into.depth.push_back(static_cast<std::uint32_t>(depth));
        into.jump.push_back(static_cast<std::uint32_t>(jump + 1));
      }
    }
  }

  // The greatest number along the chain, among the entries of kept node `node` at positions below
  // `x`, of an entry holding `key`, or -1: through each entry of the chain, one search of its
  // value's jumps.
  std::int64_t occurrence_below(std::size_t node, const std::string& key, std::size_t x) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return occurrence_below(node, key, x);
    }
    if (x > t->base) {
      const std::size_t bound = held_below(node, x);
      const auto* tally = t->tally.get();
      // Looked up once caught up: an entry numbers a value before it keeps it.
      const TallyValues& values = value_table(*t);
      const auto number = tally != nullptr ? values.find(key) : std::nullopt;
      if (number) {
        if (const auto latest = tally->latest.find(values, *number)) {
          // Own entries from `bound` on lie at or above `x`; the chain of occurrences descends.
          std::int64_t e = *latest;
          const auto b = static_cast<std::int64_t>(bound);
          while (e >= b) {
            const std::size_t own = e - tally->offset;
            const std::int64_t jump = static_cast<std::int64_t>(tally->jump_of(own)) - 1;
            e = jump >= b ? jump : static_cast<std::int64_t>(tally->previous[own]) - 1;
          }
          return e;
        }
      }
    }
    if (t->base == 0) return -1;
    const Deferred absent(*this, node, t->deferred);
    return occurrence_below(node, key, std::min(x, t->base));
  }

  // Of the positions below `x` where kept node `node` holds, how many its own entry holds.
  static std::size_t own_held_below(const Truths& t, std::size_t x) {
    const auto* r = last_range(t, x);
    return r == nullptr ? 0 : r->before + std::min<std::size_t>(x, r->second) - r->first;
  }

  // The exact total of the tallied values at the positions below `x` where kept node `node`
  // holds.
  __int128 summed_below(std::size_t node, std::size_t x) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return summed_below(node, x);
    }
    __int128 total = 0;
    if (x > t->base) {
      const std::size_t held = own_held_below(caught_up(*t, node, x - 1), x);
      if (held > 0) total = t->tally.get()->sums.sum(0, held);
    }
    if (t->base == 0) return total;
    const Deferred absent(*this, node, t->deferred);
    return total + summed_below(node, std::min(x, t->base));
  }

  // A tallied aggregate's value (a sum's exact total), or none where the tally does not answer:
  // a distinct count over a window that meets several runs.
  std::optional<__int128> tallied(const Aggregate& g, std::size_t at) const {
    if (g.keyed_reach != none && !g.sum) return keyed_distinct(g, at);
    if (g.sum) {
      __int128 total = 0;
      window_ranges(at, g.window, [&](std::size_t lo, std::size_t hi) {
        total += summed_below(g.body, hi) - summed_below(g.body, lo);
        return false;
      });
      return total;
    }
    std::size_t ranges = 0, lo = 0, hi = 0;
    window_ranges(at, g.window, [&](std::size_t first, std::size_t last) {
      lo = first;
      hi = last;
      return ++ranges > 1;
    });
    if (ranges == 0) return 0;
    if (ranges > 1) return std::nullopt;
    // The entries of the window whose previous occurrence, along the chain of deferred entries,
    // lies below the window's first.
    return static_cast<std::int64_t>(distinct_in(g.body, lo, hi, held_below(g.body, lo)));
  }

  // The entries of kept node `node` at positions [lo, hi), along its chain of deferred entries,
  // whose value's previous occurrence lies below entry `first` (numbered along the chain).
  std::size_t distinct_in(std::size_t node, std::size_t lo, std::size_t hi, std::size_t first) const {
    const auto [t, k] = truths(node);
    if (t == nullptr) {
      const Deferred absent(*this, node, k);
      return distinct_in(node, lo, hi, first);
    }
    std::size_t count = 0;
    if (hi > t->base) {
      const std::size_t a = own_held_below(caught_up(*t, node, hi - 1), std::max(lo, t->base));
      const std::size_t b = own_held_below(*t, hi);
      if (a < b) {
        count = t->tally.get()->previous.count_below(a, b, static_cast<std::uint32_t>(first + 1));
      }
    }
    if (lo >= t->base) return count;
    const Deferred absent(*this, node, t->deferred);
    return count + distinct_in(node, lo, std::min(hi, t->base), first);
  }

  // The latest position up to `at` where kept node `node` fails, or none.
  std::size_t last_failure(std::size_t node, std::size_t at) const {
    const auto [t, k] = truths(node);
    if (t == nullptr || at < t->base) {
      const Deferred absent(*this, node, t == nullptr ? k : t->deferred);
      return last_failure(node, at);
    }
    const auto* r = last_range(caught_up(*t, node, at), at + 1);
    if (r == nullptr || r->second <= at) return at;
    if (r->first > t->base) return r->first - 1;
    if (r->first == 0) return none;
    // It holds from the base on: the failure lies below, where the other entry answers.
    const Deferred absent(*this, node, t->deferred);
    return last_failure(node, t->base - 1);
  }

  // Whether predicate `k` matches the event at `at`, its variables' values left in `s_.vars`;
  // `listed` when the position came from the predicate's own index list (key already equal).
  bool matches(std::size_t k, std::size_t at, bool listed) const {
    const Predicate& pred = p_.predicates[k];
    if (s_.index->signature(at) != pred.signature) return false;
    std::fill_n(s_.vars.begin() + pred.base, pred.vars.size(), nullptr);
    for (std::size_t i = 0; i < pred.args.size(); ++i) {
      if (listed && i == s_.key_args[k] && pred.args[i].kind != Arg::Kind::Var) continue;
      const Arg& arg = pred.args[i];
      const Value* field = s_.history.field_path(at, arg.path, s_.decoded);
      if (field == nullptr) return false;  // even a wildcard needs the field
      if (arg.kind == Arg::Kind::Constant) {
        const Value* expected = s_.values[arg.slot];
        if (expected == nullptr || !expected->dom_eq(*field)) return false;
      } else if (arg.kind == Arg::Kind::Outer) {
        if (!s_.vars[arg.slot]->dom_eq(*field)) return false;
      } else if (arg.kind == Arg::Kind::Var) {
        const std::size_t slot = pred.base + arg.slot;
        const Value*& bound = s_.vars[slot];
        if (bound == nullptr) {
          // A decoded value moves where it outlives the next read.
          if (s_.decoded && field == &*s_.decoded) field = &s_.decoded_vars[slot].emplace(std::move(*s_.decoded));
          bound = field;
        } else if (!bound->dom_eq(*field)) {
          return false;
        }
      }
    }
    return true;
  }

  // Predicate `k` has just matched as a Bind: the lists of the predicates keyed by its variables
  // are those of the values it bound.
  void look_up_dependents(std::size_t k) const {
    for (std::size_t d : p_.predicates[k].dependents) {
      const Predicate& dependent = p_.predicates[d];
      write_domain_key(*s_.vars[dependent.args[dependent.key_arg].slot], s_.key);
      s_.candidates[d] = s_.index->positions(dependent.spec, s_.key);
    }
  }

  // Calls `range(lo, hi)` for the positions [lo, hi) inside the window seen from `at` (none after
  // it), newest first, until it returns true: one range per run of non-decreasing timestamps, in
  // which "too old" holds for a prefix and "not yet" for a suffix.
  template <class Range>
  void window_ranges(std::size_t at, std::int64_t length, Range range) const {
    if (length < 0) return;  // a negative window holds no event
    const std::int64_t now = ts_[at];
    const auto runs = s_.index->run_starts();
    auto run = std::upper_bound(runs.begin(), runs.end(), at);
    std::size_t end = at + 1;
    while (run != runs.begin()) {
      const std::size_t start = *--run;
      auto first = ts_.begin() + static_cast<std::ptrdiff_t>(start);
      auto last = ts_.begin() + static_cast<std::ptrdiff_t>(end);
      auto lo = std::partition_point(first, last, [&](std::int64_t then) {
        return then <= now && !interpreter::eval::in_window_at(now, then, length);
      });
      auto hi = std::partition_point(lo, last, [&](std::int64_t then) { return then <= now; });
      if (lo < hi && range(static_cast<std::size_t>(lo - ts_.begin()), static_cast<std::size_t>(hi - ts_.begin()))) {
        return;
      }
      end = start;
    }
  }

  // The entries of `list` (of every position, for null) at positions in [floor, below).
  static std::pair<std::size_t, std::size_t> entries(const Positions* list, std::size_t floor, std::size_t below) {
    if (floor >= below) return {0, 0};
    if (list == nullptr) return {floor, below};
    auto first = std::lower_bound(list->begin(), list->end(), floor);
    auto last = std::lower_bound(first, list->end(), below);
    return {static_cast<std::size_t>(first - list->begin()), static_cast<std::size_t>(last - list->begin())};
  }

  // Calls `visit(j)` for the positions j in [floor, below) inside the window seen from `at`,
  // newest first, until it returns true: every such position, or only those in `list`.
  // `order`: the list's time order where the index does not keep it. `any_order`: the caller
  // visits every position, so they may come in any order (the time order then finds them faster).
  template <class Visit>
  void scan_range(std::size_t at, std::int64_t length, std::size_t floor, std::size_t below, const Positions* list,
                  Visit visit, const TimeOrder* order = nullptr, bool any_order = false) const {
    // Among many runs, the list's time order finds the window's entries without a search per run.
    if (order == nullptr) order = s_.index->order(list);
    if (order != nullptr && length >= 0) {
      const auto [lo, hi] = entries(list, floor, std::min(below, at + 1));
      auto position = [&](std::size_t entry) { return visit(list != nullptr ? (*list)[entry] : entry); };
      if (any_order) return order->each(lo, hi, ts_[at], length, position);
      return order->newest_first(lo, hi, ts_[at], length, position);
    }
    window_ranges(at, length, [&](std::size_t lo, std::size_t hi) {
      if (hi <= floor) return true;  // the ranges still to come lie lower
      lo = std::max(lo, floor);
      hi = std::min(hi, below);
      if (list == nullptr) {
        for (std::size_t j = hi; j-- > lo;) {
          if (visit(j)) return true;
        }
        return false;
      }
      for (auto it = std::lower_bound(list->begin(), list->end(), hi); it != list->begin();) {
        std::size_t j = *--it;
        if (j < lo) return false;
        if (visit(j)) return true;
      }
      return false;
    });
  }

  // Calls `visit(j)` for positions j <= at inside the window, not below `floor`, newest first,
  // until it returns true; with a driver only at the driver's listed positions (a superset of
  // those where the scanned condition can hold).
  template <class Visit>
  void scan(std::size_t at, std::int64_t length, std::size_t floor, std::size_t driver, Visit visit,
            bool any_order = false) const {
    if (driver == none) return scan_range(at, length, floor, at + 1, nullptr, visit, nullptr, any_order);
    if (const Positions* list = s_.candidates[driver]) scan_range(at, length, floor, at + 1, list, visit, nullptr, any_order);
  }

  // The greatest position in [floor, below) inside the window seen from `at` where `node`
  // holds, or none: each of its drivers' lists searched from the top.
  std::size_t latest(std::size_t node, std::size_t at, std::int64_t length, std::size_t floor, std::size_t below) const {
    const Node& n = p_.nodes[node];
    if (n.kept != none) return latest_kept(node, at, length, floor, below);
    std::size_t best = none;
    auto search = [&](const Positions* list) {
      scan_range(at, length, best == none ? floor : std::max(floor, best + 1), below, list, [&](std::size_t j) {
        if (!holds(node, j)) return false;
        best = j;
        return true;
      });
    };
    if (!n.driven) {
      search(nullptr);
      return best;
    }
    for (std::size_t d : n.drivers) {
      if (const Positions* list = s_.candidates[d]) search(list);
    }
    return best;
  }

  // The positions up to `at` where since `node` counts an event (a KeySince: where its key's
  // condition `b` holds; a Since: every position) and its left operand `a` does not hold,
  // ascending, from the log's base. A position's answer depends only on the events up to it and on
  // the request values the two read, so the list is kept per such values and only extended, over
  // the events recorded since. Null with the value it wholly defers on.
  std::pair<Log*, std::uint32_t> failures(std::size_t node, std::size_t at) const {
    const Node& n = p_.nodes[node];
    // Without bound values the entry is the same for the whole decision.
    const bool cached = n.keyed_slots.empty();
    Log* log = cached ? s_.logs[node] : nullptr;
    std::uint32_t deferred = cached ? s_.logs_deferred[node] : no_deferral;
    if (log == nullptr && deferred == no_deferral) {
      std::string key = std::to_string(node);
      for (std::size_t k : n.keyed) key += constant_key(k);
      // A bound variable always holds a value where the node is decided.
      for (std::size_t slot : n.keyed_slots) key += '\x1D' + domain_key(*s_.vars[slot]);
      auto it = s_.memo->logs.find(key);
      if (it != s_.memo->logs.end()) {
        log = &it->second;
      } else if (const auto [k, base] = deferral_point(node, n.keyed); k != no_deferral && base == none) {
        deferred = k;
      } else {
        log = k != no_deferral && base == s_.current ? s_.passing_logs.emplace_back(std::make_unique<Log>()).get() : &s_.memo->logs[std::move(key)];
        log->base = log->scanned = base;
        log->deferred = k;
      }
      if (cached) {
        s_.logs[node] = log;
        s_.logs_deferred[node] = deferred;
      }
    }
    if (log != nullptr) caught_up_log(*log, node, at);
    return {log, deferred};
  }

  // The latest position in [0, below) where since `node` fails (see `failures`), or with
  // `window` the latest inside the window of that length seen from `at`, or none.
  std::size_t latest_failure(std::size_t node, std::size_t at, std::size_t below,
                             std::optional<std::int64_t> window = std::nullopt) const {
    if (below == 0) return none;
    const auto [log, k] = failures(node, below - 1);
    if (log == nullptr) {
      const Deferred absent(*this, node, k);
      return latest_failure(node, at, below, window);
    }
    std::size_t failed = none;
    if (below > log->base) {
      if (window) {
        const TimeOrder* order = s_.index->order(nullptr) != nullptr && log->order.size() == log->failures.size()
                                     ? &log->order
                                     : nullptr;
        scan_range(at, *window, 0, below, &log->failures, [&](std::size_t k) {
          failed = k;
          return true;
        }, order);
      } else {
        auto last = std::lower_bound(log->failures.begin(), log->failures.end(), below);
        if (last != log->failures.begin()) failed = *--last;
      }
    }
    if (failed != none || log->base == 0) return failed;
    const Deferred absent(*this, node, log->deferred);
    return latest_failure(node, at, std::min(below, log->base), window);
  }

  void caught_up_log(Log& log, std::size_t node, std::size_t at) const {
    const std::size_t before = log.failures.size();
    if (log.scanned <= at) extend(log, node, at);
    // While the index keeps time orders, so does the log, caught up from its first failure as the
    // index catches up its own: the failures this decision found and a step more, so that no
    // decision pays for a long log at once. Read only once caught up.
    if (s_.index->order(nullptr) != nullptr) {
      std::size_t budget = log.failures.size() - before + s_.index->catch_up_step();
      for (; budget > 0 && log.order.size() < log.failures.size(); --budget) {
        log.order.push(ts_[log.failures[log.order.size()]]);
      }
    }
  }

  // Adds to `log` the failures at positions from its `scanned` up to `at`.
  void extend(CompiledConditions::Memo::Log& log, std::size_t node, std::size_t at) const {
    const Node& n = p_.nodes[node];
    const std::size_t from = log.scanned;
    log.scanned = at + 1;
    const std::size_t counted = n.op == Op::KeySince ? n.b : none;
    std::vector<std::size_t> found;
    auto check = [&](std::size_t k) {
      if ((counted == none || holds(counted, k)) && !holds(n.a, k)) found.push_back(k);
    };
    if (counted != none && p_.nodes[counted].driven) {
      for (std::size_t d : p_.nodes[counted].drivers) {
        const Positions* list = s_.candidates[d];
        if (list == nullptr) continue;
        for (auto it = std::lower_bound(list->begin(), list->end(), from); it != list->end() && *it <= at; ++it) check(*it);
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    } else {
      for (std::size_t k = from; k <= at; ++k) check(k);
    }
    log.failures.append(found.begin(), found.end());
  }

  // A since holds when an anchor k in the window has the left operand at every position after
  // it: so k must not lie before the last position where the left operand fails.
  bool since(std::size_t node, std::size_t at) const {
    const Node& n = p_.nodes[node];
    std::size_t floor = 0;
    if (p_.nodes[n.a].kept != none) {
      const std::size_t failed = last_failure(n.a, at);
      floor = failed == none ? 0 : failed;
    } else if (n.stop != none && n.stop_driver != none) {
      // The left operand is !Y: it fails exactly where Y holds.
      const Positions* list = s_.candidates[n.stop_driver];
      if (list != nullptr) {
        for (auto it = std::upper_bound(list->begin(), list->end(), at); it != list->begin();) {
          std::size_t m = *--it;
          if (holds(n.stop, m)) {
            floor = m;
            break;
          }
        }
      }
    } else {
      if (const std::size_t failed = latest_failure(node, at, at + 1); failed != none) floor = failed;
    }
    if (p_.nodes[n.b].kept != none) return latest_kept(n.b, at, n.window, floor, at + 1) != none;
    bool found = false;
    scan(at, n.window, floor, n.driver, [&](std::size_t k) { return found = holds(n.b, k); });
    return found;
  }

  // A kept aggregate's value from what the index keeps beside its predicate's list, a sum's exact
  // (not yet saturated) total; none where that does not answer (a distinct count over a window
  // that does not end at the list's last entry or that meets several runs).
  std::optional<__int128> kept(const Aggregate& g, std::size_t at) const {
    const Positions* list = s_.candidates[g.binding];
    if (list == nullptr) return 0;  // no event holds the key
    const std::optional<HistoryIndex::Kept> kept = s_.index->kept(list);
    if (!kept) return std::nullopt;
    const TimeOrder* order = s_.index->order(list);
    if (g.sum) {
      const RunningSums& sums = kept->sums[g.kept];
      if (order != nullptr && g.window >= 0) {
        const auto [lo, hi] = entries(list, 0, at + 1);
        return sums.sum(*order, lo, hi, ts_[at], g.window);
      }
      __int128 total = 0;  // exact: saturated once, at the end, as the interpreter does
      window_ranges(at, g.window, [&](std::size_t lo, std::size_t hi) {
        const auto [first, last] = entries(list, lo, hi);
        total += sums.sum(first, last);
        return false;
      });
      return total;
    }
    const DistinctValues& distinct = kept->distinct[g.kept];
    if (order != nullptr) {
      // Shuffled: answered where the window holds every entry up to its end.
      const std::int64_t now = ts_[at], earliest = distinct.earliest();
      if (g.window < 0) return 0;
      if (!distinct.time_ordered() || entries(list, 0, at + 1).second != distinct.size() ||
          (earliest <= now && !interpreter::eval::in_window_at(now, earliest, g.window))) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(distinct.count_until(now));
    }
    std::size_t ranges = 0, first = 0, last = 0;
    window_ranges(at, g.window, [&](std::size_t lo, std::size_t hi) {
      std::tie(first, last) = entries(list, lo, hi);
      return ++ranges > 1;
    });
    if (ranges == 0) return 0;
    if (ranges > 1 || last != distinct.size()) return std::nullopt;
    return static_cast<std::int64_t>(distinct.count_from(first));
  }

  std::optional<Value> aggregate(const Aggregate& g, std::size_t at) const {
    if (g.inner_s != none) return Value::long_(saturated(inner_count(g, at)));
    if (g.kept != none) {
      if (auto value = kept(g, at)) return Value::long_(saturated(*value));
    }
    if (g.tallied) {
      if (auto value = tallied(g, at)) return Value::long_(saturated(*value));
    }
    if (g.counted) {
      std::int64_t count = 0;
      window_ranges(at, g.window, [&](std::size_t lo, std::size_t hi) {
        count += static_cast<std::int64_t>(held_below(g.body, hi) - held_below(g.body, lo));
        return false;
      });
      return Value::long_(count);
    }
    if (g.keyed_reach != none) return keyed_aggregate(g, at);
    const Predicate* binding = g.binding != none ? &p_.predicates[g.binding] : nullptr;
    // Count of a predicate that its index entry decides, over a window that is one run.
    if (!g.sum && g.per_position && binding != nullptr && !g.joined && binding->exact()) {
      const Positions* list = s_.candidates[g.binding];
      std::int64_t listed = 0;
      const TimeOrder* order = list != nullptr ? s_.index->order(list) : nullptr;
      if (order != nullptr && g.window >= 0) {
        const auto [lo, hi] = entries(list, 0, at + 1);
        listed = static_cast<std::int64_t>(order->count(lo, hi, ts_[at], g.window));
      } else if (list != nullptr) {
        window_ranges(at, g.window, [&](std::size_t lo, std::size_t hi) {
          listed += std::lower_bound(list->begin(), list->end(), hi) - std::lower_bound(list->begin(), list->end(), lo);
          return false;
        });
      }
      return Value::long_(listed);
    }
    std::int64_t count = 0;
    __int128 total = 0;
    std::unordered_set<std::string> seen;
    std::size_t driver = g.driver;
    for (std::size_t d : g.conjuncts) {
      if (driver == none) {
        driver = d;
        continue;
      }
      const Positions* list = s_.candidates[d];
      const Positions* best = s_.candidates[driver];
      if (best == nullptr) break;  // nothing listed: nothing to visit
      if (list == nullptr || list->size() < best->size()) driver = d;
    }
    scan(at, g.window, 0, driver, [&](std::size_t j) {
      // A joined body leaves its predicate's variables in the frame, as a match does.
      if (binding != nullptr && !g.joined ? !matches(g.binding, j, driver == g.binding) : !holds(g.body, j)) return false;
      // A kept body answers from its entry, binding nothing: its predicate binds them again.
      if (!g.reach.empty()) {
        (void)matches(g.binding, reached(g, j), false);
      } else if (g.joined && p_.nodes[g.body].kept != none) {
        (void)matches(g.binding, j, false);
      }
      if (!g.per_position) {
        std::string key;
        for (const Source& source : g.projection) {
          if (source.kind == Source::Kind::Var) key += domain_key(*s_.vars[binding->base + source.var]) + '\x1F';
        }
        if (!seen.insert(std::move(key)).second) return false;
      }
      ++count;
      if (g.summed != none) {
        const Source& source = g.projection[g.summed];
        if (source.kind == Source::Kind::Timepoint) {
          total += static_cast<std::int64_t>(j);
        } else if (const auto* n = s_.vars[binding->base + source.var]->get_if<std::int64_t>()) {
          total += *n;
        }
      }
      return false;
    }, /*any_order=*/true);
    if (!g.sum) return Value::long_(count);
    return Value::long_(saturated(total));
  }

  // A keyed-reach aggregate by a walk of its window: at each position where the body holds, its
  // rows (`keyed_rows`), projected; distinct per position where the for-list holds the timepoint,
  // over the window otherwise.
  Value keyed_aggregate(const Aggregate& g, std::size_t at) const {
    const Predicate& binding = p_.predicates[g.binding];
    std::int64_t count = 0;
    __int128 total = 0;
    std::unordered_set<std::string> seen;
    std::string key;
    scan(at, g.window, 0, g.driver, [&](std::size_t k) {
      if (!holds(g.body, k)) return false;
      if (g.per_position) seen.clear();
      keyed_rows(g, k, [&](std::size_t) {
        key.clear();
        for (const Source& source : g.projection) {
          if (source.kind == Source::Kind::Var) key += domain_key(*s_.vars[binding.base + source.var]) + '\x1F';
        }
        if (!seen.insert(key).second) return;
        ++count;
        if (g.summed == none) return;
        const Source& source = g.projection[g.summed];
        if (source.kind == Source::Kind::Timepoint) {
          total += static_cast<std::int64_t>(k);
        } else if (const auto* n = s_.vars[binding.base + source.var]->get_if<std::int64_t>()) {
          total += *n;
        }
      });
      return false;
    }, /*any_order=*/true);
    return Value::long_(g.sum ? saturated(total) : count);
  }

  bool compare(const Node& n, std::size_t at) const {
    std::optional<Value> left_agg, right_agg;
    const Value* left = operand(n.lhs, at, left_agg);
    const Value* right = operand(n.rhs, at, right_agg);
    return interpreter::eval::compare_values(left, n.cmp, right);
  }
  const Value* operand(const Operand& o, std::size_t at, std::optional<Value>& computed) const {
    if (o.var) return s_.vars[o.index];
    if (!o.aggregate) return s_.values[o.index];
    computed = aggregate(p_.aggregates[o.index], at);
    return &*computed;
  }
};

// Marks the nodes of one compiled condition, [first, end) of the program's (children before
// parents), that are kept decided: an operand of a `formerly`, `previous` or `since` (keyed or
// not) whose value at a position depends on the events up to it, on request values and on
// variables bound outside it (each a part of its entry's key), aggregates included, where deciding
// it afresh would walk the history: it holds a temporal operator itself, or it is searched for in
// a window and no index list alone decides it (a `previous`'s operand is decided at one position,
// so only the first), or an aggregate counts, sums or tallies the positions where it holds. Each
// such node's value at a past position is then decided once and kept, so nesting costs no walk
// per level; one that holds only at one predicate's listed positions is decided at those alone.
void mark_kept(Program& p, std::size_t first, std::size_t first_aggregate) {
  const std::size_t end = p.nodes.size();
  std::vector<char> closed(end - first, 0), temporal(end - first, 0);
  std::vector<std::vector<std::size_t>> reads(end - first), slots(end - first);
  auto local = [&](std::size_t node) { return node - first; };
  for (std::size_t i = first; i < end; ++i) {
    const Node& n = p.nodes[i];
    bool is_closed = true, is_temporal = false;
    std::vector<std::size_t>& r = reads[local(i)];
    std::vector<std::size_t>& v = slots[local(i)];
    switch (n.op) {
      case Op::True: break;
      case Op::Pred:
      case Op::Bind:
        for (const Arg& arg : p.predicates[n.a].args) {
          if (arg.kind == Arg::Kind::Outer) v.push_back(arg.slot);
          if (arg.kind == Arg::Kind::Constant) r.push_back(arg.slot);
          if (arg.kind == Arg::Kind::Var && arg.filter != none) r.push_back(arg.filter);
        }
        if (n.op == Op::Bind) {
          // Its right operand reads the predicate's own variables as it binds them.
          const Predicate& pred = p.predicates[n.a];
          const std::size_t b = n.b;
          if (b < first || b >= i || !closed[local(b)]) {
            is_closed = false;
            break;
          }
          is_temporal = temporal[local(b)];
          r.insert(r.end(), reads[local(b)].begin(), reads[local(b)].end());
          for (std::size_t slot : slots[local(b)]) {
            if (slot < pred.base || slot >= pred.base + pred.vars.size()) v.push_back(slot);
          }
        }
        break;
      case Op::Cmp:
        for (const Operand* o : {&n.lhs, &n.rhs}) {
          if (o->var) {
            v.push_back(o->index);
          } else if (!o->aggregate) {
            r.push_back(o->index);
          } else if (const std::size_t body = p.aggregates[o->index].body; body >= first && body < i && closed[local(body)]) {
            // An aggregate at a position counts positions up to it alone: its value there is
            // settled once the position is, as its body's is.
            r.insert(r.end(), reads[local(body)].begin(), reads[local(body)].end());
            v.insert(v.end(), slots[local(body)].begin(), slots[local(body)].end());
            // A count bound by an inner window keeps an entry that only moves forward: decided
            // once per position, in order, wherever an operator reads it.
            if (p.aggregates[o->index].inner_s != none) is_temporal = true;
          } else {
            is_closed = false;
          }
        }
        break;
      case Op::And:
      case Op::Or:
      case Op::Not:
        break;
      case Op::Formerly:
      case Op::Previous:
      case Op::Since:
      case Op::KeyPrevious:
      case Op::KeySince:
      case Op::PastJoin:
        is_temporal = true;
        break;
      default: is_closed = false;
    }
    // Only the kinds above have nodes for children (a predicate's `a` numbers the predicate).
    const bool has_children = is_closed && n.op != Op::Pred && n.op != Op::Bind && n.op != Op::True && n.op != Op::Cmp;
    for (std::size_t child : {n.a, n.b, n.c}) {
      if (child == none || !has_children) continue;
      is_closed = is_closed && closed[local(child)];
      is_temporal = is_temporal || temporal[local(child)];
      r.insert(r.end(), reads[local(child)].begin(), reads[local(child)].end());
      v.insert(v.end(), slots[local(child)].begin(), slots[local(child)].end());
    }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    // Literals read the same at every decision: the memo's key needs none.
    std::erase_if(r, [&](std::size_t k) { return p.constants[k].kind == Constant::Kind::Literal; });
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    closed[local(i)] = is_closed;
    temporal[local(i)] = is_temporal;
  }
  // A predicate whose index list alone decides it is found by one search of that list; any other
  // operand searched for would be visited at each candidate position in the window.
  auto exact = [&](const Node& c) { return c.op == Op::Pred && p.predicates[c.a].exact(); };
  auto keep = [&](std::size_t child, bool searched) {
    if (child == none || !closed[local(child)]) return;
    Node& c = p.nodes[child];
    if (c.kept != none || !(temporal[local(child)] || (searched && !exact(c)))) return;
    c.kept = p.kept_nodes++;
    c.kept_constants = reads[local(child)];
    c.kept_slots = slots[local(child)];
  };
  // A count of the positions where a body holds (one row per position: no predicate binds two
  // values at one event, and a joined body projects its predicate's alone), unless its
  // predicate's list alone answers: the body kept, so the count reads its running counts, not a
  // walk.
  for (std::size_t g = first_aggregate; g < p.aggregates.size(); ++g) {
    Aggregate& agg = p.aggregates[g];
    if (agg.sum || !agg.per_position || agg.body < first || !closed[local(agg.body)]) continue;
    if (agg.binding != none && !agg.joined && p.predicates[agg.binding].exact()) continue;
    // A keyed reach has several rows at a position where the for-list names more than it.
    if (agg.keyed_reach != none && std::any_of(agg.projection.begin(), agg.projection.end(), [](const Source& s) {
          return s.kind == Source::Kind::Var;
        })) {
      continue;
    }
    Node& body = p.nodes[agg.body];
    if (body.kept == none) {
      body.kept = p.kept_nodes++;
      body.kept_constants = reads[local(agg.body)];
      body.kept_slots = slots[local(agg.body)];
    }
    agg.counted = true;
  }
  // A sum with one row per position, or a count of one variable's distinct values, over a body
  // no index list answers for (a compound one, or a predicate with more than its key and the
  // variable): the body kept with a tally of the variable's value where it holds.
  for (std::size_t g = first_aggregate; g < p.aggregates.size(); ++g) {
    Aggregate& agg = p.aggregates[g];
    if (agg.kept != none || agg.counted || agg.binding == none || agg.body < first || !closed[local(agg.body)]) continue;
    auto is_var = [](const Source& s) { return s.kind == Source::Kind::Var; };
    std::size_t var = none;
    if (agg.sum && agg.per_position && agg.summed != none && is_var(agg.projection[agg.summed]) &&
        (agg.keyed_reach == none || std::count_if(agg.projection.begin(), agg.projection.end(), is_var) == 1)) {
      var = agg.projection[agg.summed].var;
    } else if (!agg.sum && !agg.per_position && std::count_if(agg.projection.begin(), agg.projection.end(), is_var) == 1) {
      var = std::find_if(agg.projection.begin(), agg.projection.end(), is_var)->var;
    } else {
      continue;
    }
    const Predicate& pred = p.predicates[agg.binding];
    auto arg = std::find_if(pred.args.begin(), pred.args.end(),
                            [&](const Arg& a) { return a.kind == Arg::Kind::Var && a.slot == var; });
    Node& body = p.nodes[agg.body];
    if (arg == pred.args.end() || body.tally != none) continue;
    if (body.kept == none) {
      body.kept = p.kept_nodes++;
      body.kept_constants = reads[local(agg.body)];
      body.kept_slots = slots[local(agg.body)];
    }
    body.tally = g;
    agg.tallied = arg->path;
  }
  // A distinct count bound by an inner window decides S at each position once, in order.
  for (std::size_t g = first_aggregate; g < p.aggregates.size(); ++g) {
    if (p.aggregates[g].inner_s != none && p.aggregates[g].inner_s >= first) keep(p.aggregates[g].inner_s, true);
  }
  for (std::size_t i = first; i < end; ++i) {
    const Node& n = p.nodes[i];
    switch (n.op) {
      case Op::Previous: keep(n.a, false); break;
      case Op::Formerly:
      case Op::KeyPrevious:
        keep(n.a, true);
        keep(n.b, true);
        break;
      case Op::Since:
      case Op::KeySince:
        keep(n.a, false);
        keep(n.b, true);
        keep(n.c, true);
        break;
      default: break;
    }
  }
}

// Finds, for each kept node and each since keeping a failure log per request values, the request
// values its entries may defer on (`Deferral`): those its subtree reads only as the key of a
// predicate's index list. A subtree holding anything else that could read one (a bound variable, an
// aggregate, a join) defers on nothing.
void mark_deferrals(Program& p, std::size_t first) {
  const std::size_t end = p.nodes.size();
  auto local = [&](std::size_t node) { return node - first; };
  std::vector<std::size_t> low(end - first);
  std::vector<char> plain(end - first, 0);
  for (std::size_t i = first; i < end; ++i) {
    const Node& n = p.nodes[i];
    bool ok = true, leaf = false;
    std::size_t lo = i;
    switch (n.op) {
      case Op::True:
      case Op::Pred: leaf = true; break;
      case Op::Cmp:
        leaf = true;
        for (const Operand* o : {&n.lhs, &n.rhs}) {
          if (o->var) ok = false;
          if (!o->aggregate) continue;
          // An aggregate's body below the first position of a key's lists fails there as it does
          // without the key, so the aggregate's value there is the same too.
          const std::size_t body = p.aggregates[o->index].body;
          if (body < first || body >= i || !plain[local(body)]) {
            ok = false;
          } else {
            lo = std::min(lo, low[local(body)]);
          }
        }
        break;
      case Op::And:
      case Op::Or:
      case Op::Not:
      case Op::Bind:
      case Op::Formerly:
      case Op::Previous:
      case Op::Since:
      case Op::KeyPrevious:
      case Op::KeySince:
      case Op::PastJoin: break;  // its sides `a` and `b`
      default: ok = false;
    }
    for (std::size_t child : {n.a, n.b, n.c}) {
      if (leaf || child == none || (n.op == Op::Bind && child == n.a)) continue;  // a Bind's `a` is its predicate
      if (child < first || child >= i) {
        ok = false;
        continue;
      }
      lo = std::min(lo, low[local(child)]);
      ok = ok && plain[local(child)];
    }
    low[local(i)] = lo;
    // Children are added before their parent, so the subtree lies in the run of nodes from its
    // least one up to it (a node shared by several parents included); the run may hold others.
    plain[local(i)] = ok;
  }
  auto in_array = [&](std::size_t k) {
    return std::any_of(p.constants.begin(), p.constants.end(), [&](const Constant& c) {
      return std::find(c.items.begin(), c.items.end(), k) != c.items.end();
    });
  };
  auto defer = [&](std::size_t node, std::vector<std::size_t> constants) {
    if (constants.empty() || !plain[local(node)]) return;
    Deferral d;
    d.first_node = low[local(node)];
    for (std::size_t k : constants) {
      if (p.constants[k].kind != Constant::Kind::Request || in_array(k)) continue;
      Deferral::Deferrable e{k, {}};
      // One read per index list: predicates alike (a wide body repeats one) read the same list,
      // whose first event is asked once per decision, not once per predicate.
      std::unordered_set<std::size_t> lists;
      auto read = [&](std::size_t predicate, bool alt) {
        const Predicate& pred = p.predicates[predicate];
        if (lists.insert(alt ? pred.alt_spec : pred.spec).second) e.reads.push_back({predicate, alt});
      };
      bool ok = true;
      for (std::size_t j = d.first_node; j <= node && ok; ++j) {
        const Node& m = p.nodes[j];
        auto compared = [&](const Operand& o) { return !o.aggregate && !o.var && o.index == k; };
        if (m.op == Op::Cmp && (compared(m.lhs) || compared(m.rhs))) ok = false;
        if (m.op != Op::Pred && m.op != Op::Bind) continue;
        const Predicate& pred = p.predicates[m.a];
        for (std::size_t a = 0; a < pred.args.size(); ++a) {
          const Arg& arg = pred.args[a];
          if (arg.kind == Arg::Kind::Var && arg.filter == k) ok = false;
          if (arg.kind != Arg::Kind::Constant || arg.slot != k) continue;
          if (a == pred.key_arg) {
            read(m.a, false);
          } else if (a == pred.alt_key_arg) {
            read(m.a, true);
          } else {
            ok = false;
          }
        }
      }
      if (ok && !e.reads.empty()) d.constants.push_back(std::move(e));
    }
    if (d.constants.empty()) return;
    p.nodes[node].deferral = p.deferrals.size();
    p.deferrals.push_back(std::move(d));
  };
  for (std::size_t i = first; i < end; ++i) {
    const Node& n = p.nodes[i];
    std::vector<std::size_t> constants = n.kept_constants;
    constants.insert(constants.end(), n.keyed.begin(), n.keyed.end());
    if (n.op == Op::PastJoin) {
      const std::vector<std::size_t>& read = p.past_joins[n.slot].keyed;
      constants.insert(constants.end(), read.begin(), read.end());
    }
    std::sort(constants.begin(), constants.end());
    constants.erase(std::unique(constants.begin(), constants.end()), constants.end());
    defer(i, std::move(constants));
    if (n.op != Op::PastJoin) continue;
    // A join keeps entries only where each request value its sides read, other than a scope
    // entry, is one its entries defer on.
    PastJoin& j = p.past_joins[n.slot];
    const Deferral* d = n.deferral == none ? nullptr : &p.deferrals[n.deferral];
    for (std::size_t k : j.keyed) {
      if (p.constants[k].key.starts_with('@')) continue;
      if (d == nullptr || std::none_of(d->constants.begin(), d->constants.end(),
                                       [&](const Deferral::Deferrable& e) { return e.constant == k; })) {
        j.kept = false;
      }
    }
  }
}

}  // namespace

CompiledConditions::CompiledConditions() : program_(std::make_shared<const Program>()) {}

CompiledConditions::CompiledConditions(std::span<const ast::Condition* const> conditions, SignatureTable& signatures) {
  auto program = std::make_shared<Program>();
  std::vector<ast::TopPart> parts;
  for (const ast::Condition* condition : conditions) {
    // A condition that cannot be compiled leaves no trace (its index specs included): roll back
    // what it added.
    const std::size_t constants = program->constants.size(), predicates = program->predicates.size(),
                      nodes = program->nodes.size(), aggregates = program->aggregates.size(),
                      first = program->parts.size();
    // Specs are also extended in place (the paths kept beside their lists): kept whole.
    std::vector<IndexSpec> specs = program->specs;
    // Each part is decided in the condition's environment, binding nothing for another, so each
    // is compiled as a condition of its own; parts decided one at a time share the frame's slots.
    ast::top_parts(*condition, parts);
    bool whole = true;
    for (const ast::TopPart& part : parts) {
      // A part whose window bodies could be read with their binding predicate first and that is
      // not compiled as written is compiled so read, on a copy (the tree is the caller's): as
      // written it stays whenever it compiles, no deeper (the regrouped chain nests a level more).
      // The copy shares every subtree it does not change, and both readings share the checks'
      // answers kept per node (and the nodes the compiler rebuilds, which those answers name).
      const bool retry = could_regroup_any(*part.node);
      CompileScratch scratch;
      // Room for the part's nodes, grown geometrically (parts are many where a chain is long).
      const std::size_t room = program->nodes.size() + condition_count(*part.node, 1u << 22);
      if (room > program->nodes.capacity()) program->nodes.reserve(std::max(room, 2 * program->nodes.capacity()));
      struct Mark {
        std::size_t constants, predicates, nodes, aggregates;
        std::vector<IndexSpec> specs;
      };
      std::optional<Mark> mark;
      if (retry) {
        mark = Mark{program->constants.size(), program->predicates.size(), program->nodes.size(),
                    program->aggregates.size(), program->specs};
      }
      std::optional<ast::Box<ast::Condition>> regrouped;
      std::optional<std::size_t> node;
      std::size_t frame = 0;
      for (const bool again : {false, true}) {
        if (again) {
          if (!retry) break;
          // Nothing regrouped: the same tree fails the same way.
          if (!(regrouped = Regrouper(scratch.checks).condition(*part.node, 0, {}))) break;
          program->constants.resize(mark->constants);
          program->predicates.resize(mark->predicates);
          program->nodes.resize(mark->nodes);
          program->aggregates.resize(mark->aggregates);
          program->specs = mark->specs;
        }
        Compiler compiler(*program, signatures, scratch);
        node = compiler.condition(again ? **regrouped : *part.node, 0);
        frame = compiler.frame_size();
        if (node) break;
      }
      if (!node) {
        whole = false;
        break;
      }
      program->frame_size = std::max(program->frame_size, frame);
      program->parts.push_back({*node, part.negated});
    }
    if (whole) {
      mark_kept(*program, nodes, aggregates);
      mark_deferrals(*program, nodes);
      program->roots.push_back({first, parts.size()});
    } else {
      program->constants.resize(constants);
      program->predicates.resize(predicates);
      program->nodes.resize(nodes);
      program->aggregates.resize(aggregates);
      program->specs = std::move(specs);
      program->parts.resize(first);
      program->roots.push_back({});
    }
  }
  program_ = std::move(program);
}

std::span<const IndexSpec> CompiledConditions::specs() const { return program_->specs; }

bool CompiledConditions::compiled(std::size_t n) const {
  return n < program_->roots.size() && program_->roots[n].first != none;
}

void CompiledConditions::begin(Evaluation& evaluation, interpreter::eval::History history,
                               const HistoryIndex& index, Memo& memo) const {
  State& state = evaluation.state();
  state.history = history;
  state.index = &index;
  state.memo = &memo;
  state.current = history.size() - 1;
  const Event& current = *history.full(state.current);
  const Program& p = *program_;
  state.owned.assign(p.constants.size(), std::nullopt);
  state.values.assign(p.constants.size(), nullptr);
  for (std::size_t k = 0; k < p.constants.size(); ++k) {
    const Constant& c = p.constants[k];
    switch (c.kind) {
      case Constant::Kind::Literal: state.values[k] = &c.literal; break;
      case Constant::Kind::Request:
        state.values[k] = interpreter::eval::request_value_in_event(current, c.key);
        if (state.values[k] == nullptr) state.owned[k] = interpreter::eval::request_value(current, c.key);
        break;
      case Constant::Kind::Array: {
        Value::Set items;
        bool whole = true;
        for (std::size_t item : c.items) {
          if (state.values[item] == nullptr) {
            whole = false;
            break;
          }
          items.push_back(*state.values[item]);
        }
        if (whole) state.owned[k] = Value::set(std::move(items));
        break;
      }
      case Constant::Kind::Absent: break;
    }
    if (state.owned[k]) state.values[k] = &*state.owned[k];
  }
  // The current event is the last the index took in: where its own field is domain-equal to the
  // key, the list it joined then is the key's list, and the key need not be written again.
  const bool current_indexed = index.size() == history.size();
  state.candidates.assign(p.predicates.size(), nullptr);
  state.key_args.assign(p.predicates.size(), none);
  auto list = [&](std::size_t spec, const Value& key) {
    const HistoryIndex::Joined joined = current_indexed ? index.last_joined(spec) : HistoryIndex::Joined{};
    return joined.field != nullptr && domain_equal(key, *joined.field) ? joined.list
                                                                        : index.positions(spec, domain_key(key));
  };
  for (std::size_t k = 0; k < p.predicates.size(); ++k) {
    const Predicate& pred = p.predicates[k];
    state.key_args[k] = pred.key_arg;
    if (pred.key_arg == none) {
      state.candidates[k] = &index.positions(pred.spec);
    } else if (pred.args[pred.key_arg].kind == Arg::Kind::Outer) {
      continue;  // looked up where the Bind binding the key matches
    } else if (const Value* key = state.values[pred.args[pred.key_arg].key_constant()]) {
      state.candidates[k] = list(pred.spec, *key);
      const Value* alt = pred.alt_key_arg != none ? state.values[pred.args[pred.alt_key_arg].key_constant()] : nullptr;
      if (alt != nullptr && state.candidates[k] != nullptr) {
        // Every match lies in both lists: the shorter one is read.
        const Positions* other = list(pred.alt_spec, *alt);
        if (other == nullptr || other->size() < state.candidates[k]->size()) {
          state.candidates[k] = other;
          state.key_args[k] = pred.alt_key_arg;
        }
      }
    }
  }
  state.vars.assign(p.frame_size, nullptr);
  state.truths.assign(p.kept_nodes, nullptr);
  state.truths_deferred.assign(p.kept_nodes, Memo::no_deferral);
  state.logs.assign(p.nodes.size(), nullptr);
  state.logs_deferred.assign(p.nodes.size(), Memo::no_deferral);
  state.constant_keys.assign(p.constants.size(), std::string());
  state.constant_key_written.assign(p.constants.size(), 0);
  state.decoded_vars.assign(p.frame_size, std::nullopt);
  state.passing_truths.clear();
  state.passing_logs.clear();
}

bool CompiledConditions::holds(Evaluation& evaluation, std::size_t n) const {
  State& state = evaluation.state();
  const Decider decider(*program_, state);
  const Program::Root& root = program_->roots[n];
  for (std::size_t k = root.first; k < root.first + root.count; ++k) {
    const Program::Part& part = program_->parts[k];
    if (decider.holds(part.node, state.current) == part.negated) return false;
  }
  return true;
}

CompiledConditions::Evaluation::Evaluation() {
  static_assert(sizeof(State) <= state_size && alignof(State) <= alignof(std::max_align_t));
  new (storage_) State;  // default-initialised: no zero fill of the in-place tables
}
CompiledConditions::Evaluation::~Evaluation() { state().~State(); }
CompiledConditions::Evaluation::State& CompiledConditions::Evaluation::state() {
  return *std::launder(reinterpret_cast<State*>(storage_));
}

}  // namespace vestrin_language::engine
