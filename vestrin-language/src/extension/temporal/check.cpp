// The static checks. Each is one loop over a work stack whose tasks are pushed in reverse, so
// they run in the order a recursive walk would visit them and the first failure is the same.
#include "vestrin_language/extension/temporal/check.h"
#include "orvane_policy_core/kernel/message_template.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vestrin_language::extension::temporal::check {
namespace {

using namespace ast;

// The messages of the checks; each "{}" is filled in order.
namespace text {
constexpr std::string_view reserved =
    "`{}` is a reserved word and cannot be used as a binder name; `principal`, `action`, "
    "`resource`, and `context` are the Orvane request variables — rename the `exists` / `for` / "
    "`tp` variable";
constexpr std::string_view existential =
    "existential variable `{}` is not range-restricted by any positive atom in the `exists` body; "
    "bind it with a predicate field (`P{ f: {} }`), a `tp({})`, or an equality (`(count …) == {}`)";
constexpr std::string_view nested_aggregate =
    "an aggregate (`sum`/`count`) may appear only as the immediate operand of a comparison, not "
    "as a predicate-argument value or nested in another term";
constexpr std::string_view sum_not_in_for =
    "aggregation sums `{}`, which is not one of its `for` binders ({}); the summed variable must "
    "appear in the `for` list (the sum is computed over the `for` columns)";
constexpr std::string_view body_var_unbound =
    "variable `{}` is used in the aggregation body but is bound by neither the `for` list ({}) nor "
    "an enclosing binder; add it to the `for` list";
constexpr std::string_view for_var_unused =
    "`for`-variable `{}` does not occur in the aggregation body ({}); a group-by variable must be "
    "used in the `where` body, otherwise the grouping ranges over an unbounded domain";
constexpr std::string_view for_var_unrestricted =
    "aggregation `for`-variable `{}` is not range-restricted by any positive atom in the `where` "
    "body; bind it with a predicate field (`P{ f: {} }`), a `tp({})`, or an equality "
    "(`(count …) == {}`) — an occurrence under a negation or in the left operand of a `since` "
    "does not restrict";
constexpr std::string_view free_variable =
    "variable `{}` is free in this temporal condition (bound by no `exists` binder or aggregation "
    "`for` list); a temporal condition must be closed — wrap it as `exists ({}: <type>). (…)`, or "
    "use `*` to match any value";
constexpr std::string_view filter_unrestricted =
    "variable `{}` is used in a filter (a comparison or negation) that is not range-restricted by "
    "a preceding conjunct; place a conjunct that binds `{}` (a predicate, `tp`, or a binding "
    "equality) before it";
constexpr std::string_view equality_reads_unrestricted =
    "the equality binding `{}` reads `{}` inside its aggregate operand (`{}` is used in the "
    "aggregation body but not bound by its `for` list), and `{}` is not range-restricted by a "
    "preceding conjunct; place the conjunct that binds `{}` before the equality, widening the "
    "`exists` scope if needed";
constexpr std::string_view since_left_unrestricted =
    "variable `{}` is used in the left operand of a `since` but is restricted neither by the "
    "`since` anchor (its right operand) nor by a preceding conjunct; the left of a `since` is a "
    "per-step condition and cannot bind `{}` — restrict it in the anchor or in a conjunct before "
    "the `since`";
}  // namespace text

// `pattern` with its "{}" placeholders filled, in order, from `values` (the last value repeats).
std::unexpected<std::string> fail(std::string_view pattern,
                                  std::initializer_list<std::string_view> values) {
  return std::unexpected(orvane_policy_core::kernel::fill_template_repeating(pattern, values));
}

using SharedNames = std::shared_ptr<const Names>;

SharedNames with(const SharedNames& names, std::string_view extra) {
  auto out = std::make_shared<Names>(*names);
  out->emplace(extra);
  return out;
}

SharedNames without(const SharedNames& names, const BinderSlot& slot) {
  const std::string* name = slot.plain_name();
  if (name == nullptr || !names->contains(*name)) return names;
  auto out = std::make_shared<Names>(*names);
  out->erase(*name);
  return out;
}

// The first name of `used` (ascending) that is in none of the sets.
std::optional<std::string> first_missing(const Names& used,
                                         std::initializer_list<const Names*> sets) {
  for (const std::string& name : used) {
    bool found = false;
    for (const Names* set : sets) found = found || set->contains(name);
    if (!found) return name;
  }
  return std::nullopt;
}

Names free_of(const Condition& condition) {
  Names out;
  collect_free(condition, out);
  return out;
}

Names restricted_by(const Condition& condition) {
  Names out;
  collect_range_restricted(condition, out);
  return out;
}

struct AggregateParts {
  const Condition* body = nullptr;
  const std::vector<TypedBinder>* binders = nullptr;
  const BinderSlot* bound_var = nullptr;  // a `Sum`'s summed variable
};

std::optional<AggregateParts> parts_of(const AggExpr& aggregate) {
  if (const auto* sum = std::get_if<Sum>(&aggregate.kind)) {
    return AggregateParts{sum->body.get(), &sum->binders, &sum->bound_var};
  }
  if (const auto* count = std::get_if<Count>(&aggregate.kind)) {
    return AggregateParts{count->body.get(), &count->binders, nullptr};
  }
  return std::nullopt;
}

// Steps of the aggregate check before its body is checked. The result is the scope to check the
// body in, or null when the aggregate is accepted unchecked (a macro form in a binding position).
std::expected<SharedNames, std::string> aggregation_steps(const AggExpr& aggregate,
                                                          const SharedNames& bound) {
  const std::optional<AggregateParts> parts = parts_of(aggregate);
  if (!parts) return nullptr;
  if (parts->bound_var != nullptr && !parts->bound_var->is_plain()) return nullptr;
  for (const TypedBinder& binder : *parts->binders) {
    if (!binder.slot.is_plain()) return nullptr;
  }
  Names for_names;
  for (const TypedBinder& binder : *parts->binders) {
    const std::string& name = *binder.slot.plain_name();
    if (is_reserved_binder_name(name)) return fail(text::reserved, {name});
    for_names.insert(name);
  }
  auto scope = std::make_shared<Names>(*bound);
  scope->insert(for_names.begin(), for_names.end());
  const std::string list = fmt_for_vars(*parts->binders);
  if (parts->bound_var != nullptr) {
    const std::string& summed = *parts->bound_var->plain_name();
    if (!for_names.contains(summed)) return fail(text::sum_not_in_for, {summed, list});
  }
  const Names used = free_of(*parts->body);
  if (const std::optional<std::string> name = first_missing(used, {scope.get()})) {
    return fail(text::body_var_unbound, {*name, list});
  }
  for (const TypedBinder& binder : *parts->binders) {
    const std::string& name = *binder.slot.plain_name();
    if (!used.contains(name)) return fail(text::for_var_unused, {name, list});
  }
  const Names restricted = restricted_by(*parts->body);
  for (const TypedBinder& binder : *parts->binders) {
    const std::string& name = *binder.slot.plain_name();
    if (!restricted.contains(name)) return fail(text::for_var_unrestricted, {name});
  }
  return scope;
}

// ---- check_condition -------------------------------------------------------------------------

struct ConditionTask {
  std::variant<const Condition*, const Term*> node;  // a term: a whole comparison operand
  SharedNames bound;
};

CheckResult run_condition_checks(std::vector<ConditionTask> stack) {
  while (!stack.empty()) {
    ConditionTask task = std::move(stack.back());
    stack.pop_back();
    if (const Term* const* operand = std::get_if<const Term*>(&task.node)) {
      const auto* agg = std::get_if<Agg>(&(*operand)->kind);
      if (agg == nullptr) {
        if (auto checked = reject_nested_agg(**operand); !checked) return checked;
        continue;
      }
      auto scope = aggregation_steps(*agg->agg, task.bound);
      if (!scope) return std::unexpected(std::move(scope.error()));
      if (*scope != nullptr) stack.push_back({parts_of(*agg->agg)->body, std::move(*scope)});
      continue;
    }
    const Condition& condition = *std::get<const Condition*>(task.node);
    const SharedNames& bound = task.bound;
    CheckResult result;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            stack.push_back({kind.right.get(), bound});
            stack.push_back({kind.left.get(), bound});
          } else if constexpr (std::is_same_v<K, Not> || std::is_same_v<K, Formerly> ||
                               std::is_same_v<K, Previous>) {
            stack.push_back({kind.body.get(), bound});
          } else if constexpr (std::is_same_v<K, Since>) {
            stack.push_back({kind.anchor.get(), bound});
            stack.push_back({kind.left.get(), bound});
          } else if constexpr (std::is_same_v<K, Predicate>) {
            for (const NamedArg& arg : kind.args) {
              if (result = reject_nested_agg(arg.value); !result) return;
            }
          } else if constexpr (std::is_same_v<K, Comparison>) {
            stack.push_back({&kind.rhs, bound});
            stack.push_back({&kind.lhs, bound});
          } else if constexpr (std::is_same_v<K, Exists>) {
            const std::string* name = kind.binder.slot.plain_name();
            if (name == nullptr) {
              // A macro form written outside a macro body: expansion reports it as a stray
              // reference; until then only the body is checked.
              stack.push_back({kind.body.get(), bound});
              return;
            }
            if (is_reserved_binder_name(*name)) {
              result = fail(text::reserved, {*name});
              return;
            }
            if (!body_has_sigil(*kind.body) && !restricted_by(*kind.body).contains(*name)) {
              result = fail(text::existential, {*name});
              return;
            }
            stack.push_back({kind.body.get(), with(bound, *name)});
          } else if constexpr (std::is_same_v<K, Tp>) {
            const std::string* name = kind.binder.plain_name();
            if (name != nullptr && is_reserved_binder_name(*name))
              result = fail(text::reserved, {*name});
          } else if constexpr (std::is_same_v<K, Refined>) {
            stack.push_back({kind.base.get(), bound});
          }
          // Call and Sigil pass.
        },
        condition.kind);
    if (!result) return result;
  }
  return {};
}

