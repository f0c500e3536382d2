// The variable sets the static checks are made of (free, range-restricted), the search for macro
// material, and the flattening of `&&` chains. Each is one loop over an explicit work stack; a
// binder hides its name from the part of the walk below it through a chain of hidden names, so
// "the body's variables less the binder" needs no per-node set.
#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vestrin_language/extension/temporal/check.h"

namespace vestrin_language::extension::temporal::check {
namespace {

using namespace ast;

// Names hidden below a binder: `exists` binders and the `for` binders of aggregates. One link
// per binder or `for` list, its names sorted, so a list of thousands of binders is searched,
// not walked, for each variable below it.
struct Hidden {
  std::vector<std::string_view> names;
  std::shared_ptr<const Hidden> outer;
};
using HiddenChain = std::shared_ptr<const Hidden>;

bool is_hidden(const HiddenChain& chain, std::string_view name) {
  for (const Hidden* at = chain.get(); at != nullptr; at = at->outer.get()) {
    if (std::binary_search(at->names.begin(), at->names.end(), name)) return true;
  }
  return false;
}

HiddenChain hide(HiddenChain chain, const BinderSlot& slot) {
  const std::string* name = slot.plain_name();
  if (name == nullptr) return chain;
  return std::make_shared<const Hidden>(Hidden{{*name}, std::move(chain)});
}

HiddenChain hide_all(HiddenChain chain, const std::vector<TypedBinder>& binders) {
  std::vector<std::string_view> names;
  for (const TypedBinder& binder : binders) {
    if (const std::string* name = binder.slot.plain_name()) names.emplace_back(*name);
  }
  if (names.empty()) return chain;
  std::sort(names.begin(), names.end());
  return std::make_shared<const Hidden>(Hidden{std::move(names), std::move(chain)});
}

void add(Names& out, const HiddenChain& hidden, std::string_view name) {
  if (!is_hidden(hidden, name)) out.emplace(name);
}

// The body and `for` list of a `Sum` or `Count`, or null for a macro call.
const Condition* aggregate_body(const AggExpr& aggregate,
                                const std::vector<TypedBinder>** binders) {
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

struct FreeItem {
  std::variant<const Condition*, const Term*> node;
  HiddenChain hidden;
};

void collect_free_from(FreeItem root, Names& out) {
  std::vector<FreeItem> stack{std::move(root)};
  while (!stack.empty()) {
    FreeItem item = std::move(stack.back());
    stack.pop_back();
    const HiddenChain& hidden = item.hidden;
    auto push_condition = [&](const Condition& c, HiddenChain h) {
      stack.push_back({&c, std::move(h)});
    };
    auto push_term = [&](const Term& t) { stack.push_back({&t, hidden}); };
    if (const Term* const* term = std::get_if<const Term*>(&item.node)) {
      if (const auto* var = std::get_if<Var>(&(*term)->kind)) {
        add(out, hidden, var->name);
      } else if (const auto* array = std::get_if<Array>(&(*term)->kind)) {
        for (const Term& element : *array->items) push_term(element);
      } else if (const auto* agg = std::get_if<Agg>(&(*term)->kind)) {
        const std::vector<TypedBinder>* binders = nullptr;
        if (const Condition* body = aggregate_body(*agg->agg, &binders)) {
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
          } else if constexpr (std::is_same_v<K, Since>) {
            push_condition(*kind.left, hidden);
            push_condition(*kind.anchor, hidden);
          } else if constexpr (std::is_same_v<K, Predicate>) {
            for (const NamedArg& arg : kind.args) push_term(arg.value);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            push_term(kind.lhs);
            push_term(kind.rhs);
          } else if constexpr (std::is_same_v<K, Exists>) {
            push_condition(*kind.body, hide(hidden, kind.binder.slot));
          } else if constexpr (std::is_same_v<K, Tp>) {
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

}  // namespace

void collect_free(const Condition& condition, Names& out) {
  collect_free_from({&condition, {}}, out);
}

void collect_term_var(const Term& term, Names& out) { collect_free_from({&term, {}}, out); }

void collect_range_restricted(const Condition& condition, Names& out) {
  struct Item {
    const Condition* condition;
    HiddenChain hidden;
  };
  std::vector<Item> stack{{&condition, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const HiddenChain& hidden = item.hidden;
    auto add_var_values = [&](const std::vector<NamedArg>& args) {
      for (const NamedArg& arg : args) {
        if (const auto* var = std::get_if<Var>(&arg.value.kind)) add(out, hidden, var->name);
      }
    };
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, And>) {
            stack.push_back({kind.left.get(), hidden});
            stack.push_back({kind.right.get(), hidden});
          } else if constexpr (std::is_same_v<K, Formerly> || std::is_same_v<K, Previous>) {
            stack.push_back({kind.body.get(), hidden});
          } else if constexpr (std::is_same_v<K, Since>) {
            stack.push_back({kind.anchor.get(), hidden});  // the left operand restricts nothing
          } else if constexpr (std::is_same_v<K, Predicate>) {
            add_var_values(kind.args);
          } else if constexpr (std::is_same_v<K, Comparison>) {
            if (kind.op == CmpOp::Eq) {
              if (auto var = eq_restricted_var(kind.lhs, kind.rhs)) add(out, hidden, *var);
            }
          } else if constexpr (std::is_same_v<K, Exists>) {
            stack.push_back({kind.body.get(), hide(hidden, kind.binder.slot)});
          } else if constexpr (std::is_same_v<K, Tp>) {
            if (const std::string* name = kind.binder.plain_name()) add(out, hidden, *name);
          } else if constexpr (std::is_same_v<K, Refined>) {
            stack.push_back({kind.base.get(), hidden});
            add_var_values(kind.fields);
          }
          // Or, Not, Call, Sigil: nothing.
        },
        item.condition->kind);
  }
}

std::optional<std::string> eq_restricted_var(const Term& lhs, const Term& rhs) {
  const auto* left = std::get_if<Var>(&lhs.kind);
  const auto* right = std::get_if<Var>(&rhs.kind);
  if ((left == nullptr) == (right == nullptr)) return std::nullopt;
  const Term& other = left != nullptr ? rhs : lhs;
  if (std::holds_alternative<Wildcard>(other.kind)) return std::nullopt;
  return left != nullptr ? left->name : right->name;
}

std::vector<const Condition*> flatten_and(const Condition& condition) {
  std::vector<const Condition*> out;
  std::vector<const Condition*> stack{&condition};
  while (!stack.empty()) {
    const Condition* at = stack.back();
    stack.pop_back();
    if (const auto* conjunction = std::get_if<And>(&at->kind)) {
      stack.push_back(conjunction->right.get());
      stack.push_back(conjunction->left.get());
    } else {
      out.push_back(at);
    }
  }
  return out;
}

std::string fmt_for_vars(const std::vector<TypedBinder>& binders) {
  std::string out;
  for (const TypedBinder& binder : binders) {
    if (!out.empty()) out += ", ";
    std::visit(
        [&](const auto& slot) {
          using S = std::decay_t<decltype(slot)>;
          if constexpr (std::is_same_v<S, Param>) out += "?";
          if constexpr (std::is_same_v<S, Binder>) out += "$";
          out += slot.name;
        },
        binder.slot.kind);
  }
  return out;
}

namespace {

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
          } else if constexpr (std::is_same_v<K, Not> || std::is_same_v<K, Formerly> ||
                               std::is_same_v<K, Previous> || std::is_same_v<K, Exists>) {
            stack.push_back(kind.body.get());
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

bool body_has_sigil(const Condition& condition) { return has_macro_material(&condition); }
bool term_has_sigil(const Term& term) { return has_macro_material(&term); }

}  // namespace vestrin_language::extension::temporal::check
