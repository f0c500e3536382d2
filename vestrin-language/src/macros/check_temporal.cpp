// The definition checks of `def temporal` bodies: no macro call, every `?` parameter declared.
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/macros/registry.h"

namespace vestrin_language::macros {

namespace tast = extension::temporal::ast;

namespace {

std::unexpected<MacroFailure> fail(std::string message, Span span) {
  return std::unexpected(MacroFailure{std::move(message), span});
}

constexpr std::string_view macro_in_macro = "in `def temporal` body: macro-in-macro is not supported";

Checked undeclared(const std::string& name, const DeclaredParams& declared, Span span) {
  return fail("in `def temporal` body: `?" + name + "` does not name a declared parameter (declared: " +
                  fmt_params(declared) + ")",
              span);
}

// Terms, conditions and aggregates recurse into one another, so each of their check functions
// calls this before going deeper: nesting that is too deep ends as an ordinary failure at the
// given span instead of exhausting the stack.
Checked guard(Span span) {
  if (!orvane_policy_core::kernel::stack_is_low()) return {};
  return fail(std::string(orvane_policy_core::kernel::recursion_limit_message), span);
}

// Only a slot that holds a parameter can fail here; any other kind of slot passes as it is.
Checked check_binder_slot(const tast::BinderSlot& slot, const DeclaredParams& declared, Span span) {
  if (auto* param = std::get_if<tast::Param>(&slot.kind); param && !declared.contains(param->name)) {
    return undeclared(param->name, declared, span);
  }
  return {};
}

Checked check_within_in_body(const tast::WithinSpec& within, const DeclaredParams& declared, Span span) {
  if (auto* param = std::get_if<tast::Param>(&within.kind); param && !declared.contains(param->name)) {
    return undeclared(param->name, declared, span);
  }
  return {};
}

// Failures carry the span handed in, that of the condition around the term, and array items
// inherit it. With only `a` declared, an array of `?a` and `?b` passes its first item and fails on
// `b`; an empty array passes.
Checked check_temporal_term(const tast::Term& term, const DeclaredParams& declared, Span span) {
  if (auto g = guard(span); !g) return g;
  if (auto* array = std::get_if<tast::Array>(&term.kind)) {
    for (const tast::Term& item : *array->items) {
      if (auto checked = check_temporal_term(item, declared, span); !checked) return checked;
    }
  } else if (auto* agg = std::get_if<tast::Agg>(&term.kind)) {
    // No span is passed on: the aggregate has its own, which its failures report instead.
    return check_temporal_agg_body(*agg->agg, declared);
  } else if (auto* param = std::get_if<tast::Param>(&term.kind); param && !declared.contains(param->name)) {
    return undeclared(param->name, declared, span);
  }
  return {};
}

}  // namespace

// Walks the condition tree depth first and returns the first failure met, so the order of the
// checks in each branch decides which of several errors is reported. Success is an empty result.
Checked check_temporal_condition_body(const tast::Condition& c, const DeclaredParams& declared) {
  if (auto g = guard(c.span); !g) return g;
  const Span span = c.span;
  return std::visit(
      [&](const auto& k) -> Checked {
        using T = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<T, tast::And> || std::is_same_v<T, tast::Or>) {
          // A chain's operands by a loop, as a run's body below.
          std::vector<const tast::Condition*> operands;
          // With the operands gathered in one list, the recursion goes one level down for each in
          // turn rather than one deeper per operator, so a long chain does not trip the stack
          // guard by its length alone.
          tast::chain_operands(c, operands);
          for (const tast::Condition* operand : operands) {
            if (auto r = check_temporal_condition_body(*operand, declared); !r) return r;
          }
          return {};
        } else if constexpr (std::is_same_v<T, tast::Not>) {
          // Negation has no bearing on which names are declared, so the whole run is stepped over
          // at once and only the condition beneath it is checked.
          return check_temporal_condition_body(*tast::under_negations(c).first, declared);
        } else if constexpr (std::is_same_v<T, tast::Formerly> || std::is_same_v<T, tast::Previous>) {
          if (auto r = check_within_in_body(k.within, declared, span); !r) return r;
          return check_temporal_condition_body(*k.body, declared);
        } else if constexpr (std::is_same_v<T, tast::Since>) {
          if (auto r = check_within_in_body(k.within, declared, span); !r) return r;
          if (auto r = check_temporal_condition_body(*k.left, declared); !r) return r;
          return check_temporal_condition_body(*k.anchor, declared);
        } else if constexpr (std::is_same_v<T, tast::Predicate>) {
          for (const tast::NamedArg& arg : k.args) {
            if (auto r = check_temporal_term(arg.value, declared, span); !r) return r;
          }
          return {};
        } else if constexpr (std::is_same_v<T, tast::Comparison>) {
          if (auto r = check_temporal_term(k.lhs, declared, span); !r) return r;
          return check_temporal_term(k.rhs, declared, span);
        } else if constexpr (std::is_same_v<T, tast::Exists>) {
          if (auto r = check_binder_slot(k.binder.slot, declared, span); !r) return r;
          return check_temporal_condition_body(*k.body, declared);
        } else if constexpr (std::is_same_v<T, tast::Tp>) {
          return check_binder_slot(k.binder, declared, span);
        } else if constexpr (std::is_same_v<T, tast::Call>) {
          // Refused whatever the call's name or arguments, which are not looked at.
          return fail(std::string(macro_in_macro), span);
        } else if constexpr (std::is_same_v<T, tast::Sigil>) {
          // A sigil marked as a binder passes without a lookup; the others must match a declared
          // parameter.
          if (!k.is_binder && !declared.contains(k.name)) return undeclared(k.name, declared, span);
          return {};
        } else {  // Refined
          if (auto r = check_temporal_condition_body(*k.base, declared); !r) return r;
          for (const tast::NamedArg& field : k.fields) {
            if (auto r = check_temporal_term(field.value, declared, span); !r) return r;
          }
          return {};
        }
      },
      c.kind);
}

// Reached from `check_temporal_term` and leads back to conditions through the aggregate's body,
// hence the guard here too. Binder slots are checked before the body and fail at the aggregate's
// span, while errors in the body carry the span of the condition they stand in.
Checked check_temporal_agg_body(const tast::AggExpr& a, const DeclaredParams& declared) {
  if (auto g = guard(a.span); !g) return g;
  if (auto* sum = std::get_if<tast::Sum>(&a.kind)) {
    if (auto r = check_binder_slot(sum->bound_var, declared, a.span); !r) return r;
    for (const tast::TypedBinder& b : sum->binders) {
      if (auto r = check_binder_slot(b.slot, declared, a.span); !r) return r;
    }
    return check_temporal_condition_body(*sum->body, declared);
  }
  if (auto* count = std::get_if<tast::Count>(&a.kind)) {
    for (const tast::TypedBinder& b : count->binders) {
      if (auto r = check_binder_slot(b.slot, declared, a.span); !r) return r;
    }
    return check_temporal_condition_body(*count->body, declared);
  }
  // Sum and count are the accepted forms; an aggregate of another kind is refused as a macro call.
  return fail(std::string(macro_in_macro), a.span);
}

}  // namespace vestrin_language::macros
