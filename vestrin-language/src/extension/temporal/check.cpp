// The static checks. Each is one loop over a work stack whose tasks are pushed in reverse, so
// they run in the order a recursive walk would visit them and the first failure is the same.
#include "vestrin_language/extension/temporal/check.h"
#include "extension/temporal/collect_views.h"
#include "orvane_policy_core/kernel/message_template.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

using detail::Collector;
using detail::NameViews;

bool in(const NameViews& set, std::string_view name) { return detail::holds(set, name); }

// The first name of `used` (ascending) that is in none of the sets.
template <class... Sets>
std::optional<std::string_view> first_missing(const NameViews& used, const Sets&... sets) {
  for (std::string_view name : used) {
    if (!(in(sets, name) || ...)) return name;
  }
  return std::nullopt;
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

}  // namespace

// The work room of the checks, named outside this file's private namespace because
// `BlockChecker` keeps it.
namespace detail {

using namespace ast;

// A set of names that the walks change in place as they enter and leave scopes (the bound set
// of the condition check, the available set of the chain check). Every change is logged, so a
// scope closes by undoing its own changes: nothing is copied per binder or per conjunct, and a
// long chain costs what its conjuncts bind rather than that times its length. The names are
// views into the checked tree or the caller's start set, which outlive the check.
class ScopedNames {
 public:
  explicit ScopedNames(const Names& start) {
    for (const std::string& name : start) insert(name);
  }

  bool contains(std::string_view name) const {
    return big_ ? big_->contains(name) : std::find(small_.begin(), small_.end(), name) != small_.end();
  }
  void add(std::string_view name) {
    if (insert(name)) log_.push_back({name, true});
  }
  void remove(std::string_view name) {
    if (erase(name)) log_.push_back({name, false});
  }
  // Empty, keeping its room.
  void clear() {
    small_.clear();
    big_.reset();
    log_.clear();
    marks_.clear();
  }
  void open() { marks_.push_back(log_.size()); }
  void close() {
    for (std::size_t mark = marks_.back(); log_.size() > mark; log_.pop_back()) {
      const auto [name, added] = log_.back();
      if (added) {
        erase(name);
      } else {
        insert(name);
      }
    }
    marks_.pop_back();
  }

 private:
  // A block binds a few names: they are searched in a short list until there are more.
  static constexpr std::size_t small_size = 16;

  bool insert(std::string_view name) {
    if (contains(name)) return false;
    if (!big_ && small_.size() < small_size) {
      small_.push_back(name);
      return true;
    }
    if (!big_) {
      big_.emplace(small_.begin(), small_.end());
      small_.clear();
    }
    big_->insert(name);
    return true;
  }
  bool erase(std::string_view name) {
    if (big_) return big_->erase(name) != 0;
    auto it = std::find(small_.begin(), small_.end(), name);
    if (it == small_.end()) return false;
    *it = small_.back();
    small_.pop_back();
    return true;
  }

  struct Change {
    std::string_view name;
    bool added;
  };
  std::vector<std::string_view> small_;
  std::optional<std::set<std::string_view>> big_;
  std::vector<Change> log_;
  std::vector<std::size_t> marks_;
};

bool in(const ScopedNames& set, std::string_view name) { return set.contains(name); }

// Opens a scope of `names` that closes when this goes out of scope.
class OpenScope {
 public:
  explicit OpenScope(ScopedNames& names) : names_(names) { names_.open(); }
  ~OpenScope() { names_.close(); }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

 private:
  ScopedNames& names_;
};

// A condition, a whole comparison operand, or the end of the scope an `exists` or aggregate
// opened.
struct CloseScope {};
using ConditionTask = std::variant<const Condition*, const Term*, CloseScope>;

// One step of the chain walk. The steps run in the order of the recursive reading: for each
// conjunct its demands, then its inner chains, then what it restricts joins the set.
struct ChainTask {
  enum class Step : std::uint8_t {
    chain,       // a chain: its conjuncts' steps inside a scope of its own
    demands,     // `condition`'s demands against the set
    inner,       // the chains inside `condition`
    restrict,    // the names `condition` restricts join the set
    widen,       // opens a scope with the names the `since` anchor `condition` restricts
    narrow,      // opens a scope without the `Plain` names of `binders`
    narrow_one,  // opens a scope without the `Plain` name of `slot`
    close,       // closes the innermost scope
  } step;
  const Condition* condition = nullptr;
  const std::vector<TypedBinder>* binders = nullptr;
  const BinderSlot* slot = nullptr;
};

// What the checks of one tree share: the collector, the sets and work lists they fill (each step
// refills the ones it reads, and none is read across steps) and whether the tree holds macro
// material at all. Without any, no part of it does, so the searches per chain or per
// binder are skipped.
class Scratch {
 public:
  explicit Scratch(const Condition& root) : root_(&root) {}