// ---- check_chain -----------------------------------------------------------------------------

struct ChainTask {
  enum class Step : std::uint8_t { chain, demands, inner } step;
  const Condition* condition;
  SharedNames available;
};

// The chains inside one conjunct, queued so that they run in text order.
void queue_inner_chains(const Condition* conjunct, const SharedNames& available,
                        std::vector<ChainTask>& stack) {
  using Step = ChainTask::Step;
  while (true) {
    if (const auto* negation = std::get_if<Not>(&conjunct->kind)) {
      conjunct = negation->body.get();
    } else if (const auto* refined = std::get_if<Refined>(&conjunct->kind)) {
      conjunct = refined->base.get();
    } else {
      break;
    }
  }
  std::vector<ChainTask> ordered;
  auto chain = [&](const Condition* c, SharedNames a) {
    ordered.push_back({Step::chain, c, std::move(a)});
  };
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, And>) {
          chain(conjunct, available);
        } else if constexpr (std::is_same_v<K, Or>) {
          chain(kind.left.get(), available);
          chain(kind.right.get(), available);
        } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous>) {
          chain(kind.body.get(), available);
        } else if constexpr (std::is_same_v<K, Since>) {
          auto widened = std::make_shared<Names>(*available);
          collect_range_restricted(*kind.anchor, *widened);
          chain(kind.left.get(), std::move(widened));
          chain(kind.anchor.get(), available);
        } else if constexpr (std::is_same_v<K, Comparison>) {
          for (const Term* operand : {&kind.lhs, &kind.rhs}) {
            const auto* agg = std::get_if<Agg>(&operand->kind);
            if (agg == nullptr) continue;
            if (auto parts = parts_of(*agg->agg)) {
              SharedNames narrowed = available;
              for (const TypedBinder& binder : *parts->binders) {
                narrowed = without(narrowed, binder.slot);
              }
              chain(parts->body, std::move(narrowed));
            }
          }
        } else if constexpr (std::is_same_v<K, Exists>) {
          chain(kind.body.get(), without(available, kind.binder.slot));
        }
      },
      conjunct->kind);
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) stack.push_back(std::move(*it));
}

