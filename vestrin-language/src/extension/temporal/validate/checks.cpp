/*
 * Checks the condition of a temporal rule for parts that do not vary with the timepoint, for
 * operand and argument types that clash, and for sums over values that are not `Long`. The three
 * checks append to the caller's error list and carry on, so one run can report several problems.
 * They share a pre-order walk over the condition tree and a flat map from binder name to declared
 * type, filled before the walk that reads it. Types are compared as short texts such as `int`,
 * `entity:User` or `array<string>`, the same form the schema lookups return. A type that cannot be
 * worked out is empty, and the checks stay silent about it.
 */
#include "vestrin_language/extension/temporal/validate/checks.h"

#include <algorithm>
#include <utility>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/extension/temporal/check.h"

namespace vestrin_language::extension::temporal::validate {

using orvane_policy_core::kernel::fill_template;
using orvaneify::ScopeConstraint;
using schema_info::ActionHandle;

namespace {

constexpr std::string_view kConjunctStatic =
    "this `when`/`unless` conjunct does not vary with the current timepoint; it monitors nothing";
constexpr std::string_view kPartStatic = "{} does not vary with the current timepoint; it monitors nothing";
// The slots are filled in the order of the list at the call: argument path, action id, expected
// type, actual type. Adding or moving a `{}` in one of these texts means changing the matching
// fill_template call as well.
constexpr std::string_view kArgType = "argument `{}` of `{}` expects `{}` but got `{}`";
constexpr std::string_view kOrdering = "comparison requires numeric operands on both sides, got `{}` and `{}`";
constexpr std::string_view kEquality = "equality requires both sides to have the same type, got `{}` and `{}`";
constexpr std::string_view kTpType =
    "`tp({})` binds `{}` to the current timepoint, but `{}` is declared `{}`; a `tp` variable must be declared "
    "`Timepoint`";
constexpr std::string_view kSumTimepoint =
    "cannot sum `{}`: sum requires a `Long` summand, but `{}` is `Timepoint`. Timepoints are ordinal positions, "
    "not quantities — use a Timepoint in the `for (…)` binders to keep per-timepoint rows, not as the value "
    "being summed.";
constexpr std::string_view kSumDecimal =
    "cannot sum `{}`: sum requires a `Long` summand, but `{}` is `Decimal`. Vestrin arithmetic operates only on "
    "`Long` values, not decimals.";
constexpr std::string_view kSumOther = "cannot sum `{}`: sum requires a `Long` summand, but `{}` is `{}`.";

// The `Sum` or `Count` aggregate a comparison side stands for, or null.
const ast::AggExpr* side_aggregate(const ast::Term& term) {
  // A `Call` gives null because aggregate_body and aggregate_binders take whatever is not a `Sum`
  // to be a `Count`; handing them a `Call` would make std::get throw.
  const auto* agg = std::get_if<ast::Agg>(&term.kind);
  if (agg == nullptr || std::holds_alternative<ast::Call>(agg->agg->kind)) return nullptr;
  return agg->agg.get();
}

const ast::Condition& aggregate_body(const ast::AggExpr& agg) {
  if (const auto* sum = std::get_if<ast::Sum>(&agg.kind)) return *sum->body;
  return *std::get<ast::Count>(agg.kind).body;
}

const std::vector<ast::TypedBinder>& aggregate_binders(const ast::AggExpr& agg) {
  if (const auto* sum = std::get_if<ast::Sum>(&agg.kind)) return sum->binders;
  return std::get<ast::Count>(agg.kind).binders;
}

// The children `descend` visits, in order.
std::vector<const ast::Condition*> children(const ast::Condition& c) {
  // The order set here decides the order in which errors appear and which of two binders of the
  // same name comes last. A kind of node that falls to the final branch is a leaf to walk and
  // descend.
  return std::visit(
      [](const auto& k) -> std::vector<const ast::Condition*> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
          return {k.left.get(), k.right.get()};
        } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Formerly> ||
                             std::is_same_v<K, ast::Previous> || std::is_same_v<K, ast::Exists>) {
          return {k.body.get()};
        } else if constexpr (std::is_same_v<K, ast::Since>) {
          return {k.left.get(), k.anchor.get()};
        } else if constexpr (std::is_same_v<K, ast::Refined>) {
          return {k.base.get()};
        } else if constexpr (std::is_same_v<K, ast::Comparison>) {
          // The sides of a comparison are terms, not conditions, so its children are just the
          // bodies of the aggregates on its sides: none, one or two of them, left before right.
          std::vector<const ast::Condition*> out;
          if (const auto* a = side_aggregate(k.lhs)) out.push_back(&aggregate_body(*a));
          if (const auto* a = side_aggregate(k.rhs)) out.push_back(&aggregate_body(*a));
          return out;
        } else {
          return {};
        }
      },
      c.kind);
}

