// The variable sets the static checks are made of (free, range-restricted), the search for macro
// material, and the flattening of `&&` chains. Each is one loop over an explicit work stack; a
// binder hides its name from the part of the walk below it through a chain of hidden names, so
// "the body's variables less the binder" needs no per-node set.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "extension/temporal/collect_views.h"
#include "vestrin_language/extension/temporal/check.h"

namespace vestrin_language::extension::temporal::check {
namespace {

using namespace ast;

// The body and `for` list of a `Sum` or `Count`, or null for a macro call.
const Condition* aggregate_body(const AggExpr& aggregate,
                                const std::vector<TypedBinder>** binders) {
  // Writes `*binders` only on the paths that return a body, so a caller must test the result for
  // null before it reads the list. Body and list both stay owned by the aggregate.
  if (const auto* sum = std::get_if<Sum>(&aggregate.kind)) {
    *binders = &sum->binders;
    return sum->body.get();
  }
  if (const auto* count = std::get_if<Count>(&aggregate.kind)) {
    *binders = &count->binders;
    return count->body.get();
  }
  return nullptr;
}

// Adds to whatever `out` already holds. The views may repeat a name, as the collector appends one
// for each unhidden occurrence.
void copy_into(const detail::NameViews& views, Names& out) {
  for (std::string_view name : views) out.emplace(name);
}

}  // namespace

namespace detail {

// Clearing keeps the vectors' capacity, which is what makes reusing one `Collector` cheap. Frame
// indexes from an earlier walk mean nothing after this.
void Collector::begin() {
  stack_.clear();
  frames_.clear();
  hidden_.clear();
}

bool Collector::is_hidden(std::int32_t frame, std::string_view name) const {
  // Goes from the innermost binder outwards; `outer` is -1 at the outermost frame, so a walk that
  // starts at -1 finds nothing hidden.
  for (std::int32_t at = frame; at >= 0; at = frames_[static_cast<std::size_t>(at)].outer) {
    const Frame& f = frames_[static_cast<std::size_t>(at)];
    // The search needs each frame's range sorted: `hide` makes ranges of one name, and `hide_all`
    // sorts its range before it adds the frame.
    if (std::binary_search(hidden_.begin() + f.begin, hidden_.begin() + f.end, name)) return true;
  }
  return false;
}

std::int32_t Collector::hide(std::int32_t outer, const BinderSlot& slot) {
  const std::string* name = slot.plain_name();
  // A slot without a plain name hides nothing, so the body simply continues under the enclosing
  // frame.
  if (name == nullptr) return outer;
  const auto begin = static_cast<std::uint32_t>(hidden_.size());
  hidden_.emplace_back(*name);
  // Frames are only appended during a walk and are named by index: items still on the stack may
  // refer to any earlier frame, and growth of the vector would invalidate pointers. Sibling
  // binders can share the same `outer` without seeing each other's names.
  frames_.push_back({begin, begin + 1, outer});
  return static_cast<std::int32_t>(frames_.size() - 1);
}

std::int32_t Collector::hide_all(std::int32_t outer, const std::vector<TypedBinder>& binders) {
  const auto begin = static_cast<std::uint32_t>(hidden_.size());
  for (const TypedBinder& binder : binders) {
    if (const std::string* name = binder.slot.plain_name()) hidden_.emplace_back(*name);
  }
  const auto end = static_cast<std::uint32_t>(hidden_.size());
  // With no plain name in the list an empty frame would only lengthen the chain that `is_hidden`
  // walks.
  if (begin == end) return outer;
  // Sorts only the names just added, leaving the ranges of earlier frames intact. With two names
  // already stored, a list `b, a` takes places 2 and 3, is sorted to `a, b`, and becomes the frame
  // {2, 4, outer}.
  std::sort(hidden_.begin() + begin, hidden_.end());
  frames_.push_back({begin, end, outer});
  return static_cast<std::int32_t>(frames_.size() - 1);
}

// Serves both conditions and terms, since an aggregate inside a term leads back to a condition.
// The last node pushed is visited first, so names come out in no useful order and may repeat; a
// caller that wants to search them with `holds` must `settle` them first.
void Collector::free_from(Item root, NameViews& out) {
  begin();
  stack_.push_back(root);
  while (!stack_.empty()) {
    // Has to be a copy: the item is popped at once, and the pushes below may reallocate the stack.
    const Item item = stack_.back();
    stack_.pop_back();
    const std::int32_t hidden = item.hidden;
    // Conditions take a frame of their own because a binder may stand between them and this item;
    // terms are always read under the item's own frame.
    auto push_condition = [&](const Condition& c, std::int32_t h) { stack_.push_back({&c, h}); };
    auto push_term = [&](const Term& t) { stack_.push_back({&t, hidden}); };
    if (const Term* const* term = std::get_if<const Term*>(&item.node)) {
      if (const auto* var = std::get_if<Var>(&(*term)->kind)) {
        add(out, hidden, var->name);
      } else if (const auto* array = std::get_if<Array>(&(*term)->kind)) {
        for (const Term& element : *array->items) push_term(element);
      } else if (const auto* agg = std::get_if<Agg>(&(*term)->kind)) {
        const std::vector<TypedBinder>* binders = nullptr;
        if (const Condition* body = aggregate_body(*agg->agg, &binders)) {
          // The `for` names are hidden in the body only. Other operands of the same comparison or
          // predicate keep the outer frame, so a like-named variable there still counts as free.
          push_condition(*body, hide_all(hidden, *binders));
        }
      }
      continue;
    }
    const Condition& condition = *std::get<const Condition*>(item.node);
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            push_condition(*kind.left, hidden);
            push_condition(*kind.right, hidden);
          } else if constexpr (std::is_same_v<K, Not> || std::is_same_v<K, Formerly> ||
                               std::is_same_v<K, Previous>) {
            push_condition(*kind.body, hidden);
            if constexpr (std::is_same_v<K, Previous>) {
              // The key is optional and stands in the same scope as the body, so its variables
              // count as free too.
              if (const Condition* key = key_of(kind)) push_condition(*key, hidden);
            }
          } else if constexpr (std::is_same_v<K, Since>) {
            push_condition(*kind.left, hidden);
            push_condition(*kind.anchor, hidden);
            if (const Condition* key = key_of(kind)) push_condition(*key, hidden);
          } else if constexpr (std::is_same_v<K, Predicate>) {
            for (const NamedArg& arg : kind.args) push_term(arg.value);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            push_term(kind.lhs);
            push_term(kind.rhs);
          } else if constexpr (std::is_same_v<K, Exists>) {
            // For `exists (x: T). x == y` the new frame holds `x`, so the comparison below adds
            // only `y`.
            push_condition(*kind.body, hide(hidden, kind.binder.slot));
          } else if constexpr (std::is_same_v<K, Tp>) {
            // The slot of a `Tp` counts as a use of the variable, not as a binder: it is reported
            // unless an enclosing binder hides it, and it hides nothing itself.
            if (const std::string* name = kind.binder.plain_name()) add(out, hidden, *name);
          } else if constexpr (std::is_same_v<K, Refined>) {
            push_condition(*kind.base, hidden);
            for (const NamedArg& field : kind.fields) push_term(field.value);
          }
          // Call and Sigil: nothing until expansion.
        },
        condition.kind);
  }
}

