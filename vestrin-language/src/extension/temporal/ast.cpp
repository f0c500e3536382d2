/*
 * Carries the out-of-line operations of the temporal syntax tree: copying, rendering of small
 * values, and measuring size and nesting. The walks keep explicit work lists instead of recursing,
 * so a deep tree costs heap memory rather than call stack. Copying follows the same idea: the
 * outermost DeferredCopy on a thread owns a list, nested ones reach it through a thread-local
 * pointer, and the owner drains it. The size functions share one walk and the nesting functions
 * another. Accessors that need a plain name or a concrete interval return an internal error while
 * a macro sigil is still in place.
 */
#include "vestrin_language/extension/temporal/ast.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "vestrin_language/extension/temporal/box.h"

namespace vestrin_language::extension::temporal::ast {

using orvane_policy_core::kernel::InternalError;

namespace detail {
namespace {

// The work list of the copy draining on this thread, if any; it lives in the owning scope.
thread_local orvane_policy_core::kernel::WorkStack<PendingCopy, 16>* active_copies = nullptr;

}  // namespace

// The first instance alive on a thread becomes the owner and publishes its list. One constructed
// while that pointer is set stays a non-owner, so its copies land in the outer list and are run by
// the outer drain.
DeferredCopy::DeferredCopy() {
  if (active_copies == nullptr) {
    owner_ = true;
    active_copies = &own_list_;
  }
}

// Clearing the pointer lets the next copy on this thread start with a fresh owner; left set, it
// would point into a destroyed list. A non-owner must not clear it, because the owner may still be
// draining.
DeferredCopy::~DeferredCopy() {
  // Left non-empty only when a copy threw (memory exhausted): the targets are being unwound, so
  // the pending copies are dropped, never run.
  if (owner_) active_copies = nullptr;
}

// Needs a live DeferredCopy on the same thread, since the pointer is dereferenced without a check.
void DeferredCopy::add(PendingCopy copy) { active_copies->push(copy); }

// Does nothing for a non-owner, which is what keeps nested copies from recursing: their work waits
// until control is back in the owner's loop.
void DeferredCopy::drain() {
  if (!owner_) return;
  while (!own_list_.empty()) {
    // Taken out of the list by value before it runs, because running it may push further copies
    // and so move the list's storage. The loop tests for emptiness again each turn and picks those
    // up too.
    PendingCopy next = own_list_.pop();
    next.run(next.target, next.source);
  }
}

}  // namespace detail

// Defaulted in this file, where the node types are complete, as the member definitions of a
// recursive type need. The noexcept on the moves matters for std::vector: on growth it would
// otherwise copy the elements, and here that means whole subtrees.
Term::Term(const Term&) = default;
Term::Term(Term&&) noexcept = default;
Term& Term::operator=(const Term&) = default;
Term& Term::operator=(Term&&) noexcept = default;
Term::~Term() = default;

Condition::Condition(const Condition&) = default;
Condition::Condition(Condition&&) noexcept = default;
Condition& Condition::operator=(const Condition&) = default;
Condition& Condition::operator=(Condition&&) noexcept = default;
Condition::~Condition() = default;

AggExpr::AggExpr(const AggExpr&) = default;
AggExpr::AggExpr(AggExpr&&) noexcept = default;
AggExpr& AggExpr::operator=(const AggExpr&) = default;
AggExpr& AggExpr::operator=(AggExpr&&) noexcept = default;
AggExpr::~AggExpr() = default;

namespace {

// Begins with a space because it is appended directly to the sigil's name in the messages below.
constexpr std::string_view after_expansion = " after expansion (parser bug or pre-expansion call)";

}  // namespace

// Gives null for a slot that still holds a ?param or a $binder, so a caller can test and read in
// one step. The pointer refers into this slot and lasts only as long as its current value.
const std::string* BinderSlot::plain_name() const {
  const auto* plain = std::get_if<Plain>(&kind);
  return plain != nullptr ? &plain->name : nullptr;
}

// For callers that run after macro expansion, when just the Plain form should be left. The view
// points into the slot, so the slot must outlive it. A Param named w gives an error that starts
// with "BinderSlot::name: still a ?w".
orvane_policy_core::kernel::InternalResult<std::string_view> BinderSlot::name() const {
  if (const auto* plain = std::get_if<Plain>(&kind)) return std::string_view(plain->name);
  if (const auto* param = std::get_if<Param>(&kind)) {
    return std::unexpected(
        InternalError("BinderSlot::name: still a ?" + param->name + std::string(after_expansion)));
  }
  // With Plain and Param ruled out, the slot must hold a Binder here. A further alternative added
  // to the variant would make this std::get throw.
  return std::unexpected(InternalError("BinderSlot::name: still a $" + std::get<Binder>(kind).name +
                                       std::string(after_expansion)));
}

// Joins the segments of a named type with "::", so the path {A, B} renders as A::B. This is the
// reverse of build_temporal_type, which reads a lone Timepoint segment as the built-in type.
std::string Type::render() const {
  if (is_timepoint()) return "Timepoint";
  std::string out;
  for (const std::string& segment : std::get<Named>(kind).path) {
    if (!out.empty()) out += "::";
    out += segment;
  }
  return out;
}

// The switch has no default, so compilers that check enum switches can point out a newly added
// unit. The return after it covers values outside the enumerators.
std::int64_t unit_seconds(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Seconds: return 1;
    case TimeUnit::Minutes: return 60;
    case TimeUnit::Hours: return 3600;
    case TimeUnit::Days: return 86400;
  }
  return 1;
}