// `App::Group::User` gives `User`; a text without `::` comes back whole.
std::string last_component(std::string_view text) {
  const auto at = text.rfind("::");
  return std::string(at == std::string_view::npos ? text : text.substr(at + 2));
}

// Turns a written type into the vocabulary that rich_type uses for schema types, so the two can be
// compared as text. Just the last path component decides: `Long` becomes `int`, and a name not
// listed here, such as `App::User`, becomes `entity:User`.
std::string declared_rich_type(const ast::Type& type) {
  if (type.is_timepoint()) return "timepoint";
  const auto& path = std::get<ast::Named>(type.kind).path;
  // Has to come before path.back(), which is undefined on an empty vector.
  if (path.empty()) return "entity:";
  const std::string& last = path.back();
  if (last == "String") return "string";
  if (last == "Long") return "int";
  if (last == "Bool" || last == "Boolean") return "boolean";
  if (last == "decimal" || last == "Decimal") return "decimal";
  return "entity:" + last;
}

// Every plainly named `exists` binder and `for` binder of a comparison-side aggregate, in walk
// order, a later one replacing an earlier one of the same name.
void each_declared_binder(const ast::Condition& condition, const std::function<void(const ast::TypedBinder&)>& f) {
  // The walk also enters aggregate bodies, so binders nested there are reported after the outer
  // ones. The replacing itself happens in the callbacks, which overwrite a map entry of the same
  // name.
  walk(condition, [&](const ast::Condition& node) {
    if (const auto* exists = std::get_if<ast::Exists>(&node.kind)) {
      if (exists->binder.slot.is_plain()) f(exists->binder);
    } else if (const auto* cmp = std::get_if<ast::Comparison>(&node.kind)) {
      for (const ast::Term* side : {&cmp->lhs, &cmp->rhs}) {
        if (const auto* agg = side_aggregate(*side)) {
          for (const auto& b : aggregate_binders(*agg)) {
            if (b.slot.is_plain()) f(b);
          }
        }
      }
    }
  });
}


// Accepts the bare `entity` and `entity:` followed by a name. When there is no colon, find gives
// npos and the whole text is compared, so `entityset` is turned away.
bool is_entity_text(std::string_view t) { return t == "entity" || t.substr(0, t.find(':')) == "entity"; }

// Compares two type texts by peeling one `array<…>` layer off both sides per turn until the texts
// are equal or a rule below decides. `array<entity:User>` against `array<entity>` becomes
// `entity:User` against `entity`, which matches because one side names no particular type.
bool compatible(std::string_view a, std::string_view b, bool for_argument) {
  while (true) {
    if (a == b) return true;
    if (is_entity_text(a) && is_entity_text(b)) {
      // Equality may compare entities of different types, but an argument must have the same
      // entity type as the parameter unless one side is the bare `entity`.
      if (!for_argument) return true;
      return a == "entity" || b == "entity";
    }
    const bool a_arr = a.starts_with("array<") && a.ends_with(">");
    const bool b_arr = b.starts_with("array<") && b.ends_with(">");
    if (a_arr && b_arr) {
      // Drops the six characters of `array<` and the closing `>`: `array<int>` has ten characters,
      // so three are kept, `int`.
      a = a.substr(6, a.size() - 7);
      b = b.substr(6, b.size() - 7);
      // `?` stands for elements of mixed or unknown type and does not match a known element type,
      // so `array<?>` against `array<int>` fails here.
      if (a == "?" || b == "?") return false;
      continue;
    }
    // A bare `array` has no known element type, as with an empty literal, and so matches an array
    // of whatever element type. Other pairs that differ, such as `int` and `string`, do not match.
    return (a == "array" && b.starts_with("array<")) || (b == "array" && a.starts_with("array<"));
  }
}