void Collector::append_free(const Condition& condition, NameViews& out) { free_from({&condition, -1}, out); }

void Collector::append_term_vars(const Term& term, NameViews& out) { free_from({&term, -1}, out); }

void Collector::append_restricted(const Condition& condition, NameViews& out) {
  begin();
  // Only conditions are ever pushed in this walk, which is why the `std::get` on the item at the
  // end of the loop cannot throw.
  stack_.push_back({&condition, -1});
  while (!stack_.empty()) {
    const Item item = stack_.back();
    stack_.pop_back();
    const std::int32_t hidden = item.hidden;
    auto push = [&](const Condition& c, std::int32_t h) { stack_.push_back({&c, h}); };
    auto add_var_values = [&](const std::vector<NamedArg>& args) {
      for (const NamedArg& arg : args) {
        // Only an argument that is itself a variable is restricted. One inside an array or an
        // aggregate is passed over here, though `free_from` would report it.
        if (const auto* var = std::get_if<Var>(&arg.value.kind)) add(out, hidden, var->name);
      }
    };
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And>) {
            // Both sides of a conjunction must hold, so what either side restricts is restricted
            // for the whole.
            push(*kind.left, hidden);
            push(*kind.right, hidden);
          } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous>) {
            // Unlike the free walk, this leaves out the key of a `Previous`, so a variable found
            // only there is free but not restricted.
            push(*kind.body, hidden);
          } else if constexpr (std::is_same_v<K, Since>) {
            push(*kind.anchor, hidden);  // the left operand restricts nothing
          } else if constexpr (std::is_same_v<K, Predicate>) {
            add_var_values(kind.args);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            if (kind.op == CmpOp::Eq) {
              if (auto var = eq_restricted_view(kind.lhs, kind.rhs)) add(out, hidden, *var);
            }
          } else if constexpr (std::is_same_v<K, Exists>) {
            // The binder is restricted at most within the body; hiding it keeps it from being
            // credited to an outer variable of the same name.
            push(*kind.body, hide(hidden, kind.binder.slot));
          } else if constexpr (std::is_same_v<K, Tp>) {
            if (const std::string* name = kind.binder.plain_name()) add(out, hidden, *name);
          } else if constexpr (std::is_same_v<K, Refined>) {
            push(*kind.base, hidden);
            add_var_values(kind.fields);
          }
          // Or, Not, Call, Sigil: nothing.
        },
        std::get<const Condition*>(item.node)->kind);
  }
}

