// The relativizing rewrite. It follows the condition's nesting by recursion, asking the stack
// guard before each step; chains of `&&` or `||`, the usual deep shape, are rewritten by a loop
// down their left spine, and runs of `!` by a loop down the run. `previous` and the long form of
// `since` become keyed nodes, so each operand is rewritten and written once, and every keyed node
// and guard of a field refers to one key test: the rewrite is linear in the text.
#include "vestrin_language/event_schema/relativize.h"

#include <utility>

#include "event_schema/messages.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace vestrin_language::event_schema {
namespace {

using tast::Condition;
using tast::Span;

tast::Condition tp(std::string name, Span span) {
  return Condition{tast::Tp{tast::BinderSlot::plain(std::move(name))}, span};
}

Condition formerly(const tast::WithinSpec& within, Condition body, Span span) {
  return Condition{tast::Formerly{within, std::move(body)}, span};
}

Condition negation(Condition body, Span span) { return Condition{tast::Not{std::move(body)}, span}; }

Condition exists_typed(std::string name, tast::Type type, Condition body, Span span) {
  return Condition{
      tast::Exists{tast::TypedBinder{tast::BinderSlot::plain(std::move(name)), std::move(type)},
                   std::move(body)},
      span};
}

// a && b && c ... folded to the left.
Condition all_of(std::vector<Condition> parts, Span span) {
  Condition out = std::move(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) {
    out = and_conditions(std::move(out), std::move(parts[i]), span);
  }
  return out;
}

std::unexpected<RelativizeError> too_deep(Span span) {
  return std::unexpected(
      RelativizeError{std::string(orvane_policy_core::kernel::recursion_limit_message), span});
}

}  // namespace

// ---- Node builders ------------------------------------------------------------------------------

Condition and_conditions(Condition left, Condition right, Span span) {
  return Condition{tast::And{std::move(left), std::move(right)}, span};
}

Condition cmp_vars(tast::CmpOp op, std::string left, std::string right, Span span) {
  return Condition{tast::Comparison{tast::Term{tast::Var{std::move(left)}},
                                    tast::Term{tast::Var{std::move(right)}}, op},
                   span};
}

Condition exists_tp(std::string name, Condition body, Span span) {
  return exists_typed(std::move(name), tast::Type{tast::Timepoint{}}, std::move(body), span);
}

Condition exists_long(std::string name, Condition body, Span span) {
  return exists_typed(std::move(name), tast::Type{tast::Named{{"Long"}}}, std::move(body), span);
}

tast::Term count_agg(std::string name, Condition body, Span span) {
  std::vector<tast::TypedBinder> binders;
  binders.push_back(
      tast::TypedBinder{tast::BinderSlot::plain(std::move(name)), tast::Type{tast::Timepoint{}}});
  return tast::Term{
      tast::Agg{tast::AggExpr{tast::Count{std::move(body), std::move(binders)}, span}}};
}

// ---- Membership and the guard -------------------------------------------------------------------

bool implies_mine(const Condition& condition) {
  if (orvane_policy_core::kernel::stack_is_low()) return false;  // the guard is then merely kept
  const Condition* at = &condition;
  while (const auto* exists = std::get_if<tast::Exists>(&at->kind)) at = exists->body.get();
  if (std::holds_alternative<tast::Predicate>(at->kind)) return true;
  const bool conjunction = std::holds_alternative<tast::And>(at->kind);
  if (!conjunction && !std::holds_alternative<tast::Or>(at->kind)) return false;
  // A conjunction implies it where one operand does, a disjunction where every one does.
  std::vector<const Condition*> operands;
  tast::chain_operands(*at, operands);
  for (const Condition* operand : operands) {
    if (implies_mine(*operand) == conjunction) return conjunction;
  }
  return !conjunction;
}

Condition Cx::mu_branch(const DerivedEvent& event, Span span) const {
  tast::Predicate predicate;
  predicate.action_path = event.action_type;
  predicate.action_id = event.action;
  predicate.event_kind = event.kind;
  predicate.span = span;
  for (const UniversalPin& pin : pins_) {
    tast::Term value = pin.is_context ? tast::Term{tast::ContextField{pin.value}}
                                      : tast::Term{tast::ScopeField{pin.value}};
    predicate.args.push_back(tast::NamedArg{text::joined(pin.field, "."), std::move(value)});
  }
  return Condition{std::move(predicate), span};
}