// The letters must agree with time_unit_of in the builders, or a rendered interval would read back
// with another unit.
char unit_letter(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Seconds: return 's';
    case TimeUnit::Minutes: return 'm';
    case TimeUnit::Hours: return 'h';
    case TimeUnit::Days: return 'd';
  }
  return 's';
}

// The amount is not converted to a larger unit: 90 minutes renders as 90m, not as 1h with a
// remainder.
std::string Interval::render() const { return std::to_string(amount) + unit_letter(unit); }

// Returns a copy of the interval. A window still given as ?name is an internal error, because its
// length is unknown until expansion has replaced the parameter.
orvane_policy_core::kernel::InternalResult<Interval> WithinSpec::interval() const {
  if (const auto* interval = std::get_if<Interval>(&kind)) return *interval;
  return std::unexpected(InternalError("WithinSpec::interval: still a ?" +
                                       std::get<Param>(kind).name + std::string(after_expansion)));
}

// The reverse of cmp_op_of in the builders; a new operator has to be added to both.
std::string_view cmp_op_text(CmpOp op) {
  switch (op) {
    case CmpOp::Le: return "<=";
    case CmpOp::Lt: return "<";
    case CmpOp::Ge: return ">=";
    case CmpOp::Gt: return ">";
    case CmpOp::Eq: return "==";
    case CmpOp::Ne: return "!=";
  }
  return "==";
}

std::string_view describe(const ConditionKind& kind) {
  // Indexed by the variant's position, so the entries must stand in the order of ConditionKind's
  // alternatives. The array size follows the variant: a surplus entry fails to compile, but a
  // missing one leaves an empty text at the end, and a reordering goes unnoticed.
  static constexpr std::array<std::string_view, std::variant_size_v<ConditionKind>> descriptions = {
      "a conjunction (`&&`)",
      "a disjunction (internal)",
      "a negation (`!`)",
      "a `formerly` operator",
      "a `previous` operator",
      "a `since` operator",
      "a predicate",
      "a comparison",
      "an `exists` binder",
      "a `tp(…)`",
      "an unexpanded macro call",
      "an unresolved macro parameter",
      "a refinement",
  };
  return descriptions[kind.index()];
}