CheckResult run_chain_checks(const Condition& root, const SharedNames& available) {
  using Step = ChainTask::Step;
  std::vector<ChainTask> stack{{Step::chain, &root, available}};
  while (!stack.empty()) {
    ChainTask task = std::move(stack.back());
    stack.pop_back();
    switch (task.step) {
      case Step::demands:
        if (auto checked = check_conjunct_demands(*task.condition, *task.available); !checked) {
          return checked;
        }
        break;
      case Step::inner: queue_inner_chains(task.condition, task.available, stack); break;
      case Step::chain: {
        const std::vector<const Condition*> conjuncts = flatten_and(*task.condition);
        bool macro_material = false;
        for (const Condition* conjunct : conjuncts) {
          macro_material = macro_material || body_has_sigil(*conjunct);
        }
        if (macro_material) break;
        // What each conjunct may use: what the chain had plus what the conjuncts before it
        // restrict.
        std::vector<ChainTask> ordered;
        SharedNames so_far = task.available;
        for (const Condition* conjunct : conjuncts) {
          ordered.push_back({Step::demands, conjunct, so_far});
          ordered.push_back({Step::inner, conjunct, so_far});
          Names restricted = restricted_by(*conjunct);
          if (!restricted.empty()) {
            auto grown = std::make_shared<Names>(*so_far);
            grown->insert(restricted.begin(), restricted.end());
            so_far = std::move(grown);
          }
        }
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
          stack.push_back(std::move(*it));
        break;
      }
    }
  }
  return {};
}

}  // namespace