std::optional<std::string_view> eq_restricted_view(const Term& lhs, const Term& rhs) {
  const auto* left = std::get_if<Var>(&lhs.kind);
  const auto* right = std::get_if<Var>(&rhs.kind);
  // Exactly one side must be a variable. `x == 3` and `3 == x` both give `x`, while `x == y` and
  // `3 == 4` give nothing.
  if ((left == nullptr) == (right == nullptr)) return std::nullopt;
  const Term& other = left != nullptr ? rhs : lhs;
  // Equality with a wildcard names no value, so it restricts nothing.
  if (std::holds_alternative<Wildcard>(other.kind)) return std::nullopt;
  return left != nullptr ? std::string_view(left->name) : std::string_view(right->name);
}

void flatten_into(const Condition& condition, std::vector<const Condition*>& out,
                  std::vector<const Condition*>& waiting) {
  // Earlier contents of both vectors are dropped but their capacity is kept for the next call. The
  // two must be different vectors.
  out.clear();
  waiting.assign(1, &condition);
  while (!waiting.empty()) {
    const Condition* at = waiting.back();
    waiting.pop_back();
    if (const auto* conjunction = std::get_if<And>(&at->kind)) {
      // The right operand goes in first so that the left is popped first. For `(a && b) && c` the
      // stack holds `c`, then `a && b` on top, which becomes `b`, then `a`; `out` receives a, b,
      // c. A condition that is no `And` comes out as the single element.
      waiting.push_back(conjunction->right.get());
      waiting.push_back(conjunction->left.get());
    } else {
      out.push_back(at);
    }
  }
}

}  // namespace detail

void collect_free(const Condition& condition, Names& out) {
  detail::NameViews views;
  // The temporary collector may go before the views are used, because they point into the
  // condition's tree and not into the collector.
  detail::Collector().append_free(condition, views);
  copy_into(views, out);
}

void collect_term_var(const Term& term, Names& out) {
  detail::NameViews views;
  detail::Collector().append_term_vars(term, views);
  copy_into(views, out);
}

void collect_range_restricted(const Condition& condition, Names& out) {
  detail::NameViews views;
  detail::Collector().append_restricted(condition, views);
  copy_into(views, out);
}

std::optional<std::string> eq_restricted_var(const Term& lhs, const Term& rhs) {
  // Copies the name, so the result may outlive the two terms, unlike the view.
  if (auto name = detail::eq_restricted_view(lhs, rhs)) return std::string(*name);
  return std::nullopt;
}