namespace {

// The nodes under the given roots (every condition, term and aggregate, macro-call arguments
// included) and the bytes of the texts they hold.
TreeSize measure(std::vector<const Condition*> conditions, std::vector<const Term*> terms, const AggExpr* aggregate) {
  // The two vectors come in by value because they double as the work lists. Children are pushed as
  // pointers into the tree, which stays unchanged during the walk. The visiting order does not
  // matter, since the results are plain sums.
  TreeSize size;
  std::size_t& bytes = size.text_bytes;
  auto path_bytes = [&](const std::vector<std::string>& path) {
    // Counts the segments alone, without the "::" or "." that would join them when rendered.
    for (const std::string& segment : path) bytes += segment.size();
  };
  auto slot_bytes = [&](const BinderSlot& slot) {
    // The generic visit relies on each alternative of a slot having a name member.
    std::visit([&](const auto& k) { bytes += k.name.size(); }, slot.kind);
  };
  auto binder_bytes = [&](const TypedBinder& binder) {
    slot_bytes(binder.slot);
    if (const auto* named = std::get_if<Named>(&binder.ty.kind)) path_bytes(named->path);
  };
  auto within_bytes = [&](const WithinSpec& within) {
    // A concrete interval holds no text, so just the parameter form adds bytes.
    if (const auto* param = std::get_if<Param>(&within.kind)) bytes += param->name.size();
  };
  auto named_args = [&](const std::vector<NamedArg>& args) {
    for (const NamedArg& arg : args) {
      bytes += arg.path.size();
      terms.push_back(&arg.value);
    }
  };
  auto call_args = [&](const std::vector<CallArg>& args) {
    for (const CallArg& arg : args) {
      // An interval argument matches neither test, so it adds no node and no bytes.
      if (const auto* c = std::get_if<Box<Condition>>(&arg.kind)) conditions.push_back(c->get());
      if (const auto* t = std::get_if<Term>(&arg.kind)) terms.push_back(t);
    }
  };
  auto add_aggregate = [&](const AggExpr& a) {
    // An aggregate is counted on the spot because it has no work list of its own; its body and
    // arguments go to the shared lists. An Agg term therefore adds two nodes, the term itself and
    // the aggregate inside it.
    ++size.nodes;
    if (const auto* sum = std::get_if<Sum>(&a.kind)) {
      conditions.push_back(sum->body.get());
      for (const TypedBinder& binder : sum->binders) binder_bytes(binder);
      slot_bytes(sum->bound_var);
    }
    if (const auto* count = std::get_if<Count>(&a.kind)) {
      conditions.push_back(count->body.get());
      for (const TypedBinder& binder : count->binders) binder_bytes(binder);
    }
    if (const auto* call = std::get_if<Call>(&a.kind)) {
      bytes += call->name.size();
      call_args(call->args);
    }
  };
  if (aggregate != nullptr) add_aggregate(*aggregate);
  // Each turn takes one node from one of the lists and counts it. A comparison of a variable with
  // a number gives three nodes: the comparison, then its two terms.
  while (!conditions.empty() || !terms.empty()) {
    ++size.nodes;
    if (!terms.empty()) {
      const Term* term = terms.back();
      terms.pop_back();
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Array>) {
              for (const Term& item : *k.items) terms.push_back(&item);
            } else if constexpr (std::is_same_v<K, Agg>) {
              add_aggregate(*k.agg);
            } else if constexpr (std::is_same_v<K, Decimal>) {
              bytes += k.text.size();
            } else if constexpr (std::is_same_v<K, String>) {
              bytes += k.text.size() + k.written.size();
            } else if constexpr (std::is_same_v<K, ContextField> || std::is_same_v<K, ScopeField>) {
              path_bytes(k.path);
            } else if constexpr (std::is_same_v<K, Var> || std::is_same_v<K, Param> || std::is_same_v<K, Binder>) {
              bytes += k.name.size();
            } else if constexpr (std::is_same_v<K, Entity>) {
              bytes += k.type.size() + k.id.size();
            }
          },
          term->kind);
      // Must skip the part below, because the condition list may be empty while terms are still
      // waiting.
      continue;
    }
    const Condition* c = conditions.back();
    conditions.pop_back();
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            conditions.push_back(k.left.get());
            conditions.push_back(k.right.get());
          } else if constexpr (std::is_same_v<K, Not>) {
            conditions.push_back(k.body.get());
          } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous>) {
            within_bytes(k.within);
            conditions.push_back(k.body.get());
            if constexpr (std::is_same_v<K, Previous>) {
              // The key is an optional child, signalled by null, and is counted as a subtree of
              // its own when present.
              if (const Condition* key = key_of(k)) conditions.push_back(key);
            }
          } else if constexpr (std::is_same_v<K, Exists>) {
            binder_bytes(k.binder);
            conditions.push_back(k.body.get());
          } else if constexpr (std::is_same_v<K, Since>) {
            within_bytes(k.within);
            conditions.push_back(k.left.get());
            conditions.push_back(k.anchor.get());
            if (const Condition* key = key_of(k)) conditions.push_back(key);
          } else if constexpr (std::is_same_v<K, Predicate>) {
            path_bytes(k.action_path);
            bytes += k.action_id.size() + k.event_kind.size();
            named_args(k.args);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            terms.push_back(&k.lhs);
            terms.push_back(&k.rhs);
          } else if constexpr (std::is_same_v<K, Call>) {
            bytes += k.name.size();
            call_args(k.args);
          } else if constexpr (std::is_same_v<K, Tp>) {
            slot_bytes(k.binder);
          } else if constexpr (std::is_same_v<K, Sigil>) {
            bytes += k.name.size();
          } else if constexpr (std::is_same_v<K, Refined>) {
            conditions.push_back(k.base.get());
            named_args(k.fields);
          }
        },
        c->kind);
  }
  return size;
}