// A root other than `principal` is taken to be the resource, so the caller must have ruled out
// other names first, as term_type does.
const ScopeConstraint* root_constraint(std::string_view root, const ScopeConstraint* p, const ScopeConstraint* r) {
  return root == "principal" ? p : r;
}

}  // namespace

// Visits what lies below the condition, not the condition itself, each node before its children.
// An explicit stack replaces recursion, so deep nesting uses heap memory and not the call stack.
void descend(const ast::Condition& condition, const std::function<void(const ast::Condition&)>& visit) {
  std::vector<const ast::Condition*> stack;
  auto push_children = [&](const ast::Condition& c) {
    auto kids = children(c);
    // Pushed in reverse so that the first child is popped first. For an `And` of a and an `Or` of
    // b and c, the visits run a, the `Or`, b, c.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  push_children(condition);
  while (!stack.empty()) {
    const ast::Condition* c = stack.back();
    stack.pop_back();
    visit(*c);
    push_children(*c);
  }
}

void walk(const ast::Condition& condition, const std::function<void(const ast::Condition&)>& visit) {
  visit(condition);
  descend(condition, visit);
}

// Goes into array literals, first item first. An aggregate is passed to visit as a single term and
// its body is not entered; walk reaches the conditions in the body instead.
void visit_term(const ast::Term& term, const std::function<void(const ast::Term&)>& visit) {
  std::vector<const ast::Term*> stack{&term};
  while (!stack.empty()) {
    const ast::Term* t = stack.back();
    stack.pop_back();
    visit(*t);
    if (const auto* array = std::get_if<ast::Array>(&t->kind)) {
      for (auto it = array->items->rbegin(); it != array->items->rend(); ++it) stack.push_back(&*it);
    }
  }
}

// Meant to be paired with walk: it gives the terms held directly by this one node, while terms
// inside an aggregate body belong to nodes that walk visits in their own turn.
void visit_own_terms(const ast::Condition& node, const std::function<void(const ast::Term&)>& visit) {
  if (const auto* cmp = std::get_if<ast::Comparison>(&node.kind)) {
    visit_term(cmp->lhs, visit);
    visit_term(cmp->rhs, visit);
  } else if (const auto* pred = std::get_if<ast::Predicate>(&node.kind)) {
    for (const auto& arg : pred->args) visit_term(arg.value, visit);
  }
}

bool is_action_ref(std::string_view entity_type) { return last_component(entity_type) == "Action"; }

// An empty result means the type is unknown, and check_types then reports nothing for that term.
// Literals carry their own type, variables are looked up in declared, and context and scope fields
// need the action, so without one they stay unknown.
std::optional<std::string> term_type(const ast::Term& term, const DeclaredTypes& declared,
                                     const std::optional<ActionHandle>& action, const ScopeConstraint* principal,
                                     const ScopeConstraint* resource) {
  return std::visit(
      [&](const auto& k) -> std::optional<std::string> {
        using K = std::decay_t<decltype(k)>;
        // An aggregate of whichever kind has type `int`, which lets it stand on either side of an
        // ordering comparison.
        if constexpr (std::is_same_v<K, ast::Long> || std::is_same_v<K, ast::Agg>) {
          return "int";
        } else if constexpr (std::is_same_v<K, ast::Decimal>) {
          return "decimal";
        } else if constexpr (std::is_same_v<K, ast::String>) {
          return "string";
        } else if constexpr (std::is_same_v<K, ast::Bool>) {
          return "boolean";
        } else if constexpr (std::is_same_v<K, ast::Entity>) {
          return "entity:" + last_component(k.type);
        } else if constexpr (std::is_same_v<K, ast::ContextField>) {
          if (!action) return std::nullopt;
          auto found = action->resolve_context_path(k.path);
          if (auto* r = std::get_if<schema_info::ContextLookup::Resolved>(&found.v)) return std::move(r->type);
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, ast::ScopeField>) {
          if (!action || k.path.empty()) return std::nullopt;
          const std::string& root = k.path.front();
          if (root != "principal" && root != "resource") return std::nullopt;
          // A path of just the root has the type of the entity itself. A longer one is an
          // attribute path: `principal.team.name` looks up `team`, then `name`, among the
          // principal types that the constraint leaves.
          if (k.path.size() == 1) {
            return root == "resource" ? action->resource_type_narrowed(resource)
                                      : action->principal_type_narrowed(principal);
          }
          const std::vector<std::string> rest(k.path.begin() + 1, k.path.end());
          return action->scope_attribute_type(root, rest, root_constraint(root, principal, resource));
        } else if constexpr (std::is_same_v<K, ast::Var>) {
          const auto it = declared.find(k.name);
          if (it == declared.end()) return std::nullopt;
          return it->second;
        } else if constexpr (std::is_same_v<K, ast::Array>) {
          // Must be caught before array_literal_type, which reads the type of a first item and has
          // none to read here.
          if (k.items->empty()) return "array";
          return array_literal_type(k);
        } else {
          return std::nullopt;
        }
      },
      term.kind);
}

// Needs at least one item. A list of 1 and 2 gives `array<int>`, 1 and a string give `array<?>`,
// and an empty list beside a list of 1 gives `array<?>` too, because `array` and `array<int>` are
// different texts.
std::string array_literal_type(const ast::Array& array) {
  // Nested array literals recurse; one too deep to type counts as mixed.
  if (orvane_policy_core::kernel::stack_is_low()) return "array<?>";
  // Items are typed with no declarations and no action, so a variable or a context or scope field
  // among them has no type and makes the whole literal `array<?>`.
  static const DeclaredTypes kNone;
  std::optional<std::string> common;
  for (const auto& item : *array.items) {
    auto t = term_type(item, kNone, std::nullopt, nullptr, nullptr);
    if (!t || (common && *t != *common)) return "array<?>";
    common = std::move(t);
  }
  return "array<" + *common + ">";
}

// Turns a type text into what a message shows: `array<entity:User>` becomes `array<User>`. Peeling
// stops at `array<?>`, so `array<array<?>>` counts one layer and reads `array<mixed-type array>`.
std::string display_type(std::string_view rich) {
  std::size_t layers = 0;
  while (rich != "array<?>" && rich.starts_with("array<") && rich.ends_with(">")) {
    rich = rich.substr(6, rich.size() - 7);
    ++layers;
  }
  std::string inner;
  if (rich == "array<?>") {
    inner = "mixed-type array";
  } else if (const auto colon = rich.find(':'); colon != std::string_view::npos && rich.substr(0, colon) == "entity") {
    inner = std::string(rich.substr(colon + 1));
  } else {
    inner = std::string(rich);
  }
  std::string out;
  for (std::size_t i = 0; i < layers; ++i) out += "array<";
  out += inner;
  out.append(layers, '>');
  return out;
}

bool argument_compatible(std::string_view expected, std::string_view actual) {
  return compatible(expected, actual, true);
}
// `entity:User` against `entity:Group` passes here but fails in argument_compatible.
bool equality_compatible(std::string_view a, std::string_view b) { return compatible(a, b, false); }

// Writes over entries already in the map, which is why check_types puts the input fields in first.
// The map has no scopes: if two binders share a name, the later type holds for the whole
// condition.
void collect_declared_binders(const ast::Condition& condition, DeclaredTypes& out) {
  each_declared_binder(condition,
                       [&](const ast::TypedBinder& b) { out[*b.slot.plain_name()] = declared_rich_type(b.ty); });
}

// Keeps the type as parsed and not as text, because check_sums shows it in its message as it was
// declared.
void collect_declared_binder_types(const ast::Condition& condition, BinderTypes& out) {
  each_declared_binder(condition, [&](const ast::TypedBinder& b) { out.insert_or_assign(*b.slot.plain_name(), b.ty); });
}

// Gathers the names of variables that stand directly as predicate arguments; a variable inside an
// array literal is not taken. `Not` nodes and aggregate bodies are not entered, so a name used in
// predicates just there is missing from the set.
std::set<std::string> collect_rule_wide_tp_binders(const ast::Condition& condition) {
  std::set<std::string> out;
  std::vector<const ast::Condition*> stack{&condition};
  while (!stack.empty()) {
    const ast::Condition* c = stack.back();
    stack.pop_back();
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ast::Predicate>) {
            for (const auto& arg : k.args) {
              if (const auto* var = std::get_if<ast::Var>(&arg.value.kind)) out.insert(var->name);
            }
          } else if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
            stack.push_back(k.right.get());
            stack.push_back(k.left.get());
          } else if constexpr (std::is_same_v<K, ast::Formerly> || std::is_same_v<K, ast::Previous> ||
                               std::is_same_v<K, ast::Exists>) {
            stack.push_back(k.body.get());
          } else if constexpr (std::is_same_v<K, ast::Since>) {
            stack.push_back(k.anchor.get());
            stack.push_back(k.left.get());
          } else if constexpr (std::is_same_v<K, ast::Refined>) {
            stack.push_back(k.base.get());
          }
        },
        c->kind);
  }
  return out;
}

