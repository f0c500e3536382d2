#pragma once
// The parts of a temporal condition that walks over whole conditions visit: its sub-conditions,
// and the value terms it holds (predicate arguments, comparison operands, refinement fields);
// of a term, its array items and the body of a `sum` or `count` aggregate (a macro-call
// aggregate has none). Callers keep their own work lists, so no walk recurses.
#include <type_traits>
#include <variant>

#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::ast {

template <class OnCondition, class OnTerm>
void for_each_condition_part(const extension::temporal::ast::Condition& c, OnCondition&& on_condition,
                             OnTerm&& on_term) {
  namespace t = extension::temporal::ast;
  std::visit(
      [&](const auto& k) {
        using T = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<T, t::And> || std::is_same_v<T, t::Or>) {
          on_condition(*k.left);
          on_condition(*k.right);
        } else if constexpr (std::is_same_v<T, t::Not> || std::is_same_v<T, t::Formerly> ||
                             std::is_same_v<T, t::Previous> || std::is_same_v<T, t::Exists>) {
          on_condition(*k.body);
          if constexpr (std::is_same_v<T, t::Previous>) {
            if (const t::Condition* key = t::key_of(k)) on_condition(*key);
          }
        } else if constexpr (std::is_same_v<T, t::Since>) {
          on_condition(*k.left);
          on_condition(*k.anchor);
          if (const t::Condition* key = t::key_of(k)) on_condition(*key);
        } else if constexpr (std::is_same_v<T, t::Refined>) {
          on_condition(*k.base);
          for (const t::NamedArg& field : k.fields) on_term(field.value);
        } else if constexpr (std::is_same_v<T, t::Predicate>) {
          for (const t::NamedArg& arg : k.args) on_term(arg.value);
        } else if constexpr (std::is_same_v<T, t::Comparison>) {
          on_term(k.lhs);
          on_term(k.rhs);
        }
      },
      c.kind);
}

template <class OnCondition, class OnTerm>
void for_each_term_part(const extension::temporal::ast::Term& term, OnCondition&& on_condition, OnTerm&& on_term) {
  namespace t = extension::temporal::ast;
  if (auto* array = std::get_if<t::Array>(&term.kind)) {
    for (const t::Term& item : *array->items) on_term(item);
  } else if (auto* agg = std::get_if<t::Agg>(&term.kind)) {
    if (auto* sum = std::get_if<t::Sum>(&agg->agg->kind)) on_condition(*sum->body);
    else if (auto* count = std::get_if<t::Count>(&agg->agg->kind)) on_condition(*count->body);
  }
}

}  // namespace vestrin_language::ast