  // The same room for another tree.
  void reset(const Condition& root) {
    root_ = &root;
    root_material_.reset();
    restricted_.clear();
  }

  // The sorted free variables (or range-restricted ones) of `condition`, in `out`.
  const NameViews& free_of(const Condition& condition, NameViews& out) {
    out.clear();
    collector_.append_free(condition, out);
    detail::settle(out);
    return out;
  }
  // What a node restricts is asked of each `exists` body and each conjunct, which nest: kept per
  // node, found bottom up once (walked again only where the names are many).
  const NameViews& restricted_by(const Condition& condition, NameViews& out) {
    out.clear();
    // A node with no operand the walk enters (most conjuncts of a long chain) is read as it is.
    if (!composite(condition)) {
      own_restricted(condition, out);
      detail::settle(out);
      return out;
    }
    const Restricted& kept = restricted_of(condition);
    if (kept.many) {
      collector_.append_restricted(condition, out);
      detail::settle(out);
    } else {
      out = kept.names;
    }
    return out;
  }
  // The variables of the terms, sorted.
  const NameViews& read_by(std::initializer_list<const Term*> terms, NameViews& out) {
    out.clear();
    for (const Term* term : terms) collector_.append_term_vars(*term, out);
    detail::settle(out);
    return out;
  }
  // `body_has_sigil(part)` for a part of the root.
  bool has_sigil(const Condition& part) {
    if (!root_material_) root_material_ = body_has_sigil(*root_);
    return *root_material_ && (&part == root_ || body_has_sigil(part));
  }

  Collector& collector() { return collector_; }

  // What `append_restricted` finds from a node, settled, when few.
  struct Restricted {
    bool many = false;
    NameViews names;
  };
  const Restricted& restricted_of(const Condition& condition);
  // Whether `append_restricted` enters an operand of the node; the names the node adds itself.
  static bool composite(const Condition& condition) {
    return std::holds_alternative<And>(condition.kind) || std::holds_alternative<Formerly>(condition.kind) ||
           std::holds_alternative<Previous>(condition.kind) || std::holds_alternative<Since>(condition.kind) ||
           std::holds_alternative<Exists>(condition.kind) || std::holds_alternative<Refined>(condition.kind);
  }
  static void own_restricted(const Condition& condition, NameViews& out);

  NameViews used;
  NameViews restricted;
  NameViews for_names;
  NameViews anchored;
  std::vector<ConditionTask> condition_tasks;
  std::vector<ChainTask> chain_tasks;
  std::vector<const Condition*> conjuncts;
  std::vector<const Condition*> waiting;