// The nesting of the tree under one root, walked depth first in reading order: its deepest level,
// and the span of the first node found deeper than `limit` (a term's span being that of the
// condition or aggregate holding it).
struct Depth {
  // The root counts as level 1, so zero means that no root was given.
  std::size_t deepest = 0;
  std::optional<Span> first_past;
};

Depth measure_nesting(const Condition* condition, const AggExpr* aggregate, std::size_t limit) {
  struct Item {
    std::variant<const Condition*, const Term*, const AggExpr*> node;
    std::size_t level;
    Span span;
  };
  Depth depth;
  std::vector<Item> stack;
  if (condition != nullptr) stack.push_back({condition, 1, condition->span});
  if (aggregate != nullptr) stack.push_back({aggregate, 1, aggregate->span});
  // Declared outside the loop so that its storage is reused from node to node.
  std::vector<Item> children;  // one node's, in reading order; pushed reversed
  while (!stack.empty()) {
    // Copied before the pop, since a reference would dangle after it and the insert at the end of
    // the loop may move the storage.
    const Item item = stack.back();
    stack.pop_back();
    depth.deepest = std::max(depth.deepest, item.level);
    // Set once and then kept. As the walk goes in reading order, this is the first node past the
    // limit in the source, not the deepest one.
    if (item.level > limit && !depth.first_past) depth.first_past = item.span;
    const std::size_t next = item.level + 1;
    children.clear();
    // A chain's link below the link above it, and a `Not` below a `Not`, keep their level.
    auto add_condition = [&](const Condition& c, bool same_level = false) {
      children.push_back({&c, same_level ? item.level : next, c.span});
    };
    // A term carries no span here, so it takes the one of the item above it; inside nested arrays
    // that is still the enclosing condition or aggregate.
    auto add_term = [&](const Term& t) { children.push_back({&t, next, item.span}); };
    auto add_aggregate = [&](const AggExpr& a) { children.push_back({&a, next, a.span}); };
    auto add_call_args = [&](const std::vector<CallArg>& args) {
      for (const CallArg& arg : args) {
        if (const auto* c = std::get_if<Box<Condition>>(&arg.kind)) add_condition(**c);
        if (const auto* t = std::get_if<Term>(&arg.kind)) add_term(*t);
      }
    };
    if (const auto* const* c = std::get_if<const Condition*>(&item.node)) {
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
              // The builders fold a && b && c as And(And(a, b), c). Both And nodes stay at level 1
              // and the operands sit at level 2, however long the chain is. The right operand gets
              // no such relief: a && (b && c) reaches level 3.
              add_condition(*k.left, std::holds_alternative<K>(k.left->kind));
              add_condition(*k.right);
            } else if constexpr (std::is_same_v<K, Not>) {
              add_condition(*k.body, std::holds_alternative<Not>(k.body->kind));
            } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous> ||
                                 std::is_same_v<K, Exists>) {
              add_condition(*k.body);
              if constexpr (std::is_same_v<K, Previous>) {
                if (const Condition* key = key_of(k)) add_condition(*key);
              }
            } else if constexpr (std::is_same_v<K, Since>) {
              add_condition(*k.left);
              add_condition(*k.anchor);
              if (const Condition* key = key_of(k)) add_condition(*key);
            } else if constexpr (std::is_same_v<K, Predicate>) {
              for (const NamedArg& arg : k.args) add_term(arg.value);
            } else if constexpr (std::is_same_v<K, Comparison>) {
              add_term(k.lhs);
              add_term(k.rhs);
            } else if constexpr (std::is_same_v<K, Call>) {
              add_call_args(k.args);
            } else if constexpr (std::is_same_v<K, Refined>) {
              add_condition(*k.base);
              for (const NamedArg& arg : k.fields) add_term(arg.value);
            }
          },
          (*c)->kind);
    } else if (const auto* const* t = std::get_if<const Term*>(&item.node)) {
      // Arrays and aggregates are the terms with children; the others are leaves and add nothing.
      if (const auto* array = std::get_if<Array>(&(*t)->kind)) {
        for (const Term& element : *array->items) add_term(element);
      } else if (const auto* agg = std::get_if<Agg>(&(*t)->kind)) {
        add_aggregate(*agg->agg);
      }
    } else {
      const AggExpr& a = *std::get<const AggExpr*>(item.node);
      if (const auto* sum = std::get_if<Sum>(&a.kind)) add_condition(*sum->body);
      if (const auto* count = std::get_if<Count>(&a.kind)) add_condition(*count->body);
      if (const auto* call = std::get_if<Call>(&a.kind)) add_call_args(call->args);
    }
    // Pushed in reverse so that the first child ends up on top and is visited next, with its whole
    // subtree before its siblings. The reading order behind first_past depends on this.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return depth;
}

}  // namespace