Condition Cx::mu(Span span) const {
  Condition out = mu_branch(schema_.events.front(), span);
  for (std::size_t i = 1; i < schema_.events.size(); ++i) {
    out = Condition{tast::Or{std::move(out), mu_branch(schema_.events[i], span)}, span};
  }
  return out;
}

Condition Cx::guard_mine(Condition condition) const {
  if (implies_mine(condition)) return condition;
  const Span span = condition.span;
  return and_conditions(mu(span), std::move(condition), span);
}

std::optional<RelativizeError> Cx::charge(std::size_t nodes, Span span) {
  repeated_ += nodes;
  if (repeated_ <= max_repeated_nodes) return std::nullopt;
  return RelativizeError{text::fill(text::relativized_too_large, {std::to_string(max_repeated_nodes)}), span};
}

tast::Box<Condition> Cx::shared_mu(Span span) {
  if (!mu_) mu_.emplace(mu(span));
  return tast::Box<Condition>::share(*mu_);
}

Rewritten<tast::Box<Condition>> Cx::charged_mu(Span span) {
  tast::Box<Condition> key = shared_mu(span);
  if (!mu_nodes_) mu_nodes_ = tast::node_count(*key);
  if (auto refused = charge(*mu_nodes_, span)) return std::unexpected(std::move(*refused));
  return key;
}

Rewritten<Condition> Cx::charged_guard(Condition condition, Span span) {
  if (implies_mine(condition)) return condition;
  // As `guard_mine` builds it, the guard carries the guarded condition's span (its key test, the
  // field's one, that of its first use).
  const Span at = condition.span;
  tast::Box<Condition> key = shared_mu(at);
  if (!mu_nodes_) mu_nodes_ = tast::node_count(*key);
  if (auto refused = charge(*mu_nodes_, span)) return std::unexpected(std::move(*refused));
  return Condition{tast::And{std::move(key), std::move(condition)}, at};
}

// ---- The rewrite --------------------------------------------------------------------------------

Rewritten<tast::Term> Cx::rewrite_term(const tast::Term& term, Span span) {
  if (orvane_policy_core::kernel::stack_is_low()) return too_deep(span);
  if (const auto* array = std::get_if<tast::Array>(&term.kind)) {
    std::vector<tast::Term> items;
    items.reserve(array->items->size());
    for (const tast::Term& item : *array->items) {
      Rewritten<tast::Term> rewritten = rewrite_term(item, span);
      if (!rewritten) return rewritten;
      items.push_back(std::move(*rewritten));
    }
    return tast::Term{tast::Array{std::move(items)}};
  }
  if (const auto* agg = std::get_if<tast::Agg>(&term.kind)) {
    const tast::AggExpr& aggregate = *agg->agg;
    if (const auto* sum = std::get_if<tast::Sum>(&aggregate.kind)) {
      Rewritten<Condition> body = rewrite(*sum->body);
      if (!body) return std::unexpected(std::move(body.error()));
      return tast::Term{tast::Agg{
          tast::AggExpr{tast::Sum{std::move(*body), sum->binders, sum->bound_var}, aggregate.span}}};
    }
    if (const auto* count = std::get_if<tast::Count>(&aggregate.kind)) {
      Rewritten<Condition> body = rewrite(*count->body);
      if (!body) return std::unexpected(std::move(body.error()));
      return tast::Term{
          tast::Agg{tast::AggExpr{tast::Count{std::move(*body), count->binders}, aggregate.span}}};
    }
  }
  return term;
}