// True when a listed variable or an aggregate occurs in the term, array items included: a list of
// 1 and x depends on the timepoint if x is in vars. Literals, context fields and scope fields
// alone give false.
bool term_is_tp_dep(const ast::Term& term, const std::set<std::string>& vars) {
  bool dep = false;
  visit_term(term, [&](const ast::Term& t) {
    if (const auto* var = std::get_if<ast::Var>(&t.kind)) dep = dep || vars.contains(var->name);
    dep = dep || std::holds_alternative<ast::Agg>(t.kind);
  });
  return dep;
}

// Answers whether the condition varies and, on the way, adds an error for each static part found
// inside it. The two are separate: a temporal operator with a static body adds an error yet
// returns true, so the enclosing conjunct is not reported a second time.
bool is_tp_dep(const ast::Condition& condition, const std::set<std::string>& vars, std::vector<LeafError>& out) {
  // This function recurses, so it gives up when the stack runs low. Answering true means no error
  // is raised about a part that was not examined.
  if (orvane_policy_core::kernel::stack_is_low()) return true;
  const auto part = [&](std::string_view what, const ast::Condition& at) {
    out.push_back({fill_template(kPartStatic, {what}), at.span});
  };
  // Works on a copy, so a name bound by an `exists` or a sum counts inside that body but not in
  // its neighbours. A null name adds nothing.
  const auto with = [&](const std::string* name) {
    std::set<std::string> more = vars;
    if (name != nullptr) more.insert(*name);
    return more;
  };
  return std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
          // Every operand of the chain is looked at (each may report parts), by a loop: a
          // conjunction varies where one operand does, a disjunction where every one does.
          std::vector<const ast::Condition*> operands;
          ast::chain_operands(condition, operands);
          bool any = false, all = true;
          for (const ast::Condition* operand : operands) {
            // Kept as a statement of its own: folding the call into the `||` or `&&` would skip
            // later operands, and their errors would be lost.
            const bool dep = is_tp_dep(*operand, vars, out);
            any = any || dep;
            all = all && dep;
          }
          return std::is_same_v<K, ast::And> ? any : all;
        } else if constexpr (std::is_same_v<K, ast::Not>) {
          // Negation does not change whether a condition varies, so the answer is that of the
          // condition beneath.
          return is_tp_dep(*ast::under_negations(condition).first, vars, out);
        } else if constexpr (std::is_same_v<K, ast::Formerly> || std::is_same_v<K, ast::Previous>) {
          if (!is_tp_dep(*k.body, vars, out)) part("this temporal operator's body", *k.body);
          return true;
        } else if constexpr (std::is_same_v<K, ast::Since>) {
          if (!is_tp_dep(*k.left, vars, out)) part("the left side of `since`", *k.left);
          if (!is_tp_dep(*k.anchor, vars, out)) part("the right side of `since`", *k.anchor);
          return true;
        } else if constexpr (std::is_same_v<K, ast::Exists>) {
          if (!is_tp_dep(*k.body, with(k.binder.slot.plain_name()), out)) part("the body of the `exists`", *k.body);
          return true;
        } else if constexpr (std::is_same_v<K, ast::Refined>) {
          return is_tp_dep(*k.base, vars, out);
        } else if constexpr (std::is_same_v<K, ast::Comparison>) {
          for (const ast::Term* side : {&k.lhs, &k.rhs}) {
            const auto* agg = side_aggregate(*side);
            if (agg == nullptr) continue;
            bool dep;
            // The summed variable counts as varying inside its own body. A `Count` has no such
            // variable, so its body is judged with the outer names alone.
            if (const auto* sum = std::get_if<ast::Sum>(&agg->kind)) {
              dep = is_tp_dep(*sum->body, with(sum->bound_var.plain_name()), out);
            } else {
              dep = is_tp_dep(aggregate_body(*agg), vars, out);
            }
            if (!dep) part("the `where` body of the aggregation", aggregate_body(*agg));
          }
          // An aggregate on either side makes this true by itself, so such a comparison is never
          // called static as a whole; a static `where` body has been reported above.
          return term_is_tp_dep(k.lhs, vars) || term_is_tp_dep(k.rhs, vars);
        } else {
          return true;  // predicates, `tp`, macro calls and sigils read events
        }
      },
      condition.kind);
}

