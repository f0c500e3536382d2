#pragma once
// Universal pins and relativization.
//
// A universal pin ties an event field to the same request value on every derived event (the
// default schema's `callerPrincipal = principal`); these pins become the runtime's partition
// keys. Over one flat history of all keys, `previous` and `since` would also see events of other
// keys between then and now; relativization rewrites a temporal condition so that they count only
// events of the current key: `previous` becomes "the latest earlier event of this key", `since`
// "every event of this key after the anchor". An event belongs to the key when it is one of the
// derived events carrying every universal pin's field equal to the pin's request value (`mu`).
//
// `previous` and the long form of `since` become keyed nodes (`tast::Previous::key`,
// `tast::Since::key`): the operand G = guard_mine(B'), the left operand L and the key test `mu`,
// each written once, so the rewrite grows with the text, not with its nesting. `expand_keyed`
// writes a keyed tree in the expanded form of nested `exists`, `formerly`, `tp` and counts, which
// defines its meaning; the interpreter decides keyed nodes directly, and tests hold the two equal.
//
// The expanded form's fresh variables are named "__pin_" + prefix + counter ("ti", "tj", "tk",
// "tk_all", "tk_left", "n"); one field is numbered from 0, operands before the operator that holds
// them, and `Cx::counter` advances as if the rewrite drew them. Authors may not bind names
// starting with "__pin_" (`reject_generated_names`), so generated names can never capture a
// variable the author wrote. Everything the rewrite builds carries the span of the
// `previous`/`since` node it rewrites (of the guarded condition for `guard_mine`), except the key
// test: one per field, shared by every keyed node and guard, it carries the span of its first use.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vestrin_language/event_schema/derived.h"
#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::event_schema {

namespace tast = extension::temporal::ast;

// A pin every derived event carries in the same form; a copy of one pin of the first event.
struct UniversalPin {
  std::vector<std::string> field;
  std::vector<std::string> value;
  bool is_context = false;
  friend bool operator==(const UniversalPin&, const UniversalPin&) = default;
};

// A context pin whose field path equals its context path, or one of the scope pins
// callerPrincipal = principal and callerResource = resource.
bool is_symmetric(const Pin& pin);

// The symmetric pins of the first event that every other event also carries (equal field, value
// and kind), in the first event's pin order; empty for no events.
std::vector<UniversalPin> universal_pins(const std::vector<DerivedEvent>& events);

// True for a predicate, a conjunction with an operand that implies it, a disjunction whose two
// operands do, and an `exists` whose body does: such a condition can hold only at an event named
// by a predicate, which pins already confine to the key.
bool implies_mine(const tast::Condition& condition);

// A failure of the rewrite entry: a message located at a span of the temporal text.
struct RelativizeError {
  std::string message;
  tast::Span span;
  friend bool operator==(const RelativizeError&, const RelativizeError&) = default;
};

// Refuses a condition that binds (in `exists`, a `for` list, `tp` or as a `sum` variable) a name
// starting with "__pin_", located at the binding condition or aggregate. Walks every condition
// and term, iteratively.
std::optional<RelativizeError> reject_generated_names(const tast::Condition& condition);

// The node builders; every node they make carries `span`.
tast::Condition and_conditions(tast::Condition left, tast::Condition right, tast::Span span);
tast::Condition cmp_vars(tast::CmpOp op, std::string left, std::string right, tast::Span span);
tast::Condition exists_tp(std::string name, tast::Condition body, tast::Span span);
tast::Condition exists_long(std::string name, tast::Condition body, tast::Span span);
tast::Term count_agg(std::string name, tast::Condition body, tast::Span span);

template <class T>
using Rewritten = std::expected<T, RelativizeError>;

// The bound on what relativization adds to one temporal field: the nodes (conditions, terms and
// aggregates, `tast::node_count`) of every key test `mu` it writes, one per keyed node and one per
// guard, each as large as the schema's derived events. Nothing else is repeated, so the bound
// only meets many operators over a large schema (284 nested `previous`, as deep as the reader
// takes them, over 20 actions of one event each write about a sixth of it); past it the rewrite fails at the operator whose key test crosses it.
inline constexpr std::size_t max_repeated_nodes = 200'000;

// The relativization context of one temporal field. `schema` must hold at least one event and
// `pins` at least one pin (the lowering relativizes only then); both must outlive the context.
// The rewrites fail on input nested deeper than the stack allows ("recursion limit reached",
// located at the condition where it stopped), and when what they repeat passes
// `max_repeated_nodes` (located at the `formerly`, `previous` or `since` being rewritten).
class Cx {
 public:
  Cx(const DerivedEventSchema& schema, const std::vector<UniversalPin>& pins)
      : schema_(schema), pins_(pins) {}

  // The relativized copy; the argument is not changed.
  Rewritten<tast::Condition> rewrite(const tast::Condition& condition);
  Rewritten<tast::Term> rewrite_term(const tast::Term& term, tast::Span span);
  Rewritten<tast::Condition> rewrite_previous(const tast::Previous& previous, tast::Span span);
  Rewritten<tast::Condition> rewrite_since(const tast::Since& since, tast::Span span);

  // The condition itself when it implies the key, else `mu && condition`.
  tast::Condition guard_mine(tast::Condition condition) const;
  // The current event belongs to the key: one predicate per derived event, joined by `Or` to
  // the left.
  tast::Condition mu(tast::Span span) const;
  tast::Condition mu_branch(const DerivedEvent& event, tast::Span span) const;

  std::uint64_t counter() const { return counter_; }
  // The key tests' nodes charged against `max_repeated_nodes` so far.
  std::size_t repeated() const { return repeated_; }

 private:
  // Charges `nodes` repeated nodes, before they are made; fails past the bound, at `span`.
  std::optional<RelativizeError> charge(std::size_t nodes, tast::Span span);
  // `mu(span)`, charged.
  Rewritten<tast::Box<tast::Condition>> charged_mu(tast::Span span);
  // `guard_mine(condition)`, its key test charged.
  Rewritten<tast::Condition> charged_guard(tast::Condition condition, tast::Span span);

  const DerivedEventSchema& schema_;
  const std::vector<UniversalPin>& pins_;
  std::uint64_t counter_ = 0;
  std::size_t repeated_ = 0;
  std::optional<std::size_t> mu_nodes_;  // counted at the first key test
  // The field's key test, made at its first use (carrying that use's span) and referred to by
  // every keyed node and guard after it: it is read only, and one per use made a deep nesting
  // over a large schema build megabytes of identical predicates.
  std::optional<tast::Box<tast::Condition>> mu_;
  tast::Box<tast::Condition> shared_mu(tast::Span span);
};

// The relativized tree with every keyed node written in its expanded form (a keyed `previous`
// as exists (ti). exists (tj). (tp(ti) && F1 && tj < ti && !(exists (tk). (F2 && F1 && tp(ti) &&
// tj < tk && tk < ti))), a keyed `since` with the two counts), the fresh names numbered as the
// rewrite of the written condition draws them. The reference for tests: the result doubles with
// each nested keyed node.
tast::Condition expand_keyed(const tast::Condition& condition);

// The lowering's entry for one temporal field: refuses generated names written by the author,
// then rewrites with a fresh context (numbering from 0).
Rewritten<tast::Condition> relativize(const tast::Condition& condition,
                                      const DerivedEventSchema& schema,
                                      const std::vector<UniversalPin>& pins);

}  // namespace vestrin_language::event_schema