 private:
  static constexpr std::size_t max_kept_names = 64;
  const Condition* root_;
  std::optional<bool> root_material_;
  Collector collector_;
  std::unordered_map<const Condition*, Restricted> restricted_;
};

void Scratch::own_restricted(const Condition& condition, NameViews& out) {
  auto var_values = [&](const std::vector<NamedArg>& args) {
    for (const NamedArg& arg : args) {
      if (const auto* var = std::get_if<Var>(&arg.value.kind)) out.push_back(var->name);
    }
  };
  if (const auto* predicate = std::get_if<Predicate>(&condition.kind)) {
    var_values(predicate->args);
  } else if (const auto* refined = std::get_if<Refined>(&condition.kind)) {
    var_values(refined->fields);
  } else if (const auto* comparison = std::get_if<Comparison>(&condition.kind)) {
    if (comparison->op == CmpOp::Eq) {
      if (auto var = detail::eq_restricted_view(comparison->lhs, comparison->rhs)) out.push_back(*var);
    }
  } else if (const auto* tp = std::get_if<Tp>(&condition.kind)) {
    if (const std::string* name = tp->binder.plain_name()) out.push_back(*name);
  }
}

// The operands `append_restricted` enters and the names a node adds itself, found from its
// operands' answers: an `exists` hides its binder from its body's.
const Scratch::Restricted& Scratch::restricted_of(const Condition& condition) {
  if (auto known = restricted_.find(&condition); known != restricted_.end()) return known->second;
  std::array<const Condition*, 2> below{};
  auto operands = [&](const Condition& at) {
    below = {nullptr, nullptr};
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And>) {
            below = {kind.left.get(), kind.right.get()};
          } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous> ||
                               std::is_same_v<K, Exists>) {
            below = {kind.body.get(), nullptr};
          } else if constexpr (std::is_same_v<K, Since>) {
            below = {kind.anchor.get(), nullptr};  // the left operand restricts nothing
          } else if constexpr (std::is_same_v<K, Refined>) {
            below = {kind.base.get(), nullptr};
          }
        },
        at.kind);
  };
  std::vector<std::pair<const Condition*, bool>> work{{&condition, false}};  // and whether its operands are known
  while (!work.empty()) {
    auto [at, ready] = work.back();
    work.pop_back();
    if (restricted_.contains(at)) continue;
    operands(*at);
    if (!ready) {
      work.push_back({at, true});
      for (const Condition* x : below) {
        if (x != nullptr && composite(*x) && !restricted_.contains(x)) work.push_back({x, false});
      }
      continue;
    }
    // Operands without operands of their own are read in place, not kept.
    Restricted out;
    for (const Condition* x : below) {
      if (x == nullptr) continue;
      if (!composite(*x)) {
        if (!out.many) own_restricted(*x, out.names);
        continue;
      }
      const Restricted& r = restricted_.at(x);
      out.many = out.many || r.many;
      if (!out.many) out.names.insert(out.names.end(), r.names.begin(), r.names.end());
    }
    own_restricted(*at, out.names);
    if (const auto* exists = std::get_if<Exists>(&at->kind)) {
      if (const std::string* name = exists->binder.slot.plain_name()) std::erase(out.names, std::string_view(*name));
    }
    detail::settle(out.names);
    if (out.many || out.names.size() > max_kept_names) out = Restricted{true, {}};
    restricted_.emplace(at, std::move(out));
  }
  return restricted_.at(&condition);
}

}  // namespace detail