Rewritten<Condition> Cx::rewrite(const Condition& condition) {
  if (orvane_policy_core::kernel::stack_is_low()) return too_deep(condition.span);
  // A left-nested chain of `&&` (or of `||`): the spine is walked by a loop, each right operand
  // rewritten in text order (left operands first), then the chain is rebuilt bottom up.
  if (std::holds_alternative<tast::And>(condition.kind) || std::holds_alternative<tast::Or>(condition.kind)) {
    const bool conjunction = std::holds_alternative<tast::And>(condition.kind);
    auto operands = [](const Condition& link) -> std::pair<const Condition*, const Condition*> {
      if (const auto* c = std::get_if<tast::And>(&link.kind)) return {c->left.get(), c->right.get()};
      const auto& d = std::get<tast::Or>(link.kind);
      return {d.left.get(), d.right.get()};
    };
    std::vector<const Condition*> spine;
    const Condition* at = &condition;
    while (at->kind.index() == condition.kind.index()) {
      spine.push_back(at);
      at = operands(*at).first;
    }
    Rewritten<Condition> out = rewrite(*at);
    for (auto it = spine.rbegin(); it != spine.rend() && out; ++it) {
      Rewritten<Condition> right = rewrite(*operands(**it).second);
      if (!right) return right;
      out = conjunction ? and_conditions(std::move(*out), std::move(*right), (*it)->span)
                        : Condition{tast::Or{std::move(*out), std::move(*right)}, (*it)->span};
    }
    return out;
  }
  // A run of `!`: its body rewritten, then the run rebuilt around it, each `!` with its span.
  if (std::holds_alternative<tast::Not>(condition.kind)) {
    std::vector<Span> run;
    const Condition* at = &condition;
    for (; std::holds_alternative<tast::Not>(at->kind); at = std::get<tast::Not>(at->kind).body.get()) {
      run.push_back(at->span);
    }
    Rewritten<Condition> out = rewrite(*at);
    for (auto it = run.rbegin(); it != run.rend() && out; ++it) out = negation(std::move(*out), *it);
    return out;
  }
  const Span span = condition.span;
  auto rebuilt = [&](auto kind) -> Rewritten<Condition> { return Condition{std::move(kind), span}; };
  return std::visit(
      [&](const auto& kind) -> Rewritten<Condition> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, tast::Formerly>) {
          Rewritten<Condition> body = rewrite(*kind.body);
          if (!body) return body;
          Rewritten<Condition> guarded = charged_guard(std::move(*body), span);
          if (!guarded) return guarded;
          return rebuilt(tast::Formerly{kind.within, std::move(*guarded)});
        } else if constexpr (std::is_same_v<K, tast::Previous>) {
          return rewrite_previous(kind, span);
        } else if constexpr (std::is_same_v<K, tast::Since>) {
          return rewrite_since(kind, span);
        } else if constexpr (std::is_same_v<K, tast::Comparison>) {
          Rewritten<tast::Term> lhs = rewrite_term(kind.lhs, span);
          if (!lhs) return std::unexpected(std::move(lhs.error()));
          Rewritten<tast::Term> rhs = rewrite_term(kind.rhs, span);
          if (!rhs) return std::unexpected(std::move(rhs.error()));
          return rebuilt(tast::Comparison{std::move(*lhs), std::move(*rhs), kind.op});
        } else if constexpr (std::is_same_v<K, tast::Exists>) {
          Rewritten<Condition> body = rewrite(*kind.body);
          if (!body) return body;
          return rebuilt(tast::Exists{kind.binder, std::move(*body)});
        } else if constexpr (std::is_same_v<K, tast::Refined>) {
          Rewritten<Condition> base = rewrite(*kind.base);
          if (!base) return base;
          return rebuilt(tast::Refined{std::move(*base), kind.fields, kind.span});
        } else {
          // Predicates, `tp`, macro calls and sigils are copied unchanged; chains and runs are
          // handled above.
          return condition;
        }
      },
      condition.kind);
}

// `previous within W (B)` becomes the keyed `previous` of G = guard_mine(B') and the key test:
// the operand and the key test written once each (`expand_keyed` gives the spec's form).
Rewritten<Condition> Cx::rewrite_previous(const tast::Previous& previous, Span span) {
  Rewritten<Condition> body = rewrite(*previous.body);
  if (!body) return body;
  Rewritten<Condition> guarded = charged_guard(std::move(*body), span);
  if (!guarded) return guarded;
  Rewritten<tast::Box<Condition>> key = charged_mu(span);
  if (!key) return std::unexpected(std::move(key.error()));
  counter_ += 3;  // ti, tj, tk, as the expanded form draws them
  return Condition{tast::Previous{previous.within, std::move(*guarded), std::move(*key)}, span};
}