void check_timepoints(const api::TemporalField& field, std::vector<LeafError>& out) {
  const ast::Condition& condition = field.temporal.condition;
  // Collected over the whole condition before it is split. If one conjunct passes x to a predicate
  // and another compares x with 1, the second counts as varying, while a comparison of 1 with 1
  // does not.
  const std::set<std::string> vars = collect_rule_wide_tp_binders(condition);
  for (const ast::Condition* conjunct : check::flatten_and(condition)) {
    if (!is_tp_dep(*conjunct, vars, out)) out.push_back({std::string(kConjunctStatic), conjunct->span});
  }
}

// Runs the type rules once per action of the rule, because the context, principal and resource
// types depend on the action.
void check_types(const api::TemporalField& field, const schema_info::SchemaInfo& info, std::vector<LeafError>& out) {
  const ast::Condition& condition = field.temporal.condition;
  const ScopeConstraint* p = &field.principal;
  const ScopeConstraint* r = &field.resource;
  // Keyed by message and start of span, with 0 for no span, so a mismatch found under several
  // actions is reported once. If two actions give a field different types, the messages differ and
  // both are kept.
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& action_ref : field.actions) {
    const std::optional<ActionHandle> h = info.action(action_ref.ns, action_ref.id);
    // A known action whose principal or resource types the scope rules out cannot match the rule,
    // so it is skipped. An action the schema does not know is still checked, with context and
    // scope types unknown.
    if (h && !h->admits_any_env(p, r)) continue;
    DeclaredTypes declared;
    if (h) {
      // Has to run before collect_declared_binders, so that a binder in the condition replaces an
      // input field of the same name.
      for (auto& [name, type] : h->input_fields()) declared[name] = std::move(type);
    }
    collect_declared_binders(condition, declared);
    std::vector<LeafError> found;
    walk(condition, [&](const ast::Condition& node) {
      const auto type_of = [&](const ast::Term& t) { return term_type(t, declared, h, p, r); };
      if (const auto* pred = std::get_if<ast::Predicate>(&node.kind)) {
        std::optional<std::string> ns;
        auto segments = pred->action_path;
        // SchemaInfo::action appends `Action` itself, so a trailing one is dropped here: `App` and
        // `Action` leave the namespace `App`, and `Action` alone leaves no namespace.
        if (!segments.empty() && is_action_ref(segments.back())) segments.pop_back();
        for (const auto& s : segments) ns = ns ? *ns + "::" + s : s;
        const auto q = info.action(ns, pred->action_id);
        if (!q) return;
        for (const auto& arg : pred->args) {
          std::vector<std::string> path;
          // Splits the argument path at its dots: `input.user.id` gives three segments, and a path
          // without a dot gives one.
          for (std::size_t start = 0;;) {
            const auto dot = arg.path.find('.', start);
            path.push_back(arg.path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
          }
          // The expected type comes from the context of the action the predicate names, while the
          // value is typed below under the action the rule applies to.
          auto expected = q->resolve_context_path(path);
          const auto* x = std::get_if<schema_info::ContextLookup::Resolved>(&expected.v);
          if (x == nullptr) continue;
          const auto y = type_of(arg.value);
          if (y && !argument_compatible(x->type, *y)) {
            found.push_back({fill_template(kArgType, {arg.path, pred->action_id, display_type(x->type), display_type(*y)}),
                             pred->span});
          }
        }
      } else if (const auto* cmp = std::get_if<ast::Comparison>(&node.kind)) {
        const auto l = type_of(cmp->lhs);
        const auto rr = type_of(cmp->rhs);
        if (!l || !rr) return;
        const bool ordering = cmp->op == ast::CmpOp::Le || cmp->op == ast::CmpOp::Lt || cmp->op == ast::CmpOp::Ge ||
                              cmp->op == ast::CmpOp::Gt;
        // Ordering needs `int` on both sides, so two decimals or two timepoints are reported even
        // though their types agree.
        if (ordering && (*l != "int" || *rr != "int")) {
          found.push_back({fill_template(kOrdering, {display_type(*l), display_type(*rr)}), node.span});
        } else if (!ordering && !equality_compatible(*l, *rr)) {
          found.push_back({fill_template(kEquality, {display_type(*l), display_type(*rr)}), node.span});
        }
      } else if (const auto* tp = std::get_if<ast::Tp>(&node.kind)) {
        const std::string* x = tp->binder.plain_name();
        if (x == nullptr) return;
        const auto it = declared.find(*x);
        // A name without a declaration passes here; just one declared as something other than a
        // timepoint is reported. Input fields are in the same map, so a field of that name counts
        // as a declaration.
        if (it != declared.end() && it->second != "timepoint") {
          found.push_back({fill_template(kTpType, {*x, *x, *x, display_type(it->second)}), node.span});
        }
      }
    });
    for (auto& f : found) {
      // emplace copies the message into the key, so f can still be moved into the result
      // afterwards.
      if (seen.emplace(f.message, f.span ? f.span->start : 0).second) out.push_back(std::move(f));
    }
  }
}