bool is_reserved_binder_name(std::string_view name) {
  return name == "principal" || name == "action" || name == "resource" || name == "context";
}

CheckResult reject_nested_agg(const Term& term) {
  std::vector<const Term*> stack{&term};
  while (!stack.empty()) {
    const Term* at = stack.back();
    stack.pop_back();
    if (std::holds_alternative<Agg>(at->kind)) return fail(text::nested_aggregate, {});
    if (const auto* array = std::get_if<Array>(&at->kind)) {
      for (auto it = array->items->rbegin(); it != array->items->rend(); ++it)
        stack.push_back(&*it);
    }
  }
  return {};
}

CheckResult check_condition(const Condition& condition, const Names& bound) {
  return run_condition_checks({{&condition, std::make_shared<const Names>(bound)}});
}

CheckResult check_aggregation(const AggExpr& aggregate, const Names& bound) {
  auto scope = aggregation_steps(aggregate, std::make_shared<const Names>(bound));
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (*scope == nullptr) return {};
  return run_condition_checks({{parts_of(aggregate)->body, std::move(*scope)}});
}

CheckResult check_leaf_closed(const Condition& condition) {
  const Names free = free_of(condition);
  if (free.empty()) return {};
  return fail(text::free_variable, {*free.begin()});
}

CheckResult check_chain(const Condition& condition, const Names& available) {
  return run_chain_checks(condition, std::make_shared<const Names>(available));
}

CheckResult check_demands(const Condition& condition) { return check_chain(condition, {}); }

CheckResult check_conjunct_demands(const Condition& conjunct, const Names& available) {
  const Condition* at = &conjunct;
  Names scope = available;
  while (true) {
    if (const auto* window = std::get_if<Formerly>(&at->kind)) {
      at = window->body.get();
      continue;
    }
    if (const auto* window = std::get_if<Previous>(&at->kind)) {
      at = window->body.get();
      continue;
    }
    if (const auto* negation = std::get_if<Not>(&at->kind)) {
      if (const std::optional<std::string> name =
              first_missing(free_of(*negation->body), {&scope})) {
        return fail(text::filter_unrestricted, {*name});
      }
      return {};
    }
    if (const auto* comparison = std::get_if<Comparison>(&at->kind)) {
      std::optional<std::string> bound_var;
      if (comparison->op == CmpOp::Eq)
        bound_var = eq_restricted_var(comparison->lhs, comparison->rhs);
      if (bound_var) {
        const auto* left_var = std::get_if<Var>(&comparison->lhs.kind);
        const Term& other =
            left_var != nullptr && left_var->name == *bound_var ? comparison->rhs : comparison->lhs;
        Names read;
        collect_term_var(other, read);
        if (const std::optional<std::string> name = first_missing(read, {&scope})) {
          return fail(text::equality_reads_unrestricted, {*bound_var, *name});
        }
        return {};
      }
      Names read;
      collect_term_var(comparison->lhs, read);
      collect_term_var(comparison->rhs, read);
      if (const std::optional<std::string> name = first_missing(read, {&scope})) {
        return fail(text::filter_unrestricted, {*name});
      }
      return {};
    }
    if (const auto* since = std::get_if<Since>(&at->kind)) {
      const Names anchored = restricted_by(*since->anchor);
      if (const std::optional<std::string> name =
              first_missing(free_of(*since->left), {&scope, &anchored})) {
        return fail(text::since_left_unrestricted, {*name});
      }
      return {};
    }
    if (const auto* exists = std::get_if<Exists>(&at->kind)) {
      if (std::holds_alternative<And>(exists->body->kind)) return {};
      if (const std::string* name = exists->binder.slot.plain_name()) scope.erase(*name);
      at = exists->body.get();
      continue;
    }
    return {};  // And, Or, Predicate, Tp, Call, Sigil and Refined demand nothing.
  }
}

}  // namespace vestrin_language::extension::temporal::check