// `A since within W B`: the short form as it is (a plain `since`), the long one as the keyed
// `since` of L = A', G = guard_mine(B') and the key test.
Rewritten<Condition> Cx::rewrite_since(const tast::Since& since, Span span) {
  Rewritten<Condition> anchor = rewrite(*since.anchor);
  if (!anchor) return anchor;
  Rewritten<Condition> guarded = charged_guard(std::move(*anchor), span);
  if (!guarded) return guarded;
  const tast::WithinSpec& within = since.within;

  if (const auto* negated = std::get_if<tast::Not>(&since.left->kind);
      negated != nullptr && implies_mine(*negated->body)) {
    Rewritten<Condition> inner = rewrite(*negated->body);
    if (!inner) return inner;
    return Condition{tast::Since{negation(std::move(*inner), span), within, std::move(*guarded)},
                     span};
  }

  Rewritten<Condition> left = rewrite(*since.left);
  if (!left) return left;
  Rewritten<tast::Box<Condition>> key = charged_mu(span);
  if (!key) return std::unexpected(std::move(key.error()));
  counter_ += 6;  // ti, tj, tk_all, tk_left and the two counts
  return Condition{tast::Since{std::move(*left), within, std::move(*guarded), std::move(*key)},
                   span};
}

// ---- The expanded forms -------------------------------------------------------------------------

namespace {

// Rewrites a relativized tree into the spec's expanded forms, numbering fresh names as the
// rewrite of the written condition would (operands first: a `since`'s anchor, then its left
// operand). For tests: each nested keyed node doubles or triples what it holds.
class Expander {
 public:
  Condition condition(const Condition& c) {
    const Span span = c.span;
    return std::visit(
        [&](const auto& kind) -> Condition {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, tast::And>) {
            Condition left = condition(*kind.left);
            return and_conditions(std::move(left), condition(*kind.right), span);
          } else if constexpr (std::is_same_v<K, tast::Or>) {
            Condition left = condition(*kind.left);
            return Condition{tast::Or{std::move(left), condition(*kind.right)}, span};
          } else if constexpr (std::is_same_v<K, tast::Not>) {
            return negation(condition(*kind.body), span);
          } else if constexpr (std::is_same_v<K, tast::Formerly>) {
            return formerly(kind.within, condition(*kind.body), span);
          } else if constexpr (std::is_same_v<K, tast::Previous>) {
            Condition body = condition(*kind.body);
            if (!kind.key) return Condition{tast::Previous{kind.within, std::move(body)}, span};
            return previous(kind.within, std::move(body), **kind.key, span);
          } else if constexpr (std::is_same_v<K, tast::Since>) {
            Condition anchor = condition(*kind.anchor);
            Condition left = condition(*kind.left);
            if (!kind.key) return Condition{tast::Since{std::move(left), kind.within, std::move(anchor)}, span};
            return since(kind.within, std::move(left), std::move(anchor), **kind.key, span);
          } else if constexpr (std::is_same_v<K, tast::Comparison>) {
            tast::Term lhs = term(kind.lhs);
            return Condition{tast::Comparison{std::move(lhs), term(kind.rhs), kind.op}, span};
          } else if constexpr (std::is_same_v<K, tast::Exists>) {
            return Condition{tast::Exists{kind.binder, condition(*kind.body)}, span};
          } else if constexpr (std::is_same_v<K, tast::Refined>) {
            return Condition{tast::Refined{condition(*kind.base), kind.fields, kind.span}, span};
          } else {
            return c;
          }
        },
        c.kind);
  }

  tast::Term term(const tast::Term& t) {
    if (const auto* array = std::get_if<tast::Array>(&t.kind)) {
      std::vector<tast::Term> items;
      for (const tast::Term& item : *array->items) items.push_back(term(item));
      return tast::Term{tast::Array{std::move(items)}};
    }
    if (const auto* agg = std::get_if<tast::Agg>(&t.kind)) {
      const tast::AggExpr& aggregate = *agg->agg;
      if (const auto* sum = std::get_if<tast::Sum>(&aggregate.kind)) {
        return tast::Term{tast::Agg{
            tast::AggExpr{tast::Sum{condition(*sum->body), sum->binders, sum->bound_var}, aggregate.span}}};
      }
      if (const auto* count = std::get_if<tast::Count>(&aggregate.kind)) {
        return tast::Term{tast::Agg{tast::AggExpr{tast::Count{condition(*count->body), count->binders}, aggregate.span}}};
      }
    }
    return t;
  }

 private:
  std::string fresh(std::string_view prefix) {
    std::string name = "__pin_";
    name += prefix;
    name += std::to_string(counter_++);
    return name;
  }