// Needs no schema and runs once per rule, since it looks at declared binder types alone.
void check_sums(const api::TemporalField& field, std::vector<LeafError>& out) {
  const ast::Condition& condition = field.temporal.condition;
  BinderTypes types;
  collect_declared_binder_types(condition, types);
  walk(condition, [&](const ast::Condition& node) {
    visit_own_terms(node, [&](const ast::Term& term) {
      const auto* agg = std::get_if<ast::Agg>(&term.kind);
      const auto* sum = agg ? std::get_if<ast::Sum>(&agg->agg->kind) : nullptr;
      // A term that is no aggregate, an aggregate that is no `Sum`, and a `Sum` without a plain
      // variable name all end up as a null x and are left alone.
      const std::string* x = sum ? sum->bound_var.plain_name() : nullptr;
      if (x == nullptr) return;
      const auto it = types.find(*x);
      if (it == types.end()) return;
      const ast::Type& ty = it->second;
      // Timepoints have their own message and must be dealt with before the type is read as
      // `Named`.
      if (ty.is_timepoint()) {
        out.push_back({fill_template(kSumTimepoint, {*x, *x}), agg->agg->span});
        return;
      }
      const auto& path = std::get<ast::Named>(ty.kind).path;
      // An empty path gives an empty name, which is neither `Long` nor decimal and so falls to the
      // general message.
      const std::string last = path.empty() ? std::string() : path.back();
      if (last == "Long") return;
      if (last == "decimal" || last == "Decimal") {
        out.push_back({fill_template(kSumDecimal, {*x, *x}), agg->agg->span});
      } else {
        out.push_back({fill_template(kSumOther, {*x, *x, ty.render()}), agg->agg->span});
      }
    });
  });
}

}  // namespace vestrin_language::extension::temporal::validate