// Each overload passes exactly one root and leaves the other inputs empty.
TreeSize tree_size(const Condition& condition) { return measure({&condition}, {}, nullptr); }
TreeSize tree_size(const Term& term) { return measure({}, {&term}, nullptr); }
TreeSize tree_size(const AggExpr& aggregate) { return measure({}, {}, &aggregate); }
std::size_t node_count(const Condition& condition) { return tree_size(condition).nodes; }
std::size_t node_count(const Term& term) { return tree_size(term).nodes; }
std::size_t node_count(const AggExpr& aggregate) { return tree_size(aggregate).nodes; }

// Splits the top-level conjunction into its parts, in reading order, replacing whatever out held.
// The parts point into the given condition, so it must outlive them.
void top_parts(const Condition& condition, std::vector<TopPart>& out) {
  out.clear();
  std::vector<TopPart> pending{{&condition, false}};
  while (!pending.empty()) {
    TopPart part = pending.back();
    pending.pop_back();
    const auto [body, run] = under_negations(*part.node);
    part.node = body;
    // Signs cancel in pairs: an odd run flips the flag and an even one leaves it, so !!(a && b) is
    // still split.
    part.negated = part.negated != (run % 2 == 1);
    const auto* conjunction = std::get_if<And>(&body->kind);
    // A negated conjunction stays whole, because !(a && b) is not the same as !a && !b. One whose
    // left side is directly a predicate stays whole too: with a predicate p, the chain p && a && b
    // gives the two parts p && a and b.
    if (conjunction == nullptr || part.negated || std::holds_alternative<Predicate>(conjunction->left->kind)) {
      out.push_back(part);
      continue;
    }
    // The right side goes in first so that the left side is popped, and written out, before it.
    pending.push_back({conjunction->right.get(), false});
    pending.push_back({conjunction->left.get(), false});
  }
}

// Returns nothing when the tree keeps within the limit. The root is at level 1, so a limit of 1
// allows just a root without children on a lower level.
std::optional<Span> deeper_than(const Condition& condition, std::size_t limit) {
  return measure_nesting(&condition, nullptr, limit).first_past;
}
std::optional<Span> deeper_than(const AggExpr& aggregate, std::size_t limit) {
  return measure_nesting(nullptr, &aggregate, limit).first_past;
}
// With the largest possible limit no level counts as past it, so only the deepest level is of
// interest.
std::size_t nesting(const Condition& condition) { return measure_nesting(&condition, nullptr, std::numeric_limits<std::size_t>::max()).deepest; }
std::size_t nesting(const AggExpr& aggregate) { return measure_nesting(nullptr, &aggregate, std::numeric_limits<std::size_t>::max()).deepest; }

}  // namespace vestrin_language::extension::temporal::ast