  // exists (ti). (exists (tj). (tp(ti) && F1 && tj < ti && !(exists (tk). (F2 && F1 && tp(ti) &&
  // tj < tk && tk < ti)))), F1 = formerly within W (G && tp(tj)), F2 = formerly within W (mu && tp(tk)).
  Condition previous(const tast::WithinSpec& within, Condition guarded, const Condition& mu, Span span) {
    std::string ti = fresh("ti");
    std::string tj = fresh("tj");
    std::string tk = fresh("tk");
    Condition f1 = formerly(within, and_conditions(std::move(guarded), tp(tj, span), span), span);
    Condition f2 = formerly(within, and_conditions(mu, tp(tk, span), span), span);
    std::vector<Condition> between;
    between.push_back(std::move(f2));
    between.push_back(f1);
    between.push_back(tp(ti, span));
    between.push_back(cmp_vars(tast::CmpOp::Lt, tj, tk, span));
    between.push_back(cmp_vars(tast::CmpOp::Lt, tk, ti, span));
    Condition none_between = negation(exists_tp(tk, all_of(std::move(between), span), span), span);
    std::vector<Condition> parts;
    parts.push_back(tp(ti, span));
    parts.push_back(std::move(f1));
    parts.push_back(cmp_vars(tast::CmpOp::Lt, tj, ti, span));
    parts.push_back(std::move(none_between));
    return exists_tp(ti, exists_tp(tj, all_of(std::move(parts), span), span), span);
  }

  // exists (ti). exists (tj). exists (n_all: Long). exists (n_left: Long). (tp(ti) && F1 &&
  // (count for (tk_all). where Call) == n_all && (count for (tk_left). where Cleft) == n_left &&
  // n_all == n_left).
  Condition since(const tast::WithinSpec& within, Condition left, Condition guarded, const Condition& mu, Span span) {
    std::string ti = fresh("ti");
    std::string tj = fresh("tj");
    std::string tk_all = fresh("tk_all");
    std::string tk_left = fresh("tk_left");
    std::string n_all = fresh("n");
    std::string n_left = fresh("n");
    Condition f1 = formerly(within, and_conditions(std::move(guarded), tp(tj, span), span), span);
    auto counted = [&](Condition body, const std::string& tk) {
      std::vector<Condition> parts;
      parts.push_back(formerly(within, and_conditions(std::move(body), tp(tk, span), span), span));
      parts.push_back(f1);
      parts.push_back(tp(ti, span));
      parts.push_back(cmp_vars(tast::CmpOp::Lt, tj, tk, span));
      parts.push_back(cmp_vars(tast::CmpOp::Le, tk, ti, span));
      return all_of(std::move(parts), span);
    };
    Condition c_all = counted(mu, tk_all);
    Condition c_left = counted(and_conditions(mu, std::move(left), span), tk_left);
    auto count_is = [&](const std::string& tk, Condition body, const std::string& n) {
      return Condition{tast::Comparison{count_agg(tk, std::move(body), span), tast::Term{tast::Var{n}}, tast::CmpOp::Eq},
                       span};
    };
    std::vector<Condition> parts;
    parts.push_back(tp(ti, span));
    parts.push_back(std::move(f1));
    parts.push_back(count_is(tk_all, std::move(c_all), n_all));
    parts.push_back(count_is(tk_left, std::move(c_left), n_left));
    parts.push_back(cmp_vars(tast::CmpOp::Eq, n_all, n_left, span));
    Condition body = all_of(std::move(parts), span);
    body = exists_long(n_left, std::move(body), span);
    body = exists_long(n_all, std::move(body), span);
    body = exists_tp(tj, std::move(body), span);
    return exists_tp(ti, std::move(body), span);
  }

  std::uint64_t counter_ = 0;
};

}  // namespace

Condition expand_keyed(const Condition& condition) { return Expander{}.condition(condition); }

Rewritten<Condition> relativize(const Condition& condition, const DerivedEventSchema& schema,
                                const std::vector<UniversalPin>& pins) {
  if (std::optional<RelativizeError> refused = reject_generated_names(condition)) {
    return std::unexpected(std::move(*refused));
  }
  Cx context(schema, pins);
  return context.rewrite(condition);
}

}  // namespace vestrin_language::event_schema