namespace {

using detail::ChainTask;
using detail::CloseScope;
using detail::ConditionTask;
using detail::OpenScope;
using detail::Scratch;
using detail::ScopedNames;

// Steps of the aggregate check before its body is checked. The result is the aggregate's parts
// when its body is to be checked with the bound set plus its `for` names, or nothing when the
// aggregate is accepted unchecked (a macro form in a binding position).
std::expected<std::optional<AggregateParts>, std::string> aggregation_steps(const AggExpr& aggregate,
                                                                            const ScopedNames& bound,
                                                                            Scratch& scratch) {
  const std::optional<AggregateParts> parts = parts_of(aggregate);
  if (!parts) return std::nullopt;
  if (parts->bound_var != nullptr && !parts->bound_var->is_plain()) return std::nullopt;
  for (const TypedBinder& binder : *parts->binders) {
    if (!binder.slot.is_plain()) return std::nullopt;
  }
  NameViews& for_names = scratch.for_names;
  for_names.clear();
  for (const TypedBinder& binder : *parts->binders) {
    const std::string& name = *binder.slot.plain_name();
    if (is_reserved_binder_name(name)) return fail(text::reserved, {name});
    for_names.push_back(name);
  }
  detail::settle(for_names);
  auto list = [&] { return fmt_for_vars(*parts->binders); };
  if (parts->bound_var != nullptr) {
    const std::string& summed = *parts->bound_var->plain_name();
    if (!in(for_names, summed)) return fail(text::sum_not_in_for, {summed, list()});
  }
  const NameViews& used = scratch.free_of(*parts->body, scratch.used);
  if (const std::optional<std::string_view> name = first_missing(used, bound, for_names)) {
    return fail(text::body_var_unbound, {*name, list()});
  }
  for (const TypedBinder& binder : *parts->binders) {
    const std::string& name = *binder.slot.plain_name();
    if (!in(used, name)) return fail(text::for_var_unused, {name, list()});
  }
  const NameViews& restricted = scratch.restricted_by(*parts->body, scratch.restricted);
  for (const TypedBinder& binder : *parts->binders) {
    const std::string& name = *binder.slot.plain_name();
    if (!in(restricted, name)) return fail(text::for_var_unrestricted, {name});
  }
  return parts;
}

// ---- check_condition -------------------------------------------------------------------------

// The checks of the condition `root`, with the bound set `bound`.
CheckResult run_condition_checks(const Condition& root, ScopedNames& bound, Scratch& scratch) {
  std::vector<ConditionTask>& stack = scratch.condition_tasks;
  stack.assign(1, &root);
  // The body of an aggregate or `exists`, with its names bound until it is done.
  auto scoped = [&](const Condition* body, auto&& bind) {
    bound.open();
    bind();
    stack.emplace_back(CloseScope{});
    stack.emplace_back(body);
  };
  while (!stack.empty()) {
    const ConditionTask task = stack.back();
    stack.pop_back();
    if (std::holds_alternative<CloseScope>(task)) {
      bound.close();
      continue;
    }
    if (const Term* const* operand = std::get_if<const Term*>(&task)) {
      const auto* agg = std::get_if<Agg>(&(*operand)->kind);
      if (agg == nullptr) {
        if (auto checked = reject_nested_agg(**operand); !checked) return checked;
        continue;
      }
      auto parts = aggregation_steps(*agg->agg, bound, scratch);
      if (!parts) return std::unexpected(std::move(parts.error()));
      if (*parts) {
        scoped((*parts)->body, [&] {
          for (const TypedBinder& binder : *(*parts)->binders) bound.add(*binder.slot.plain_name());
        });
      }
      continue;
    }
    const Condition& condition = *std::get<const Condition*>(task);
    CheckResult result;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            stack.emplace_back(kind.right.get());
            stack.emplace_back(kind.left.get());
          } else if constexpr (std::is_same_v<K, Not> || std::is_same_v<K, Formerly> ||
                               std::is_same_v<K, Previous>) {
            stack.emplace_back(kind.body.get());
          } else if constexpr (std::is_same_v<K, Since>) {
            stack.emplace_back(kind.anchor.get());
            stack.emplace_back(kind.left.get());
          } else if constexpr (std::is_same_v<K, Predicate>) {
            for (const NamedArg& arg : kind.args) {
              if (result = reject_nested_agg(arg.value); !result) return;
            }
          } else if constexpr (std::is_same_v<K, Comparison>) {
            stack.emplace_back(&kind.rhs);
            stack.emplace_back(&kind.lhs);
          } else if constexpr (std::is_same_v<K, Exists>) {
            const std::string* name = kind.binder.slot.plain_name();
            if (name == nullptr) {
              // A macro form written outside a macro body: expansion reports it as a stray
              // reference; until then only the body is checked.
              stack.emplace_back(kind.body.get());
              return;
            }
            if (is_reserved_binder_name(*name)) {
              result = fail(text::reserved, {*name});
              return;
            }
            if (!scratch.has_sigil(*kind.body) &&
                !in(scratch.restricted_by(*kind.body, scratch.restricted), *name)) {
              result = fail(text::existential, {*name});
              return;
            }
            scoped(kind.body.get(), [&] { bound.add(*name); });
          } else if constexpr (std::is_same_v<K, Tp>) {
            const std::string* name = kind.binder.plain_name();
            if (name != nullptr && is_reserved_binder_name(*name))
              result = fail(text::reserved, {*name});
          } else if constexpr (std::is_same_v<K, Refined>) {
            stack.emplace_back(kind.base.get());
          }
          // Call and Sigil pass.
        },
        condition.kind);
    if (!result) return result;
  }
  return {};
}

// ---- check_chain -----------------------------------------------------------------------------