// The pointers borrow from `condition`, which must outlive the returned vector.
std::vector<const Condition*> flatten_and(const Condition& condition) {
  std::vector<const Condition*> out;
  std::vector<const Condition*> waiting;
  detail::flatten_into(condition, out, waiting);
  return out;
}

std::string fmt_for_vars(const std::vector<TypedBinder>& binders) {
  std::string out;
  for (const TypedBinder& binder : binders) {
    if (!out.empty()) out += ", ";
    std::visit(
        [&](const auto& slot) {
          using S = std::decay_t<decltype(slot)>;
          // Puts back the sigil that the slot's kind stands for; a plain name gets none. Slots of
          // the three kinds named a, b and c give `?a, $b, c`, without their types.
          if constexpr (std::is_same_v<S, Param>) out += "?";
          if constexpr (std::is_same_v<S, Binder>) out += "$";
          out += slot.name;
        },
        binder.slot.kind);
  }
  return out;
}

namespace {

// Keeps no hidden frames, since whether a node is macro material does not depend on the names in
// scope. The answer is a plain yes or no, so the walk stops at the first hit.
bool has_macro_material(std::variant<const Condition*, const Term*> root) {
  std::vector<std::variant<const Condition*, const Term*>> stack{root};
  while (!stack.empty()) {
    auto item = stack.back();
    stack.pop_back();
    if (const Term* const* term = std::get_if<const Term*>(&item)) {
      const TermKind& kind = (*term)->kind;
      if (std::holds_alternative<Param>(kind) || std::holds_alternative<Binder>(kind)) return true;
      if (const auto* array = std::get_if<Array>(&kind)) {
        for (const Term& element : *array->items) stack.push_back(&element);
      } else if (const auto* agg = std::get_if<Agg>(&kind)) {
        const std::vector<TypedBinder>* binders = nullptr;
        const Condition* body = aggregate_body(*agg->agg, &binders);
        if (body == nullptr) return true;  // a macro call used as an aggregate
        stack.push_back(body);
      }
      continue;
    }
    // A return inside the visitor would leave only the lambda, so the hit is carried out through
    // this flag.
    bool found = false;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, Call> || std::is_same_v<K, Sigil>) {
            found = true;
          } else if constexpr (std::is_same_v<K, Tp>) {
            found = !kind.binder.is_plain();
          } else if constexpr (std::is_same_v<K, And> || std::is_same_v<K, Or>) {
            stack.push_back(kind.left.get());
            stack.push_back(kind.right.get());
          } else if constexpr (std::is_same_v<K, Since>) {
            stack.push_back(kind.left.get());
            stack.push_back(kind.anchor.get());
            if (const Condition* key = key_of(kind)) stack.push_back(key);
          } else if constexpr (std::is_same_v<K, Not> || std::is_same_v<K, Formerly> ||
                               std::is_same_v<K, Previous> || std::is_same_v<K, Exists>) {
            stack.push_back(kind.body.get());
            if constexpr (std::is_same_v<K, Previous>) {
              if (const Condition* key = key_of(kind)) stack.push_back(key);
            }
          } else if constexpr (std::is_same_v<K, Predicate>) {
            for (const NamedArg& arg : kind.args) stack.push_back(&arg.value);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            stack.push_back(&kind.lhs);
            stack.push_back(&kind.rhs);
          } else if constexpr (std::is_same_v<K, Refined>) {
            stack.push_back(kind.base.get());
            for (const NamedArg& field : kind.fields) stack.push_back(&field.value);
          }
        },
        std::get<const Condition*>(item)->kind);
    if (found) return true;
  }
  return false;
}

}  // namespace

// The pointer's type selects the variant's alternative, so conditions and terms enter the same
// walk.
bool body_has_sigil(const Condition& condition) { return has_macro_material(&condition); }
bool term_has_sigil(const Term& term) { return has_macro_material(&term); }

}  // namespace vestrin_language::extension::temporal::check
