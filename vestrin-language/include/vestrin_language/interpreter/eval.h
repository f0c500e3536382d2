#pragma once
// The rule interpreter: decides a temporal condition at one position of an event history. This
// is the reference semantics of temporal conditions, written to be read against the language's
// definition rather than to be fast; the engine's compiled conditions
// (`engine/compiled_condition.h`) are the fast path, and their tests check them against it.
//
// Ground floor (environments, terms, predicates, projections): `request_env`, `seed_env`,
// `seed_scope_env`, `resolve_term`, `match_predicate`, `match_args`, `project_dedup`.
// Conditions over the history: `eval_condition` (does it hold?), `match_occurrences` (every way
// it holds, as binding rows), `resolve_term_at` (a comparison operand, aggregates included).
//
// Every operation is a pure function of its arguments. Questions that cannot be answered (a
// missing field, an unbound key) give no value or no match. States that the front end rules out
// (unexpanded macro forms, an aggregate outside a comparison, an index past the end of the
// history) are `InternalError` results, never aborts; so is a condition nested deeper than the
// stack allows ("recursion limit reached"), since the recursion follows the condition's nesting:
// a chain of `&&` or `||` and a run of `!` are taken by a loop, one level however long, and the
// readers and the lowering refuse trees nested past `ast::max_nesting`, so only a tree built by
// hand meets the guard.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/interpreter/event_store.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::interpreter::eval {

namespace ast = extension::temporal::ast;
using orvane_policy_core::kernel::InternalError;
using orvane_policy_core::kernel::InternalResult;
using value::Event;
using value::Value;

// The events a condition is decided over, oldest first, read through accessors: either events
// held in full, or the temporal engine's compact store (`event_store.h`: the whole store, or the
// positions of one partition's events in it), with the last event, the one decided, held in full
// beside it. A history is a view: it is never copied to be evaluated, and copying it is cheap.
class History {
 public:
  History() = default;
  // Every event in full.
  History(std::span<const Event* const> events) : events_(events.data()), size_(events.size()) {}
  template <class Events>
    requires std::convertible_to<const Events&, std::span<const Event* const>>
  History(const Events& events) : History(std::span<const Event* const>(events)) {}
  // The store's events at `positions` (null: all of them); `last`, when given, is the last of
  // them in full, or (`last_fields` false) what a decision reads of it beside its fields, which
  // are then read from the store as a past event's are.
  History(const value::EventStore& store, const std::vector<std::size_t>* positions, const Event* last,
          bool last_fields = true)
      : store_(&store),
        positions_(positions),
        last_(last),
        size_(positions != nullptr ? positions->size() : store.size()),
        last_fields_(last_fields) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int64_t timestamp(std::size_t i) const;
  // Whether the event at `i` has this action and kind.
  bool has_action(std::size_t i, std::span<const std::string> action_path, std::string_view action_id,
                  std::string_view kind) const;
  // The value at a path of field names (`EventData::field_path`) of the event at `i`: in place
  // when the event is held in full, else made into `decoded` (valid while `decoded` is); null
  // when there is none.
  const Value* field_path(std::size_t i, std::span<const std::string> path, std::optional<Value>& decoded) const;
  // The event at `i` as held: in full, or for the last what its decision reads (its fields
  // aside, see the constructor); null where only what conditions read of a past event is kept.
  const Event* full(std::size_t i) const;

 private:
  std::size_t position(std::size_t i) const { return positions_ != nullptr ? (*positions_)[i] : i; }

  const Event* const* events_ = nullptr;
  const value::EventStore* store_ = nullptr;
  const std::vector<std::size_t>* positions_ = nullptr;
  const Event* last_ = nullptr;
  std::size_t size_ = 0;
  bool last_fields_ = true;
};

// The environment: request values under "context.<path>", the scope under "@principal",
// "@resource" and their dotted attribute paths, and bound variables under their plain names.
// Ordered byte-wise, so every walk over it is deterministic.
using Env = std::map<std::string, Value, std::less<>>;

// One way a condition holds: the variables it binds, in order, each name once.
using BindingRow = std::vector<std::pair<std::string, Value>>;
// Same length, and position by position byte-equal names and domain-equal values.
bool rows_equal(const BindingRow& a, const BindingRow& b);

// The variables a predicate binds, ordered by name. No match is distinct from an empty map.
using Bindings = std::map<std::string, Value, std::less<>>;

// ---- Environments, terms and predicates ---------------------------------------------------------

InternalResult<Env> request_env(History history, std::size_t index);
// The value `request_env` of this event would hold under `key`, read from the event without
// building the environment (the engine's compiled conditions read their few request values so).
// Where several paths spell one key, the one seeded last wins, exactly as in `request_env`.
std::optional<Value> request_value(const Event& event, std::string_view key);
// The same value where the event holds it as such (every key but an entity's "id" or "type" read
// from its uid), without a copy; null otherwise, `request_value` then has the answer.
const Value* request_value_in_event(const Event& event, std::string_view key);
// Inserts `value` under `key`, and a non-empty record's every entry under "key.name", to any depth.
void seed_env(Env& env, std::string key, const Value& value);
// "@root" holds the value; for an entity, "@root.<attr>" every attribute of the event's record of
// it, then "@root.id" and "@root.type" where the record did not supply them.
void seed_scope_env(Env& env, std::string_view root, const Value& scope_value, const Event& event);

InternalResult<std::optional<Value>> resolve_term(const Env& env, const ast::Term& term);
InternalResult<std::optional<Bindings>> match_predicate(History history, std::size_t index, const Env& env,
                                                        const ast::Predicate& predicate);
// The names of a field entry's dotted path, split at every "." (empty pieces kept).
std::vector<std::string> split_field_path(std::string_view path);
InternalResult<std::optional<Bindings>> match_args(const Env& env, const Event& event,
                                                   std::span<const ast::NamedArg> args);
// The same for the event at `index` of a history.
InternalResult<std::optional<Bindings>> match_args(const Env& env, History history, std::size_t index,
                                                   std::span<const ast::NamedArg> args);
// Each row cut down to the for-list's names (in for-list order), distinct ones in order of first
// appearance.
InternalResult<std::vector<BindingRow>> project_dedup(std::span<const BindingRow> rows,
                                                      std::span<const ast::TypedBinder> binders);

// ---- Conditions over the history --------------------------------------------------------------

InternalResult<bool> eval_condition(History history, std::size_t index, const Env& env,
                                    const ast::Condition& condition);
InternalResult<std::vector<BindingRow>> match_occurrences(History history, std::size_t index, const Env& env,
                                                          const ast::Condition& condition);
InternalResult<std::optional<Value>> resolve_term_at(const Env& env, History history, std::size_t index,
                                                     const ast::Term& term);

// A comparison of two resolved operands: false when either has no value; `==` and `!=` by domain
// equality; the orderings only between two longs (any other pair: false).
bool compare_values(const Value* left, ast::CmpOp op, const Value* right);

// Whether event `j` lies in the window `within` seen from event `i`: 0 <= ts(i) - ts(j) <= length,
// both computed saturating at the 64-bit bounds.
bool in_window(History history, std::size_t i, std::size_t j, const ast::Interval& within);
// The same test on two timestamps and a window length from `window_length` (amount times the
// unit's seconds, saturating), for callers that test many events against one window.
std::int64_t window_length(const ast::Interval& within);
bool in_window_at(std::int64_t now, std::int64_t then, std::int64_t length);

}  // namespace vestrin_language::interpreter::eval