CheckResult conjunct_demands(const Condition& conjunct, ScopedNames& available, Scratch& scratch) {
  const OpenScope scope(available);  // the `exists` binders looked through are removed here
  const Condition* at = &conjunct;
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
      const NameViews& free = scratch.free_of(*negation->body, scratch.used);
      if (const std::optional<std::string_view> name = first_missing(free, available)) {
        return fail(text::filter_unrestricted, {*name});
      }
      return {};
    }
    if (const auto* comparison = std::get_if<Comparison>(&at->kind)) {
      std::optional<std::string_view> bound_var;
      if (comparison->op == CmpOp::Eq) bound_var = detail::eq_restricted_view(comparison->lhs, comparison->rhs);
      if (bound_var) {
        const auto* left_var = std::get_if<Var>(&comparison->lhs.kind);
        const Term& other = left_var != nullptr && left_var->name == *bound_var ? comparison->rhs : comparison->lhs;
        const NameViews& read = scratch.read_by({&other}, scratch.used);
        if (const std::optional<std::string_view> name = first_missing(read, available)) {
          return fail(text::equality_reads_unrestricted, {*bound_var, *name});
        }
        return {};
      }
      const NameViews& read = scratch.read_by({&comparison->lhs, &comparison->rhs}, scratch.used);
      if (const std::optional<std::string_view> name = first_missing(read, available)) {
        return fail(text::filter_unrestricted, {*name});
      }
      return {};
    }
    if (const auto* since = std::get_if<Since>(&at->kind)) {
      const NameViews& anchored = scratch.restricted_by(*since->anchor, scratch.anchored);
      const NameViews& free = scratch.free_of(*since->left, scratch.used);
      if (const std::optional<std::string_view> name = first_missing(free, available, anchored)) {
        return fail(text::since_left_unrestricted, {*name});
      }
      return {};
    }
    if (const auto* exists = std::get_if<Exists>(&at->kind)) {
      if (std::holds_alternative<And>(exists->body->kind)) return {};
      if (const std::string* name = exists->binder.slot.plain_name()) available.remove(*name);
      at = exists->body.get();
      continue;
    }
    return {};  // And, Or, Predicate, Tp, Call, Sigil and Refined demand nothing.
  }
}

// The chains inside one conjunct, queued so that they run in text order.
void queue_inner_chains(const Condition* conjunct, std::vector<ChainTask>& stack) {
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
  // At most two aggregate operands of three steps each.
  std::array<ChainTask, 6> ordered;
  std::size_t count = 0;
  auto queue = [&](ChainTask task) { ordered[count++] = task; };
  auto chain = [&](const Condition* c) { queue({Step::chain, c}); };
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, And>) {
          chain(conjunct);
        } else if constexpr (std::is_same_v<K, Or>) {
          chain(kind.left.get());
          chain(kind.right.get());
        } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous>) {
          chain(kind.body.get());
        } else if constexpr (std::is_same_v<K, Since>) {
          queue({Step::widen, kind.anchor.get()});
          chain(kind.left.get());
          queue({Step::close});
          chain(kind.anchor.get());
        } else if constexpr (std::is_same_v<K, Comparison>) {
          for (const Term* operand : {&kind.lhs, &kind.rhs}) {
            const auto* agg = std::get_if<Agg>(&operand->kind);
            if (agg == nullptr) continue;
            if (auto parts = parts_of(*agg->agg)) {
              queue({Step::narrow, nullptr, parts->binders});
              chain(parts->body);
              queue({Step::close});
            }
          }
        } else if constexpr (std::is_same_v<K, Exists>) {
          queue({Step::narrow_one, nullptr, nullptr, &kind.binder.slot});
          chain(kind.body.get());
          queue({Step::close});
        }
      },
      conjunct->kind);
  while (count > 0) stack.push_back(ordered[--count]);
}

