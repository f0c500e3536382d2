// Conditions over the history: `eval_condition`, `match_occurrences` and `resolve_term_at` call
// one another along the condition tree, one recursion step per nesting level, each step asking
// the stack guard first. A chain of `&&` or `||` and a run of `!` are one level: their links are
// taken by a loop, in the order and with the environments the recursion over them would use.
#include <algorithm>
#include <limits>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/work_stack.h"
#include "row_set.h"
#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::interpreter::eval {

namespace kernel = orvane_policy_core::kernel;

namespace {

using Rows = std::vector<BindingRow>;

std::unexpected<InternalError> too_deep() {
  return std::unexpected(InternalError(std::string(kernel::recursion_limit_message)));
}

std::unexpected<InternalError> past_the_end(std::string_view who, std::size_t index, std::size_t size) {
  return std::unexpected(InternalError(std::string(who) + ": index " + std::to_string(index) +
                                       " is past the end of a history of " + std::to_string(size)));
}

Env with_row(const Env& env, const BindingRow& row) {
  Env copy = env;
  for (const auto& [name, value] : row) copy.insert_or_assign(name, value);
  return copy;
}

Env without(const Env& env, std::string_view name) {
  Env copy = env;
  if (auto it = copy.find(name); it != copy.end()) copy.erase(it);
  return copy;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

const std::string* unbound_var(const Env& env, const ast::Term& term) {
  const auto* var = std::get_if<ast::Var>(&term.kind);
  return var != nullptr && !env.contains(var->name) ? &var->name : nullptr;
}

// Does A hold at every position k + 1 .. i (ascending, stopping at the first that fails)?
InternalResult<bool> holds_after(History h, std::size_t k, std::size_t i, const Env& env, const ast::Condition& a) {
  for (std::size_t m = k + 1; m <= i; ++m) {
    auto holds = eval_condition(h, m, env, a);
    if (!holds || !*holds) return holds;
  }
  return true;
}

// Whether the condition has a row at `at`: what `exists` and the counts of the expanded forms
// ask of their parts.
InternalResult<bool> has_row(History h, std::size_t at, const Env& env, const ast::Condition& c) {
  auto rows = match_occurrences(h, at, env, c);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return !rows->empty();
}

// The keyed `previous` and `since` (relativization's nodes), decided as their expanded forms
// (`event_schema::expand_keyed`) are, without writing them out. For a keyed `previous` at i: the
// rows b of G at each j < i within the window, ascending, where no position k with j < k < i
// within the window belongs to the key; for a keyed `since`: the rows b of G at each j <= i within
// the window where L has a row under b at every k with j < k <= i within the window that belongs
// to the key. Both deduplicated, as the expanded form's `exists` does. The expanded form tests
// the first part again with b bound (its second copy of `formerly within W (G && tp(tj))`); where
// G, given its own row back, has none at j (a G reading a variable before it binds it), that
// copy fails, and with it the test of the keys between, so b is kept. `first` stops at the first
// row: all `eval_condition` needs.
InternalResult<Rows> keyed_rows(History h, std::size_t i, const Env& env, const ast::Condition* left,
                                const ast::WithinSpec& window, const ast::Condition& guarded,
                                const ast::Condition& key, bool first) {
  auto within = window.interval();
  if (!within) return std::unexpected(std::move(within.error()));
  const bool since = left != nullptr;
  if (!since && i == 0) return Rows{};
  // The positions within the window that belong to the key: after j up to i (since), or the
  // latest one before i (previous). The key test reads request values only, never b.
  std::vector<unsigned char> of_key(i + 1, 0);
  std::optional<std::size_t> latest;
  for (std::size_t k = since ? i + 1 : i; k-- > 0;) {
    if (!in_window(h, i, k, *within)) continue;
    auto held = has_row(h, k, env, key);
    if (!held) return std::unexpected(std::move(held.error()));
    of_key[k] = *held;
    if (*held && !since) {
      latest = k;
      break;
    }
  }
  RowSet out;
  for (std::size_t j = 0; since ? j <= i : j < i; ++j) {
    if (!in_window(h, i, j, *within)) continue;
    auto rows = match_occurrences(h, j, env, guarded);
    if (!rows) return rows;
    for (BindingRow& b : *rows) {
      bool kept = true;
      const Env bound = with_row(env, b);
      if (!since) {
        kept = !latest || *latest <= j;
      } else {
        for (std::size_t k = j + 1; k <= i && kept; ++k) {
          if (!of_key[k]) continue;
          auto held = has_row(h, k, bound, *left);
          if (!held) return std::unexpected(std::move(held.error()));
          kept = *held;
        }
      }
      if (!kept) {
        auto again = has_row(h, j, bound, guarded);
        if (!again) return std::unexpected(std::move(again.error()));
        kept = !*again;
      }
      if (kept && out.insert(std::move(b)) && first) return std::move(out).take();
    }
  }
  return std::move(out).take();
}

InternalResult<bool> compare(const Env& env, History h, std::size_t i, const ast::Comparison& cmp) {
  auto left = resolve_term_at(env, h, i, cmp.lhs);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = resolve_term_at(env, h, i, cmp.rhs);
  if (!right) return std::unexpected(std::move(right.error()));
  return compare_values(*left ? &**left : nullptr, cmp.op, *right ? &**right : nullptr);
}

// The operands of a chain after its first, to be taken in reading order; a short chain's stay in
// place, so deciding one allocates nothing.
using Operands = orvane_policy_core::kernel::WorkStack<const ast::Condition*, 8>;

// The first operand of the chain of `K` that `c` heads (down its left spine), the others pushed
// on `rest` so that they pop in reading order.
template <class K>
const ast::Condition& spine(const ast::Condition& c, Operands& rest) {
  const ast::Condition* at = &c;
  while (const auto* link = std::get_if<K>(&at->kind)) {
    rest.push(link->right.get());
    at = link->left.get();
  }
  return *at;
}

// ---- eval_condition, one case per kind ----

struct Decide {
  History h;
  std::size_t i;
  const Env& env;
  const ast::Condition& whole;

  // `a && b && c` is `(a && b) && c`: the bottom link first, then each operand above it in the
  // outer environment (only a predicate directly left of an operand binds for it), stopping at
  // the first that fails.
  InternalResult<bool> operator()(const ast::And&) const {
    Operands rest;
    const ast::Condition& first = spine<ast::And>(whole, rest);
    InternalResult<bool> out = link(first, *rest.pop());
    while (out && *out && !rest.empty()) out = eval_condition(h, i, env, *rest.pop());
    return out;
  }
  InternalResult<bool> operator()(const ast::Or&) const {
    Operands rest;
    InternalResult<bool> out = eval_condition(h, i, env, spine<ast::Or>(whole, rest));
    while (out && !*out && !rest.empty()) out = eval_condition(h, i, env, *rest.pop());
    return out;
  }
  InternalResult<bool> operator()(const ast::Not&) const {
    const auto [body, run] = ast::under_negations(whole);
    auto held = eval_condition(h, i, env, *body);
    if (!held) return held;
    return *held != (run % 2 == 1);
  }
  // One `left && right`.
  InternalResult<bool> link(const ast::Condition& left, const ast::Condition& right) const {
    if (const auto* pred = std::get_if<ast::Predicate>(&left.kind)) {
      // A predicate on the left binds its variables for the right operand.
      auto match = match_predicate(h, i, env, *pred);
      if (!match) return std::unexpected(std::move(match.error()));
      if (!*match) return false;
      Env inner = env;
      for (auto& [name, value] : **match) inner.insert_or_assign(name, std::move(value));
      return eval_condition(h, i, inner, right);
    }
    auto held = eval_condition(h, i, env, left);
    if (!held || !*held) return held;
    return eval_condition(h, i, env, right);
  }
  InternalResult<bool> operator()(const ast::Formerly& c) const {
    auto within = c.within.interval();
    if (!within) return std::unexpected(std::move(within.error()));
    for (std::size_t j = i + 1; j-- > 0;) {
      if (!in_window(h, i, j, *within)) continue;
      auto body = eval_condition(h, j, env, *c.body);
      if (!body || *body) return body;
    }
    return false;
  }
  InternalResult<bool> operator()(const ast::Previous& c) const {
    if (const ast::Condition* key = ast::key_of(c)) return keyed(nullptr, c.within, *c.body, *key);
    auto within = c.within.interval();
    if (!within) return std::unexpected(std::move(within.error()));
    if (i == 0 || !in_window(h, i, i - 1, *within)) return false;
    return eval_condition(h, i - 1, env, *c.body);
  }
  InternalResult<bool> keyed(const ast::Condition* left, const ast::WithinSpec& within, const ast::Condition& guarded,
                             const ast::Condition& key) const {
    auto rows = keyed_rows(h, i, env, left, within, guarded, key, true);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return !rows->empty();
  }
  InternalResult<bool> operator()(const ast::Since& c) const {
    if (const ast::Condition* key = ast::key_of(c)) return keyed(c.left.get(), c.within, *c.anchor, *key);
    auto within = c.within.interval();
    if (!within) return std::unexpected(std::move(within.error()));
    for (std::size_t k = i + 1; k-- > 0;) {
      if (!in_window(h, i, k, *within)) continue;
      auto anchor = eval_condition(h, k, env, *c.anchor);
      if (!anchor) return anchor;
      if (!*anchor) continue;
      auto held = holds_after(h, k, i, env, *c.left);
      if (!held || *held) return held;
    }
    return false;
  }
  InternalResult<bool> operator()(const ast::Predicate& c) const {
    auto match = match_predicate(h, i, env, c);
    if (!match) return std::unexpected(std::move(match.error()));
    return match->has_value();
  }
  InternalResult<bool> operator()(const ast::Comparison& c) const { return compare(env, h, i, c); }
  InternalResult<bool> operator()(const ast::Exists& c) const {
    auto name = c.binder.slot.name();
    if (!name) return std::unexpected(std::move(name.error()));
    auto rows = match_occurrences(h, i, without(env, *name), *c.body);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return !rows->empty();
  }
  InternalResult<bool> operator()(const ast::Tp& c) const {
    auto name = c.binder.name();
    if (!name) return std::unexpected(std::move(name.error()));
    auto bound = env.find(*name);
    return bound == env.end() || bound->second.dom_eq(Value::long_(static_cast<std::int64_t>(i)));
  }
  InternalResult<bool> operator()(const ast::Call& c) const {
    return std::unexpected(InternalError("eval reached unresolved macro call `" + c.name + "` — expansion did not run"));
  }
  InternalResult<bool> operator()(const ast::Sigil& c) const {
    return std::unexpected(InternalError("eval reached unresolved condition sigil `" +
                                         std::string(c.is_binder ? "$" : "?") + c.name +
                                         "` — expansion did not run"));
  }
  InternalResult<bool> operator()(const ast::Refined&) const {
    return std::unexpected(InternalError("eval reached an unfolded field-injection refinement — expansion did not run"));
  }
};

// ---- match_occurrences, one case per kind ----

// One empty row when the condition holds, none otherwise.
InternalResult<Rows> rows_of_test(History h, std::size_t i, const Env& env, const ast::Condition& whole) {
  auto holds = eval_condition(h, i, env, whole);
  if (!holds) return std::unexpected(std::move(holds.error()));
  return *holds ? Rows{BindingRow{}} : Rows{};
}

struct Enumerate {
  History h;
  std::size_t i;
  const Env& env;
  const ast::Condition& whole;

  // The rows of `a && b && c` are those of `(a && b) && c`: each operand's rows found under each
  // row of the operands left of it, joined where consistent, one operand after the other.
  InternalResult<Rows> operator()(const ast::And&) const {
    Operands rest;
    auto lefts = match_occurrences(h, i, env, spine<ast::And>(whole, rest));
    while (lefts && !rest.empty()) lefts = joined(std::move(*lefts), *rest.pop());
    return lefts;
  }
  InternalResult<Rows> joined(Rows lefts, const ast::Condition& right) const {
    Rows out;
    for (const BindingRow& a : lefts) {
      auto rights = match_occurrences(h, i, with_row(env, a), right);
      if (!rights) return rights;
      for (const BindingRow& b : *rights) {
        BindingRow combined = a;
        bool consistent = true;
        for (const auto& [name, value] : b) {
          auto same = std::find_if(combined.begin(), combined.end(), [&](const auto& p) { return p.first == name; });
          if (same == combined.end()) {
            combined.emplace_back(name, value);
          } else if (!same->second.dom_eq(value)) {
            consistent = false;
            break;
          }
        }
        if (consistent) out.push_back(std::move(combined));
      }
    }
    return out;
  }
  // Left rows stay as they come, duplicates included; a row of each operand to the right joins
  // unless already listed.
  InternalResult<Rows> operator()(const ast::Or&) const {
    Operands rest;
    auto first = match_occurrences(h, i, env, spine<ast::Or>(whole, rest));
    if (!first) return first;
    Rows out = std::move(*first);
    RowSet listed;
    for (const BindingRow& row : out) listed.insert(row);
    while (!rest.empty()) {
      auto rights = match_occurrences(h, i, env, *rest.pop());
      if (!rights) return rights;
      for (BindingRow& row : *rights) {
        if (listed.insert(row)) out.push_back(std::move(row));
      }
    }
    return out;
  }
  InternalResult<Rows> operator()(const ast::Not&) const { return rows_of_test(h, i, env, whole); }
  InternalResult<Rows> operator()(const ast::Formerly& c) const {
    auto within = c.within.interval();
    if (!within) return std::unexpected(std::move(within.error()));
    Rows out;
    for (std::size_t j = 0; j <= i; ++j) {
      if (!in_window(h, i, j, *within)) continue;
      auto rows = match_occurrences(h, j, env, *c.body);
      if (!rows) return rows;
      std::move(rows->begin(), rows->end(), std::back_inserter(out));
    }
    return out;
  }
  InternalResult<Rows> operator()(const ast::Previous& c) const {
    if (const ast::Condition* key = ast::key_of(c)) return keyed_rows(h, i, env, nullptr, c.within, *c.body, *key, false);
    auto within = c.within.interval();
    if (!within) return std::unexpected(std::move(within.error()));
    if (i == 0 || !in_window(h, i, i - 1, *within)) return Rows{};
    return match_occurrences(h, i - 1, env, *c.body);
  }
  InternalResult<Rows> operator()(const ast::Since& c) const {
    if (const ast::Condition* key = ast::key_of(c)) {
      return keyed_rows(h, i, env, c.left.get(), c.within, *c.anchor, *key, false);
    }
    auto within = c.within.interval();
    if (!within) return std::unexpected(std::move(within.error()));
    RowSet out;
    for (std::size_t k = 0; k <= i; ++k) {
      if (!in_window(h, i, k, *within)) continue;
      auto anchors = match_occurrences(h, k, env, *c.anchor);
      if (!anchors) return anchors;
      for (BindingRow& b : *anchors) {
        if (k < i) {
          auto held = holds_after(h, k, i, with_row(env, b), *c.left);
          if (!held) return std::unexpected(std::move(held.error()));
          if (!*held) continue;
        }
        out.insert(std::move(b));
      }
    }
    return std::move(out).take();
  }
  InternalResult<Rows> operator()(const ast::Predicate& c) const {
    auto match = match_predicate(h, i, env, c);
    if (!match) return std::unexpected(std::move(match.error()));
    if (!*match) return Rows{};
    BindingRow row;
    for (auto& [name, value] : **match) row.emplace_back(name, std::move(value));
    return Rows{std::move(row)};
  }
  InternalResult<Rows> operator()(const ast::Comparison& c) const {
    if (c.op != ast::CmpOp::Eq) return rows_of_test(h, i, env, whole);
    const std::string* left_var = unbound_var(env, c.lhs);
    const std::string* right_var = unbound_var(env, c.rhs);
    if (left_var != nullptr && right_var != nullptr) return Rows{};
    if (left_var == nullptr && right_var == nullptr) return rows_of_test(h, i, env, whole);
    // Exactly one side is an unbound variable: it binds to the other side's value.
    const std::string& name = left_var != nullptr ? *left_var : *right_var;
    auto other = resolve_term_at(env, h, i, left_var != nullptr ? c.rhs : c.lhs);
    if (!other) return std::unexpected(std::move(other.error()));
    if (!*other) return Rows{};
    return Rows{BindingRow{{name, std::move(**other)}}};
  }
  InternalResult<Rows> operator()(const ast::Exists& c) const {
    auto name = c.binder.slot.name();
    if (!name) return std::unexpected(std::move(name.error()));
    auto rows = match_occurrences(h, i, without(env, *name), *c.body);
    if (!rows) return rows;
    RowSet out;
    for (BindingRow& row : *rows) {
      std::erase_if(row, [&](const auto& p) { return p.first == *name; });
      out.insert(std::move(row));
    }
    return std::move(out).take();
  }
  InternalResult<Rows> operator()(const ast::Tp& c) const {
    auto name = c.binder.name();
    if (!name) return std::unexpected(std::move(name.error()));
    Value here = Value::long_(static_cast<std::int64_t>(i));
    auto bound = env.find(*name);
    if (bound != env.end() && !bound->second.dom_eq(here)) return Rows{};
    return Rows{BindingRow{{std::string(*name), std::move(here)}}};
  }
  InternalResult<Rows> operator()(const ast::Call& c) const {
    return std::unexpected(
        InternalError("match_occurrences reached unresolved macro call `" + c.name + "` — expansion did not run"));
  }
  InternalResult<Rows> operator()(const ast::Sigil& c) const {
    return std::unexpected(InternalError("match_occurrences reached unresolved condition sigil `" +
                                         std::string(c.is_binder ? "$" : "?") + c.name +
                                         "` — expansion did not run"));
  }
  InternalResult<Rows> operator()(const ast::Refined&) const {
    return std::unexpected(
        InternalError("match_occurrences reached an unfolded field-injection refinement — expansion did not run"));
  }
};

// An aggregate's value: the distinct projections of its body's rows, counted or summed.
InternalResult<std::optional<Value>> aggregate(const Env& env, History h, std::size_t i, const ast::AggExpr& agg) {
  if (const auto* call = std::get_if<ast::Call>(&agg.kind)) {
    return std::unexpected(InternalError("eval reached unresolved macro call `" + call->name + "` — expansion did not run"));
  }
  const bool is_sum = std::holds_alternative<ast::Sum>(agg.kind);
  const ast::Condition& body = is_sum ? *std::get<ast::Sum>(agg.kind).body : *std::get<ast::Count>(agg.kind).body;
  const auto& binders = is_sum ? std::get<ast::Sum>(agg.kind).binders : std::get<ast::Count>(agg.kind).binders;

  // The for-list variables are bound afresh by the body, whatever the outer env holds.
  Env inner = env;
  for (const ast::TypedBinder& binder : binders) {
    auto name = binder.slot.name();
    if (!name) return std::unexpected(std::move(name.error()));
    if (auto it = inner.find(*name); it != inner.end()) inner.erase(it);
  }
  auto rows = match_occurrences(h, i, inner, body);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto distinct = project_dedup(*rows, binders);
  if (!distinct) return std::unexpected(std::move(distinct.error()));
  if (!is_sum) return Value::long_(static_cast<std::int64_t>(distinct->size()));

  auto summed = std::get<ast::Sum>(agg.kind).bound_var.name();
  if (!summed) return std::unexpected(std::move(summed.error()));
  // Exact beyond 64 bits (a history holds fewer than 2^63 rows), clamped at the end.
  __int128 total = 0;
  for (const BindingRow& row : *distinct) {
    auto pair = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == *summed; });
    if (pair == row.end()) continue;
    if (const auto* n = pair->second.get_if<std::int64_t>()) total += *n;
  }
  total = std::clamp<__int128>(total, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  return Value::long_(static_cast<std::int64_t>(total));
}

}  // namespace

bool compare_values(const Value* left, ast::CmpOp op, const Value* right) {
  if (left == nullptr || right == nullptr) return false;
  if (op == ast::CmpOp::Eq) return left->dom_eq(*right);
  if (op == ast::CmpOp::Ne) return !left->dom_eq(*right);
  const auto* a = left->get_if<std::int64_t>();
  const auto* b = right->get_if<std::int64_t>();
  if (a == nullptr || b == nullptr) return false;
  switch (op) {
    case ast::CmpOp::Lt: return *a < *b;
    case ast::CmpOp::Le: return *a <= *b;
    case ast::CmpOp::Gt: return *a > *b;
    case ast::CmpOp::Ge: return *a >= *b;
    default: return false;
  }
}

bool in_window(History history, std::size_t i, std::size_t j, const ast::Interval& within) {
  return in_window_at(history.timestamp(i), history.timestamp(j), window_length(within));
}

std::int64_t window_length(const ast::Interval& within) {
  return saturating_mul(within.amount, ast::unit_seconds(within.unit));
}

bool in_window_at(std::int64_t now, std::int64_t then, std::int64_t length) {
  std::int64_t elapsed = saturating_sub(now, then);
  return elapsed >= 0 && elapsed <= length;
}

InternalResult<bool> eval_condition(History history, std::size_t index, const Env& env,
                                    const ast::Condition& condition) {
  if (kernel::stack_is_low()) return too_deep();
  if (index >= history.size()) return past_the_end("eval_condition", index, history.size());
  return std::visit(Decide{history, index, env, condition}, condition.kind);
}

InternalResult<std::vector<BindingRow>> match_occurrences(History history, std::size_t index, const Env& env,
                                                          const ast::Condition& condition) {
  if (kernel::stack_is_low()) return too_deep();
  if (index >= history.size()) return past_the_end("match_occurrences", index, history.size());
  return std::visit(Enumerate{history, index, env, condition}, condition.kind);
}

InternalResult<std::optional<Value>> resolve_term_at(const Env& env, History history, std::size_t index,
                                                     const ast::Term& term) {
  if (kernel::stack_is_low()) return too_deep();
  if (const auto* agg = std::get_if<ast::Agg>(&term.kind)) {
    if (index >= history.size()) return past_the_end("resolve_term_at", index, history.size());
    return aggregate(env, history, index, *agg->agg);
  }
  return resolve_term(env, term);
}

}  // namespace vestrin_language::interpreter::eval