CheckResult run_chain_checks(const Condition& root, ScopedNames& available, Scratch& scratch) {
  using Step = ChainTask::Step;
  std::vector<const Condition*>& conjuncts = scratch.conjuncts;
  std::vector<ChainTask>& stack = scratch.chain_tasks;
  stack.assign(1, {Step::chain, &root});
  auto add_restricted = [&](const Condition& condition) {
    for (std::string_view name : scratch.restricted_by(condition, scratch.restricted)) available.add(name);
  };
  while (!stack.empty()) {
    const ChainTask task = stack.back();
    stack.pop_back();
    switch (task.step) {
      case Step::demands:
        if (auto checked = conjunct_demands(*task.condition, available, scratch); !checked) return checked;
        break;
      case Step::inner: queue_inner_chains(task.condition, stack); break;
      case Step::restrict: add_restricted(*task.condition); break;
      case Step::widen:
        available.open();
        add_restricted(*task.condition);
        break;
      case Step::narrow:
        available.open();
        for (const TypedBinder& binder : *task.binders) {
          if (const std::string* name = binder.slot.plain_name()) available.remove(*name);
        }
        break;
      case Step::narrow_one:
        available.open();
        if (const std::string* name = task.slot->plain_name()) available.remove(*name);
        break;
      case Step::close: available.close(); break;
      case Step::chain: {
        // Macro material anywhere in the chain leaves it to the checks after expansion.
        if (scratch.has_sigil(*task.condition)) break;
        detail::flatten_into(*task.condition, conjuncts, scratch.waiting);
        // What each conjunct may use: what the chain had plus what the conjuncts before it
        // restrict; the chain's own additions are gone once it is done.
        available.open();
        stack.push_back({Step::close});
        for (auto it = conjuncts.rbegin(); it != conjuncts.rend(); ++it) {
          stack.push_back({Step::restrict, *it});
          stack.push_back({Step::inner, *it});
          stack.push_back({Step::demands, *it});
        }
        break;
      }
    }
  }
  return {};
}

// No free variable; `free` is work room.
CheckResult leaf_closed(const Condition& condition, Collector& collector, NameViews& free) {
  free.clear();
  collector.append_free(condition, free);
  if (free.empty()) return {};
  return fail(text::free_variable, {*std::min_element(free.begin(), free.end())});
}

}  // namespace

bool is_reserved_binder_name(std::string_view name) {
  return name == "principal" || name == "action" || name == "resource" || name == "context";
}

CheckResult reject_nested_agg(const Term& term) {
  // Almost every term is a plain value: no work list for those.
  if (std::holds_alternative<Agg>(term.kind)) return fail(text::nested_aggregate, {});
  if (!std::holds_alternative<Array>(term.kind)) return {};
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
  ScopedNames names(bound);
  Scratch scratch(condition);
  return run_condition_checks(condition, names, scratch);
}

CheckResult check_aggregation(const AggExpr& aggregate, const Names& bound) {
  const std::optional<AggregateParts> body = parts_of(aggregate);
  if (!body) return {};
  ScopedNames names(bound);
  Scratch scratch(*body->body);
  auto parts = aggregation_steps(aggregate, names, scratch);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (!*parts) return {};
  for (const TypedBinder& binder : *(*parts)->binders) names.add(*binder.slot.plain_name());
  return run_condition_checks(*(*parts)->body, names, scratch);
}

CheckResult check_leaf_closed(const Condition& condition) {
  Collector collector;
  NameViews free;
  return leaf_closed(condition, collector, free);
}

CheckResult check_chain(const Condition& condition, const Names& available) {
  ScopedNames names(available);
  Scratch scratch(condition);
  return run_chain_checks(condition, names, scratch);
}

CheckResult check_demands(const Condition& condition) { return check_chain(condition, {}); }

struct BlockChecker::Room {
  // Each check leaves the names as it found them when it passes, so one set serves all three.
  ScopedNames names{{}};
  Scratch scratch;
  explicit Room(const Condition& root) : scratch(root) {}
};

BlockChecker::BlockChecker() = default;
BlockChecker::~BlockChecker() = default;

CheckResult BlockChecker::check(const Condition& condition) {
  if (!room_) {
    room_ = std::make_unique<Room>(condition);
  } else {
    room_->names.clear();
    room_->scratch.reset(condition);
  }
  ScopedNames& names = room_->names;
  Scratch& scratch = room_->scratch;
  if (auto checked = run_condition_checks(condition, names, scratch); !checked) return checked;
  if (auto closed = leaf_closed(condition, scratch.collector(), scratch.used); !closed) return closed;
  return run_chain_checks(condition, names, scratch);
}

CheckResult check_block(const Condition& condition) { return BlockChecker().check(condition); }

CheckResult check_conjunct_demands(const Condition& conjunct, const Names& available) {
  ScopedNames scope(available);
  Scratch scratch(conjunct);
  return conjunct_demands(conjunct, scope, scratch);
}

}  // namespace vestrin_language::extension::temporal::check
